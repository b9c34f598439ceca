/*
 * Encrypts a text into one sealed string and opens it again, through OpenSSL's EVP interface.
 * DeriveKey must succeed first; until then Seal and Open return false. Both feed GCM the magic and
 * then the associated data before the text, and that order must stay the same on both sides or
 * nothing opens. OpenSSL failures come back as a plain false with the error queue cleared, so that
 * no stale error reaches later calls on the thread.
 */
#include "server/crypto/CAtRestCipher.h"

#include <algorithm>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace {

constexpr char kMagic[] = "KVTSEAL1";
constexpr std::size_t kMagicLength = sizeof kMagic - 1;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

unsigned char* Bytes(std::string& s, std::size_t at = 0)
{
    return reinterpret_cast<unsigned char*>(s.data()) + at;
}

const unsigned char* Bytes(const std::string& s, std::size_t at = 0)
{
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

} // namespace

CAtRestCipher::~CAtRestCipher()
{
    OPENSSL_cleanse(m_Key.data(), m_Key.size());
}

bool CAtRestCipher::DeriveKey(const std::string& secret, const std::string& purpose)
{
    // The old key goes first, so a failed second derivation leaves the object without a key
    // instead of with the previous one.
    OPENSSL_cleanse(m_Key.data(), m_Key.size());
    m_HaveKey = false;
    if (secret.empty())
        return false;
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfContextFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx) {
        ERR_clear_error();
        return false;
    }
    // The parameter constructors take non-const pointers, hence the copies; this one holds the
    // secret and is wiped after the derivation, whatever its result.
    std::string ikm = secret;
    std::string info = purpose;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    m_HaveKey = EVP_KDF_derive(ctx.get(), m_Key.data(), m_Key.size(), params) == 1;
    OPENSSL_cleanse(ikm.data(), ikm.size());
    if (!m_HaveKey) {
        OPENSSL_cleanse(m_Key.data(), m_Key.size());
        ERR_clear_error();
    }
    return m_HaveKey;
}

void CAtRestCipher::Wipe(std::string& text)
{
    // Clearing alone would leave the characters in the string's buffer.
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

bool CAtRestCipher::LooksSealed(const std::string& bytes)
{
    // The shortest sealed text is 8 + 12 + 16 = 36 bytes, that of an empty plain text. Open relies
    // on this check, since its length subtraction would wrap around on anything shorter.
    return bytes.size() >= kMagicLength + kNonceLength + kTagLength && bytes.compare(0, kMagicLength, kMagic) == 0;
}

bool CAtRestCipher::Seal(const std::string& plain, std::string& sealed, const std::string& associated) const
{
    sealed.clear();
    if (!m_HaveKey)
        return false;
    std::string out(kMagic, kMagicLength);
    // A 10-byte text gives 8 + 12 + 10 + 16 = 46 bytes. The full size is set before the pointers
    // below are taken, because a later resize could move the buffer.
    out.resize(kMagicLength + kNonceLength + plain.size() + kTagLength);
    unsigned char* nonce = Bytes(out, kMagicLength);
    unsigned char* cipherText = nonce + kNonceLength;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The magic is authenticated too, so the framing cannot be changed either.
    const bool ok = ctx && RAND_bytes(nonce, kNonceLength) == 1
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, m_Key.data(), nonce) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, Bytes(out), kMagicLength) == 1
        && (associated.empty()
            || EVP_EncryptUpdate(ctx.get(), nullptr, &length, Bytes(associated), static_cast<int>(associated.size())) == 1)
        && EVP_EncryptUpdate(ctx.get(), cipherText, &length, Bytes(plain), static_cast<int>(plain.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), cipherText + length, &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, cipherText + plain.size()) == 1;
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    // The output is handed over only after the tag is in place, so a failed call leaves sealed
    // empty.
    sealed = std::move(out);
    return true;
}

bool CAtRestCipher::Open(const std::string& sealed, std::string& plain, const std::string& associated) const
{
    plain.clear();
    if (!m_HaveKey || !LooksSealed(sealed))
        return false;
    const std::size_t textLength = sealed.size() - kMagicLength - kNonceLength - kTagLength;
    const unsigned char* nonce = Bytes(sealed, kMagicLength);
    const unsigned char* cipherText = nonce + kNonceLength;
    std::array<unsigned char, kTagLength> tag{};
    std::copy(cipherText + textLength, cipherText + textLength + kTagLength, tag.begin());
    std::string out(textLength, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The expected tag has to be set before the final call, which is where it is compared.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, m_Key.data(), nonce) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, Bytes(sealed), kMagicLength) == 1
        && (associated.empty()
            || EVP_DecryptUpdate(ctx.get(), nullptr, &length, Bytes(associated), static_cast<int>(associated.size())) == 1)
        && EVP_DecryptUpdate(ctx.get(), Bytes(out), &length, cipherText, static_cast<int>(textLength)) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), Bytes(out, static_cast<std::size_t>(length)), &finalLength) == 1;
    if (!ok) {
        // Decryption writes text into the buffer before the tag has been checked, so on a mismatch
        // these unverified bytes are wiped and plain stays empty.
        OPENSSL_cleanse(out.data(), out.size());
        ERR_clear_error();
        return false;
    }
    plain = std::move(out);
    return true;
}
