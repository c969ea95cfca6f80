#include "TSProcess/tsp.h"

#include <mutex>

u32 TSP_Init() { return 0; }
u32 TSP_RestoreTSMUXInfo() { return 0; }

// ---- used by the parameter store (minimal until the TS model lands) ----

namespace {
std::mutex s_tspMutex;
}

u32 TSP_ParseTSIndex(const TSIndex *index)
{
    if (index == nullptr) return 0;
    u64 size = 260ull + 712ull * index->u32TSNumber + 1044ull * index->u32ProgramNumber +
               492ull * index->u32PIDNumber + 1184ull * index->u32TableNumber +
               1168ull * index->u32DescriptorNumber;
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)size;
}

zkErrCode TSP_FleshEncodeToInputTS(u16, Encoder_Parameter *) { return ZK_SUCCESS; }

int TSP_MutexLock()
{
    s_tspMutex.lock();
    return 0;
}

int TSP_MutexUnlock()
{
    s_tspMutex.unlock();
    return 0;
}

zkErrCode TSP_DefaultTSInfo() { return ZK_SUCCESS; }


// Without a TS model no program has a destination.
u32 TSP_HasChannel(u32) { return 1; }
