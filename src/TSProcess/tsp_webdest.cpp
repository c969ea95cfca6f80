// Destination changes: the checks of a new destination set, the diff
// against a record's present destinations, the whole change of one record
// with its messages to the boards (rolled back on failure), and the apply
// that tells every touched board to re-run its multiplex.
#include <string.h>

#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_dest_internal.h"

using namespace tspdest;

namespace {

// Finds `slot` in the destination-slot record, or writes it into the first
// free entry; the entry's index.
zkErrCode recordSlot(u8 slot, u8 *index)
{
    // Works on a copy of the record for the lookup and writes only the entry it chose.
    u8 record[4];
    RecordCopy(record);
    // A slot already in the record keeps its entry. Otherwise the first free entry is taken, and
    // an error is returned when TSP_GetUnusedDestIndex finds none.
    if (TSP_GetDestIndex(slot, record, index) == ZK_SUCCESS) return ZK_SUCCESS;
    zkErrCode r = TSP_GetUnusedDestIndex(record, index);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetUnuseDestIndex Error:enErrCode[%08X]\n", (unsigned)r);
        return r;
    }
    s_aru8DestSlotRecord[*index] = slot;
    return ZK_SUCCESS;
}

// Clears the changed mark of all four record entries.
void clearChangedMarks()
{
    for (u8 i = 0; i < 4; ++i) TSP_SetDestChangedFlag(i, FALSE);
}

}  // namespace

// Checks a new TS-level destination set before it is applied. Each selected (slot, channel) must
// not already receive a program of this TS by itself. A channel asked for bypass must also report
// output-channel status 0 or 1.
zkErrCode TSP_CheckTSDestParam(u16 u16InTSIndex, const Dest *pstNewDest, const TSInfo *pstParamTS)
{
    if (!TsOk(pstParamTS, u16InTSIndex) || pstNewDest == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u],pstNewDest[%p]\n", u16InTSIndex,
               (const void *)pstNewDest);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (!IsDestSetSound(*pstNewDest, __FUNCTION__)) return ZK_ERR_TSP_INPUT_PARAM;
    IndexInfoList progs;
    zkErrCode r = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &progs);
    if (r != ZK_SUCCESS) return r;
    // Channels run 0–255, one bit each across the eight 32-bit words of a destination entry.
    for (u32 e = 0; e < pstNewDest->u8DestSlotNum; ++e) {
        const DEST_INFO &d = pstNewDest->arstDestSlotInfo[e];
        for (u16 c = 0; c < 256; ++c) {
            if (!HasBit(d.aru32Channel, c)) continue;
            for (u32 i = 0; i < progs.u16IndexListNum; ++i)
                if (TSP_IsProgOutput2DestChannel(progs.aru16IndexList[i], d.u8Slot, c, pstParamTS)) {
                    ZK_LOG(LOG_ERROR, "TSP", "Service[%d] in TS already output to Channel[%u] of Slot[%u]\n",
                           pstParamTS->pInputProgram[progs.aru16IndexList[i]].u16ServiceID, c, d.u8Slot);
                    return ZK_ERR_TSP_PROG_ALREADY_EXIST;
                }
            if (HasBit(d.aru32BypassFlag, c)) {
                const u32 status = Resource_getOutputChannelStatus(d.u8Slot, (u8)c);
                if (status != 0 && status != 1) {
                    ZK_LOG(LOG_ERROR, "TSP", "Channel[%u] of Slot[%u] already has prog,can not bypass to this channel\n",
                           c, d.u8Slot);
                    return ZK_ERR_TSP_PROG_ALREADY_EXIST;
                }
            }
        }
    }
    return ZK_SUCCESS;
}

// Checks a new program-level destination set: no selected (slot, channel) may already receive the
// program's whole TS.
zkErrCode TSP_CheckProgDestParam(u16 u16InProgIndex, const Dest *pstNewDest, const TSInfo *pstParamTS)
{
    if (!ProgOk(pstParamTS, u16InProgIndex) || pstNewDest == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u],pstNewDest[%p]\n", u16InProgIndex,
               (const void *)pstNewDest);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (!IsDestSetSound(*pstNewDest, __FUNCTION__)) return ZK_ERR_TSP_INPUT_PARAM;
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    for (u32 e = 0; e < pstNewDest->u8DestSlotNum; ++e) {
        const DEST_INFO &d = pstNewDest->arstDestSlotInfo[e];
        for (u16 c = 0; c < 256; ++c)
            if (HasBit(d.aru32Channel, c) && TSP_IsTSOutput2DestChannel(p.u16TSIndex, d.u8Slot, c, pstParamTS)) {
                ZK_LOG(LOG_ERROR, "TSP", "Service[%u] already output to Channel[%u] of Slot[%u] in TS level\n",
                       p.u16ServiceID, c, d.u8Slot);
                return ZK_ERR_TSP_PROG_ALREADY_EXIST;
            }
    }
    return ZK_SUCCESS;
}

// Applies the difference between a record's old and new destination sets to its slot, channel and
// bypass arrays. It fills pstDelDest and pstAddDest with exactly what was removed and added, per
// slot, for the board messages. An error return leaves the arrays and the slot record partly
// changed; processDest restores both from its copies.
zkErrCode TSP_ProcessDest(Dest *pstOldDest, const Dest *pstNewDest, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8],
                          u32 (*aru32BypassFlag)[8], Dest *pstDelDest, Dest *pstAddDest, TSInfo *pstParamTS)
{
    if (pstOldDest == nullptr || pstNewDest == nullptr || aru8DestSlot == nullptr || aru32DestChannel == nullptr ||
        pstDelDest == nullptr || pstAddDest == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstOldDest[%p],pstNewDest[%p]\n", (void *)pstOldDest,
               (const void *)pstNewDest);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    memset(pstDelDest, 0, sizeof *pstDelDest);
    memset(pstAddDest, 0, sizeof *pstAddDest);
    zkErrCode r = ZK_SUCCESS;
    u8 at = 0;

    // Removals first, so that a slot that loses everything frees its place.
    for (u32 e = 0; e < pstOldDest->u8DestSlotNum && e < 4; ++e) {
        const DEST_INFO &old = pstOldDest->arstDestSlotInfo[e];
        // The delete entry is built at the next free position but counted only if something was
        // removed, so an unused entry is overwritten by the next slot.
        DEST_INFO &del = pstDelDest->arstDestSlotInfo[pstDelDest->u8DestSlotNum];
        memset(&del, 0, sizeof del);
        del.u8Slot = old.u8Slot;
        if (TSP_GetDestSlotInfoIndex(old.u8Slot, pstNewDest, &at) != ZK_SUCCESS) {
            r = TSP_DelDestSlot(old.u8Slot, aru8DestSlot, aru32DestChannel, aru32BypassFlag);
            if (r != ZK_SUCCESS) return r;
            memcpy(del.aru32Channel, old.aru32Channel, sizeof del.aru32Channel);
            pstDelDest->u8DestSlotNum++;
            continue;
        }
        const DEST_INFO &now = pstNewDest->arstDestSlotInfo[at];
        bool any = false;
        for (int w = 0; w < 8; ++w) {
            // Channels set in the old word but not the new. Example: old 0b1011 and new 0b0011
            // give 0b1000, so only channel 3 of that word is deleted.
            const u32 gone = old.aru32Channel[w] & ~now.aru32Channel[w];
            for (int b = 0; b < 32; ++b) {
                if (!(gone >> b & 1)) continue;
                r = TSP_DelDestChannel(old.u8Slot, (u16)(w * 32 + b), aru8DestSlot, aru32DestChannel, aru32BypassFlag);
                if (r != ZK_SUCCESS) return r;
                del.aru32Channel[w] |= 1u << b;
                any = true;
            }
        }
        if (any) pstDelDest->u8DestSlotNum++;
    }
    // Every slot with a removal must be in the slot record, otherwise this returns an error. A
    // slot that no PID outputs to any more has its entry set to 17. Each one is marked changed.
    for (u32 e = 0; e < pstDelDest->u8DestSlotNum; ++e) {
        const u8 slot = pstDelDest->arstDestSlotInfo[e].u8Slot;
        u8 record[4];
        RecordCopy(record);
        u8 index = 4;
        r = TSP_GetDestIndex(slot, record, &index);
        if (r != ZK_SUCCESS) return r;
        if (!TSP_IsThereAnyPIDThatOutputToGivenSlot(slot, pstParamTS)) s_aru8DestSlotRecord[index] = 17;
        TSP_SetDestChangedFlag(index, TRUE);
    }
    if (pstDelDest->u8DestSlotNum != 0) {
        // pstOldDest is re-read from the arrays, so the additions below compare against the state
        // after the removals.
        r = TSP_GetDestInfo(aru8DestSlot, aru32DestChannel, aru32BypassFlag, pstOldDest);
        if (r != ZK_SUCCESS) return r;
    }

    // Additions: a channel already routed keeps its bypass bit.
    for (u32 e = 0; e < pstNewDest->u8DestSlotNum && e < 4; ++e) {
        const DEST_INFO &now = pstNewDest->arstDestSlotInfo[e];
        DEST_INFO &add = pstAddDest->arstDestSlotInfo[pstAddDest->u8DestSlotNum];
        memset(&add, 0, sizeof add);
        add.u8Slot = now.u8Slot;
        u8 index = 4;
        if (TSP_GetDestSlotInfoIndex(now.u8Slot, pstOldDest, &at) != ZK_SUCCESS) {
            // A new slot with no channel bits adds nothing and takes no record entry.
            if (!AnyBit(now.aru32Channel)) continue;
            r = TSP_AddDestSlot(&now, aru8DestSlot, aru32DestChannel, aru32BypassFlag);
            if (r != ZK_SUCCESS) return r;
            memcpy(add.aru32Channel, now.aru32Channel, sizeof add.aru32Channel);
            memcpy(add.aru32BypassFlag, now.aru32BypassFlag, sizeof add.aru32BypassFlag);
            pstAddDest->u8DestSlotNum++;
            // A newly added slot gets a record entry (an existing one or the first free one) and
            // is marked changed.
            r = recordSlot(now.u8Slot, &index);
            if (r != ZK_SUCCESS) return r;
            TSP_SetDestChangedFlag(index, TRUE);
            continue;
        }
        const DEST_INFO &old = pstOldDest->arstDestSlotInfo[at];
        bool any = false;
        for (int w = 0; w < 8; ++w) {
            // Channels set in the new word but not the old; each is added with the new set's
            // bypass bit for it.
            const u32 come = now.aru32Channel[w] & ~old.aru32Channel[w];
            for (int b = 0; b < 32; ++b) {
                if (!(come >> b & 1)) continue;
                const BOOL bypass = (now.aru32BypassFlag[w] >> b & 1) ? TRUE : FALSE;
                r = TSP_AddDestChannel(now.u8Slot, (u8)(w * 32 + b), bypass, aru8DestSlot, aru32DestChannel,
                                       aru32BypassFlag);
                if (r != ZK_SUCCESS) return r;
                add.aru32Channel[w] |= 1u << b;
                if (bypass) add.aru32BypassFlag[w] |= 1u << b;
                any = true;
            }
        }
        if (!any) continue;
        pstAddDest->u8DestSlotNum++;
        u8 record[4];
        RecordCopy(record);
        r = TSP_GetDestIndex(now.u8Slot, record, &index);
        if (r != ZK_SUCCESS) return r;
        TSP_SetDestChangedFlag(index, TRUE);
    }
    return ZK_SUCCESS;
}

namespace {

using Level = DestLevel;

// One record's destination arrays, whichever its kind.
struct Arrays {
    // Pointer to the record's destination-slot array, handed to TSP_ProcessDest.
    u8 *slots;
    u32 (*channels)[8];
    // Bypass bits exist only for TS records; program and PID records leave this null.
    u32 (*bypass)[8];
    // Start and byte size of the whole record, so it can be copied and put back byte for byte.
    void *record;
    size_t size;
};

// Reads a record's present destinations with the reader that matches its level.
zkErrCode readDest(Level level, u16 index, TSInfo *m, Dest *out)
{
    return level == Level::TS        ? TSP_GetTSDestInfo(index, m, out)
           : level == Level::Program ? TSP_GetProgDestInfo(index, m, out)
                                     : TSP_GetPIDDestInfo(index, m, out);
}

// Puts the record bytes and the destination-slot record back as they were before the change. For
// TS and program levels it also clears the changed marks.
void restore(const Arrays &a, const std::vector<u8> &copy, const u8 recordCopy[4], Level level)
{
    memcpy(a.record, copy.data(), a.size);
    RecordRestore(recordCopy);
    if (level != Level::PID) clearChangedMarks();
}

// A refused change: the boards whose part of it went through whole are put
// back to the record as it was (the additions they took are deleted, the
// deletions they took are added again, with the record's bypass bits), so
// that what they multiplex stays what the card keeps. The board whose send
// failed, and those after it that were never sent anything, are left
// alone. A board that does not take its undoing is only logged.
void undoSent(const char *fn, Level level, u16 index, TSInfo *m, const Dest &del, u32 delsSent, const Dest &add,
              u32 addsSent, BOOL noDone)
{
    // Removing the first addsSent entries of the additions undoes what the boards took. Re-adding
    // the first delsSent entries of the deletions restores what they lost.
    Dest undoDel = add;
    undoDel.u8DestSlotNum = (u8)addsSent;
    Dest was;
    // This reads the record after restore() has run, so `was` holds the destinations and bypass
    // bits from before the change. An unreadable record gives no bypass bits.
    if (readDest(level, index, m, &was) != ZK_SUCCESS) memset(&was, 0, sizeof was);
    Dest undoAdd = del;
    undoAdd.u8DestSlotNum = (u8)delsSent;
    for (u32 e = 0; e < delsSent; ++e) {
        DEST_INFO &d = undoAdd.arstDestSlotInfo[e];
        u8 at = 0;
        const bool named = TSP_GetDestSlotInfoIndex(d.u8Slot, &was, &at) == ZK_SUCCESS;
        for (int w = 0; w < 8; ++w)
            d.aru32BypassFlag[w] = named ? was.arstDestSlotInfo[at].aru32BypassFlag[w] & d.aru32Channel[w] : 0;
    }
    // Removals go out before additions, matching the order of the change itself. A null count
    // pointer asks for no sent count.
    zkErrCode r = SendRemovals(level, index, m, &undoDel, noDone, nullptr);
    if (r != ZK_SUCCESS) TSP_LOG_AT(LOG_ERROR, fn, "undoing the additions failed:enErrCode[%08X]\n", (unsigned)r);
    r = SendAdditions(level, index, m, &undoAdd, nullptr);
    if (r != ZK_SUCCESS) TSP_LOG_AT(LOG_ERROR, fn, "undoing the deletions failed:enErrCode[%08X]\n", (unsigned)r);
}

// Changes one record's destinations in four steps: validate, diff into the arrays with
// TSP_ProcessDest, tell the boards about removals, then tell them about additions. On any failure,
// the record, the slot record, the boards and the change marks are all returned to their prior
// state. On success, the marks stay set for TSP_InputApply.
zkErrCode processDest(const char *fn, Level level, u16 index, const Dest *pstNewDest, TSInfo *m, BOOL noDone)
{
    Arrays a{};
    bool ok = pstNewDest != nullptr;
    // The index is checked only against the pool of the chosen level. An unknown level or a bad
    // index leaves `ok` false.
    if (ok && level == Level::TS && (ok = TsOk(m, index))) {
        Input_TSStream &ts = m->pInputTS[index];
        a = {ts.aru8DestSlot, ts.aru32DestChannel, ts.aru32BypassFlag, &ts, sizeof ts};
    } else if (ok && level == Level::Program && (ok = ProgOk(m, index))) {
        Input_TSProgram &p = m->pInputProgram[index];
        a = {p.aru8DestSlot, p.aru32DestChannel, nullptr, &p, sizeof p};
    } else if (ok && level == Level::PID && (ok = PidOk(m, index))) {
        Input_TSPID &p = m->pInputPID[index];
        a = {p.aru8DestSlot, p.aru32DestChannel, nullptr, &p, sizeof p};
    }
    // `ok` is false for a null pstNewDest, so the dereference in IsDestSetSound is only reached
    // with a valid set.
    if (!ok || !IsDestSetSound(*pstNewDest, fn)) {
        TSP_LOG_AT(LOG_ERROR, fn, "Input Error:u16Index[%u],pstNewDest[%p]\n", index, (const void *)pstNewDest);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    tsp::Lock lock;
    // The prior marks are saved in `marks` below and restored on failure.
    if (level != Level::PID) clearChangedMarks();
    std::vector<u8> copy(static_cast<const u8 *>(a.record), static_cast<const u8 *>(a.record) + a.size);
    u8 recordCopy[4];
    RecordCopy(recordCopy);

    // What the boards are told to multiplex changes with this change only
    // when the whole of it goes through.
    const u32 marks = s_u32DestSlotChangeFlag.load();

    Dest old, del, add;
    zkErrCode r = readDest(level, index, m, &old);
    if (r != ZK_SUCCESS) return r;
    r = TSP_ProcessDest(&old, pstNewDest, a.slots, a.channels, a.bypass, &del, &add, m);
    if (r != ZK_SUCCESS) {
        TSP_LOG_AT(LOG_ERROR, fn, "TSP_ProcessDest Error:enErrCode[%08X]\n", (unsigned)r);
        restore(a, copy, recordCopy, level);
        return r;
    }
    u32 delsSent = 0, addsSent = 0;
    // Additions are sent only if every removal went through. delsSent and addsSent count the
    // entries that reached their boards, and undoSent relies on them.
    r = SendRemovals(level, index, m, &del, noDone, &delsSent);
    if (r != ZK_SUCCESS) {
        TSP_LOG_AT(LOG_ERROR, fn, "TSP_DelOutputBoard Error:enErrCode[%08X]\n", (unsigned)r);
    } else {
        r = SendAdditions(level, index, m, &add, &addsSent);
        if (r != ZK_SUCCESS) TSP_LOG_AT(LOG_ERROR, fn, "TSP_AddToOutputBoard Error:enErrCode[%08X]\n", (unsigned)r);
    }
    if (r != ZK_SUCCESS) {
        // restore must come before undoSent, which reads the restored record to find the original
        // bypass bits.
        restore(a, copy, recordCopy, level);
        undoSent(fn, level, index, m, del, delsSent, add, addsSent, noDone);
        s_u32DestSlotChangeFlag.store(marks);
    }
    return r;
}

}  // namespace

zkErrCode TSP_ProcessTSDestEx(u16 u16InTSIndex, const Dest *pstNewDest, TSInfo *pstParamTS, BOOL bNoDone)
{
    // The name passed is the one shown in log lines, so logs read the same from the Ex and plain
    // entry points.
    return processDest("TSP_ProcessTSDest", Level::TS, u16InTSIndex, pstNewDest, pstParamTS, bNoDone);
}

zkErrCode TSP_ProcessProgDestEx(u16 u16InProgIndex, const Dest *pstNewDest, TSInfo *pstParamTS, BOOL bNoDone)
{
    return processDest("TSP_ProcessProgDest", Level::Program, u16InProgIndex, pstNewDest, pstParamTS, bNoDone);
}

zkErrCode TSP_ProcessPIDDestEx(u16 u16InPIDIndex, const Dest *pstNewDest, TSInfo *pstParamTS, BOOL bNoDone)
{
    return processDest("TSP_ProcessPIDDest", Level::PID, u16InPIDIndex, pstNewDest, pstParamTS, bNoDone);
}

zkErrCode TSP_ProcessTSDest(u16 u16InTSIndex, Dest *pstNewDest, TSInfo *pstParamTS)
{
    // The plain entry points send with noDone FALSE.
    return TSP_ProcessTSDestEx(u16InTSIndex, pstNewDest, pstParamTS, FALSE);
}

zkErrCode TSP_ProcessProgDest(u16 u16InProgIndex, Dest *pstNewDest, TSInfo *pstParamTS)
{
    return TSP_ProcessProgDestEx(u16InProgIndex, pstNewDest, pstParamTS, FALSE);
}

zkErrCode TSP_ProcessPIDDest(u16 u16InPIDIndex, Dest *pstNewDest, TSInfo *pstParamTS)
{
    return TSP_ProcessPIDDestEx(u16InPIDIndex, pstNewDest, pstParamTS, FALSE);
}

// Sends every slot marked by destination changes the multiplex command, then reloads the
// bypass/MUX flags and the input lookup table and stores the configuration. Errors in the flags
// and the lookup table are only logged. A failed store returns its own error; otherwise the first
// failed command's error, or success, is returned.
zkErrCode TSP_InputApply()
{
    tsp::Lock lock;
    // Slots marked while this apply runs stay marked for the next one.
    const u32 pending = s_u32DestSlotChangeFlag.exchange(0);
    zkErrCode first = ZK_SUCCESS;
    u32 failed = 0;
    // Slots 0–31 are scanned, one bit each of the change marks.
    for (u32 slot = 0; slot < 32; ++slot) {
        if (!(pending >> slot & 1)) continue;
        // The card's own slot takes no message from itself.
        if (slot == Status_GetSlotID()) continue;
        zkErrCode r = IPComm_SendCmd2Slot(slot, IPCOMM_SEND_TSP_MUX_PROCESS);
        if (r == ZK_SUCCESS) continue;
        ZK_LOG(LOG_ERROR, "TSP", "IPComm_SendCmd2Slot error,enErrCode[%u]\n", (unsigned)r);
        // A board that did not answer is asked again at the next apply;
        // the others, the logic and the store go on without it.
        failed |= 1u << slot;
        if (first == ZK_SUCCESS) first = r;
    }
    // OR-ing the failed bits back keeps any marks set by other callers since the exchange.
    s_u32DestSlotChangeFlag.fetch_or(failed);
    // The apply flag is cleared only when every marked board took the command.
    if (failed == 0) TSP_SetApplyFlag(0);
    TSInfo *m = TSP_GetTSParamHandle();
    zkErrCode r = TSP_SetBypassAndMUXFlag(m);
    if (r != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "TSP_SetBypassAndMUXFlag Error:enErrCode[%08X]\n", (unsigned)r);
    r = TSP_SetInputLUT(m);
    if (r != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "TSP_SetInputLUT Error:enErrCode[%08X]\n", (unsigned)r);
    r = TSP_StoreTSConfiguration();
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_StoreTSConfiguration Error\n");
        return r;
    }
    return first;
}
