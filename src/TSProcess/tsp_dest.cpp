// Destination slots and channels: the destination fields of the model's
// records, the card-wide destination-slot record and the small look-ups
// and edits every routing change is made of.
#include <stdio.h>
#include <string.h>

#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_dest_internal.h"

namespace tspdest {

// This card-wide record holds four destination slots, each starting at 0xFF. Each entry is loaded
// or stored atomically on its own.
std::atomic<u8> s_aru8DestSlotRecord[4] = {{0xFF}, {0xFF}, {0xFF}, {0xFF}};
// TSP_GetDestSlotChangeFlag reads this flag and TSP_ResetDestState sets it to 0.
std::atomic<u32> s_u32DestSlotChangeFlag{0};

void RecordCopy(u8 out[4])
{
    // Entries are copied one at a time, so a copy taken while entries are being stored can mix old
    // and new values.
    for (int i = 0; i < 4; ++i) out[i] = s_aru8DestSlotRecord[i].load();
}

void RecordRestore(const u8 in[4])
{
    // Entries are stored back in position order, one atomic store each.
    for (int i = 0; i < 4; ++i) s_aru8DestSlotRecord[i].store(in[i]);
}

bool IsDestSetSound(const Dest &dest, const char *fn)
{
    // At most four entries are allowed, the size of every destination array here.
    if (dest.u8DestSlotNum > 4) {
        TSP_LOG_AT(LOG_ERROR, fn, "Input Error:u8DestSlotNum[%u]\n", dest.u8DestSlotNum);
        return false;
    }
    for (u32 i = 0; i < dest.u8DestSlotNum; ++i) {
        const DEST_INFO &e = dest.arstDestSlotInfo[i];
        // Slot 16 is accepted, the same bound as TSP_IsLegalSlot.
        if (e.u8Slot > 16) {
            TSP_LOG_AT(LOG_ERROR, fn, "Input Error:u8Slot[%u]\n", e.u8Slot);
            return false;
        }
        // Each entry is compared with every earlier one, so any repeated slot is rejected.
        for (u32 j = 0; j < i; ++j)
            if (dest.arstDestSlotInfo[j].u8Slot == e.u8Slot) {
                TSP_LOG_AT(LOG_ERROR, fn, "Input Error:u8Slot[%u] named twice\n", e.u8Slot);
                return false;
            }
        // Every bypass bit needs its channel bit. Example: channel word 0x5 with bypass 0x4
        // passes, but bypass 0x2 fails because bit 1 has no channel.
        for (int w = 0; w < 8; ++w)
            if ((e.aru32BypassFlag[w] & ~e.aru32Channel[w]) != 0) {
                TSP_LOG_AT(LOG_ERROR, fn, "Input Error:u8Slot[%u] bypass without channel in word %d\n", e.u8Slot, w);
                return false;
            }
    }
    return true;
}

}  // namespace tspdest

using namespace tspdest;

namespace {

// Changed flags for each of the four destination positions. TSP_ResetDestState sets every flag to
// 1.
std::atomic<u8> s_aru8DestChangedFlag[4] = {{0}, {0}, {0}, {0}};
// 1 while routing changed from the web is not yet applied.
std::atomic<u8> s_u8ApplyFlag{0};

// The first position naming the slot decides the result from its channel bits. A slot that is not
// named gives FALSE.
BOOL slotAndChannel(const u8 slots[4], const u32 channels[4][8], u8 slot, u16 channel)
{
    for (int i = 0; i < 4; ++i)
        if (slots[i] == slot) return HasBit(channels[i], channel) ? TRUE : FALSE;
    return FALSE;
}

// A slot counts as named whatever its channel bits hold.
BOOL namesSlot(const u8 slots[4], u8 slot)
{
    for (int i = 0; i < 4; ++i)
        if (slots[i] == slot) return TRUE;
    return FALSE;
}

}  // namespace

// Slots 0 to 16 are legal.
BOOL TSP_IsLegalSlot(u8 u8Slot) { return u8Slot <= 16 ? TRUE : FALSE; }

void TSP_GetDestSlotRecord(u8 aru8DestSlot[4]) { RecordCopy(aru8DestSlot); }

void TSP_ResetDestState()
{
    // After a reset, all positions are 0xFF and all four changed flags are 1, so every position
    // reads as changed.
    for (int i = 0; i < 4; ++i) {
        s_aru8DestSlotRecord[i] = 0xFF;
        s_aru8DestChangedFlag[i] = 1;
    }
    s_u32DestSlotChangeFlag = 0;
    s_u8ApplyFlag = 0;
}

u32 TSP_GetDestSlotChangeFlag() { return s_u32DestSlotChangeFlag.load(); }
u8 TSP_GetApplyFlag() { return s_u8ApplyFlag.load(); }
void TSP_SetApplyFlag(u8 u8Flag) { s_u8ApplyFlag = u8Flag; }

void TSP_SetDestChangedFlag(u8 u8DestSlotIndex, BOOL bChangedFlag)
{
    // An index above 3 is ignored without an error.
    if (u8DestSlotIndex > 3) return;
    s_aru8DestChangedFlag[u8DestSlotIndex] = bChangedFlag ? 1 : 0;
}

void TSP_SetDestSlotRecordEntry(u8 position, u8 slot)
{
    // A position of 4 or more is ignored without an error.
    if (position < 4) s_aru8DestSlotRecord[position] = slot;
}

BOOL TSP_IsDestChanged(u8 u8DestSlotIndex)
{
    if (u8DestSlotIndex > 3) return FALSE;
    return s_aru8DestChangedFlag[u8DestSlotIndex] ? TRUE : FALSE;
}

zkErrCode TSP_GetBoardName(u8 u8Slot, u8 *pu8BoardName, u32 u32BoardNameLen)
{
    if (pu8BoardName == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pu8BoardName[%p]\n", (void *)pu8BoardName);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (u8Slot > 16) memset(pu8BoardName, 0, u32BoardNameLen < 20 ? u32BoardNameLen : 20);
    // The resource record's name is 20 bytes: never copy into less room.
    u8 name[20];
    // The name is copied only when the lookup returns 0, and at most the smaller of the caller's
    // length and 20 bytes.
    const u32 r = Resource_getBoardDescriptor(u8Slot, name);
    if (r == 0) memcpy(pu8BoardName, name, u32BoardNameLen < 20 ? u32BoardNameLen : 20);
    // A lookup result of ZK_ERR_PARAMS is returned as 4; any other result, 0 included, passes
    // through unchanged.
    return (zkErrCode)(r == (u32)ZK_ERR_PARAMS ? 4 : r);
}

zkErrCode TSP_GetDestIndex(u8 u8Slot, const u8 *aru8DestSlot, u8 *pu8DestIndex)
{
    if (aru8DestSlot == nullptr || pu8DestIndex == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:aru8DestSlot[%p],pu8DestIndex[%p]\n", (const void *)aru8DestSlot,
               (void *)pu8DestIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // A match also needs IsFree to reject the slot searched for, so asking for a free marker never
    // finds a position. Example: in {3,9,4,5}, slot 5 gives index 3.
    for (u8 i = 0; i < 4; ++i)
        if (aru8DestSlot[i] == u8Slot && !IsFree(u8Slot)) {
            *pu8DestIndex = i;
            return ZK_SUCCESS;
        }
    *pu8DestIndex = 4;
    return ZK_ERR_TSP_NOT_EXIST;
}

zkErrCode TSP_GetUnusedDestIndex(const u8 *aru8DestSlot, u8 *pu8UnusedDestIndex)
{
    if (aru8DestSlot == nullptr || pu8UnusedDestIndex == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:aru8DestSlot[%p],pu8UnusedDestIndex[%p]\n", (const void *)aru8DestSlot,
               (void *)pu8UnusedDestIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The first free position wins. When all four are named, the output is left unchanged and
    // RESOURCE_NOT_ENOUGH is returned.
    for (u8 i = 0; i < 4; ++i)
        if (IsFree(aru8DestSlot[i])) {
            *pu8UnusedDestIndex = i;
            return ZK_SUCCESS;
        }
    return ZK_ERR_TSP_RESOURCE_NOT_ENOUGH;
}

zkErrCode TSP_GetDestSlotInfoIndex(u8 u8DestSlot, const Dest *pstDest, u8 *pu8DestSlotInfoIndex)
{
    if (pstDest == nullptr || pu8DestSlotInfoIndex == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstDest[%p],pu8DestSlotInfoIndex[%p]\n", (const void *)pstDest,
               (void *)pu8DestSlotInfoIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The entry count is capped at 4 before the search.
    const u32 n = pstDest->u8DestSlotNum < 4 ? pstDest->u8DestSlotNum : 4;
    for (u8 i = 0; i < n; ++i)
        if (pstDest->arstDestSlotInfo[i].u8Slot == u8DestSlot) {
            *pu8DestSlotInfoIndex = i;
            return ZK_SUCCESS;
        }
    *pu8DestSlotInfoIndex = 17;
    return ZK_ERR_TSP_NOT_EXIST;
}

zkErrCode TSP_GetDestInfo(const u8 *aru8DestSlot, const u32 (*aru32DestChannel)[8], const u32 (*aru32BypassFlag)[8],
                          Dest *pstDest)
{
    if (pstDest == nullptr || aru8DestSlot == nullptr || aru32DestChannel == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstDest[%p],aru8DestSlot[%p],aru32DestChannel[%p]\n", (void *)pstDest,
               (const void *)aru8DestSlot, (const void *)aru32DestChannel);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The four positions are packed into the Dest from entry 0, and free positions are skipped.
    memset(pstDest, 0, sizeof *pstDest);
    for (int i = 0; i < 4; ++i) {
        if (IsFree(aru8DestSlot[i])) continue;
        DEST_INFO &e = pstDest->arstDestSlotInfo[pstDest->u8DestSlotNum];
        memset(&e, 0, sizeof e);
        e.u8Slot = aru8DestSlot[i];
        memcpy(e.aru32Channel, aru32DestChannel[i], sizeof e.aru32Channel);
        // Programs and PIDs pass null here, so their entries keep zero bypass words.
        if (aru32BypassFlag != nullptr) memcpy(e.aru32BypassFlag, aru32BypassFlag[i], sizeof e.aru32BypassFlag);
        // An entry with no channel bits stays written, but the count is not raised. Example: slots
        // {2, free, 7, 9} with 7 having no channels gives 2 at entry 0, 7 written at 1 and then
        // overwritten by 9, so the count is 2.
        if (!AnyBit(e.aru32Channel)) continue;
        zkErrCode r = TSP_GetBoardName(e.u8Slot, e.aru8BoardName, sizeof e.aru8BoardName);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetBoardName Error:enErrCode[%08X]\n", (unsigned)r);
            // A failed board-name lookup stops the packing and leaves the Dest partly filled.
            return r;
        }
        pstDest->u8DestSlotNum++;
    }
    // An entry left without channels is not part of the set.
    if (pstDest->u8DestSlotNum < 4)
        memset(&pstDest->arstDestSlotInfo[pstDest->u8DestSlotNum], 0,
               sizeof(DEST_INFO) * (4 - pstDest->u8DestSlotNum));
    return ZK_SUCCESS;
}

zkErrCode TSP_GetTSDestInfo(u16 u16InTSIndex, const TSInfo *pstParamTS, Dest *pstDest)
{
    if (!TsOk(pstParamTS, u16InTSIndex) || pstDest == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u]\n", u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    // Only the stream-level view includes bypass flags.
    return TSP_GetDestInfo(ts.aru8DestSlot, ts.aru32DestChannel, ts.aru32BypassFlag, pstDest);
}

zkErrCode TSP_GetProgDestInfo(u16 u16InProgIndex, const TSInfo *pstParamTS, Dest *pstDest)
{
    if (!ProgOk(pstParamTS, u16InProgIndex) || pstDest == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u]\n", u16InProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    // Program destinations carry no bypass flags.
    return TSP_GetDestInfo(p.aru8DestSlot, p.aru32DestChannel, nullptr, pstDest);
}

zkErrCode TSP_GetPIDDestInfo(u16 u16InPIDIndex, const TSInfo *pstParamTS, Dest *pstDest)
{
    if (!PidOk(pstParamTS, u16InPIDIndex) || pstDest == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InPIDIndex[%u]\n", u16InPIDIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSPID &p = pstParamTS->pInputPID[u16InPIDIndex];
    // PID destinations carry no bypass flags.
    return TSP_GetDestInfo(p.aru8DestSlot, p.aru32DestChannel, nullptr, pstDest);
}

zkErrCode TSP_AddDestChannel(u8 u8Slot, u8 u8Channel, BOOL bBypassFlag, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8],
                             u32 (*aru32BypassFlag)[8])
{
    if (aru8DestSlot == nullptr || aru32DestChannel == nullptr || u8Slot > 16) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u8Slot[%u]\n", u8Slot);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // An existing position for the slot is reused; otherwise the first free position is claimed
    // and the slot written into it.
    u8 index = 4;
    if (TSP_GetDestIndex(u8Slot, aru8DestSlot, &index) != ZK_SUCCESS) {
        zkErrCode r = TSP_GetUnusedDestIndex(aru8DestSlot, &index);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetUnuseDestIndex Error:enErrCode[%08X]\n", (unsigned)r);
            return r;
        }
        aru8DestSlot[index] = u8Slot;
    }
    // Example: channel 37 sets bit 5 of word 1. The highest channel, 255, reaches word 7, the last
    // of the eight.
    aru32DestChannel[index][u8Channel / 32] |= 1u << (u8Channel % 32);
    if (aru32BypassFlag != nullptr) {
        // The bypass bit is set or cleared to match the argument, so adding a channel again can
        // switch its bypass off.
        if (bBypassFlag)
            aru32BypassFlag[index][u8Channel / 32] |= 1u << (u8Channel % 32);
        else
            aru32BypassFlag[index][u8Channel / 32] &= ~(1u << (u8Channel % 32));
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_AddDestSlot(const DestInfo *pstDestInfo, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8],
                          u32 (*aru32BypassFlag)[8])
{
    if (pstDestInfo == nullptr || aru8DestSlot == nullptr || aru32DestChannel == nullptr || pstDestInfo->u8Slot > 16) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstDestInfo[%p]\n", (const void *)pstDestInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    u8 index = 4;
    if (TSP_GetDestIndex(pstDestInfo->u8Slot, aru8DestSlot, &index) != ZK_SUCCESS) {
        zkErrCode r = TSP_GetUnusedDestIndex(aru8DestSlot, &index);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetUnuseDestIndex Error:enErrCode[%08X]\n", (unsigned)r);
            return r;
        }
    }
    // The whole channel set of the position is replaced from pstDestInfo, not merged with what it
    // held.
    aru8DestSlot[index] = pstDestInfo->u8Slot;
    memcpy(aru32DestChannel[index], pstDestInfo->aru32Channel, sizeof pstDestInfo->aru32Channel);
    if (aru32BypassFlag != nullptr)
        memcpy(aru32BypassFlag[index], pstDestInfo->aru32BypassFlag, sizeof pstDestInfo->aru32BypassFlag);
    return ZK_SUCCESS;
}

zkErrCode TSP_DelDestChannel(u8 u8Slot, u16 u16Channel, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8],
                             u32 (*aru32BypassFlag)[8])
{
    if (aru8DestSlot == nullptr || aru32DestChannel == nullptr || u16Channel > 255) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u8Slot[%u],u16Channel[%u]\n", u8Slot, u16Channel);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    u8 index = 4;
    if (TSP_GetDestIndex(u8Slot, aru8DestSlot, &index) != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "DestSlot(u8Slot[%u]) not found\n", u8Slot);
        return ZK_ERR_TSP_NOT_EXIST;
    }
    // The channel bit and its bypass bit are cleared together.
    aru32DestChannel[index][u16Channel / 32] &= ~(1u << (u16Channel % 32));
    if (aru32BypassFlag != nullptr) aru32BypassFlag[index][u16Channel / 32] &= ~(1u << (u16Channel % 32));
    // When the last channel goes, the position is released by writing 17, a value above the legal
    // slot range, and its bypass words are cleared.
    if (!AnyBit(aru32DestChannel[index])) {
        aru8DestSlot[index] = 17;
        if (aru32BypassFlag != nullptr) memset(aru32BypassFlag[index], 0, sizeof aru32BypassFlag[index]);
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_DelDestSlot(u8 u8Slot, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8], u32 (*aru32BypassFlag)[8])
{
    if (aru8DestSlot == nullptr || aru32DestChannel == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u8Slot[%u]\n", u8Slot);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    u8 index = 4;
    if (TSP_GetDestIndex(u8Slot, aru8DestSlot, &index) != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "DestSlot(u8Slot[%u]) not found\n", u8Slot);
        return ZK_ERR_TSP_NOT_EXIST;
    }
    // The slot is released and its channel and bypass words are cleared in one step.
    aru8DestSlot[index] = 17;
    memset(aru32DestChannel[index], 0, sizeof aru32DestChannel[index]);
    if (aru32BypassFlag != nullptr) memset(aru32BypassFlag[index], 0, sizeof aru32BypassFlag[index]);
    return ZK_SUCCESS;
}

BOOL TSP_IsTSOutputToGivenSlot(u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8DestSlot)
{
    if (!TsOk(pstParamTS, u16InTSIndex) || u8DestSlot > 16) return FALSE;
    return namesSlot(pstParamTS->pInputTS[u16InTSIndex].aru8DestSlot, u8DestSlot);
}

BOOL TSP_IsProgOutputToGivenSlot(u16 u16InProgIndex, TSInfo *pstParamTS, u8 u8DestSlot)
{
    if (!ProgOk(pstParamTS, u16InProgIndex) || u8DestSlot > 16) return FALSE;
    return namesSlot(pstParamTS->pInputProgram[u16InProgIndex].aru8DestSlot, u8DestSlot);
}

BOOL TSP_IsThereAnyPIDThatOutputToGivenSlot(u8 u8DestSlot, TSInfo *pstParamTS)
{
    if (u8DestSlot > 16 || pstParamTS == nullptr) return FALSE;
    // Only the streams of channels 0 and 1 are checked, at stream and program level. A channel
    // with no stream is skipped, but a failed program list ends the check with FALSE.
    for (u16 channel = 0; channel < 2; ++channel) {
        u16 ts = TSP_INDEX_NONE;
        if (TSP_GetInputTSIndex(channel, pstParamTS, &ts) != ZK_SUCCESS) continue;
        if (TSP_IsTSOutputToGivenSlot(ts, pstParamTS, u8DestSlot)) return TRUE;
        IndexInfoList list;
        if (TSP_GetInTSProgIndexList(ts, pstParamTS, &list) != ZK_SUCCESS) return FALSE;
        for (u32 i = 0; i < list.u16IndexListNum; ++i)
            if (TSP_IsProgOutputToGivenSlot(list.aru16IndexList[i], pstParamTS, u8DestSlot)) return TRUE;
    }
    return FALSE;
}

BOOL TSP_IsTSOutput2DestChannel(u16 u16InTSIndex, u8 u8DestSlot, u16 u16DestChannel, const TSInfo *pstParamTS)
{
    if (!TsOk(pstParamTS, u16InTSIndex) || u8DestSlot > 16 || u16DestChannel > 255) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u],u8DestSlot[%u],u16DestChannel[%u]\n", u16InTSIndex,
               u8DestSlot, u16DestChannel);
        return FALSE;
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    // The slot must be named and the channel bit set at that position.
    return slotAndChannel(ts.aru8DestSlot, ts.aru32DestChannel, u8DestSlot, u16DestChannel);
}

BOOL TSP_IsProgOutput2DestChannel(u16 u16InProgIndex, u8 u8DestSlot, u16 u16DestChannel, const TSInfo *pstParamTS)
{
    if (!ProgOk(pstParamTS, u16InProgIndex) || u8DestSlot > 16 || u16DestChannel > 255) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u],u8DestSlot[%u],u16DestChannel[%u]\n", u16InProgIndex,
               u8DestSlot, u16DestChannel);
        return FALSE;
    }
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    return slotAndChannel(p.aru8DestSlot, p.aru32DestChannel, u8DestSlot, u16DestChannel);
}

BOOL TSP_IfInputTSOutputs2DestChannel(u16 u16InTSIndex, u8 u8DestSlot, u16 u16DestChannel, TSInfo *pstParamTS)
{
    // Same result as TSP_IsTSOutput2DestChannel.
    return TSP_IsTSOutput2DestChannel(u16InTSIndex, u8DestSlot, u16DestChannel, pstParamTS);
}

BOOL TSP_IfInputProgOutputs2DestChannel(u16 u16InProgIndex, u8 u8DestSlot, u16 u16DestChannel, TSInfo *pstParamTS)
{
    // Same result as TSP_IsProgOutput2DestChannel.
    return TSP_IsProgOutput2DestChannel(u16InProgIndex, u8DestSlot, u16DestChannel, pstParamTS);
}

u32 TSP_HasChannel(u32 u32RealChannel)
{
    const TSInfo *m = TSP_GetTSParamHandle();
    if (m == nullptr || m->pInputTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "web_GetTSPrama return null!\n");
        // A missing model returns 1, the same as finding no routed channel.
        return 1;
    }
    u16 ts = TSP_INDEX_NONE;
    zkErrCode r = TSP_GetInputTSIndex((u16)u32RealChannel, m, &ts);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "web_GetInTSIndex return 0x%x!\n", (unsigned)r);
        return r;
    }
    Dest dest;
    r = TSP_GetTSDestInfo(ts, m, &dest);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "web_GetTSDestInfo return 0x%x!\n", (unsigned)r);
        return r;
    }
    IndexInfoList list;
    r = TSP_GetInTSProgIndexList(ts, m, &list);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "web_GetInTSProgIndexList return 0x%x!\n", (unsigned)r);
        return r;
    }
    // Only program destinations decide the result. Any program with a channel bit in any entry
    // gives 0.
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        r = TSP_GetProgDestInfo(list.aru16IndexList[i], m, &dest);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "web_GetProgDestInfo return 0x%x!\n", (unsigned)r);
            // A program whose destination cannot be read is skipped, not treated as an error.
            continue;
        }
        for (u32 e = 0; e < dest.u8DestSlotNum; ++e)
            if (AnyBit(dest.arstDestSlotInfo[e].aru32Channel)) return 0;
    }
    return 1;
}

u32 TSP_GetSrcInfoByInTSIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u8 *pu8Slot, u16 *pu16ChannelId)
{
    if (!TsOk(pstParamTS, u16InTSIndex) || pu8Slot == nullptr || pu16ChannelId == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "input ERROR\n");
        // Every input failure returns the same 0xC0000.
        return 0xC0000;
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    if (ts.u8ValidFlag != 1) {
        ZK_LOG(LOG_ERROR, "TSP", "input u16InTSIndex[%u] Invalid Flag\n", u16InTSIndex);
        return 0xC0000;
    }
    // The slot comes from Status_GetSlotID, not from the stream record, and only 0 to 15 is
    // accepted, one less than TSP_IsLegalSlot allows.
    const u8 slot = Status_GetSlotID();
    if (slot > 15) {
        ZK_LOG(LOG_ERROR, "TSP", "input u16InTSIndex[%u] DestSlot[%u] out of range\n", u16InTSIndex, slot);
        return 0xC0000;
    }
    *pu8Slot = slot;
    *pu16ChannelId = ts.u16ChannelID;
    return 0;
}

void PrintDestInfo(const Dest *pstDest)
{
    if (pstDest == nullptr) return;
    printf("u8DestSlotNum:%u\n", pstDest->u8DestSlotNum);
    // At most four entries are printed, even when the count says more.
    for (u32 i = 0; i < pstDest->u8DestSlotNum && i < 4; ++i) {
        const DEST_INFO &e = pstDest->arstDestSlotInfo[i];
        printf("u8Slot:%u\n", e.u8Slot);
        for (int w = 0; w < 8; ++w) printf("aru32Channel[%d]:0x%08x\n", w, e.aru32Channel[w]);
        for (int w = 0; w < 8; ++w) printf("aru32BypassFlag[%d]:0x%08x\n", w, e.aru32BypassFlag[w]);
    }
}
