/*
 * Performs the lane's cryptography on OpenSSL inside a library context of its own. A server key is
 * read from the greeting text and kept in the object; the session key is then encrypted to it and
 * wrapped in a blob, and the same session key runs RC4 over requests and responses. The static
 * helpers hold no object state: they turn masked key text into an MD5 key, expand a hash into a
 * 3DES key and run the ciphers. Failures come back as empty or header-only byte strings, so
 * callers have to look at the result.
 */
#include "tests/support/CTestLaneCrypto.h"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "server/common/CDeploymentSettings.h"

using Bytes = CTestLaneCrypto::Bytes;

namespace {

// RC4 lives only in the legacy provider; the lane keeps its own library context.
struct LaneLibrary {
    OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
    // Loading a provider by name turns off the automatic fallback to the default one, so both are
    // loaded; MD5, 3DES and RSA come from this one. Members initialise in declaration order, so
    // libctx has to stay first.
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(libctx, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(libctx, "legacy");
    ~LaneLibrary()
    {
        // The providers belong to the context, so they are unloaded before it is freed.
        OSSL_PROVIDER_unload(legacy);
        OSSL_PROVIDER_unload(deflt);
        OSSL_LIB_CTX_free(libctx);
    }
};

OSSL_LIB_CTX* Library()
{
    // Built on the first call and shared from then on; C++ makes this initialisation safe when
    // several threads arrive at once.
    static LaneLibrary library;
    return library.libctx;
}

void PutLe32(Bytes& out, uint32_t v)
{
    // Lowest byte first: 0x00006801 is appended as 01 68 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool ParseByte(const std::string& s, unsigned& v)
{
    // Limiting the text to one to three digits first means stoul can neither throw nor overflow.
    // "256" gets past this test and is refused by the range check, with v already written.
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    v = static_cast<unsigned>(std::stoul(s));
    return v <= 255;
}

} // namespace

CTestLaneCrypto::CTestLaneCrypto(Bytes sessionKey) : m_SessionKey(std::move(sessionKey))
{
    if (m_SessionKey.empty()) {
        m_SessionKey.resize(16);
        RAND_bytes(m_SessionKey.data(), static_cast<int>(m_SessionKey.size()));
    }
}

CTestLaneCrypto::~CTestLaneCrypto()
{
    EVP_PKEY_free(m_ServerKey);
}

std::string CTestLaneCrypto::Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes CTestLaneCrypto::FromHex(const std::string& hex)
{
    Bytes out;
    // An odd last digit is dropped: "ABC" gives the single byte AB. A pair that does not start
    // with a hex digit makes stoul throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool CTestLaneCrypto::SetServerPublicKeyText(const std::string& text)
{
    // The size test comes first because front() and back() are undefined on an empty string.
    if (text.size() < 2 || text.front() != '\x11' || text.back() != '\x12')
        return false;
    const Bytes blob = FromHex(text.substr(1, text.size() - 2));
    const unsigned char* p = blob.data();
    EVP_PKEY* key = b2i_PublicKey(&p, static_cast<long>(blob.size()));
    if (key == nullptr)
        return false;
    // The old key is released only after the new one has parsed, so a text that fails leaves the
    // earlier key in use.
    EVP_PKEY_free(m_ServerKey);
    m_ServerKey = key;
    return true;
}

Bytes CTestLaneCrypto::WrapRaw(const Bytes& payload) const
{
    // The header comes to 12 bytes: 01 02 00 00, 01 68 00 00, 00 A4 00 00. Without a server key,
    // or when encryption fails, those 12 bytes are returned alone, so the length tells the caller
    // whether a ciphertext follows.
    Bytes blob = {0x01, 0x02, 0x00, 0x00};
    PutLe32(blob, 0x00006801);
    PutLe32(blob, 0x0000A400);
    if (m_ServerKey == nullptr)
        return blob;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(Library(), m_ServerKey, nullptr);
    Bytes cipher(static_cast<size_t>(EVP_PKEY_get_size(m_ServerKey)));
    size_t length = cipher.size();
    const bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, cipher.data(), &length, payload.data(), payload.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return blob;
    cipher.resize(length);
    // OpenSSL writes the RSA result most significant byte first, while a SIMPLEBLOB carries it
    // least significant byte first.
    std::reverse(cipher.begin(), cipher.end());
    blob.insert(blob.end(), cipher.begin(), cipher.end());
    return blob;
}

Bytes CTestLaneCrypto::MakeSimpleBlob() const
{
    return WrapRaw(m_SessionKey);
}

Bytes CTestLaneCrypto::Rc4(const Bytes& key, const Bytes& data)
{
    Bytes k = key;
    // Only a key of exactly 5 bytes is extended; other lengths go to the cipher unchanged.
    if (k.size() == 5)
        k.resize(16, 0);
    Bytes out(data.size());
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(Library(), "RC4", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // The order matters: choose the cipher, set the key length, then give the key. With the key
    // given first, RC4 would read its default 16 bytes whatever the size of k.
    const bool ok = rc4 != nullptr && ctx != nullptr && EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(k.size())) == 1 &&
                    EVP_EncryptInit_ex2(ctx, nullptr, k.data(), nullptr, nullptr) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(rc4);
    return ok ? out : Bytes();
}

std::string CTestLaneCrypto::EncryptRequestHex(const std::string& text) const
{
    return Hex(Rc4(m_SessionKey, Bytes(text.begin(), text.end())));
}

std::string CTestLaneCrypto::DecryptResponseHex(const std::string& hex) const
{
    // RC4 XORs data with a key stream, so running it again with the same key decrypts. The stream
    // restarts on each call, so messages can be decrypted in any order.
    const Bytes plain = Rc4(m_SessionKey, FromHex(hex));
    return std::string(plain.begin(), plain.end());
}

Bytes CTestLaneCrypto::Md5(const Bytes& data)
{
    Bytes out(16);
    EVP_MD* md5 = EVP_MD_fetch(Library(), "MD5", nullptr);
    unsigned int n = 0;
    const bool ok = md5 != nullptr && EVP_Digest(data.data(), data.size(), out.data(), &n, md5, nullptr) == 1;
    EVP_MD_free(md5);
    return ok ? out : Bytes();
}

Bytes CTestLaneCrypto::KeyTextHash(const std::string& text, const Bytes& mask, unsigned evenAddend, unsigned oddAddend,
                                   unsigned zeroReplacement)
{
    Bytes turned;
    size_t position = 0;
    // The mask is indexed by place in the text, but the addends alternate by place among the kept
    // characters. "ABC" with mask 00 01 00 and addends 3 and 5 keeps A and C, which become 0x44
    // and 0x48. Characters beyond the end of the mask are kept.
    for (size_t i = 0; i < text.size(); ++i) {
        if (i < mask.size() && mask[i] == 1)
            continue;
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The sum wraps at 256, so 0xFD plus 3 comes out as 0 and takes the replacement.
        c = static_cast<unsigned char>(c + (position % 2 == 0 ? evenAddend : oddAddend));
        turned.push_back(c == 0 ? static_cast<unsigned char>(zeroReplacement) : c);
        ++position;
    }
    return Md5(turned);
}

Bytes CTestLaneCrypto::TripleDesKeyFromHash(const Bytes& hash)
{
    Bytes inner(64, 0x36), outer(64, 0x5C);
    for (size_t i = 0; i < hash.size() && i < 64; ++i) {
        inner[i] ^= hash[i];
        outer[i] ^= hash[i];
    }
    Bytes key = Md5(inner);
    const Bytes second = Md5(outer);
    key.insert(key.end(), second.begin(), second.end());
    // Two MD5 results make 32 bytes; the first 24 are the key, that is the whole inner digest and
    // half of the outer one.
    key.resize(24);
    return key;
}

Bytes CTestLaneCrypto::TripleDesCbc(const Bytes& key, const Bytes& data, bool encrypt, bool* ok)
{
    static const unsigned char iv[8] = {};
    // Padding adds up to one 8-byte block when encrypting, so 16 bytes in give 24 out; the extra
    // 16 bytes leave room for that.
    Bytes out(data.size() + 16);
    EVP_CIPHER* des = EVP_CIPHER_fetch(Library(), "DES-EDE3-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    // The key size is tested before the init call, which reads 24 bytes from the pointer without
    // knowing the vector's length.
    const bool done = des != nullptr && ctx != nullptr && key.size() == 24 &&
                      EVP_CipherInit_ex2(ctx, des, key.data(), iv, encrypt ? 1 : 0, nullptr) == 1 &&
                      EVP_CipherUpdate(ctx, out.data(), &a, data.data(), static_cast<int>(data.size())) == 1 &&
                      EVP_CipherFinal_ex(ctx, out.data() + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    if (ok != nullptr)
        *ok = done;
    out.resize(done ? static_cast<size_t>(a + b) : 0);
    return out;
}

Bytes CTestLaneCrypto::KeyFromSettings(const char* textName, const char* maskName)
{
    std::string text, maskHex, even, odd, zero;
    unsigned e = 0, o = 0, z = 0;
    // One missing setting, or a number outside 0 to 255, gives an empty key rather than a partly
    // derived one.
    if (!g_DeploymentSettings.GetKey(textName, text) || !g_DeploymentSettings.GetKey(maskName, maskHex) ||
        !g_DeploymentSettings.GetKey("KEY_EVEN_ADDEND", even) || !g_DeploymentSettings.GetKey("KEY_ODD_ADDEND", odd) ||
        !g_DeploymentSettings.GetKey("KEY_ZERO_REPLACEMENT", zero) || !ParseByte(even, e) || !ParseByte(odd, o) ||
        !ParseByte(zero, z))
        return {};
    return KeyTextHash(text, FromHex(maskHex), e, o, z);
}

Bytes CTestLaneCrypto::LoginKeyFromSettings()
{
    return KeyFromSettings("LOGIN_KEY_TEXT", "LOGIN_KEY_MASK");
}

Bytes CTestLaneCrypto::ServiceKeyFromSettings()
{
    return KeyFromSettings("SERVICE_KEY_TEXT", "SERVICE_KEY_MASK");
}
