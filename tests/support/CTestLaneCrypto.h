#pragma once
// The lane's side of the server's crypto, built straight on OpenSSL and never on the
// server's own crypto code, so a test that pairs the two checks one against the other:
// reading the server's public key text, wrapping an RC4 session key as a SIMPLEBLOB,
// RC4 with the session key, and deriving the login and service keys from key settings.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/types.h>

class CTestLaneCrypto {
public:
    using Bytes = std::vector<unsigned char>;

    // sessionKey: the lane's RC4 key (5..16 bytes); 16 random bytes when empty.
    explicit CTestLaneCrypto(Bytes sessionKey = {});
    ~CTestLaneCrypto();
    CTestLaneCrypto(const CTestLaneCrypto&) = delete;
    CTestLaneCrypto& operator=(const CTestLaneCrypto&) = delete;

    // The greeting's 0x11 + hex PUBLICKEYBLOB + 0x12; false when it does not read.
    bool SetServerPublicKeyText(const std::string& text);
    EVP_PKEY* ServerKey() const { return m_ServerKey; }

    const Bytes& SessionKey() const { return m_SessionKey; }
    // bType 01, version 02, reserved 0, CALG_RC4, CALG_RSA_KEYX, then the PKCS#1 v1.5
    // ciphertext of the session key in reversed byte order.
    Bytes MakeSimpleBlob() const;
    // Wraps any payload the same way, so tests can build blobs the server must refuse.
    Bytes WrapRaw(const Bytes& payload) const;

    std::string EncryptRequestHex(const std::string& text) const;
    std::string DecryptResponseHex(const std::string& hex) const;

    // RC4 from a fresh key stream; a 5-byte key gets eleven zero bytes of salt.
    static Bytes Rc4(const Bytes& key, const Bytes& data);
    static Bytes Md5(const Bytes& data);
    // The key text after masking, turned byte by byte with the even/odd addends (a
    // byte that comes out 0 becomes the replacement), then MD5.
    static Bytes KeyTextHash(const std::string& text, const Bytes& mask, unsigned evenAddend, unsigned oddAddend,
                             unsigned zeroReplacement);
    // The 24-byte 3DES key a 128-bit hash gives (the 0x36 / 0x5C pad construction).
    static Bytes TripleDesKeyFromHash(const Bytes& hash);
    static Bytes TripleDesCbc(const Bytes& key, const Bytes& data, bool encrypt, bool* ok = nullptr);

    // The login and service keys from g_DeploymentSettings' key settings (empty when
    // they are incomplete).
    static Bytes LoginKeyFromSettings();
    static Bytes ServiceKeyFromSettings();

    static std::string Hex(const Bytes& bytes);
    static Bytes FromHex(const std::string& hex);

private:
    static Bytes KeyFromSettings(const char* textName, const char* maskName);

    Bytes m_SessionKey;
    EVP_PKEY* m_ServerKey = nullptr;
};
