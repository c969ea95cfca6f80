// Throughput of the card's CRC-32 (Common_CRCCalculate, slicing by 16) over
// buffers of the sizes it meets: a chassis frame or PSI section (1 KiB), a TS
// configuration file (64 KiB), an upgrade image chunk (1 MiB). A classic
// byte-at-a-time table loop runs beside it for comparison.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Common/common.h"

namespace {

std::vector<u8> RandomBuffer(size_t size)
{
    std::vector<u8> buf(size + 1);
    std::mt19937 rng(1);
    for (u8 &b : buf) b = (u8)rng();
    return buf;
}

struct ByteTable {
    u32 t[256];
    ByteTable()
    {
        for (u32 v = 0; v < 256; ++v) {
            u32 crc = v << 24;
            for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            t[v] = crc;
        }
    }
};

u32 ByteAtATime(const u8 *p, size_t n, u32 crc)
{
    static const ByteTable table;
    while (n-- > 0) crc = (crc << 8) ^ table.t[(crc >> 24) ^ *p++];
    return crc;
}

void BM_Common_CRCCalculate(benchmark::State &state)
{
    const size_t size = (size_t)state.range(0);
    std::vector<u8> buf = RandomBuffer(size);
    for (auto _ : state) {
        u32 crc = Common_CRCCalculate(buf.data(), (u32)size, 0);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

// The same from an odd address: the byte-wise loads do not care.
void BM_Common_CRCCalculate_Unaligned(benchmark::State &state)
{
    const size_t size = (size_t)state.range(0);
    std::vector<u8> buf = RandomBuffer(size);
    for (auto _ : state) {
        u32 crc = Common_CRCCalculate(buf.data() + 1, (u32)size, 0);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

void BM_ByteAtATimeTable(benchmark::State &state)
{
    const size_t size = (size_t)state.range(0);
    std::vector<u8> buf = RandomBuffer(size);
    for (auto _ : state) {
        u32 crc = ByteAtATime(buf.data(), size, 0xFFFFFFFFu);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

}  // namespace

BENCHMARK(BM_Common_CRCCalculate)->Arg(188)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Common_CRCCalculate_Unaligned)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_ByteAtATimeTable)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// zk_bench may or may not link benchmark_main; a main of our own works with both.
BENCHMARK_MAIN();
