#pragma once
// The server's key container, its RSA key-exchange pair and the three derived keys
// (3DES, login, service), with every cryptographic operation of the server. Every
// operation holds the store's lock for its whole run; the store logs under that lock,
// so the only lock order is store, then logger.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "server/crypto/CAtRestCipher.h"
#include "server/crypto/HexText.h"

class CTrafficLog;

// Error numbers of the crypto service, as the key store's log lines and branches know them.
inline constexpr uint32_t NTE_BAD_UID = 0x80090001;
inline constexpr uint32_t NTE_BAD_HASH = 0x80090002;
inline constexpr uint32_t NTE_BAD_KEY = 0x80090003;
inline constexpr uint32_t NTE_BAD_LEN = 0x80090004;
inline constexpr uint32_t NTE_BAD_DATA = 0x80090005;
inline constexpr uint32_t NTE_BAD_ALGID = 0x80090008;
inline constexpr uint32_t NTE_BAD_KEY_STATE = 0x8009000B;
inline constexpr uint32_t NTE_NO_KEY = 0x8009000D;
inline constexpr uint32_t NTE_NO_MEMORY = 0x8009000E;
inline constexpr uint32_t NTE_EXISTS = 0x8009000F;
inline constexpr uint32_t NTE_PERM = 0x80090010;
inline constexpr uint32_t NTE_BAD_KEYSET = 0x80090016;
inline constexpr uint32_t NTE_FAIL = 0x80090020;
inline constexpr uint32_t ERROR_MORE_DATA = 234;

class CCryptoKeyStore {
public:
    // A lane's RC4 session key as imported from its blob. Held in memory only (never
    // logged or written), so that a request's response needs no second RSA operation;
    // the key bytes are wiped when it goes.
    struct SessionKey {
        unsigned char bytes[16] = {};
        size_t length = 0;
        std::vector<unsigned char> blob;   // the wrapped form it was imported from
        SessionKey() = default;
        SessionKey(const SessionKey&) = delete;
        SessionKey& operator=(const SessionKey&) = delete;
        ~SessionKey();
    };

    static constexpr const char* kContainerName = "CorvantaRezarIP_GIFT{0E528222-17CF-466b-B471-3FCD3CF3EF81}";
    static constexpr size_t kKeyTextBufferSize = 100;
    static constexpr size_t kTripleDesBufferSize = 32768;

    // The installation random value that ends the 3DES key text, read at each Start.
    using InstallationRandomSource = std::function<std::string()>;

    // log: where the store's lines go; the process's traffic log when null.
    // installationRandom: bound to the parameter store's value where the process
    // objects are made (config/, which keeps it, builds on crypto/: the OLMS download
    // uses the service key and the store seals with the at-rest cipher, so this store
    // cannot reach up to it); without it the key text ends with nothing.
    explicit CCryptoKeyStore(CTrafficLog* log = nullptr, InstallationRandomSource installationRandom = {});
    virtual ~CCryptoKeyStore();
    CCryptoKeyStore(const CCryptoKeyStore&) = delete;
    CCryptoKeyStore& operator=(const CCryptoKeyStore&) = delete;

    // Opens or makes the key container in the state folder, obtains the exchange pair,
    // builds the public key text and derives the three keys from the key settings.
    bool Start();
    // Releases everything Start acquired; safe after a partial Start and when repeated.
    bool Stop();
    // Why the last Start could not use the key settings, as it logged it; "" when it could.
    std::string SettingsProblem() const;

    // 0x11, the PUBLICKEYBLOB of the exchange key as hex, 0x12; empty before Start.
    std::string PublicKeyText() const;

    bool Random(size_t count, unsigned char* buffer);
    // RC4 in place, from a fresh key stream each call.
    bool EncryptLoginBlock(unsigned char* buffer, size_t& length, size_t capacity);
    bool EncryptServiceChallenge(unsigned char* buffer, size_t& length, size_t capacity);

    // The lane's SIMPLEBLOB-wrapped RC4 session key, then the payload. With keep, a
    // successful decryption also hands out the imported key.
    bool ImportKeyAndDecrypt(const unsigned char* blob, size_t blobLength, const std::string& hex, std::string& out,
                             std::shared_ptr<const SessionKey>* keep = nullptr);
    bool ImportKeyAndEncrypt(const unsigned char* blob, size_t blobLength, std::string& outHex, const std::string& text);
    // The same encryption with a key kept from ImportKeyAndDecrypt.
    bool EncryptWithSessionKey(const SessionKey& key, std::string& outHex, const std::string& text);

    // 3DES-CBC, zero IV, PKCS#5 padding, with the derived 3DES key.
    bool EncryptToHex(const std::string& text, std::string& outHex);
    bool DecryptFromHex(const std::string& hex, std::string& out);

    // Authenticated encryption (AES-256-GCM) of what the server keeps in its state
    // folder, as hex, with a key derived from the 3DES key for the purpose named: a
    // text that was changed, or sealed for another purpose or associated data, does
    // not open.
    bool SealStateText(const std::string& purpose, const std::string& text, std::string& outHex,
                       const std::string& associated = "");
    bool OpenStateText(const std::string& purpose, const std::string& hex, std::string& out,
                       const std::string& associated = "");

private:
    struct Context;

    uint32_t AcquireContext(unsigned flags);
    uint32_t GetUserKey();
    uint32_t GenerateKeyPair();
    uint32_t ExportPublicKey(std::string& blob);
    bool BuildKeyTexts(std::array<std::string, 3>& texts, unsigned& evenAddend, unsigned& oddAddend, unsigned& zeroReplacement);
    bool ImportSessionKey(const unsigned char* blob, size_t blobLength, SessionKey& key);
    bool StreamCrypt(const SessionKey& key, unsigned char* buffer, size_t length);
    bool EncryptLocked(const SessionKey& key, std::string& outHex, const std::string& text);
    bool LoginOrServiceEncrypt(bool login, unsigned char* buffer, size_t& length, size_t capacity);
    void StopLocked();
    CTrafficLog& Log();
    // The cipher of a purpose, derived on first use; null without the 3DES key.
    const CAtRestCipher* StateCipherLocked(const std::string& purpose);

    mutable std::mutex m_Lock;
    CTrafficLog* m_Log;
    InstallationRandomSource m_InstallationRandom;
    std::string m_SettingsProblem;

    std::unique_ptr<Context> m_Context;
    // Stands for the exchange key handle: the pair itself lives in the context.
    bool m_HaveExchangeKey = false;
    std::array<unsigned char, 24> m_TripleDesKey{};
    bool m_HaveTripleDesKey = false;
    std::array<unsigned char, 16> m_LoginKey{};
    bool m_HaveLoginKey = false;
    std::array<unsigned char, 16> m_ServiceKey{};
    bool m_HaveServiceKey = false;
    std::array<EVP_MD_CTX*, 3> m_Hashes{};
    std::string m_PublicKeyText;
    std::map<std::string, std::unique_ptr<CAtRestCipher>> m_StateCiphers;
};

extern CCryptoKeyStore g_CryptoKeyStore;
