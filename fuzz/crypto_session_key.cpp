// A lane's key blob and payload: the SIMPLEBLOB import and the decryption after it, the
// encryption of a response with the same blob, and the 3DES hex decryption. Input: a
// little-endian 16-bit blob length, the blob, then the payload text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/log/CTrafficLog.h"

namespace {

// A throwaway 1024-bit pair, used only here, so the seed corpus can hold blobs that
// really import.
const char kFuzzContainerHex[] =
    "0702000000A400005253413200040000010001007DA5F6942446FF61D4B4AE4B6A09F418F8E2D4B535A9E10E832B3A77"
    "E3B35C47A34D897CB1F565020E8D0A6438BB64FAE43A299B680C429EEF6EC1B18AABAC87C3C3097BAF88F345EF3C9020"
    "81D99B5B362E93B4D80FEEB2F117A87314BE8E87CBFE669980CB3354AA2935CCF208FDCDC8CE63F943001FA38849EBAB"
    "FA3BDCD1FD47F04BADC7F1E1B3351F9E21147A25A7EE9DD51A4ACAB3013FDF7810F5567F9D0E3772DF4B4664CE6EC475"
    "ADB7F1F1452A69D9B9B53DB5C39FD1A9BC51E2F2818BBCACBFC97266F0D432BF12DC6EDFE32B4F834659128D5D9B702F"
    "9549E1824903C1161E19942C533EF1715C05B3500FC3DBAF5046D28E748FD1FD2D6331DD4D313A6A787A750B2F986A99"
    "BE371175808AEC30D0A2CF59A7D819F0F0A7D9FCD71AAC14D25D3FEFA7EC5705A91E6A31BFC8AD57E5FAD2EA45256DC4"
    "C201E05881C93204FDD69E2871D6E31019637074F3EA4C60F045DC5E6B7FEE8632BE3289923F3DF6AC15A2DB7022459A"
    "7BB18A6E8770A1215F22728C07C1DCF782EB884E50936A5B1BE807EF340CF59F6450CAFFB5FBB67AA21743055579094C"
    "D702A748AFF276607B8FB8F4508E7F62CBDF5514DA34A72C077B23CBCCF796490C3F015E01A4F17F453AC4F0C218625D"
    "FA088FD216C62C03359E539247F43A060A2478A0840CCDF4379CB377783C375503888D0675E72A02C2700AFB3833BE6A"
    "B4B72CCA25BFFBBA167A86AAC6B7A6A095E6DB5E9FE9C319AFD650D8FBFEA0C0F03CD0A4E8E4C6B5067069D32B7E2569"
    "A5606DB5F30D8CA996414A7191D18AE2B9D8CD6B";

// Builds the store on the first call and hands back the same pointer afterwards, so the set-up
// cost is paid once and not per input. A failed step aborts, because no input could be tried
// without a started store.
CCryptoKeyStore* StartedStore()
{
    static CCryptoKeyStore* store = [] {
        // mkdtemp overwrites the six X in place, so this must be a writable string; afterwards it
        // holds the real folder name.
        std::string folder = "/tmp/kvtfuzzcryptoXXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        // The state folder, the container file and the key settings are all put in place before
        // Start() is called.
        const std::string state = folder + "/state";
        ::setenv("KVT_STATE_DIR", state.c_str(), 1);
        std::string container;
        // Two hex digits make one byte. sizeof counts the closing NUL too, hence i + 1: with 4
        // digits sizeof is 5, i takes 0 and 2, and the NUL is never read as a digit.
        for (size_t i = 0; i + 1 < sizeof kFuzzContainerHex; i += 2)
            container.push_back(static_cast<char>(HexPairToByte(kFuzzContainerHex + i)));
        if (!platform::MakeFolder(state) ||
            !platform::WriteFileAtomic(platform::JoinPath(state, CCryptoKeyStore::kContainerName), container))
            std::abort();
        // A mask has two hex digits per character of its text: FuzzLogin has 9 characters and its
        // mask 18 digits. Keep the two in step when changing a text.
        const char* keys[][2] = {
            {"TRIPLE_DES_KEY_TEXT", "ExampleKeyText-"}, {"TRIPLE_DES_KEY_MASK", "000000000000000000000000000000"},
            {"TRIPLE_DES_KEY_LITERAL", "0123456789"},   {"LOGIN_KEY_TEXT", "FuzzLogin"},
            {"LOGIN_KEY_MASK", "000000000000000000"},   {"SERVICE_KEY_TEXT", "FuzzService"},
            {"SERVICE_KEY_MASK", "0000000000000000000000"}, {"KEY_EVEN_ADDEND", "0"},
            {"KEY_ODD_ADDEND", "0"},                    {"KEY_ZERO_REPLACEMENT", "1"},
        };
        for (auto& kv : keys)
            g_DeploymentSettings.SetKey(kv[0], kv[1]);
        // Static, because the store is used after this lambda returns. The log comes first since
        // the store is given its address, and so it is also destroyed last.
        static CTrafficLog log(folder);
        static CCryptoKeyStore started(&log);
        if (!started.Start())
            std::abort();
        // A handler for atexit cannot capture the local folder, so it reads this static copy.
        static const std::string removeAtExit = folder;
        // Registered after the library's own clean-up, so it runs before it.
        std::atexit([] {
            // The store is stopped before its folder is deleted under it.
            started.Stop();
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return &started;
    }();
    return store;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CCryptoKeyStore* store = StartedStore();
    if (size < 2)
        return 0;
    // The length is clamped to what follows the two length bytes, so blob and payload stay inside
    // the input. Bytes 10 01 (hex) ask for 272; with an input of 100 bytes the blob gets 98 and
    // the payload is empty.
    const size_t blobLength = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    const unsigned char* blob = data + 2;
    const std::string payload(reinterpret_cast<const char*>(data + 2 + blobLength), size - 2 - blobLength);

    // A refused blob or payload is a normal outcome. On success the payload is taken as hex text,
    // so 16 digits must give exactly 8 bytes.
    std::string plain;
    if (store->ImportKeyAndDecrypt(blob, blobLength, payload, plain) && plain.size() * 2 != payload.size())
        std::abort();
    // The other direction: 8 payload bytes must give 16 hex digits.
    std::string hex;
    if (store->ImportKeyAndEncrypt(blob, blobLength, hex, payload) && hex.size() != payload.size() * 2)
        std::abort();
    // Here just an upper limit holds: 16 digits may give 8 characters or fewer.
    std::string text;
    if (store->DecryptFromHex(payload, text) && text.size() > payload.size() / 2)
        std::abort();
    return 0;
}
