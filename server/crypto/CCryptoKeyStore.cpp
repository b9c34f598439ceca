/*
 * Keeps the server's RSA exchange pair in a file and derives three symmetric keys from the key
 * settings, then encrypts and decrypts with them. Start runs in a fixed order: open or create the
 * container, load or generate the pair, publish the public key as text, then build, hash and
 * derive the 3DES, login and service keys. Lane messages use RC4 session keys that arrive wrapped
 * for the exchange pair, while stored texts use 3DES or a cipher derived from the 3DES key. The
 * public methods take one non-recursive lock, and the helpers they call rely on it being held.
 * StopLocked wipes the keys and releases the library objects, and Start calls it first.
 */
#include "server/crypto/CCryptoKeyStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/common/CommonText.h"
#include "server/log/CTrafficLog.h"
#include "server/log/ControlBytes.h"

namespace {

// The flags choose what AcquireContext does: open the existing container, create an empty one, or
// delete it.
constexpr unsigned kNoFlags = 0;
constexpr unsigned CRYPT_NEWKEYSET = 0x8;
constexpr unsigned CRYPT_DELETEKEYSET = 0x10;

// Header values of the Windows CryptoAPI key blob format. ImportSessionKey accepts only a blob
// that carries exactly these.
constexpr unsigned char kSimpleBlob = 0x01;
constexpr unsigned char kBlobVersion = 0x02;
constexpr uint32_t CALG_RC4 = 0x00006801;
constexpr uint32_t CALG_RSA_KEYX = 0x0000A400;
constexpr size_t kSimpleBlobHeader = 12;
// A pair generated at this size has a 128-byte modulus, so a session key blob for it is at least
// 12 + 128 = 140 bytes long.
constexpr int kExchangeKeyBits = 1024;
// A 40-bit session key is used with eleven zero bytes of salt after it.
constexpr size_t kShortKeyLength = 5;
constexpr size_t kRc4KeyLength = 16;

// These deleters tie OpenSSL objects to unique_ptr, so the many early returns below release what
// they hold.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

// The bytes 01 68 00 00 give 0x00006801. Each byte is widened before its shift, so a high top byte
// is not shifted into the sign bit of an int.
uint32_t ReadLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// clear() alone would leave the characters in the buffer, and an ordinary overwrite may be
// optimised away; OPENSSL_cleanse is not.
void Cleanse(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// The memory belongs to the BIO, so the bytes are copied out before the BIO is freed. An empty
// result stands for no data.
std::string BioContents(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Digits only, at most three, so stoul cannot throw and signs or spaces are refused. "007" gives
// 7; "256" returns false although value has been written, so callers must test the result first.
bool ParseByte(const std::string& text, unsigned& value)
{
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = static_cast<unsigned>(std::stoul(text));
    return value <= 255;
}

} // namespace

// The acquired key container: the private library context that holds the algorithms
// (RC4 lives only in the legacy provider), and the container's stored pair, if any.
struct CCryptoKeyStore::Context {
    // GenerateKeyPair writes the pair to this path, the same file that AcquireContext opened.
    std::string path;
    OSSL_LIB_CTX* libctx = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    // The three algorithms are fetched by Start from libctx and stay null until then; StreamCrypt
    // and the 3DES methods test for that.
    EVP_MD* md5 = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    EVP_CIPHER* tripleDes = nullptr;
    Pkey exchangeKey;
    // Set up once for the exchange key it was made for, and reused under the store's
    // lock, so a request's import does not look the algorithm up again.
    PkeyCtx sessionKeyDecrypt;
    // Not owned: it only records which key the decrypt context was made for.
    EVP_PKEY* sessionKeyDecryptFor = nullptr;

    // Keys and algorithms go first, then the providers they came from, then the library context.
    // The two smart pointers are reset by hand because members are destroyed after this body, when
    // libctx would already be gone.
    ~Context()
    {
        sessionKeyDecrypt.reset();
        exchangeKey.reset();
        EVP_CIPHER_free(tripleDes);
        EVP_CIPHER_free(rc4);
        EVP_MD_free(md5);
        if (legacyProvider != nullptr)
            OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider != nullptr)
            OSSL_PROVIDER_unload(defaultProvider);
        OSSL_LIB_CTX_free(libctx);
    }
};

// LoginOrServiceEncrypt copies exactly this many bytes into the array, and ImportSessionKey copies
// up to this many.
static_assert(sizeof(CCryptoKeyStore::SessionKey::bytes) == kRc4KeyLength);

// Wipes the key wherever a SessionKey ends, including the early returns of the methods that hold
// one on the stack.
CCryptoKeyStore::SessionKey::~SessionKey()
{
    OPENSSL_cleanse(bytes, sizeof bytes);
}

CCryptoKeyStore::CCryptoKeyStore(CTrafficLog* log, InstallationRandomSource installationRandom)
    : m_Log(log), m_InstallationRandom(std::move(installationRandom))
{
}

CCryptoKeyStore::~CCryptoKeyStore()
{
    // The process objects outlive nothing that uses OpenSSL, and the library is
    // cleaned up only after them, so whatever Stop did not release goes here.
    std::lock_guard<std::mutex> guard(m_Lock);
    StopLocked();
}

// A null log given to the constructor means the shared traffic log, looked up at each use.
CTrafficLog& CCryptoKeyStore::Log()
{
    return m_Log != nullptr ? *m_Log : GetTrafficLog();
}

// The container is one private-key file in the state folder: absent means no keyset,
// unreadable or damaged means a bad key state, empty means a keyset without a pair.
uint32_t CCryptoKeyStore::AcquireContext(unsigned flags)
{
    const std::string path = platform::JoinPath(platform::StateFolder(), kContainerName);

    // Works on the file alone and leaves m_Context untouched. A file already gone is reported as
    // NTE_BAD_KEYSET, other failures as NTE_PERM.
    if (flags & CRYPT_DELETEKEYSET) {
        if (::unlink(path.c_str()) != 0)
            return errno == ENOENT ? NTE_BAD_KEYSET : NTE_PERM;
        return 0;
    }

    // Stays null for a new or empty container; GetUserKey then answers NTE_NO_KEY, which makes
    // Start generate a pair.
    Pkey stored;
    if (flags & CRYPT_NEWKEYSET) {
        // lstat does not follow links, so even a dangling link under this name counts as an
        // existing container.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0)
            return NTE_EXISTS;
        if (!platform::WriteFileAtomic(path, std::string(), 0600))
            return NTE_PERM;
    } else {
        std::string bytes;
        // Start treats both failures as recoverable, but they take different routes: an absent
        // file can simply be created, while an unreadable one must be deleted first.
        switch (platform::ReadWholeFile(path, bytes)) {
        case platform::ReadResult::Absent: return NTE_BAD_KEYSET;
        case platform::ReadResult::Unreadable: return NTE_BAD_KEY_STATE;
        case platform::ReadResult::Ok: break;
        }
        if (!bytes.empty()) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
            stored.reset(b2i_PrivateKey(&p, static_cast<long>(bytes.size())));
            // The private key bytes are wiped before the result is tested, so the failure return
            // leaves no copy in this string.
            Cleanse(bytes);
            if (!stored || EVP_PKEY_get_base_id(stored.get()) != EVP_PKEY_RSA)
                return NTE_BAD_KEY_STATE;
            // Checks that the private and public halves belong together. A file that decodes but
            // holds a mismatched pair is treated as damaged.
            PkeyCtx check(EVP_PKEY_CTX_new(stored.get(), nullptr));
            if (!check || EVP_PKEY_pairwise_check(check.get()) != 1)
                return NTE_BAD_KEY_STATE;
        }
    }

    // Built aside and moved into m_Context only when complete. On a failure return its destructor
    // frees whatever had been loaded, and m_Context keeps its earlier value.
    auto context = std::make_unique<Context>();
    context->path = path;
    context->libctx = OSSL_LIB_CTX_new();
    if (context->libctx == nullptr)
        return NTE_NO_MEMORY;
    // Both are loaded by name: once a provider is loaded explicitly, OpenSSL no longer adds the
    // default one by itself. The private context keeps the legacy algorithms out of the
    // process-wide one.
    context->defaultProvider = OSSL_PROVIDER_load(context->libctx, "default");
    context->legacyProvider = OSSL_PROVIDER_load(context->libctx, "legacy");
    if (context->defaultProvider == nullptr || context->legacyProvider == nullptr)
        return NTE_FAIL;
    context->exchangeKey = std::move(stored);
    m_Context = std::move(context);
    return 0;
}

// Loads nothing: AcquireContext has already read the pair. This marks it as usable, and the export
// and import methods require that mark.
uint32_t CCryptoKeyStore::GetUserKey()
{
    if (!m_Context)
        return NTE_BAD_UID;
    if (!m_Context->exchangeKey)
        return NTE_NO_KEY;
    m_HaveExchangeKey = true;
    return 0;
}

// Generates, saves and only then adopts a pair. If the write fails, the new pair is dropped and
// the store's state is unchanged.
uint32_t CCryptoKeyStore::GenerateKeyPair()
{
    if (!m_Context)
        return NTE_BAD_UID;
    PkeyCtx gen(EVP_PKEY_CTX_new_from_name(m_Context->libctx, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), kExchangeKeyBits) != 1 ||
        EVP_PKEY_generate(gen.get(), &raw) != 1)
        return NTE_FAIL;
    Pkey pair(raw);

    // The pair must outlive this run, or the lanes' public key would change at every start.
    Bio bio(BIO_new(BIO_s_mem()));
    // Writes the private key blob form that AcquireContext reads back with b2i_PrivateKey; the two
    // must change together.
    if (!bio || i2b_PrivateKey_bio(bio.get(), pair.get()) <= 0)
        return NTE_FAIL;
    std::string bytes = BioContents(bio.get());
    const bool written = platform::WriteFileAtomic(m_Context->path, bytes, 0600);
    Cleanse(bytes);
    if (!written)
        return NTE_PERM;

    // This context was set up for the old key. It is dropped here because a new key may be
    // allocated at the old address, where comparing pointers would not show the change.
    m_Context->sessionKeyDecrypt.reset();
    m_Context->exchangeKey = std::move(pair);
    m_HaveExchangeKey = true;
    return 0;
}

// Gives the public half as a CryptoAPI public key blob in binary; Start turns it into hex. The
// caller must hold the lock.
uint32_t CCryptoKeyStore::ExportPublicKey(std::string& blob)
{
    if (!m_Context)
        return NTE_BAD_UID;
    if (!m_HaveExchangeKey)
        return NTE_BAD_KEY;
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || i2b_PublicKey_bio(bio.get(), m_Context->exchangeKey.get()) <= 0)
        return NTE_FAIL;
    blob = BioContents(bio.get());
    return blob.empty() ? NTE_FAIL : 0;
}

// The three key texts, in the order 3DES, login, service. The key settings hold their
// parts; each text is built here and never stored whole. A part that cannot be used is
// named (never its value) with the file it should be in.
bool CCryptoKeyStore::BuildKeyTexts(std::array<std::string, 3>& texts, unsigned& evenAddend, unsigned& oddAddend,
                                    unsigned& zeroReplacement)
{
    // Records the reason for SettingsProblem, logs it and returns false, so each check can report
    // and leave in one statement. The text goes through "%s" because it may contain a path with
    // percent signs.
    const auto unusable = [this](const std::string& why) {
        const std::string file = g_DeploymentSettings.KeysPath();
        m_SettingsProblem = "Crypto key settings unusable: " + why + (file.empty() ? "" : " in " + file);
        Log().Log("%s", m_SettingsProblem.c_str());
        return false;
    };
    // With no key settings loaded, the loader's own error is more exact than reporting the first
    // name as missing.
    if (!g_DeploymentSettings.KeysLoaded()) {
        m_SettingsProblem = "Crypto key settings unusable: " + g_DeploymentSettings.KeysError();
        Log().Log("%s", m_SettingsProblem.c_str());
        return false;
    }
    // value refers to the caller's variable, so parsing in the loop below fills the output
    // parameters directly.
    struct Byte {
        const char* name;
        unsigned& value;
        unsigned lowest;
    };
    // The zero replacement starts at 1, because a replacement of 0 would put back the very zero
    // bytes that Start uses it to remove.
    const Byte bytes[] = {{"KEY_EVEN_ADDEND", evenAddend, 0}, {"KEY_ODD_ADDEND", oddAddend, 0},
                          {"KEY_ZERO_REPLACEMENT", zeroReplacement, 1}};
    for (const Byte& b : bytes) {
        std::string text;
        if (!g_DeploymentSettings.GetKey(b.name, text))
            return unusable(std::string(b.name) + " is missing");
        if (!ParseByte(text, b.value) || b.value < b.lowest)
            return unusable(std::string(b.name) + " is not a number from " + std::to_string(b.lowest) + " to 255");
    }
    struct Piece {
        const char* textName;
        const char* maskName;
    };
    // The order is fixed: index 0 becomes the 3DES key, 1 the login key and 2 the service key in
    // Start.
    static constexpr Piece kPieces[3] = {
        {"TRIPLE_DES_KEY_TEXT", "TRIPLE_DES_KEY_MASK"},
        {"LOGIN_KEY_TEXT", "LOGIN_KEY_MASK"},
        {"SERVICE_KEY_TEXT", "SERVICE_KEY_MASK"},
    };
    for (size_t i = 0; i < 3; ++i) {
        std::string text, maskHex;
        if (!g_DeploymentSettings.GetKey(kPieces[i].textName, text))
            return unusable(std::string(kPieces[i].textName) + " is missing");
        if (!g_DeploymentSettings.GetKey(kPieces[i].maskName, maskHex)) {
            Cleanse(text);
            return unusable(std::string(kPieces[i].maskName) + " is missing");
        }
        std::vector<unsigned char> mask;
        size_t maskLength = 0;
        // The mask must cover the whole text: a text of 10 bytes needs at least 10 mask bytes,
        // written as 20 hex digits. A longer mask is accepted.
        if (!TranslateHexStringToByteArray(maskLength, mask, maskHex) || maskLength < text.size()) {
            Cleanse(text);
            return unusable(std::string(kPieces[i].maskName) + " is not hex as long as its text");
        }
        texts[i] = MaskSelect(text, mask.data(), maskLength);
        Cleanse(text);
    }
    std::string literal;
    if (!g_DeploymentSettings.GetKey("TRIPLE_DES_KEY_LITERAL", literal))
        return unusable("TRIPLE_DES_KEY_LITERAL is missing");
    // Only the 3DES text gets the literal and then the installation random value. A change in
    // either one, or in their order, gives another key, and what was encrypted before would no
    // longer open.
    texts[0] += literal;
    if (m_InstallationRandom)
        texts[0] += m_InstallationRandom();
    Cleanse(literal);
    // Start copies each text into a fixed buffer of kKeyTextBufferSize bytes without checking
    // again, so this limit protects that copy. A text of exactly that length still fits.
    for (const std::string& t : texts) {
        if (t.empty() || t.size() > kKeyTextBufferSize)
            return unusable("a key text is empty or longer than " + std::to_string(kKeyTextBufferSize) + " bytes");
    }
    return true;
}

// Empty after a Start that found no fault in the key settings. It returns a copy, so the caller
// needs no lock to read it.
std::string CCryptoKeyStore::SettingsProblem() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_SettingsProblem;
}

// Returns true only when all three derived keys are in place. A failure return does not clean up:
// the container, pair and hash objects made so far stay until the next Start, Stop or destructor
// releases them.
bool CCryptoKeyStore::Start()
{
    // Held for the whole start. The mutex is not recursive, so this must call StopLocked: Stop
    // would wait for itself.
    std::lock_guard<std::mutex> guard(m_Lock);
    CTrafficLog& log = Log();
    const auto closing = [&log](uint32_t code) {
        log.Log("Error %x  %s Attempting to Start 128 bit Crypto", code, SystemErrorText(code).c_str());
    };

    // A repeated start begins from nothing, so a failure cannot leave an earlier run's
    // keys or public key text in use.
    StopLocked();
    m_PublicKeyText.clear();
    m_SettingsProblem.clear();

    log.Log("Trying ::CtAcCt('A')");
    // Up to four attempts. An absent file fails A and is created by B. A damaged file fails A,
    // makes B fail with NTE_EXISTS, is deleted by C and replaced with an empty one by D. After B
    // or D the container has no pair yet.
    uint32_t err = AcquireContext(kNoFlags);
    if (err == 0) {
        log.Log("Success on Trying ::CtAcCt('A')");
    } else {
        log.Log("Failed ('A') with [0x%x] %s", err, SystemErrorText(err).c_str());
        if (err == NTE_BAD_KEYSET || err == NTE_BAD_KEY_STATE) {
            log.Log("NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler");
            log.Log("Trying ::CryptAcquireContext('B')");
            err = AcquireContext(CRYPT_NEWKEYSET);
            if (err == 0) {
                log.Log("Success on Trying ::CryptAcquireContext('B')");
            } else {
                log.Log("Failed ('B') with [0x%x] %s", err, SystemErrorText(err).c_str());
                log.Log("Trying ::CryptAcquireContext('C')");
                // Reached after any failure of B. If the file was absent and B could not write it,
                // there is nothing to delete either, and the start ends here with NTE_BAD_KEYSET.
                err = AcquireContext(CRYPT_DELETEKEYSET);
                if (err != 0) {
                    log.Log("Failed ('C') with [0x%x] %s", err, SystemErrorText(err).c_str());
                    closing(err);
                    log.Log("Unable to Delete Keyset...");
                    return false;
                }
                log.Log("Success on Trying ::CryptAcquireContext('C')");
                log.Log("Deleted Keyset ...");
                log.Log("Trying ::CryptAcquireContext('D')");
                err = AcquireContext(CRYPT_NEWKEYSET);
                if (err != 0) {
                    log.Log("Failed ('D') with [0x%x] %s", err, SystemErrorText(err).c_str());
                    log.Log("Error %x  %s Attempting to Start 128 bit Crypto2", err, SystemErrorText(err).c_str());
                    return false;
                }
                log.Log("Success on Trying ::CryptAcquireContext('D')");
            }
        } else {
            // Does not return here. With m_Context empty, GetUserKey and then ExportPublicKey
            // answer NTE_BAD_UID, and the start ends at the export.
            log.Log("Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE");
        }
    }

    log.Log("Trying ::CtGtUKy('GA')");
    err = GetUserKey();
    if (err == 0) {
        log.Log("Success on Trying CtGtUKy('GA')");
    } else {
        log.Log("Failed ('GA') with [0x%x] %s", err, SystemErrorText(err).c_str());
        // The usual path for a container just created. The pair is generated once and found in the
        // file at later starts.
        if (err == NTE_NO_KEY) {
            log.Log("Failure is NTE_NO_KEY");
            log.Log("Trying ::CryptGenKey('GB')");
            err = GenerateKeyPair();
            if (err != 0) {
                log.Log("Failed ('GB') with [0x%x] %s", err, SystemErrorText(err).c_str());
                closing(err);
                return false;
            }
            log.Log("Success on Trying CryptGenKey('GB')");
        } else {
            log.Log("Not Handled When Failure is not NTE_NO_KEY");
        }
    }

    std::string blob;
    err = ExportPublicKey(blob);
    if (err != 0) {
        closing(err);
        return false;
    }
    // Set before the symmetric keys are derived, and StopLocked leaves it alone, so the text stays
    // readable after a stop or a later failure. The next Start clears it.
    m_PublicKeyText = kKeyBlobOpen + BytesToHex(blob.size(), reinterpret_cast<const unsigned char*>(blob.data())) + kKeyBlobClose;

    Context& ctx = *m_Context;
    if (ctx.md5 == nullptr)
        ctx.md5 = EVP_MD_fetch(ctx.libctx, "MD5", nullptr);
    // One digest object for each key text. The loop variable is a reference to the pointer, so a
    // new object is stored in m_Hashes, where StopLocked can free it after a failure.
    for (EVP_MD_CTX*& hash : m_Hashes) {
        if (hash == nullptr)
            hash = EVP_MD_CTX_new();
        if (ctx.md5 == nullptr || hash == nullptr || EVP_DigestInit_ex(hash, ctx.md5, nullptr) != 1) {
            closing(ctx.md5 == nullptr ? NTE_BAD_ALGID : NTE_NO_MEMORY);
            return false;
        }
    }

    std::array<std::string, 3> texts;
    unsigned evenAddend = 0, oddAddend = 0, zeroReplacement = 0;
    // When this fails, the loop is skipped but the texts are still wiped below, since some may
    // already have been built.
    const bool built = BuildKeyTexts(texts, evenAddend, oddAddend, zeroReplacement);
    for (size_t i = 0; built && i < texts.size(); ++i) {
        unsigned char buffer[kKeyTextBufferSize] = {};
        for (size_t b = 0; b < texts[i].size(); ++b) {
            // Bytes 0, 2, 4 get the even addend and bytes 1, 3, 5 the odd one, modulo 256. With an
            // even addend of 1, 0x41 at position 0 becomes 0x42, while 0xFF wraps to 0 and is
            // replaced by zeroReplacement.
            unsigned char c = static_cast<unsigned char>(static_cast<unsigned char>(texts[i][b]) + (b % 2 == 0 ? evenAddend : oddAddend));
            buffer[b] = c == 0 ? static_cast<unsigned char>(zeroReplacement) : c;
        }
        // Hashes only the text's own length, not the zero bytes left at the end of the buffer.
        const bool hashed = EVP_DigestUpdate(m_Hashes[i], buffer, texts[i].size()) == 1;
        OPENSSL_cleanse(buffer, sizeof buffer);
        if (!hashed) {
            for (std::string& t : texts)
                Cleanse(t);
            closing(NTE_BAD_HASH);
            return false;
        }
    }
    for (std::string& t : texts)
        Cleanse(t);
    // SettingsProblem already holds the precise reason; the log line written here gives only the
    // general code.
    if (!built) {
        closing(NTE_BAD_KEY);
        return false;
    }

    // RC4 comes from the legacy provider and 3DES from the default one, which is why
    // AcquireContext insists on both.
    if (ctx.rc4 == nullptr)
        ctx.rc4 = EVP_CIPHER_fetch(ctx.libctx, "RC4", nullptr);
    if (ctx.tripleDes == nullptr)
        ctx.tripleDes = EVP_CIPHER_fetch(ctx.libctx, "DES-EDE3-CBC", nullptr);
    if (ctx.rc4 == nullptr || ctx.tripleDes == nullptr) {
        closing(NTE_BAD_ALGID);
        return false;
    }
    unsigned char digests[3][16] = {};
    for (size_t i = 0; i < 3; ++i) {
        unsigned int n = 0;
        // Finishing a digest ends its use until it is initialised again, so each is read once into
        // digests and the objects are freed at the end.
        if (EVP_DigestFinal_ex(m_Hashes[i], digests[i], &n) != 1 || n != 16) {
            OPENSSL_cleanse(digests, sizeof digests);
            closing(NTE_BAD_HASH);
            return false;
        }
    }
    // A 192-bit key from a 128-bit hash: the first 24 bytes of MD5(0x36-pad ^ hash) ||
    // MD5(0x5C-pad ^ hash), as the lanes' crypto service derives it.
    unsigned char inner[64], outer[64], both[32];
    // Both blocks are 64 bytes. The 16 hash bytes are mixed into the start of each, and the
    // remaining 48 keep the plain pad value.
    std::memset(inner, 0x36, sizeof inner);
    std::memset(outer, 0x5C, sizeof outer);
    for (size_t b = 0; b < 16; ++b) {
        inner[b] ^= digests[0][b];
        outer[b] ^= digests[0][b];
    }
    // The two MD5 results fill 32 bytes. The 3DES key takes all 16 of the first and the first 8 of
    // the second.
    const bool derived = EVP_Digest(inner, sizeof inner, both, nullptr, ctx.md5, nullptr) == 1 &&
                         EVP_Digest(outer, sizeof outer, both + 16, nullptr, ctx.md5, nullptr) == 1;
    // The three keys are set together or not at all, and each flag is raised only after its bytes
    // are in place. The login and service keys are their MD5 digests unchanged, 16 bytes each.
    if (derived) {
        std::memcpy(m_TripleDesKey.data(), both, m_TripleDesKey.size());
        m_HaveTripleDesKey = true;
        std::memcpy(m_LoginKey.data(), digests[1], m_LoginKey.size());
        m_HaveLoginKey = true;
        std::memcpy(m_ServiceKey.data(), digests[2], m_ServiceKey.size());
        m_HaveServiceKey = true;
    }
    // Wiped before the result is tested, so success and failure alike leave no key material on the
    // stack.
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(outer, sizeof outer);
    OPENSSL_cleanse(both, sizeof both);
    OPENSSL_cleanse(digests, sizeof digests);
    if (!derived) {
        closing(NTE_BAD_HASH);
        return false;
    }

    // Their work is done. Setting the pointers to null keeps StopLocked from freeing them a second
    // time.
    for (EVP_MD_CTX*& hash : m_Hashes) {
        EVP_MD_CTX_free(hash);
        hash = nullptr;
    }
    return true;
}

// The caller must hold m_Lock. It can run in any state, even twice in a row, since it tests flags
// and frees null pointers without effect.
void CCryptoKeyStore::StopLocked()
{
    if (m_HaveTripleDesKey) {
        OPENSSL_cleanse(m_TripleDesKey.data(), m_TripleDesKey.size());
        m_HaveTripleDesKey = false;
    }
    if (m_HaveLoginKey) {
        OPENSSL_cleanse(m_LoginKey.data(), m_LoginKey.size());
        m_HaveLoginKey = false;
    }
    // Freed before m_Context, because these objects were initialised with an MD5 fetched from its
    // library context.
    for (EVP_MD_CTX*& hash : m_Hashes) {
        EVP_MD_CTX_free(hash);
        hash = nullptr;
    }
    m_HaveExchangeKey = false;
    // These ciphers were derived from the 3DES key. If they outlived it, a restart with other key
    // settings would go on sealing with the old key.
    m_StateCiphers.clear();
    if (m_HaveServiceKey) {
        OPENSSL_cleanse(m_ServiceKey.data(), m_ServiceKey.size());
        m_HaveServiceKey = false;
    }
    m_Context.reset();
}

bool CCryptoKeyStore::Stop()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    StopLocked();
    return true;
}

// Empty until a Start has got as far as exporting the pair.
std::string CCryptoKeyStore::PublicKeyText() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_PublicKeyText;
}

// Draws from the private library context, so it works only while a container is open. On false the
// buffer must not be used as random data.
bool CCryptoKeyStore::Random(size_t count, unsigned char* buffer)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Context)
        return false;
    return RAND_bytes_ex(m_Context->libctx, buffer, count, 0) == 1;
}

// Encrypts or decrypts in place: RC4 combines the data with a key stream by XOR, so one routine
// serves both directions. The caller holds the lock. A length of 0 succeeds and changes nothing.
bool CCryptoKeyStore::StreamCrypt(const SessionKey& key, unsigned char* buffer, size_t length)
{
    if (!m_Context || m_Context->rc4 == nullptr || key.length == 0)
        return false;
    // A fresh context per call: every final call starts the key stream anew.
    CipherCtx c(EVP_CIPHER_CTX_new());
    // The order matters: choose the cipher, set the key length, then give the key. A key given
    // earlier would be read at the cipher's default length.
    if (!c || EVP_CipherInit_ex2(c.get(), m_Context->rc4, nullptr, nullptr, 1, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(c.get(), static_cast<int>(key.length)) != 1 ||
        EVP_CipherInit_ex2(c.get(), nullptr, key.bytes, nullptr, 1, nullptr) != 1)
        return false;
    size_t done = 0;
    while (done < length) {
        // The library takes its length as an int, so large buffers go in pieces of at most 2^30
        // bytes. The key stream continues across the pieces, so the result is the same as in one
        // call.
        const int chunk = static_cast<int>(std::min<size_t>(length - done, 1 << 30));
        int outLength = 0;
        if (EVP_CipherUpdate(c.get(), buffer + done, &outLength, buffer + done, chunk) != 1 || outLength != chunk)
            return false;
        done += static_cast<size_t>(chunk);
    }
    return true;
}

bool CCryptoKeyStore::LoginOrServiceEncrypt(bool login, unsigned char* buffer, size_t& length, size_t capacity)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // RC4 output is as long as its input, so length is checked against capacity but never changed.
    if (!(login ? m_HaveLoginKey : m_HaveServiceKey) || length > capacity)
        return false;
    // A local copy in the form StreamCrypt expects; its destructor wipes it on return.
    SessionKey key;
    std::memcpy(key.bytes, login ? m_LoginKey.data() : m_ServiceKey.data(), kRc4KeyLength);
    key.length = kRc4KeyLength;
    return StreamCrypt(key, buffer, length);
}

// Uses the key made from the LOGIN_KEY_ settings and needs a successful Start.
bool CCryptoKeyStore::EncryptLoginBlock(unsigned char* buffer, size_t& length, size_t capacity)
{
    return LoginOrServiceEncrypt(true, buffer, length, capacity);
}

// The same with the key made from the SERVICE_KEY_ settings.
bool CCryptoKeyStore::EncryptServiceChallenge(unsigned char* buffer, size_t& length, size_t capacity)
{
    return LoginOrServiceEncrypt(false, buffer, length, capacity);
}

// A SIMPLEBLOB: 12 header bytes, then the RSA PKCS#1 v1.5 ciphertext of the session key
// with its bytes in reverse order.
bool CCryptoKeyStore::ImportSessionKey(const unsigned char* blob, size_t blobLength, SessionKey& key)
{
    // The length is tested before any header byte is read. The caller holds the lock.
    if (!m_Context || !m_HaveExchangeKey || blob == nullptr || blobLength < kSimpleBlobHeader)
        return false;
    // Byte 0 is the blob type, byte 1 the version, bytes 2 and 3 are zero, bytes 4 to 7 name the
    // session key's algorithm and bytes 8 to 11 the algorithm that wraps it.
    if (blob[0] != kSimpleBlob || blob[1] != kBlobVersion || blob[2] != 0 || blob[3] != 0 ||
        ReadLe32(blob + 4) != CALG_RC4 || ReadLe32(blob + 8) != CALG_RSA_KEYX)
        return false;
    EVP_PKEY* pair = m_Context->exchangeKey.get();
    const int modulusBytes = EVP_PKEY_get_size(pair);
    // The size follows the pair actually loaded rather than kExchangeKeyBits. Bytes beyond the
    // ciphertext are accepted and ignored.
    if (modulusBytes <= 0 || blobLength < kSimpleBlobHeader + static_cast<size_t>(modulusBytes))
        return false;
    std::vector<unsigned char> cipher(blob + kSimpleBlobHeader, blob + kSimpleBlobHeader + modulusBytes);
    // CryptoAPI stores the RSA number with its lowest byte first, while OpenSSL expects the
    // highest first.
    std::reverse(cipher.begin(), cipher.end());

    if (!m_Context->sessionKeyDecrypt || m_Context->sessionKeyDecryptFor != pair) {
        m_Context->sessionKeyDecrypt.reset();
        m_Context->sessionKeyDecryptFor = nullptr;
        PkeyCtx c(EVP_PKEY_CTX_new_from_pkey(m_Context->libctx, pair, nullptr));
        if (!c || EVP_PKEY_decrypt_init(c.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) != 1)
            return false;
        // Where the library would answer bad padding with a made-up key, ask it for the
        // error instead: a damaged blob must not import.
        const OSSL_PARAM* settable = EVP_PKEY_CTX_settable_params(c.get());
        // Asked for only where the library knows the parameter, because setting an unknown one
        // could fail or be ignored.
        if (settable != nullptr && OSSL_PARAM_locate_const(settable, "rsa_pkcs1_implicit_rejection") != nullptr) {
            unsigned int off = 0;
            OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("rsa_pkcs1_implicit_rejection", &off), OSSL_PARAM_construct_end()};
            if (EVP_PKEY_CTX_set_params(c.get(), params) != 1)
                return false;
        }
        // Kept only after every setup step has succeeded, so a half-prepared context is not reused
        // by the next import.
        m_Context->sessionKeyDecrypt = std::move(c);
        m_Context->sessionKeyDecryptFor = pair;
    }
    std::vector<unsigned char> plain(static_cast<size_t>(modulusBytes));
    // Goes in as the room available and comes back as the length of the unwrapped key.
    size_t plainLength = plain.size();
    const bool ok = EVP_PKEY_decrypt(m_Context->sessionKeyDecrypt.get(), plain.data(), &plainLength, cipher.data(),
                                     cipher.size()) == 1;
    // A failed decryption leaves entries in the thread's error queue, where a later OpenSSL call
    // could mistake them for its own.
    ERR_clear_error();
    const bool legal = ok && plainLength >= kShortKeyLength && plainLength <= kRc4KeyLength;
    if (legal) {
        // A 5-byte key is used at length 16, with bytes 5 to 15 as they were on entry. The caller
        // must therefore pass a fresh key whose bytes are zero.
        std::memcpy(key.bytes, plain.data(), plainLength);
        key.length = plainLength == kShortKeyLength ? kRc4KeyLength : plainLength;
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return legal;
}

// Unwraps the session key from blob and decrypts hex with it. On failure, out and *keep are left
// unchanged. With keep given, the caller gets the key for EncryptWithSessionKey, which saves an
// RSA operation for the answer.
bool CCryptoKeyStore::ImportKeyAndDecrypt(const unsigned char* blob, size_t blobLength, const std::string& hex, std::string& out,
                                          std::shared_ptr<const SessionKey>* keep)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto key = std::make_shared<SessionKey>();
    if (!ImportSessionKey(blob, blobLength, *key))
        return false;
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    std::vector<unsigned char> buffer(hex.size() / 2 + 5);
    for (size_t i = 0; i < hex.size(); i += 2)
        buffer[i / 2] = HexPairToByte(hex.data() + i);
    // Two hex digits make one byte. Only these bytes are decrypted and returned; the buffer is
    // slightly larger.
    const size_t length = hex.size() / 2;
    if (!StreamCrypt(*key, buffer.data(), length)) {
        Log().Log("Error %x during CryptDecrypt!", NTE_FAIL);
        return false;
    }
    out.assign(reinterpret_cast<const char*>(buffer.data()), length);
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (keep != nullptr) {
        // The kept key carries the blob it was imported from, so the two stay together after the
        // caller's buffer is gone.
        key->blob.assign(blob, blob + blobLength);
        *keep = std::move(key);
    }
    return true;
}

// For a caller without a kept key: the blob is unwrapped again for this one text, and the key is
// wiped on return.
bool CCryptoKeyStore::ImportKeyAndEncrypt(const unsigned char* blob, size_t blobLength, std::string& outHex, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    SessionKey key;
    if (!ImportSessionKey(blob, blobLength, key))
        return false;
    return EncryptLocked(key, outHex, text);
}

// Takes a key kept by ImportKeyAndDecrypt and skips the RSA step.
bool CCryptoKeyStore::EncryptWithSessionKey(const SessionKey& key, std::string& outHex, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Nothing is encrypted once the store has stopped, as with an imported key.
    if (!m_Context || !m_HaveExchangeKey)
        return false;
    return EncryptLocked(key, outHex, text);
}

bool CCryptoKeyStore::EncryptLocked(const SessionKey& key, std::string& outHex, const std::string& text)
{
    // A copy, because StreamCrypt overwrites its buffer and text must stay as it is. Empty text
    // succeeds with empty hex.
    std::vector<unsigned char> buffer(text.begin(), text.end());
    if (!StreamCrypt(key, buffer.data(), buffer.size())) {
        Log().Log("Error %x during CryptEncrypt!", NTE_FAIL);
        return false;
    }
    outHex = BytesToHex(buffer.size(), buffer.data());
    return true;
}

// 3DES in CBC mode, with the result as hex. Padding fills up to the next multiple of 8 and adds a
// whole block when the text already ends on one: 7 bytes become 8, and 8 become 16. outHex is
// written only on success.
bool CCryptoKeyStore::EncryptToHex(const std::string& text, std::string& outHex)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Padding always adds 1..8 bytes; what would not fit the working buffer is refused.
    if ((text.size() / 8 + 1) * 8 > kTripleDesBufferSize) {
        Log().Log("Error %x during CryptEncrypt!", ERROR_MORE_DATA);
        return false;
    }
    if (!m_HaveTripleDesKey || !m_Context || m_Context->tripleDes == nullptr) {
        Log().Log("Error %x during CryptEncrypt!", NTE_BAD_KEY);
        return false;
    }
    // DecryptFromHex starts from the same vector; the two must agree, or the first block would
    // decrypt wrongly.
    static const unsigned char kZeroIv[8] = {};
    // Room for the text and its padding (which fits the working buffer, as checked);
    // not cleared, since every byte read back is written by the cipher first.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[(text.size() / 8 + 1) * 8]);
    int first = 0, last = 0;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c || EVP_EncryptInit_ex2(c.get(), m_Context->tripleDes, m_TripleDesKey.data(), kZeroIv, nullptr) != 1 ||
        EVP_EncryptUpdate(c.get(), buffer.get(), &first, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), buffer.get() + first, &last) != 1) {
        Log().Log("Error %x during CryptEncrypt!", NTE_FAIL);
        return false;
    }
    // Update writes the whole blocks and Final the padded one. A text of 10 bytes gives 8 + 8 = 16
    // bytes, so 32 hex digits.
    outHex = BytesToHex(static_cast<size_t>(first + last), buffer.get());
    return true;
}

// The reverse of EncryptToHex. out is emptied first, so it holds text only when this returns true.
bool CCryptoKeyStore::DecryptFromHex(const std::string& hex, std::string& out)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    out.clear();
    std::vector<unsigned char> cipher;
    size_t count = 0;
    // The size is tested before the translation, so an oversized text is refused without being
    // converted.
    if (hex.size() / 2 > kTripleDesBufferSize - 1 || !TranslateHexStringToByteArray(count, cipher, hex)) {
        Log().Log("Error during CRequest::TranslateHexStringToByteArray!");
        return false;
    }
    if (!m_HaveTripleDesKey || !m_Context || m_Context->tripleDes == nullptr) {
        Log().Log("Error %x during CryptDecrypt!", NTE_BAD_KEY);
        return false;
    }
    // Padded 3DES output is at least one block and always whole blocks; anything else cannot have
    // come from EncryptToHex.
    if (count == 0 || count % 8 != 0) {
        Log().Log("Error %x during CryptDecrypt!", count == 0 ? NTE_BAD_LEN : NTE_BAD_DATA);
        return false;
    }
    static const unsigned char kZeroIv[8] = {};
    // One block of extra room, because OpenSSL allows a decrypting update to write up to a block
    // more than its input.
    std::vector<unsigned char> plain(count + 8);
    int first = 0, last = 0;
    CipherCtx c(EVP_CIPHER_CTX_new());
    // Final also checks the padding, so most damaged texts and texts under another key fail here.
    if (!c || EVP_DecryptInit_ex2(c.get(), m_Context->tripleDes, m_TripleDesKey.data(), kZeroIv, nullptr) != 1 ||
        EVP_DecryptUpdate(c.get(), plain.data(), &first, cipher.data(), static_cast<int>(count)) != 1 ||
        EVP_DecryptFinal_ex(c.get(), plain.data() + first, &last) != 1) {
        Log().Log("Error %x during CryptDecrypt!", NTE_BAD_DATA);
        return false;
    }
    // The padding is already removed: 16 cipher bytes that held a 10-byte text give 8 from Update
    // and 2 from Final.
    out.assign(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(first + last));
    OPENSSL_cleanse(plain.data(), plain.size());
    return true;
}

// Derives one cipher per purpose on first use and keeps it for later calls. The map owns it, so
// the pointer is good only while the caller holds the lock, since StopLocked clears the map.
const CAtRestCipher* CCryptoKeyStore::StateCipherLocked(const std::string& purpose)
{
    if (!m_HaveTripleDesKey)
        return nullptr;
    // The index operator adds an empty slot for a new purpose, so a failed derivation below has to
    // erase it again.
    std::unique_ptr<CAtRestCipher>& cipher = m_StateCiphers[purpose];
    if (!cipher) {
        auto made = std::make_unique<CAtRestCipher>();
        // DeriveKey takes its secret as a string, so the 3DES key is copied into one and wiped
        // straight after, whether the derivation worked or not.
        std::string secret(reinterpret_cast<const char*>(m_TripleDesKey.data()), m_TripleDesKey.size());
        const bool derived = made->DeriveKey(secret, purpose);
        CAtRestCipher::Wipe(secret);
        if (!derived) {
            m_StateCiphers.erase(purpose);
            return nullptr;
        }
        cipher = std::move(made);
    }
    return cipher.get();
}

// Opening needs the same purpose, the same associated data and an unchanged 3DES key. outHex is
// emptied first and stays empty on failure.
bool CCryptoKeyStore::SealStateText(const std::string& purpose, const std::string& text, std::string& outHex,
                                    const std::string& associated)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    outHex.clear();
    const CAtRestCipher* cipher = StateCipherLocked(purpose);
    std::string sealed;
    if (cipher == nullptr || !cipher->Seal(text, sealed, associated))
        return false;
    // The sealed text adds 8 magic, 12 nonce and 16 tag bytes: a 10-byte text becomes 46 bytes, so
    // 92 hex digits.
    outHex = BytesToHex(sealed.size(), reinterpret_cast<const unsigned char*>(sealed.data()));
    return true;
}

// A false result does not say why: no key, bad hex, a changed text, or another purpose or
// associated data all end the same way, with out empty.
bool CCryptoKeyStore::OpenStateText(const std::string& purpose, const std::string& hex, std::string& out,
                                    const std::string& associated)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    out.clear();
    const CAtRestCipher* cipher = StateCipherLocked(purpose);
    std::vector<unsigned char> bytes;
    size_t count = 0;
    if (cipher == nullptr || !TranslateHexStringToByteArray(count, bytes, hex))
        return false;
    return cipher->Open(std::string(bytes.begin(), bytes.end()), out, associated);
}
