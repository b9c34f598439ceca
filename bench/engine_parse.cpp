// A decrypted request through the item parser and the product checks, then its Rezar
// host message: the engine's work per request without the crypto.

#include <benchmark/benchmark.h>

#include <string>

#include "server/engine/CTransactionRecord.h"
#include "tests/support/CTestEngineSetup.h"

namespace {

const std::string kPrePaidSale =
    "TStream=Transaction\x1C" "MerchantID=M100\x1C" "TerminalID=07\x1C" "OperatorID=12\x1C"
    "TranType=PrePaid\x1C" "TranCode=Sale\x1C" "InvoiceNo=INV9\x1C" "RefNo=R55\x1C"
    "AcctNo=6001234567890123\x1C" "ExpDate=1229\x1C" "Purchase=10.00\x1C" "Memo=lane 3";

const std::string kLoyaltyAdd =
    "TStream=Transaction\x1C" "MerchantID=M200=1\x1C" "OperatorID=5\x1C" "TranType=Loyalty\x1C"
    "TranCode=Add\x1C" "Format=1\x1C" "InvoiceNo=I7\x1C" "RefNo=R7\x1C"
    "Track2=;6001234567890123=2512?\x1C" "Purchase=1.00\x1C" "Points=25\x1C" "Units=3\x1C"
    "Price=2.50\x1C" "PromoID=9";

void ParseValidateBuild(benchmark::State& state, const std::string& plaintext)
{
    for (auto _ : state) {
        CTransactionRecord record;
        record.m_Mode = CTransactionRecord::ModeParsedRequest;
        record.m_RequestText = plaintext;
        record.ParseRequest();
        if (!record.BuildHostRequest())
            state.SkipWithError("request was refused");
        benchmark::DoNotOptimize(record.m_RezarRequest.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PrePaidSale(benchmark::State& state) { ParseValidateBuild(state, kPrePaidSale); }
void BM_LoyaltyAdd(benchmark::State& state) { ParseValidateBuild(state, kLoyaltyAdd); }

BENCHMARK(BM_PrePaidSale);
BENCHMARK(BM_LoyaltyAdd);
BENCHMARK(BM_PrePaidSale)->Threads(4)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Credentials in a private parameter store, as a running server has them.
    CTestEngineSetup setup;
    if (!setup.Ready())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
