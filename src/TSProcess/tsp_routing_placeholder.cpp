// Placeholders of the routing code (the snapshot and PID updates to the
// output boards, destination slots and channels, the records sent to other
// slots, destination changes and clears) until it lands. The TS model calls
// these; the whole file is replaced by the real code.
#include <string.h>

#include <mutex>

#include "CommonModules/Log/log.h"
#include "TSProcess/tsp.h"

namespace {

std::mutex s_destMutex;
// The chassis slots that receive anything from this card; 0xFF free.
u8 s_aru8DestSlotRecord[4] = {0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// ---- snapshot (nothing compares it yet) ----

void TSP_InitTempTSInfo() {}
zkErrCode TSP_InitInputTempTSInfo() { return ZK_SUCCESS; }
zkErrCode TSP_CopyInputTempTSInfo() { return ZK_SUCCESS; }
zkErrCode TSP_UpdateInputTSToOutputBoard(u16) { return ZK_SUCCESS; }

// ---- destinations (no record has any yet) ----

zkErrCode TSP_ProcessTSDest(u16, Dest *, TSInfo *) { return ZK_SUCCESS; }
zkErrCode TSP_ProcessProgDest(u16, Dest *, TSInfo *) { return ZK_SUCCESS; }

BOOL TSP_IsLegalSlot(u8 u8Slot) { return u8Slot <= 16; }

void TSP_GetDestSlotRecord(u8 aru8DestSlot[4])
{
    std::lock_guard<std::mutex> lock(s_destMutex);
    memcpy(aru8DestSlot, s_aru8DestSlotRecord, sizeof s_aru8DestSlotRecord);
}

void TSP_ResetDestState()
{
    std::lock_guard<std::mutex> lock(s_destMutex);
    memset(s_aru8DestSlotRecord, 0xFF, sizeof s_aru8DestSlotRecord);
}

// Without destinations no program has one.
u32 TSP_HasChannel(u32) { return 1; }

void TSP_ClearDest(u8 senderSlot, u32 type, const u8 *)
{
    log_printf(LOG_DEBUG, "TSP", "[%s:%d] slot %d type %d\n", __FUNCTION__, __LINE__, senderSlot, type);
}

zkErrCode TSP_ProcessDelDestChannel(u8 senderSlot, u32 channel)
{
    log_printf(LOG_DEBUG, "TSP", "[%s:%d] slot %d channel %d\n", __FUNCTION__, __LINE__, senderSlot, channel);
    return ZK_SUCCESS;
}
