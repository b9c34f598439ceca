#pragma once
// Authenticated encryption of what the server keeps on disk: AES-256-GCM with a key
// derived (HKDF-SHA256) from a secret of the key settings, so that the state folder
// alone reveals nothing and a changed byte is found, never read as data.
//
// A sealed text is the magic "KVTSEAL1", a 12-byte random nonce, the ciphertext and
// the 16-byte tag. The purpose names what the key is for and is bound into it, so a
// text sealed for one file never opens as another; the associated data (what the
// text's place says about it, not stored in it) must be given again to open it.

#include <array>
#include <string>

class CAtRestCipher {
public:
    static constexpr std::size_t kKeyLength = 32;
    static constexpr std::size_t kNonceLength = 12;
    static constexpr std::size_t kTagLength = 16;

    CAtRestCipher() = default;
    ~CAtRestCipher();
    CAtRestCipher(const CAtRestCipher&) = delete;
    CAtRestCipher& operator=(const CAtRestCipher&) = delete;

    // false (and no key) for an empty secret or a failed derivation.
    bool DeriveKey(const std::string& secret, const std::string& purpose);
    bool HasKey() const { return m_HaveKey; }

    bool Seal(const std::string& plain, std::string& sealed, const std::string& associated = "") const;
    // false when the text is not sealed, was sealed with another key, purpose or
    // associated data, or was changed; plain is then empty.
    bool Open(const std::string& sealed, std::string& plain, const std::string& associated = "") const;

    // Whether the bytes begin as a sealed text does (they may still fail to open).
    static bool LooksSealed(const std::string& bytes);
    // Overwrites a text that held a secret before it is let go.
    static void Wipe(std::string& text);

private:
    std::array<unsigned char, kKeyLength> m_Key{};
    bool m_HaveKey = false;
};
