/*
 * Checks the sealing of texts at rest from two sides. SealedByHand builds a sealed text with
 * OpenSSL alone, and the cipher must open it; so a change to the key derivation or layout shows up
 * even if Seal and Open still agree with each other. The test then feeds Open damaged, shortened
 * and wrongly keyed texts, each of which must fail.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <string>

#include "server/crypto/CAtRestCipher.h"

namespace {

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A text sealed by hand from the documented form: the key is HKDF-SHA256 without
// salt (RFC 5869, test case 3: 22 bytes 0x0B, empty info), AES-256-GCM with the magic
// and then the caller's associated data as associated data.
std::string SealedByHand(const std::string& plain, const std::string& associated = "")
{
    // The first 32 bytes of that RFC test case's output, as AES-256 needs.
    const std::string key =
        Unhex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
    const std::string magic = "KVTSEAL1";
    const std::string nonce = Unhex("000102030405060708090a0b");
    std::string cipherText(plain.size(), '\0');
    unsigned char tag[16];
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // No nonce length is set because GCM in OpenSSL defaults to 12 bytes, the length used here.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key), u(nonce)), 1);
    // A null output pointer marks the input as associated data. Two such calls authenticate the
    // same bytes as one call with both parts joined.
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &length, u(magic), static_cast<int>(magic.size())), 1);
    if (!associated.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &length, u(associated), static_cast<int>(associated.size())), 1);
    }
    EXPECT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipherText.data()), &length, u(plain),
                                static_cast<int>(plain.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, tag, &length), 1);
    // The tag can be read only after the final step, which itself writes no bytes in GCM.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag), 1);
    EVP_CIPHER_CTX_free(ctx);
    return magic + nonce + cipherText + std::string(reinterpret_cast<char*>(tag), 16);
}

TEST(AtRestCipher, OpensTheDocumentedFormAndNothingElse)
{
    CAtRestCipher cipher;
    ASSERT_TRUE(cipher.DeriveKey(std::string(22, '\x0b'), ""));
    const std::string plain = "1;12;55;90210775;host.example;";
    std::string opened;
    ASSERT_TRUE(cipher.Open(SealedByHand(plain), opened));
    EXPECT_EQ(opened, plain);

    std::string sealed;
    ASSERT_TRUE(cipher.Seal(plain, sealed));
    EXPECT_TRUE(CAtRestCipher::LooksSealed(sealed));
    // Magic, nonce, text, tag: 8 + 12 + 30 + 16 = 66 bytes, as GCM adds no padding.
    EXPECT_EQ(sealed.size(), 8 + 12 + plain.size() + 16);
    EXPECT_EQ(sealed.find(plain), std::string::npos);
    std::string again;
    ASSERT_TRUE(cipher.Seal(plain, again));
    EXPECT_NE(again, sealed);   // a fresh nonce each time

    CAtRestCipher otherPurpose;
    ASSERT_TRUE(otherPurpose.DeriveKey(std::string(22, '\x0b'), "journal"));
    EXPECT_FALSE(otherPurpose.Open(sealed, opened));
    // The earlier plain text must be gone after a failed Open.
    EXPECT_EQ(opened, "");
    // One changed bit in the magic, the nonce, the first cipher byte and the last tag byte.
    for (size_t at : {size_t{0}, size_t{8}, size_t{20}, sealed.size() - 1}) {
        std::string changed = sealed;
        changed[at] ^= 0x04;
        EXPECT_FALSE(cipher.Open(changed, opened)) << at;
    }
    EXPECT_FALSE(cipher.Open(sealed.substr(0, sealed.size() - 1), opened));

    // Associated data is not stored: the text opens only where it is given again.
    ASSERT_TRUE(cipher.Open(SealedByHand(plain, "Exchange Journal|5|2"), opened, "Exchange Journal|5|2"));
    EXPECT_EQ(opened, plain);
    ASSERT_TRUE(cipher.Seal(plain, sealed, "Exchange Journal|5|2"));
    EXPECT_TRUE(cipher.Open(sealed, opened, "Exchange Journal|5|2"));
    // The list leaves the data out, then changes one field of it at a time.
    for (const char* other : {"", "Exchange Journal|6|2", "Reversal Journal|5|2", "Exchange Journal|5|1"})
        EXPECT_FALSE(cipher.Open(sealed, opened, other)) << other;

    CAtRestCipher none;
    EXPECT_FALSE(none.DeriveKey("", "purpose"));
    EXPECT_FALSE(none.Seal(plain, sealed));
    EXPECT_EQ(sealed, "");
}

} // namespace
