// Ticks of the SI timer over a long window: the timer keeps absolute
// deadlines, so 60 s at 50 ms must give 1200 ticks, not fewer.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "OS/os.h"
#include "OS/zk_platform.h"

namespace {

void BM_TickTimer50ms(benchmark::State &state)
{
    const double window = (double)state.range(0);
    Timer_Start(50000);
    for (auto _ : state) {
        // Align on a tick, then count the ticks of the window.
        u32 start = GetTimeCnt();
        while (GetTimeCnt() == start) OS_SleepUs(100);
        start = GetTimeCnt();
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        OS_SleepUs((u64)(window * 1e6));
        u32 ticks = GetTimeCnt() - start;
        clock_gettime(CLOCK_MONOTONIC, &t1);
        state.counters["ticks"] = ticks;
        state.counters["expected"] = window / 0.05;
        double elapsed = (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
        state.counters["elapsed_s"] = elapsed;
        // The counters print rounded ("1.2k"): give the exact count too.
        fprintf(stderr, "ticks of the 50 ms timer in %.3f s: %u (expected %.0f)\n", elapsed, ticks, window / 0.05);
    }
}

}  // namespace

BENCHMARK(BM_TickTimer50ms)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // A private card root: the benchmark writes nothing, but the platform
    // layer insists on one.
    if (getenv("ZK_ROOT") == nullptr) setenv("ZK_ROOT", "/tmp", 1);
    ZK_PlatformInit(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
