// The copy every Rezar request and every lane login takes of the merchant parameters.
#include <benchmark/benchmark.h>

#include "server/config/CProtectedStore.h"
#include "tests/support/CTempFolder.h"

namespace {

// Loading stays outside the timed loop, so the figure covers the copy and one lookup.
void BM_GetParams(benchmark::State& state)
{
    CTempFolder dir("kvt-bench-store");
    CProtectedStore store(dir.Path());
    store.LoadParams();
    for (auto _ : state) {
        CParamSettings copy = store.GetParams();
        benchmark::DoNotOptimize(copy.GetParamMap().GetValue(kParamDestinationPort));
    }
}
BENCHMARK(BM_GetParams);

// The threads share one store through the static pointers. Thread 0 builds it before the loop and
// deletes it after; the library holds threads at the loop's start and end until all have arrived,
// so none uses the store too early or too late.
void BM_GetParamsContended(benchmark::State& state)
{
    static CTempFolder* dir = nullptr;
    static CProtectedStore* store = nullptr;
    if (state.thread_index() == 0) {
        dir = new CTempFolder("kvt-bench-store");
        store = new CProtectedStore(dir->Path());
        store->LoadParams();
    }
    for (auto _ : state) {
        CParamSettings copy = store->GetParams();
        benchmark::DoNotOptimize(copy.GetParamMap().GetValue(kParamDestinationPort));
    }
    if (state.thread_index() == 0) {
        delete store;
        delete dir;
    }
}
BENCHMARK(BM_GetParamsContended)->Threads(4);

} // namespace

BENCHMARK_MAIN();
