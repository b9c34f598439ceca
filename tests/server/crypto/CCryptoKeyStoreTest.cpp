/*
 * Drives CCryptoKeyStore through start, use, damage and stop, and checks its answers against
 * CTestLaneCrypto, which plays the lane's side, against OpenSSL's own key readers and against
 * fixed vectors. KeyStoreTest points KVT_STATE_DIR at a temporary folder and loads a full set of
 * key settings, after which a test calls Start and then the operations that depend on it.
 * CCapturingLog collects the store's lines and Take empties it, so a comparison covers just what
 * was logged since the previous Take. The environment variable, g_DeploymentSettings and
 * g_ProtectedStore are shared by the whole process: TearDown clears the first two, while an
 * installation random value that a test has loaded is not cleared here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/log/CTrafficLog.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestLaneCrypto.h"

using Bytes = CTestLaneCrypto::Bytes;

namespace {

// Keeps the store's lines in memory, without the time stamp, instead of queueing them.
class CCapturingLog : public CTrafficLog {
public:
    // The path just satisfies the base class; AddLine below does not pass lines on to it.
    CCapturingLog() : CTrafficLog("/nonexistent/kvt-crypto-test-logs") {}
    bool AddLine(const std::string& line) override
    {
        // The store is also called from several threads at once, so the list of lines is guarded.
        std::lock_guard<std::mutex> guard(m_Mutex);
        // The first 10 characters are cut off so that lines compare equal whenever they were
        // logged. A line shorter than that is kept whole, since substr throws when its start lies
        // past the end.
        m_Lines.push_back(line.size() >= 10 ? line.substr(10) : line);
        return true;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::vector<std::string> lines;
        // Swapping with an empty vector hands over the lines and clears the member under one lock,
        // so no line is lost or returned twice.
        lines.swap(m_Lines);
        return lines;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};

Bytes Counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i);
    return b;
}

std::string Text(const Bytes& b)
{
    // Built from the range, not from a C string, so zero bytes such as the first byte of
    // Counting(n) are kept.
    return std::string(b.begin(), b.end());
}

// A mask (as hex) that drops the characters of text marked '^' in marks.
std::string MaskHex(const std::string& marks)
{
    // One mask byte per character of marks, then two hex digits per byte: ".^..." becomes
    // "0001000000". The mask must cover its text exactly, because Start refuses one of another
    // length.
    Bytes mask;
    for (char c : marks)
        mask.push_back(c == '^' ? 1 : 0);
    return CTestLaneCrypto::Hex(mask);
}

// The 25 characters that both the 3DES text plus its literal and the masked login text come to
// with the default settings. The fixed cipher texts in this file depend on it.
const char kKnownKeyText[] = "ExampleKeyText-0123456789";

// Default settings under which a Start succeeds. A test changes single fields and passes the
// result to ApplyKeys. Addends of 0 leave the text bytes as they are, so the keys come straight
// from the readable texts.
struct KeySettings {
    std::string tripleDesText = "ExampleKeyText-";
    std::string tripleDesMask = MaskHex("...............");
    std::string tripleDesLiteral = "0123456789";
    // "ExampleKeyText-0123456789" once the marked characters are dropped.
    std::string loginText = "#Example%KeyText-01234!56789";
    // Drops positions 0, 8 and 22 of the 28 characters, which are '#', '%' and '!', leaving the 25
    // of kKnownKeyText.
    std::string loginMask = MaskHex("^.......^.............^.....");
    std::string serviceText = "Service-Key-Text-For-Tests";
    std::string serviceMask = MaskHex("..........................");
    std::string even = "0";
    std::string odd = "0";
    std::string zero = "1";
};

// omit: one setting left out, as an incomplete key file would.
void ApplyKeys(const KeySettings& k, const std::string& omit = "")
{
    const std::pair<const char*, const std::string*> settings[] = {
        {"TRIPLE_DES_KEY_TEXT", &k.tripleDesText}, {"TRIPLE_DES_KEY_MASK", &k.tripleDesMask},
        {"TRIPLE_DES_KEY_LITERAL", &k.tripleDesLiteral}, {"LOGIN_KEY_TEXT", &k.loginText},
        {"LOGIN_KEY_MASK", &k.loginMask}, {"SERVICE_KEY_TEXT", &k.serviceText},
        {"SERVICE_KEY_MASK", &k.serviceMask}, {"KEY_EVEN_ADDEND", &k.even},
        {"KEY_ODD_ADDEND", &k.odd}, {"KEY_ZERO_REPLACEMENT", &k.zero},
    };
    // Clearing first makes an omitted setting really absent; otherwise the value from an earlier
    // ApplyKeys would still be there.
    g_DeploymentSettings.ClearKeys("");
    for (const auto& [name, value] : settings)
        if (name != omit)
            g_DeploymentSettings.SetKey(name, *value);
}

class KeyStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Temp.Path().empty());
        // The folder itself is not made here. The first Start creates it, and tests that put a
        // container in place beforehand have to call MakeFolder themselves.
        m_StateDir = m_Temp.Path() + "/state";
        ::setenv("KVT_STATE_DIR", m_StateDir.c_str(), 1);
        ApplyKeys(KeySettings());
    }
    void TearDown() override
    {
        m_Store.Stop();
        ::unsetenv("KVT_STATE_DIR");
        // The text given to ClearKeys is the reason that a later Start reports when the settings
        // are not there.
        g_DeploymentSettings.ClearKeys("key settings not loaded");
    }

    std::string ContainerPath() const { return m_StateDir + "/" + CCryptoKeyStore::kContainerName; }

    // Starts, then Stops, so the next Start opens the container again.
    std::string StartedKeyText()
    {
        EXPECT_TRUE(m_Store.Start());
        const std::string text = m_Store.PublicKeyText();
        m_Store.Stop();
        // Drops the start lines so that the caller's next Take sees just its own Start.
        m_Log.Take();
        return text;
    }

    // An ASSERT that fails here leaves this helper but not the calling test, which would go on
    // with a lane that has no server key.
    void StartLane(CTestLaneCrypto& lane)
    {
        ASSERT_TRUE(m_Store.Start());
        m_Log.Take();
        ASSERT_TRUE(lane.SetServerPublicKeyText(m_Store.PublicKeyText()));
    }

    CTempFolder m_Temp{"kvtcrypto"};
    std::string m_StateDir;
    CCapturingLog m_Log;
    // Declared after m_Log because it holds a pointer to it: members are destroyed in reverse
    // order, so the log outlives the store. The random value is passed as a function, so a test
    // can load it after the fixture is built and still have it used by Start.
    CCryptoKeyStore m_Store{&m_Log, [] { return g_ProtectedStore.GetInstallationRandom(); }};
};

using Lines = std::vector<std::string>;

// Takes the left side by value, so the shared constants below can be joined without being changed.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The container is there but has no pair: a new one is made.
const Lines kNewPairLines = {
    "Trying ::CtGtUKy('GA')",
    "Failed ('GA') with [0x8009000d] Key does not exist.",
    "Failure is NTE_NO_KEY",
    "Trying ::CryptGenKey('GB')",
    "Success on Trying CryptGenKey('GB')",
};

// Has to stand after kNewPairLines: objects at namespace scope within one source file are
// initialized in the order they are defined, and an earlier place would join an empty vector.
const Lines kFirstStartLines = Lines{
    "Trying ::CtAcCt('A')",
    "Failed ('A') with [0x80090016] Keyset does not exist",
    "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
    "Trying ::CryptAcquireContext('B')",
    "Success on Trying ::CryptAcquireContext('B')",
} + kNewPairLines;

// A container that is there but cannot be used, up to its deletion.
const Lines kBadStateLines = {
    "Trying ::CtAcCt('A')",
    "Failed ('A') with [0x8009000b] Key not valid for use in specified state.",
    "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
    "Trying ::CryptAcquireContext('B')",
    "Failed ('B') with [0x8009000f] Object already exists.",
    "Trying ::CryptAcquireContext('C')",
};

// Neither a 'B' nor a 'GB' line may appear here, as these would mean that a new container or a new
// pair was made over the existing one.
const std::vector<std::string> kSecondStartLines = {
    "Trying ::CtAcCt('A')",
    "Success on Trying ::CtAcCt('A')",
    "Trying ::CtGtUKy('GA')",
    "Success on Trying CtGtUKy('GA')",
};

TEST_F(KeyStoreTest, FirstStartMakesThePrivateContainerAndSecondStartReopensIt)
{
    EXPECT_EQ(m_Store.PublicKeyText(), "");
    ASSERT_TRUE(m_Store.Start());
    const std::vector<std::string> lines = m_Log.Take();
    EXPECT_EQ(lines, kFirstStartLines);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Example"), std::string::npos) << "a key text was logged: " << line;

    struct stat st {};
    ASSERT_EQ(::stat(m_StateDir.c_str(), &st), 0);
    // The container holds a private key, so the folder is for its owner alone (0700) and the file
    // is readable and writable by the owner only (0600).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(ContainerPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The container holds the private half of the key the lanes are given.
    std::string stored;
    ASSERT_EQ(platform::ReadWholeFile(ContainerPath(), stored), platform::ReadResult::Ok);
    // The reader moves the pointer it is given past the blob, hence a separate variable.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(stored.data());
    EVP_PKEY* pair = b2i_PrivateKey(&p, static_cast<long>(stored.size()));
    ASSERT_NE(pair, nullptr);
    CTestLaneCrypto lane;
    ASSERT_TRUE(lane.SetServerPublicKeyText(m_Store.PublicKeyText()));
    // Compared with 1 and not just tested for truth, because EVP_PKEY_eq reports errors as
    // negative numbers.
    EXPECT_EQ(EVP_PKEY_eq(pair, lane.ServerKey()), 1);
    EVP_PKEY_free(pair);

    const std::string first = m_Store.PublicKeyText();
    m_Store.Stop();
    // The first restart shows that the key is read back from the file; the Start after it is there
    // to compare the log lines, which StartedKeyText throws away.
    EXPECT_EQ(StartedKeyText(), first);
    ASSERT_TRUE(m_Store.Start());
    EXPECT_EQ(m_Log.Take(), kSecondStartLines);
    EXPECT_EQ(m_Store.PublicKeyText(), first);
}

TEST_F(KeyStoreTest, PublicKeyTextIsTheExchangeKeysPublicKeyBlob)
{
    ASSERT_TRUE(m_Store.Start());
    const std::string text = m_Store.PublicKeyText();
    // One framing character at each end and 296 hex digits between them. These are 148 bytes: 20
    // of header and 128 of modulus, which is 1024 bits.
    ASSERT_EQ(text.size(), 298u);
    EXPECT_EQ(text.front(), '\x11');
    EXPECT_EQ(text.back(), '\x12');
    const std::string hex = text.substr(1, 296);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // PUBLICKEYBLOB, version 2, CALG_RSA_KEYX, "RSA1", 1024 bits, exponent 65537.
    EXPECT_EQ(hex.substr(0, 40), "0602000000A40000525341310004000001000100");

    // OpenSSL's own reader and writer give back the very same blob.
    const Bytes blob = CTestLaneCrypto::FromHex(hex);
    const unsigned char* p = blob.data();
    EVP_PKEY* key = b2i_PublicKey(&p, static_cast<long>(blob.size()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 1024);
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_GT(i2b_PublicKey_bio(bio, key), 0);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The memory still belongs to the BIO, so it is copied before BIO_free. The length is passed
    // along because the blob contains zero bytes.
    EXPECT_EQ(std::string(data, static_cast<size_t>(n)), Text(blob));
    BIO_free(bio);
    EVP_PKEY_free(key);
}

// Damage of every kind that leaves a file behind: the store deletes the container and
// makes a new pair, so the lanes get a new public key.
TEST_F(KeyStoreTest, DamagedContainerIsReplacedWithANewPair)
{
    const std::string before = StartedKeyText();
    std::string good;
    ASSERT_EQ(platform::ReadWholeFile(ContainerPath(), good), platform::ReadResult::Ok);
    std::string flipped = good;
    // The modulus starts after the 20 header bytes. Header and length stay correct, so the damage
    // shows only in that the modulus no longer fits the other numbers of the key.
    flipped[20 + 5] ^= 0x40; // a modulus byte
    std::string publicOnly;
    {
        // Leaves out the framing character at each end before decoding the hex digits.
        const Bytes blob = CTestLaneCrypto::FromHex(before.substr(1, before.size() - 2));
        publicOnly = Text(blob);
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"garbage", "this is no key at all"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"modulus changed", flipped},
        {"public half only", publicOnly},
    };
    // After the deletion, 'D' creates the container afresh, and from there the start goes on as
    // for a container without a pair.
    const Lines expected = kBadStateLines + Lines{
        "Success on Trying ::CryptAcquireContext('C')",
        "Deleted Keyset ...",
        "Trying ::CryptAcquireContext('D')",
        "Success on Trying ::CryptAcquireContext('D')",
    } + kNewPairLines;
    std::string previous = before;
    // The cases run one after another on the same store, so each overwrites the pair made by the
    // one before. That is why the new key is compared with previous and not with before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::WriteFileAtomic(ContainerPath(), c.bytes));
        ASSERT_TRUE(m_Store.Start());
        EXPECT_EQ(m_Log.Take(), expected);
        const std::string now = m_Store.PublicKeyText();
        EXPECT_NE(now, previous);
        m_Store.Stop();
        // A restart must give the same key, which proves that the replacement was written to the
        // file and not just held in memory. It also empties the log for the next case.
        EXPECT_EQ(StartedKeyText(), now) << "the new pair must be the one kept";
        previous = now;
    }
}

TEST_F(KeyStoreTest, ContainerWithoutAPairGetsOne)
{
    ASSERT_TRUE(platform::MakeFolder(m_StateDir));
    // An empty file counts as a valid container without a pair: 'A' succeeds and nothing is
    // deleted, unlike for the damaged files above.
    ASSERT_TRUE(platform::WriteFileAtomic(ContainerPath(), ""));
    ASSERT_TRUE(m_Store.Start());
    const Lines expected = Lines{"Trying ::CtAcCt('A')", "Success on Trying ::CtAcCt('A')"} + kNewPairLines;
    EXPECT_EQ(m_Log.Take(), expected);
}

TEST_F(KeyStoreTest, ContainerThatCannotBeDeletedFailsTheStart)
{
    // A folder where the container file should be: it reads as damaged and will not unlink.
    ASSERT_TRUE(m_Store.Start());
    // The first Start was needed to create the state folder; now its container file makes way for
    // a folder of the same name.
    ASSERT_EQ(::unlink(ContainerPath().c_str()), 0);
    ASSERT_TRUE(platform::MakeFolder(ContainerPath()));
    m_Log.Take();
    // The store has not been stopped since the first Start. The empty key text and the refused
    // calls below therefore also show that a failed Start leaves nothing of the earlier one in
    // use.
    EXPECT_FALSE(m_Store.Start());
    const Lines expected = kBadStateLines + Lines{
        "Failed ('C') with [0x80090010] Access denied.",
        "Error 80090010  Access denied. Attempting to Start 128 bit Crypto",
        "Unable to Delete Keyset...",
    };
    EXPECT_EQ(m_Log.Take(), expected);
    EXPECT_EQ(m_Store.PublicKeyText(), "");
    unsigned char block[16] = {};
    size_t length = sizeof block;
    EXPECT_FALSE(m_Store.Random(sizeof block, block));
    EXPECT_FALSE(m_Store.EncryptLoginBlock(block, length, sizeof block));
    // Stop succeeds after a failed Start as well, and a second time in a row.
    EXPECT_TRUE(m_Store.Stop());
    EXPECT_TRUE(m_Store.Stop());
}

TEST_F(KeyStoreTest, MissingLegacyProviderFailsEveryStepAfterTheContainer)
{
    ASSERT_TRUE(platform::MakeFolder(m_StateDir));
    ASSERT_TRUE(platform::WriteFileAtomic(ContainerPath(), ""));
    // The value is copied before setenv runs, since that call may invalidate the pointer from
    // getenv. The pointer is still kept to tell an unset variable from an empty one.
    const char* modules = std::getenv("OPENSSL_MODULES");
    const std::string saved = modules != nullptr ? modules : "";
    ::setenv("OPENSSL_MODULES", (m_StateDir + "/no-modules").c_str(), 1);
    // The result is stored and checked only after the variable is restored, so later tests find
    // the environment as it was.
    const bool started = m_Store.Start();
    if (modules != nullptr)
        ::setenv("OPENSSL_MODULES", saved.c_str(), 1);
    else
        ::unsetenv("OPENSSL_MODULES");
    EXPECT_FALSE(started);
    // An error that is neither of the two handled ones must not lead to creating or deleting a
    // container, so no 'B', 'C' or 'D' line may appear. The start still tries 'GA', and the error
    // of that step is the one in the closing line.
    const Lines expected = {
        "Trying ::CtAcCt('A')",
        "Failed ('A') with [0x80090020] An internal error occurred.",
        "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE",
        "Trying ::CtGtUKy('GA')",
        "Failed ('GA') with [0x80090001] Bad UID.",
        "Not Handled When Failure is not NTE_NO_KEY",
        "Error 80090001  Bad UID. Attempting to Start 128 bit Crypto",
    };
    EXPECT_EQ(m_Log.Take(), expected);
    EXPECT_EQ(m_Store.PublicKeyText(), "");
}

TEST_F(KeyStoreTest, MissingOrIncompleteKeySettingsFailTheStartWithTheirReason)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing. Each
        // replaces the settings as a whole, so no case builds on the previous one.
        void (*damage)();
        const char* reason;
    };
    const Case cases[] = {
        {"no key file", [] { g_DeploymentSettings.ClearKeys("key settings file /x/keys.conf is missing"); },
         "Crypto key settings unusable: key settings file /x/keys.conf is missing"},
        {"no login text", [] { ApplyKeys(KeySettings(), "LOGIN_KEY_TEXT"); },
         "Crypto key settings unusable: LOGIN_KEY_TEXT is missing"},
        {"no literal", [] { ApplyKeys(KeySettings(), "TRIPLE_DES_KEY_LITERAL"); },
         "Crypto key settings unusable: TRIPLE_DES_KEY_LITERAL is missing"},
        {"mask shorter than its text", [] {
             KeySettings k;
             // Three mask bytes for a text of 26 characters.
             k.serviceMask = MaskHex("...");
             ApplyKeys(k);
         },
         "Crypto key settings unusable: SERVICE_KEY_MASK is not hex as long as its text"},
        {"zero replacement byte", [] {
             KeySettings k;
             k.zero = "0";
             ApplyKeys(k);
         },
         "Crypto key settings unusable: KEY_ZERO_REPLACEMENT is not a number from 1 to 255"},
        {"key text too long for the buffer", [] {
             KeySettings k;
             // These 95 characters and the 10 of the literal make at least 105 bytes, above the
             // limit of 100, although the text alone would fit.
             k.tripleDesText = std::string(95, 'x');
             k.tripleDesMask = MaskHex(std::string(95, '.'));
             ApplyKeys(k);
         },
         "Crypto key settings unusable: a key text is empty or longer than 100 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_FALSE(m_Store.Start());
        const std::vector<std::string> lines = m_Log.Take();
        // Must stop the test when it fails: with fewer than two lines, the index size() - 2 below
        // would wrap around.
        ASSERT_GE(lines.size(), 2u);
        // The lines about the container come first, so the reason is looked for from the end: it
        // is next to last, just before the closing error.
        EXPECT_EQ(lines[lines.size() - 2], c.reason);
        EXPECT_EQ(lines.back(), "Error 80090003  Bad Key. Attempting to Start 128 bit Crypto");
        unsigned char block[16] = {};
        size_t length = sizeof block;
        EXPECT_FALSE(m_Store.EncryptLoginBlock(block, length, sizeof block));
        EXPECT_TRUE(m_Store.Stop());
        ApplyKeys(KeySettings());
    }
}

TEST_F(KeyStoreTest, LaneRequestDecryptsAndResponseDecryptsWithTheLanesKey)
{
    // The literals are split after each \x1c because a hex escape takes in all hex digits that
    // follow, and the 'A' of "Amount" and "AcctNo" is one.
    const std::string request = "TranCode=2\x1c" "Amount=10.00\x1c" "AcctNo=6000000000000001";
    const std::string response = "<CmdResponse><ResponseOrigin>Server</ResponseOrigin></CmdResponse>";
    // Session keys of 128, 80 and 40 bits.
    for (size_t keyLength : {16u, 10u, 5u}) {
        SCOPED_TRACE(keyLength);
        Bytes sessionKey(keyLength);
        // Gives varied bytes that are the same on every run: A5, 80, EF and so on. The cast keeps
        // the low 8 bits, so i = 7 gives 0x103 ^ 0xA5 = 0x1A6, stored as A6.
        for (size_t i = 0; i < keyLength; ++i)
            sessionKey[i] = static_cast<unsigned char>(0xA5 ^ (i * 37));
        CTestLaneCrypto lane(sessionKey);
        // An empty key text means that the store is not running yet, so it is started just for the
        // first key length and serves all three.
        if (m_Store.PublicKeyText().empty())
            StartLane(lane);
        else
            ASSERT_TRUE(lane.SetServerPublicKeyText(m_Store.PublicKeyText()));
        const Bytes blob = lane.MakeSimpleBlob();
        // 12 bytes of header and the 128 bytes of a session key encrypted with a 1024-bit RSA key.
        ASSERT_EQ(blob.size(), 140u);

        std::string plain;
        ASSERT_TRUE(m_Store.ImportKeyAndDecrypt(blob.data(), blob.size(), lane.EncryptRequestHex(request), plain));
        EXPECT_EQ(plain, request);

        std::string hex;
        ASSERT_TRUE(m_Store.ImportKeyAndEncrypt(blob.data(), blob.size(), hex, response));
        // RC4 adds no padding, so the cipher text has as many bytes as the response, at two digits
        // each.
        EXPECT_EQ(hex.size(), response.size() * 2);
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(lane.DecryptResponseHex(hex), response);
    }
    // StartLane has emptied the log, so this shows that successful imports, decryptions and
    // encryptions write no line.
    EXPECT_TRUE(m_Log.Take().empty());
}

// Microsoft's key-derivation sample: RC4 over the bytes 00..1F with the hash value as
// the key, whole (128 bits) and cut to 40 bits (which get eleven zero bytes of salt).
TEST_F(KeyStoreTest, ImportedSessionKeyMatchesPublishedRc4Vectors)
{
    const Bytes hash = CTestLaneCrypto::FromHex("7340E6E274B8EA399395AA29D638B52A");
    struct Case {
        size_t keyLength;
        const char* cipherHex;
    };
    const Case cases[] = {
        {16, "47F45DE2CC3B871B95BCFC39FB86D305DAA291FB80F12A22C3B9EC91DD9FAF50"},
        {5, "2659DE2444FA369C110CBB9DB6A2BD24042EE3BA7276F3278DD5B42F56CFF8C9"},
    };
    ASSERT_TRUE(m_Store.Start());
    for (const Case& c : cases) {
        // The 40-bit case uses the first 5 bytes of the same hash. The salt is not in the blob;
        // the store has to add it on import.
        CTestLaneCrypto lane(Bytes(hash.begin(), hash.begin() + static_cast<long>(c.keyLength)));
        ASSERT_TRUE(lane.SetServerPublicKeyText(m_Store.PublicKeyText()));
        const Bytes blob = lane.MakeSimpleBlob();
        std::string hex;
        ASSERT_TRUE(m_Store.ImportKeyAndEncrypt(blob.data(), blob.size(), hex, Text(Counting(32))));
        EXPECT_EQ(hex, c.cipherHex) << c.keyLength;
        std::string plain;
        std::shared_ptr<const CCryptoKeyStore::SessionKey> kept;
        ASSERT_TRUE(m_Store.ImportKeyAndDecrypt(blob.data(), blob.size(), c.cipherHex, plain, &kept));
        EXPECT_EQ(plain, Text(Counting(32)));

        // The key kept from the request encrypts as a fresh import does.
        ASSERT_TRUE(kept);
        // The kept key carries the blob it came from, so it can be matched with a later request.
        EXPECT_EQ(kept->blob, blob);
        std::string again;
        // The key has already decrypted a request. The same cipher text can come out only if the
        // RC4 stream starts from its beginning again and does not go on where the decryption
        // ended.
        ASSERT_TRUE(m_Store.EncryptWithSessionKey(*kept, again, Text(Counting(32))));
        EXPECT_EQ(again, c.cipherHex) << c.keyLength;
    }
}

TEST_F(KeyStoreTest, BlobsThatDoNotImportAreRefusedSilently)
{
    CTestLaneCrypto lane;
    StartLane(lane);
    const Bytes good = lane.MakeSimpleBlob();
    const std::string payload = lane.EncryptRequestHex("TranCode=2");

    // Changes one byte of a copy. By offset the blob has the type at 0, the version at 1, two
    // reserved bytes at 2, the session key's algorithm at 4, the wrapping algorithm at 8 and the
    // RSA cipher text from 12 on.
    auto with = [&good](size_t offset, unsigned char value) {
        Bytes b = good;
        b[offset] = value;
        return b;
    };
    Bytes unreversed = good;
    // The blob stores the RSA result with its lowest byte first. Turning it round gives the order
    // OpenSSL works in, which the store must not accept.
    std::reverse(unreversed.begin() + 12, unreversed.end());
    Bytes damaged = good;
    damaged[12 + 64] ^= 0x01;
    Bytes wrongHeader = lane.WrapRaw(lane.SessionKey());
    wrongHeader[4] = 0x03; // CALG_3DES
    wrongHeader[5] = 0x66;

    struct Case {
        const char* name;
        Bytes blob;
    };
    // The last two cases are well wrapped and fail by key length alone: 4 and 17 bytes lie just
    // outside the 5 to 16 that the tests above import.
    const Case cases[] = {
        {"not a SIMPLEBLOB", with(0, 0x06)},
        {"version 3", with(1, 0x03)},
        {"reserved set", with(2, 0x01)},
        {"not an RC4 key", wrongHeader},
        {"not wrapped with the exchange key", with(9, 0x00)},
        {"short by one byte", Bytes(good.begin(), good.end() - 1)},
        {"header only", Bytes(good.begin(), good.begin() + 12)},
        {"empty", Bytes()},
        {"ciphertext not reversed", unreversed},
        {"ciphertext damaged", damaged},
        {"4-byte key", lane.WrapRaw(Bytes(4, 0x42))},
        {"17-byte key", lane.WrapRaw(Bytes(17, 0x42))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused import must leave the caller's string as it was and hand out no key, in
        // contrast to DecryptFromHex, which empties its output on failure.
        std::string out = "untouched";
        std::shared_ptr<const CCryptoKeyStore::SessionKey> kept;
        EXPECT_FALSE(m_Store.ImportKeyAndDecrypt(c.blob.data(), c.blob.size(), payload, out, &kept));
        EXPECT_FALSE(kept);
        EXPECT_FALSE(m_Store.ImportKeyAndEncrypt(c.blob.data(), c.blob.size(), out, "text"));
        EXPECT_EQ(out, "untouched");
    }

    // A good blob with no payload, or half a byte of it, is refused too.
    std::string out;
    std::shared_ptr<const CCryptoKeyStore::SessionKey> kept;
    EXPECT_FALSE(m_Store.ImportKeyAndDecrypt(good.data(), good.size(), "", out, &kept));
    // The blob itself is good here, so kept staying empty shows that no key is handed out unless
    // the payload decrypts as well.
    EXPECT_FALSE(m_Store.ImportKeyAndDecrypt(good.data(), good.size(), payload + "A", out, &kept));
    EXPECT_FALSE(kept);
    EXPECT_TRUE(m_Log.Take().empty());

    // Extra bytes after the blob are ignored.
    Bytes longer = good;
    // The blob is then 141 bytes long, of which the first 140 are used.
    longer.push_back(0x00);
    ASSERT_TRUE(m_Store.ImportKeyAndDecrypt(longer.data(), longer.size(), payload, out));
    EXPECT_EQ(out, "TranCode=2");
}

TEST_F(KeyStoreTest, LoginAndServiceKeysAreDerivedFromTheKeyTexts)
{
    ASSERT_TRUE(m_Store.Start());
    // "ExampleKeyText-0123456789" as an RC4-128 key derived from its MD5.
    Bytes block = Counting(16);
    // The length is passed by reference. RC4 does not change the size, so it must still be 16
    // after the call.
    size_t length = block.size();
    ASSERT_TRUE(m_Store.EncryptLoginBlock(block.data(), length, block.size()));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(CTestLaneCrypto::Hex(block), "8C636626445E099A0F0FC4943C5A190F");
    // The range ends at 25 to leave out the terminating zero of the array, which is not part of
    // the key text. This also ties the helper's derivation to the key behind the fixed vector
    // above.
    EXPECT_EQ(CTestLaneCrypto::LoginKeyFromSettings(), CTestLaneCrypto::Md5(Bytes(kKnownKeyText, kKnownKeyText + 25)));

    // Every call starts the key stream anew.
    block = Counting(16);
    ASSERT_TRUE(m_Store.EncryptLoginBlock(block.data(), length, block.size()));
    EXPECT_EQ(CTestLaneCrypto::Hex(block), "8C636626445E099A0F0FC4943C5A190F");

    Bytes challenge = Counting(40);
    length = challenge.size();
    ASSERT_TRUE(m_Store.EncryptServiceChallenge(challenge.data(), length, 256));
    EXPECT_EQ(challenge, CTestLaneCrypto::Rc4(CTestLaneCrypto::ServiceKeyFromSettings(), Counting(40)));

    length = 17;
    EXPECT_FALSE(m_Store.EncryptLoginBlock(block.data(), length, 16)) << "more data than the buffer holds";
}

TEST_F(KeyStoreTest, AddendsTurnEachKeyTextByteByItsPosition)
{
    // 'A' + 191 wraps to 0 and becomes the replacement byte; odd positions get 7.
    KeySettings k;
    // Positions count from the text left after the mask. In "ABAC", 'B' and the last 'C' are odd
    // and become 73 and 74, while each 'A' is even and becomes 65 + 191 = 256, so 0, so 42.
    // Counted before the mask, 'B' would stand at 2 and become 1.
    k.loginText = "A?BAC";
    k.loginMask = MaskHex(".^...");
    k.even = "191";
    k.odd = "7";
    k.zero = "42";
    ApplyKeys(k);
    ASSERT_TRUE(m_Store.Start());
    // "ABAC" after the mask, turned into 42, 'B'+7, 42, 'C'+7.
    const Bytes expectedKey = CTestLaneCrypto::Md5({42, 'B' + 7, 42, 'C' + 7});
    EXPECT_EQ(CTestLaneCrypto::LoginKeyFromSettings(), expectedKey);
    Bytes block = Counting(16);
    size_t length = block.size();
    ASSERT_TRUE(m_Store.EncryptLoginBlock(block.data(), length, block.size()));
    EXPECT_EQ(block, CTestLaneCrypto::Rc4(expectedKey, Counting(16)));
}

// Checks the helper alone, without a store. Later tests compare the store with the helper's
// results, and these fixed values keep both from being wrong in the same way unnoticed.
TEST(LaneCrypto, TripleDesDerivationMatchesKnownVectors)
{
    const Bytes key = CTestLaneCrypto::TripleDesKeyFromHash(CTestLaneCrypto::Md5(Bytes(kKnownKeyText, kKnownKeyText + 25)));
    EXPECT_EQ(CTestLaneCrypto::Hex(key), "7BBBC57929FFEF2CCF684A7A9F61138168A5C847E35077F1");
    EXPECT_EQ(CTestLaneCrypto::Hex(CTestLaneCrypto::TripleDesCbc(key, {'a', 'b', 'c'}, true)), "C2BD5C9B754F5491");
    // Eight bytes fill a block exactly, so the padding adds a whole one and the cipher text has 16
    // bytes, where "abc" fits into 8.
    EXPECT_EQ(CTestLaneCrypto::Hex(CTestLaneCrypto::TripleDesCbc(key, Counting(8), true)), "CD30A6A4DA92A9AB22141BB6E409753F");
}

TEST_F(KeyStoreTest, TripleDesMatchesKnownVectorsAndChecksPadding)
{
    ASSERT_TRUE(m_Store.Start());
    m_Log.Take();
    // The 3DES key text: the masked text, the literal, then the installation random value.
    const std::string keyText = std::string(kKnownKeyText) + g_ProtectedStore.GetInstallationRandom();
    const Bytes key = CTestLaneCrypto::TripleDesKeyFromHash(CTestLaneCrypto::Md5(Bytes(keyText.begin(), keyText.end())));

    struct Case {
        std::string plain;
        const char* cipherHex;
    };
    const Case cases[] = {
        {"abc", "C2BD5C9B754F5491"},
        {Text(Counting(8)), "CD30A6A4DA92A9AB22141BB6E409753F"},
    };
    for (const Case& c : cases) {
        std::string hex, back;
        ASSERT_TRUE(m_Store.EncryptToHex(c.plain, hex));
        // The fixed vectors hold just for an empty random value. Another test in the same process
        // may have loaded one, and then the round trip and the helper's result are what is
        // checked.
        if (keyText == kKnownKeyText) {
            EXPECT_EQ(hex, c.cipherHex);
        }
        ASSERT_TRUE(m_Store.DecryptFromHex(hex, back));
        EXPECT_EQ(back, c.plain);
    }
    // Lengths around the block size of 8: 0, 1 and 7 pad to 8 bytes, 9 pads to 16, and 16 and 23
    // pad to 24.
    for (size_t n : {0u, 1u, 7u, 9u, 16u, 23u}) {
        const std::string plain(n, 'q');
        std::string hex;
        ASSERT_TRUE(m_Store.EncryptToHex(plain, hex));
        EXPECT_EQ(CTestLaneCrypto::FromHex(hex), CTestLaneCrypto::TripleDesCbc(key, Bytes(plain.begin(), plain.end()), true));
    }
    EXPECT_TRUE(m_Log.Take().empty());

    // Encrypts to 16 bytes. The bad case below keeps the first 8, so the text ends in 9, which
    // cannot be a padding count as a block has only 8 bytes.
    const Bytes badPad = CTestLaneCrypto::TripleDesCbc(key, Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 9}, true);
    struct Bad {
        std::string hex;
        const char* line;
    };
    // The others are 7 bytes and so no whole block, no bytes at all, 15 digits and so half a byte
    // left over, and 32768 bytes, which is more than the conversion takes.
    const Bad bad[] = {
        // Whole block with the padding encrypted away: last byte 9 after the pad block.
        {CTestLaneCrypto::Hex(Bytes(badPad.begin(), badPad.begin() + 8)), "Error 80090005 during CryptDecrypt!"},
        {"C2BD5C9B754F54", "Error 80090005 during CryptDecrypt!"},
        {"", "Error 80090004 during CryptDecrypt!"},
        {"C2BD5C9B754F549", "Error during CRequest::TranslateHexStringToByteArray!"},
        {std::string(2 * 32768, '0'), "Error during CRequest::TranslateHexStringToByteArray!"},
    };
    for (const Bad& b : bad) {
        std::string out = "old";
        EXPECT_FALSE(m_Store.DecryptFromHex(b.hex, out)) << b.line;
        EXPECT_EQ(out, "");
        EXPECT_EQ(m_Log.Take(), std::vector<std::string>{b.line});
    }

    std::string hex;
    // 32767 bytes pad to 32768, which still fits. One byte more fills its last block, needs a
    // further one and comes to 32776.
    EXPECT_TRUE(m_Store.EncryptToHex(std::string(32767, 'x'), hex));
    EXPECT_FALSE(m_Store.EncryptToHex(std::string(32768, 'x'), hex)) << "the padded text would not fit";
    // A single line for both calls, so the one that succeeded logged nothing.
    EXPECT_EQ(m_Log.Take(), std::vector<std::string>{"Error ea during CryptEncrypt!"});
}

TEST_F(KeyStoreTest, TripleDesKeyTakesTheInstallationRandomValue)
{
    // Has to come before Start. The value stays loaded in the global store, which is why the test
    // above does not rely on its being empty.
    ASSERT_TRUE(g_ProtectedStore.LoadInstallationRandom());
    const std::string random = g_ProtectedStore.GetInstallationRandom();
    ASSERT_FALSE(random.empty());
    ASSERT_TRUE(m_Store.Start());
    const std::string keyText = std::string(kKnownKeyText) + random;
    const Bytes key = CTestLaneCrypto::TripleDesKeyFromHash(CTestLaneCrypto::Md5(Bytes(keyText.begin(), keyText.end())));
    std::string hex;
    ASSERT_TRUE(m_Store.EncryptToHex("abc", hex));
    EXPECT_EQ(CTestLaneCrypto::FromHex(hex), CTestLaneCrypto::TripleDesCbc(key, {'a', 'b', 'c'}, true));
    // The cipher text that an empty random value would give; getting it here would mean the value
    // was left out of the key.
    EXPECT_NE(hex, "C2BD5C9B754F5491");
}

TEST_F(KeyStoreTest, StopReleasesEverythingAndMayRepeat)
{
    ASSERT_TRUE(m_Store.Start());
    Bytes a(16), b(16);
    ASSERT_TRUE(m_Store.Random(a.size(), a.data()));
    ASSERT_TRUE(m_Store.Random(b.size(), b.data()));
    EXPECT_NE(a, b);
    CTestLaneCrypto lane;
    ASSERT_TRUE(lane.SetServerPublicKeyText(m_Store.PublicKeyText()));
    const Bytes blob = lane.MakeSimpleBlob();
    std::shared_ptr<const CCryptoKeyStore::SessionKey> kept;
    std::string plain;
    ASSERT_TRUE(m_Store.ImportKeyAndDecrypt(blob.data(), blob.size(), lane.EncryptRequestHex("x"), plain, &kept));
    // The shared pointer keeps this key object alive past Stop, so the refusal further down comes
    // from the stopped store and not from a missing key.
    ASSERT_TRUE(kept);

    EXPECT_TRUE(m_Store.Stop());
    EXPECT_TRUE(m_Store.Stop());
    size_t length = a.size();
    std::string out;
    EXPECT_FALSE(m_Store.Random(a.size(), a.data()));
    EXPECT_FALSE(m_Store.EncryptLoginBlock(a.data(), length, a.size()));
    EXPECT_FALSE(m_Store.EncryptServiceChallenge(a.data(), length, a.size()));
    // The blob and the payload are both well formed, as is the block given to DecryptFromHex
    // below, so being stopped is the only reason for these calls to fail.
    EXPECT_FALSE(m_Store.ImportKeyAndDecrypt(blob.data(), blob.size(), "00", out));
    EXPECT_FALSE(m_Store.EncryptWithSessionKey(*kept, out, "abc"));
    EXPECT_FALSE(m_Store.EncryptToHex("abc", out));
    EXPECT_FALSE(m_Store.DecryptFromHex("C2BD5C9B754F5491", out));
}

TEST_F(KeyStoreTest, ConcurrentLanesEachGetTheirOwnKey)
{
    ASSERT_TRUE(m_Store.Start());
    const std::string publicKey = m_Store.PublicKeyText();
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so the counters
    // need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // store, the key text and the counters are shared by reference.
        threads.emplace_back([&, t] {
            CTestLaneCrypto lane;
            if (!lane.SetServerPublicKeyText(publicKey)) {
                ++failures[t];
                return;
            }
            const Bytes blob = lane.MakeSimpleBlob();
            for (int i = 0; i < 10; ++i) {
                const std::string request = "Lane=" + std::to_string(t) + " Request=" + std::to_string(i);
                std::string plain, hex;
                Bytes block = Counting(16);
                size_t length = block.size();
                // The tests are joined by ||, so a request counts as one failure at most, and the
                // first step that fails skips the rest. The login block is fresh for each request
                // and must always give the same bytes, whatever the other threads are encrypting.
                if (!m_Store.ImportKeyAndDecrypt(blob.data(), blob.size(), lane.EncryptRequestHex(request), plain) ||
                    plain != request || !m_Store.ImportKeyAndEncrypt(blob.data(), blob.size(), hex, request) ||
                    lane.DecryptResponseHex(hex) != request || !m_Store.EncryptLoginBlock(block.data(), length, 16) ||
                    CTestLaneCrypto::Hex(block) != "8C636626445E099A0F0FC4943C5A190F")
                    ++failures[t];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Compared after all threads are joined, so the counters are final and a failure is reported
    // from the test's own thread, with the lane it belongs to visible by index.
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
