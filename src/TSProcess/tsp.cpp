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

// ---- used by the chassis link (minimal until the TS model lands) ----
#include "CommonModules/Log/log.h"

zkErrCode TSP_UpdateInputLUTInfo(u8 slot, u32 ip, const u8 *)
{
    if (slot > 16) return ZK_ERR_TSP_INPUT_PARAM;
    log_printf(LOG_DEBUG, "TSP", "[%s:%d] slot %d ip 0x%x\n", __FUNCTION__, __LINE__, slot, ip);
    return ZK_SUCCESS;
}

void TSP_ClearDest(u8 senderSlot, u32 type, const u8 *)
{
    log_printf(LOG_DEBUG, "TSP", "[%s:%d] slot %d type %d\n", __FUNCTION__, __LINE__, senderSlot, type);
}

zkErrCode TSP_StoreTSConfiguration() { return ZK_SUCCESS; }

zkErrCode TSP_ProcessDelDestChannel(u8 senderSlot, u32 channel)
{
    log_printf(LOG_DEBUG, "TSP", "[%s:%d] slot %d channel %d\n", __FUNCTION__, __LINE__, senderSlot, channel);
    return ZK_SUCCESS;
}
