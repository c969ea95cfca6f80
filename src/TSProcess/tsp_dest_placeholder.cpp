// Placeholders of the destination module that the SI code calls; replaced
// as a whole (with its header) when that module lands.
#include "TSProcess/tsp_dest_placeholder.h"

#include "CommonModules/Log/log.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"

u32 TSP_GetSrcInfoByInTSIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u8 *pu8Slot, u16 *pu16ChannelId)
{
    if (pstParamTS == nullptr || pu8Slot == nullptr || pu16ChannelId == nullptr || pstParamTS->pInputTS == nullptr ||
        u16InTSIndex >= pstParamTS->u32InputTSNumber) {
        ZK_LOG(LOG_ERROR, "TSP", "input ERROR\n");
        return 0xC0000;
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    if (ts.u8ValidFlag != 1) {
        ZK_LOG(LOG_ERROR, "TSP", "input u16InTSIndex[%u] Invalid Flag\n", u16InTSIndex);
        return 0xC0000;
    }
    u8 slot = Status_GetSlotID();
    if (slot > 15) {
        ZK_LOG(LOG_ERROR, "TSP", "input u16InTSIndex[%u] DestSlot[%u] out of range\n", u16InTSIndex, slot);
        return 0xC0000;
    }
    *pu8Slot = slot;
    *pu16ChannelId = ts.u16ChannelID;
    return 0;
}
