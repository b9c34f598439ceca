/*
 * Finds key settings that still hold the values of the example key file. FindPublishedKeys passes
 * each setting to IsPublished, which hashes it and compares the digest with a stored one, so the
 * example values need not appear in the code. The result is one flag for the store secret and one
 * for the 3DES parts, and Names turns the flags into text.
 */
#include "server/config/PublishedKeys.h"

#include <array>
#include <utility>
#include <openssl/evp.h>

#include "server/common/CDeploymentSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CAtRestCipher.h"

namespace {

// SHA-256 (lower-case hex) of each value in deploy/keys.conf.example; a test holds
// these to that file.
constexpr const char* kParamStoreSecretDigest = "4ca3d77c410e6d238d0b8f6294bb94b6a49054595d2140b15dd90991b17b92e8";
constexpr std::array<std::pair<const char*, const char*>, 3> kTripleDesDigests{{
    {"TRIPLE_DES_KEY_TEXT", "80e3c037cfbac937a2b26191285f529d7fb5a1bd795b9e6f9aa2f7f3c11b73a8"},
    {"TRIPLE_DES_KEY_MASK", "9f411efad02833e35de1978b51a1bb45badd965d271fe7d50289276a0feda30b"},
    {"TRIPLE_DES_KEY_LITERAL", "d74cca3d638955a93406ae709f8690dae411e4a06345e019e553cc89530e489e"},
}};

std::string Sha256Hex(const std::string& value)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(value.data(), value.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, to match the stored digests: byte 0x4c becomes "4c".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

bool IsPublished(const CDeploymentSettings& settings, const char* name, const char* digest)
{
    std::string value;
    // A setting that is absent cannot be a published one.
    if (!settings.GetKey(name, value))
        return false;
    const bool published = Sha256Hex(value) == digest;
    CAtRestCipher::Wipe(value);
    return published;
}

} // namespace

std::string CPublishedKeys::Names() const
{
    std::string names;
    if (paramStoreSecret)
        names = "PARAM_STORE_SECRET";
    // With both flags set the text is "PARAM_STORE_SECRET and 3DES key parts".
    if (tripleDesParts)
        names += (names.empty() ? "" : " and ") + std::string("3DES key parts");
    return names;
}

CPublishedKeys FindPublishedKeys(const CDeploymentSettings& settings)
{
    CPublishedKeys found;
    found.paramStoreSecret = IsPublished(settings, kParamStoreSecretKey, kParamStoreSecretDigest);
    found.tripleDesParts = true;
    // All three parts must match; after the first that differs, the rest are not read.
    for (const auto& [name, digest] : kTripleDesDigests)
        found.tripleDesParts = found.tripleDesParts && IsPublished(settings, name, digest);
    return found;
}
