// Clears and deletions other slots ask for: a board withdraws all it takes
// from this card, only its IP outputs, only its ASI output, or one output
// channel.
#include <string.h>

#include <initializer_list>

#include "TSProcess/tsp_dest_internal.h"

using namespace tspdest;

namespace {

// The request data: keep flag, then the keep words of the sender's
// output channels.
struct ClearRequest {
    u32 keep = 0;
    u32 words[8] = {};
};

// A null data pointer gives a request with keep 0 and all words 0, which only CLEAR_OUT_ALL
// accepts; otherwise exactly TSP_CLEAR_DATA_LEN bytes are read, each value little-endian, keep
// first and then words[0] to words[7].
ClearRequest requestOf(const void *data)
{
    ClearRequest q;
    if (data == nullptr) return q;
    zk::ByteReader in(static_cast<const u8 *>(data), TSP_CLEAR_DATA_LEN);
    q.keep = in.le32();
    for (u32 &w : q.words) w = in.le32();
    return q;
}

// The clear rule on one word of an entry (channel word or bypass word).
u32 clearWord(u8 type, const ClearRequest &q, int w, u32 value)
{
    // The rules are checked in order: ALL wipes the word even when keep is set; a nonzero keep
    // then masks the word with the sender's own word; only without keep do the IP and ASI rules
    // apply.
    if (type == CLEAR_OUT_ALL) return 0;
    if (q.keep != 0) return value & q.words[w];
    // Only bit 0 of word 0 separates the two partial clears: word 0 of 0x5 becomes 0x1 under
    // CLEAR_OUT_IP and 0x4 under CLEAR_OUT_ASI. IP zeroes words 1 to 7; ASI keeps them. Each rule
    // gives the same result when applied again, so an entry reached twice ends the same.
    if (type == CLEAR_OUT_IP) return w == 0 ? value & 1u : 0;
    return w == 0 ? value & ~1u : value;  // CLEAR_OUT_ASI
}

// Applies the rule to the sender's entry of one record.
void clearEntry(u8 slot, u8 type, const ClearRequest &q, u8 *slots, u32 (*channels)[8], u32 (*bypass)[8])
{
    // The start value 4 is overwritten when the lookup succeeds; on failure the function returns
    // before any array is indexed.
    u8 index = 4;
    // A record with no entry for the sender is left unchanged.
    if (TSP_GetDestIndex(slot, slots, &index) != ZK_SUCCESS) return;
    bool left = false;
    for (int w = 0; w < 8; ++w) {
        channels[index][w] = clearWord(type, q, w, channels[index][w]);
        if (bypass != nullptr) bypass[index][w] = clearWord(type, q, w, bypass[index][w]);
        // Records without bypass words (programs and PIDs) are judged on their channel words
        // alone.
        left = left || channels[index][w] != 0 || (bypass != nullptr && bypass[index][w] != 0);
    }
    // The slot entry is freed only when every one of its words ended zero; the words themselves
    // are already zero, so the freed entry keeps no routing behind.
    if (!left) slots[index] = 0xFF;
}

// Logs under the caller's name and returns true on a bad request. A null data pointer passes only
// with CLEAR_OUT_ALL, the one type that never reads the keep words.
bool badClear(const char *fn, u8 slot, const TSInfo *m, u8 type, const void *data)
{
    if (m == nullptr || slot > 16 || type > CLEAR_OUT_ASI || (type != CLEAR_OUT_ALL && data == nullptr)) {
        TSP_LOG_AT(LOG_ERROR, fn, "Input Error,u8DestSlot[%u],u8Type[%u]\n", slot, type);
        return true;
    }
    return false;
}

}  // namespace

zkErrCode TSP_ClearDestOfPID(u8 u8DestSlot, u16 u16InPIDIndex, TSInfo *pstParamTS, u8 u8Type, const void *pPrivate)
{
    if (badClear(__FUNCTION__, u8DestSlot, pstParamTS, u8Type, pPrivate) || !PidOk(pstParamTS, u16InPIDIndex))
        return ZK_ERR_TSP_INPUT_PARAM;
    Input_TSPID &p = pstParamTS->pInputPID[u16InPIDIndex];
    clearEntry(u8DestSlot, u8Type, requestOf(pPrivate), p.aru8DestSlot, p.aru32DestChannel, nullptr);
    // Only ES PIDs carry ECM PIDs to follow; any other PID stops once its own entry is cleared.
    if (p.u8PIDType != PID_TYPE_ESPID) return ZK_SUCCESS;
    IndexInfoList ecm;
    zkErrCode r = TSP_GetInPIDESECMPIDIndexList(u16InPIDIndex, pstParamTS, &ecm);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInPIDESECMPIDIndexList Error:enErrCode[%08X]\n", (unsigned)r);
        return r;
    }
    for (u32 i = 0; i < ecm.u16IndexListNum; ++i) {
        // Each ECM PID is cleared by the same rule and data as its ES PID. The first error stops
        // the walk, and entries cleared before it stay cleared.
        r = TSP_ClearDestOfPID(u8DestSlot, ecm.aru16IndexList[i], pstParamTS, u8Type, pPrivate);
        if (r != ZK_SUCCESS) return r;
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_ClearDestOfProg(u8 u8DestSlot, u16 u16InProgIndex, TSInfo *pstParamTS, u8 u8Type,
                              const void *pPrivate)
{
    if (badClear(__FUNCTION__, u8DestSlot, pstParamTS, u8Type, pPrivate) || !ProgOk(pstParamTS, u16InProgIndex))
        return ZK_ERR_TSP_INPUT_PARAM;
    Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    clearEntry(u8DestSlot, u8Type, requestOf(pPrivate), p.aru8DestSlot, p.aru32DestChannel, nullptr);
    zkErrCode r = ZK_SUCCESS;
    // The PCR index is followed only when it lies inside the PID pool; an index out of range, such
    // as the none value, is skipped. A PCR that is also in the ES list is cleared twice, with the
    // same result.
    if (p.u16PCRIndex < pstParamTS->u32InputPIDNumber) {
        r = TSP_ClearDestOfPID(u8DestSlot, p.u16PCRIndex, pstParamTS, u8Type, pPrivate);
        if (r != ZK_SUCCESS) return r;
    }
    IndexInfoList list;
    // One list is reused by both walks; each call overwrites it. ES PIDs clear their own ECM PIDs
    // through TSP_ClearDestOfPID.
    for (auto walk : {TSP_GetInProgESPIDIndexList, TSP_GetInProgPSECMPIDIndexList}) {
        r = walk(u16InProgIndex, pstParamTS, &list);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "PID list Error:u16InProgIndex[%u],enErrCode[%08X]\n", u16InProgIndex,
                   (unsigned)r);
            return r;
        }
        for (u32 i = 0; i < list.u16IndexListNum; ++i) {
            r = TSP_ClearDestOfPID(u8DestSlot, list.aru16IndexList[i], pstParamTS, u8Type, pPrivate);
            if (r != ZK_SUCCESS) return r;
        }
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_ClearDestOfTS(u8 u8DestSlot, u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8Type, const void *pPrivate)
{
    if (badClear(__FUNCTION__, u8DestSlot, pstParamTS, u8Type, pPrivate) || !TsOk(pstParamTS, u16InTSIndex))
        return ZK_ERR_TSP_INPUT_PARAM;
    Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    // Streams are the only records whose bypass words are cleared along with their channel words.
    clearEntry(u8DestSlot, u8Type, requestOf(pPrivate), ts.aru8DestSlot, ts.aru32DestChannel, ts.aru32BypassFlag);
    IndexInfoList list;
    zkErrCode r = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &list);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error:enErrCode[%08X]\n", (unsigned)r);
        return r;
    }
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        r = TSP_ClearDestOfProg(u8DestSlot, list.aru16IndexList[i], pstParamTS, u8Type, pPrivate);
        if (r != ZK_SUCCESS) return r;
    }
    // After the programs, the stream's EMM PIDs and its other PIDs are cleared; the list filled
    // for the programs is overwritten here.
    for (auto walk : {TSP_GetInTSEMMPIDIndexList, TSP_GetInTSOtherPIDIndexList}) {
        r = walk(u16InTSIndex, pstParamTS, &list);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "PID list Error:u16InTSIndex[%u],enErrCode[%08X]\n", u16InTSIndex, (unsigned)r);
            return r;
        }
        for (u32 i = 0; i < list.u16IndexListNum; ++i) {
            r = TSP_ClearDestOfPID(u8DestSlot, list.aru16IndexList[i], pstParamTS, u8Type, pPrivate);
            if (r != ZK_SUCCESS) return r;
        }
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_ClearDest(u8 senderSlot, u32 type, const u8 *data)
{
    // type is checked as u32 before the narrowing to u8, so a large value cannot wrap into a valid
    // type.
    if (senderSlot > 16 || type > CLEAR_OUT_ASI) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,u8DestSlot[%u]\n", senderSlot);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    ZK_LOG(LOG_DEBUG, "TSP", "TSP_ClearDest:u8DestSlot[%u], Type[%u]\n", senderSlot, type);
    TSInfo *m = TSP_GetTSParamHandle();
    // A clear changes the records in place: no routing change may see half
    // of it.
    tsp::Lock lock;
    // Input channels 0 and 1 are each tried; a channel without an input stream is skipped, and the
    // first failing stream ends the call under the lock.
    for (u16 channel = 0; channel < 2; ++channel) {
        u16 ts = TSP_INDEX_NONE;
        if (TSP_GetInputTSIndex(channel, m, &ts) != ZK_SUCCESS) continue;
        zkErrCode r = TSP_ClearDestOfTS(senderSlot, ts, m, (u8)type, data);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_ClearDestOfTS Error:u16Channel[%u],enErrCode[%08X]\n", channel,
                   (unsigned)r);
            return r;
        }
    }
    u8 record[4];
    RecordCopy(record);
    u8 index = 4;
    // When the copied record has no entry for the sender, nothing in it was routed there, and the
    // call succeeds without touching the flags or the input table.
    if (TSP_GetDestIndex(senderSlot, record, &index) != ZK_SUCCESS) return ZK_SUCCESS;
    // The index found in the copy is used on the shared record; the entry is freed only when no
    // PID still outputs to the sender, which an IP or ASI clear can leave behind.
    if (!TSP_IsThereAnyPIDThatOutputToGivenSlot(senderSlot, m)) s_aru8DestSlotRecord[index] = 0xFF;
    TSP_SetDestChangedFlag(index, TRUE);
    // The bypass and MUX flags are recomputed before the input table is rewritten. A flag failure
    // returns without rewriting the table.
    zkErrCode r = TSP_SetBypassAndMUXFlag(m);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_SetBypassAndMUXFlag Error:enErrCode[%08X]\n", (unsigned)r);
        return r;
    }
    r = TSP_SetInputLUT(m);
    if (r != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "TSP_SetInputLUT Error:enErrCode[%08X]\n", (unsigned)r);
    return r;
}

namespace {

// Drops channel c of `slot` from a copy of a record's set; false when the
// set does not name the slot.
bool dropChannel(Dest &dest, u8 slot, u32 channel)
{
    // 17 is replaced on success; on failure the function returns false before indexing.
    u8 at = 17;
    if (TSP_GetDestSlotInfoIndex(slot, &dest, &at) != ZK_SUCCESS) return false;
    DEST_INFO &e = dest.arstDestSlotInfo[at];
    // Channel 40 clears word 1, bit 8. The caller's limit of 255 keeps the word index within 0 to
    // 7.
    e.aru32Channel[channel / 32] &= ~(1u << (channel % 32));
    e.aru32BypassFlag[channel / 32] &= ~(1u << (channel % 32));
    if (!AnyBit(e.aru32Channel) && !AnyBit(e.aru32BypassFlag)) {
        // An entry left with no channel and no bypass bits is removed by shifting later entries
        // down one place. The freed last place is zeroed, keeping the entries packed at the front
        // of the array.
        for (u32 i = at; i + 1 < dest.u8DestSlotNum; ++i) dest.arstDestSlotInfo[i] = dest.arstDestSlotInfo[i + 1];
        dest.u8DestSlotNum--;
        memset(&dest.arstDestSlotInfo[dest.u8DestSlotNum], 0, sizeof(DEST_INFO));
    }
    return true;
}

}  // namespace

zkErrCode TSP_ProcessDelDestChannel(u8 senderSlot, u32 channel)
{
    ZK_LOG(LOG_DEBUG, "TSP", "TSP_ProcessDelDestChannel:u8DestSlot[%u], u32DestChannel[%u]\n", senderSlot, channel);
    if (senderSlot > 16 || channel > 255) {
        // A channel the board cannot have: nothing to withdraw.
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,u8DestSlot[%u],u32DestChannel[%u]\n", senderSlot, channel);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    TSInfo *m = TSP_GetTSParamHandle();
    if (m == nullptr || m->pInputTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetTSParam return null!\n");
        return ZK_ERR_WEB_BAD_PARAM;
    }
    for (u16 ch = 0; ch < 2; ++ch) {
        // The lock covers one input channel at a time and is released before TSP_InputApply.
        tsp::Lock lock;
        u16 ts = TSP_INDEX_NONE;
        zkErrCode r = TSP_GetInputTSIndex(ch, m, &ts);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_DEBUG, "TSP", "[%d]web_GetInTSIndex return 0x%x!\n", ch, (unsigned)r);
            continue;
        }
        Dest dest;
        IndexInfoList progs;
        // A stream whose destination or program list cannot be read is skipped, not failed; the
        // other channel is still tried.
        if ((r = TSP_GetTSDestInfo(ts, m, &dest)) != ZK_SUCCESS ||
            (r = TSP_GetInTSProgIndexList(ts, m, &progs)) != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetTSDestInfo Error:enErrCode[%08X]\n", (unsigned)r);
            continue;
        }
        // dest is a copy. Only a set that named the sender is written back, with TRUE passed to
        // each Process call; sets without the sender are never rewritten.
        if (dropChannel(dest, senderSlot, channel)) {
            r = TSP_ProcessTSDestEx(ts, &dest, m, TRUE);
            if (r != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "TSP_ProcessTSDest Error:enErrCode[%08X]\n", (unsigned)r);
                return r;
            }
        }
        for (u32 i = 0; i < progs.u16IndexListNum; ++i) {
            const u16 prog = progs.aru16IndexList[i];
            if (TSP_GetProgDestInfo(prog, m, &dest) != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "TSP_GetProgDestInfo Error:u16InProgIndex[%u]\n", prog);
                continue;
            }
            if (!dropChannel(dest, senderSlot, channel)) continue;
            r = TSP_ProcessProgDestEx(prog, &dest, m, TRUE);
            if (r != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "TSP_ProcessProgDest Error:enErrCode[%08X]\n", (unsigned)r);
                return r;
            }
        }
        for (auto walk : {TSP_GetInTSEMMPIDIndexList, TSP_GetInTSOtherPIDIndexList}) {
            IndexInfoList pids;
            r = walk(ts, m, &pids);
            if (r != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "PID list Error:enErrCode[%08X]\n", (unsigned)r);
                // A list error leaves the remaining walks of this stream undone. The outer loop
                // still goes on to the next channel.
                break;
            }
            for (u32 i = 0; i < pids.u16IndexListNum; ++i) {
                const u16 pid = pids.aru16IndexList[i];
                if (TSP_GetPIDDestInfo(pid, m, &dest) != ZK_SUCCESS || !dropChannel(dest, senderSlot, channel))
                    continue;
                r = TSP_ProcessPIDDestEx(pid, &dest, m, TRUE);
                if (r != ZK_SUCCESS) {
                    ZK_LOG(LOG_ERROR, "TSP", "TSP_ProcessPIDDest Error:enErrCode[%08X]\n", (unsigned)r);
                    return r;
                }
            }
        }
    }
    // Runs once after both channels, even when some streams or records were skipped; its result is
    // the call's result.
    zkErrCode r = TSP_InputApply();
    if (r != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "TSP_InputApply return 0x%x\n", (unsigned)r);
    return r;
}
