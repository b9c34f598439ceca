// The key store's cost per lane request: the session key is unwrapped once to decrypt
// the request and once more to encrypt the response. Compare with one RSA-1024 private
// operation (BM_Rsa1024PrivateDecrypt, or `openssl speed -seconds 3 rsa1024`).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "server/common/CDeploymentSettings.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/log/CTrafficLog.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestLaneCrypto.h"

namespace {

using Bytes = CTestLaneCrypto::Bytes;

// Holds what the key store benchmark needs: a started store, a lane set up with that store's
// public key, and one ready-made request and response. Members are built in declared order and
// each needs the one before: dir reads temp, log takes dir, store takes the log's address. Moving
// a member can hand over an object not yet constructed.
struct Fixture {
    CTempFolder temp{"kvtbench"};
    std::string dir;
    CTrafficLog log;
    CCryptoKeyStore store;
    CTestLaneCrypto lane;
    Bytes blob;
    std::string requestHex;
    std::string response;

    Fixture() : dir(temp.Path()), log(dir), store(&log)
    {
        ::setenv("KVT_STATE_DIR", (dir + "/state").c_str(), 1);
        const char* keys[][2] = {
            {"TRIPLE_DES_KEY_TEXT", "BenchTripleDes"}, {"TRIPLE_DES_KEY_MASK", "0000000000000000000000000000"},
            {"TRIPLE_DES_KEY_LITERAL", "Literal"},     {"LOGIN_KEY_TEXT", "BenchLogin"},
            {"LOGIN_KEY_MASK", "00000000000000000000"}, {"SERVICE_KEY_TEXT", "BenchService"},
            {"SERVICE_KEY_MASK", "000000000000000000000000"}, {"KEY_EVEN_ADDEND", "3"},
            {"KEY_ODD_ADDEND", "5"},                    {"KEY_ZERO_REPLACEMENT", "1"},
        };
        for (auto& kv : keys)
            g_DeploymentSettings.SetKey(kv[0], kv[1]);
        // The lane can take the public key only once Start has succeeded, and the blob and request
        // below are made with the lane after that. No benchmark state exists here to carry an
        // error, so a failed setup ends the process.
        if (!store.Start() || !lane.SetServerPublicKeyText(store.PublicKeyText()))
            std::abort();
        blob = lane.MakeSimpleBlob();
        requestHex = lane.EncryptRequestHex(
            "TranCode=2\x1cTerminalId=0001\x1cLaneId=07\x1c" "Amount=25.00\x1cTrack2=6000000000000001=49121010000000000000\x1c"
            "ClerkId=1234\x1cInvoiceNo=000123\x1cUserTraceData=lane-7-request-000123");
        response = "<?xml version=\"1.0\"?><RStream><CmdResponse><ResponseOrigin>Processor</ResponseOrigin>"
                   "<DSIXReturnCode>000000</DSIXReturnCode><CmdStatus>Approved</CmdStatus>"
                   "<TextResponse>AP</TextResponse><UserTraceData>lane-7-request-000123</UserTraceData>"
                   "</CmdResponse><TranResponse><AcctNo>XXXXXXXXXXXX0001</AcctNo><Amount><Purchase>25.00</Purchase>"
                   "<Balance>75.00</Balance></Amount><AuthCode>123456</AuthCode><RefNo>000123</RefNo>"
                   "</TranResponse></RStream>";
    }
    ~Fixture()
    {
        // The store holds a pointer to the log, so it stops first.
        store.Stop();
        log.Stop();
    }
};

Fixture& Shared()
{
    // Built on the first call and kept until exit, so repeated runs of the benchmark share one
    // setup.
    static Fixture fixture;
    return fixture;
}

void BM_ImportKeyAndDecryptThenEncrypt(benchmark::State& state)
{
    // Fetched before the loop, which keeps the setup out of the timing.
    Fixture& f = Shared();
    std::string plain, hex;
    for (auto _ : state) {
        if (!f.store.ImportKeyAndDecrypt(f.blob.data(), f.blob.size(), f.requestHex, plain) ||
            !f.store.ImportKeyAndEncrypt(f.blob.data(), f.blob.size(), hex, f.response))
            state.SkipWithError("crypto failed");
        benchmark::DoNotOptimize(hex);
    }
}
BENCHMARK(BM_ImportKeyAndDecryptThenEncrypt);

// One RSA-1024 PKCS#1 private decryption straight on OpenSSL, for the ratio.
void BM_Rsa1024PrivateDecrypt(benchmark::State& state)
{
    EVP_PKEY* key = EVP_RSA_gen(1024);
    EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(key, nullptr);
    // A 1024-bit modulus gives 128-byte ciphertexts. PKCS#1 v1.5 padding takes at least 11 bytes,
    // so the 16-byte secret fits.
    unsigned char secret[16] = {1, 2, 3}, cipher[128], plain[128];
    size_t cipherLength = sizeof cipher;
    EVP_PKEY_encrypt_init(enc);
    EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(enc, cipher, &cipherLength, secret, sizeof secret);
    EVP_PKEY_decrypt_init(dec);
    // Padding can be set only after the init call has chosen the operation.
    EVP_PKEY_CTX_set_rsa_padding(dec, RSA_PKCS1_PADDING);
    for (auto _ : state) {
        // The call reads this as the buffer size and overwrites it with the result length, 16
        // here, so each pass must restore 128.
        size_t plainLength = sizeof plain;
        if (EVP_PKEY_decrypt(dec, plain, &plainLength, cipher, cipherLength) != 1)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(plain);
    }
    EVP_PKEY_CTX_free(dec);
    EVP_PKEY_CTX_free(enc);
    EVP_PKEY_free(key);
}
BENCHMARK(BM_Rsa1024PrivateDecrypt);

} // namespace

BENCHMARK_MAIN();
