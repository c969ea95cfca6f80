// PID updates to the output boards after a channel rebuild: a snapshot of
// the model taken before the rebuild, compared with the rebuilt model
// program by program; what changed goes to every output channel that
// receives the program.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "Comm/IPComm/IPComm.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_dest_internal.h"

using namespace tspdest;

namespace {

// Grows, shrinks or frees one pool so it holds exactly `wanted` records, keeping `count` in step
// with the buffer. When realloc fails, pool and count are left as they were and false is returned.
// So a snapshot pool can end up shorter than the model's, and later copies must bound themselves
// by both counts. Example: count 3 and wanted 5 reallocates to 5 records and sets count to 5.
// Wanted 0 frees the pool and leaves it null.
template <typename T>
bool resize(T *&pool, u32 &count, u32 wanted)
{
    // Equal counts keep the buffer and its contents untouched; the caller zeroes it afterwards.
    if (count == wanted) return true;
    if (wanted == 0) {
        free(pool);
        pool = nullptr;
        count = 0;
        return true;
    }
    // realloc keeps the old block valid on failure, so `pool` is only overwritten once the new
    // block exists.
    T *grown = static_cast<T *>(realloc(pool, sizeof(T) * wanted));
    if (grown == nullptr) return false;
    pool = grown;
    count = wanted;
    return true;
}

// Plain byte copy of `count` records. A null side or a zero count is a no-op, since an empty pool
// is held as a null pointer.
template <typename T>
void copyPool(T *to, const T *from, u32 count)
{
    if (to != nullptr && from != nullptr && count != 0) memcpy(to, from, sizeof(T) * count);
}

}  // namespace

// Empties the snapshot: it frees its five pools and zeroes every field, so all counts become 0 and
// all pointers null. The next TSP_InitInputTempTSInfo then sizes each pool from scratch.
void TSP_InitTempTSInfo()
{
    TSInfo *s = TSP_GetTempTSParam();
    // A restore runs more than once in the card's life: give back what an
    // earlier snapshot held before forgetting it.
    free(s->pInputTS);
    free(s->pInputProgram);
    free(s->pInputPID);
    free(s->pInputTable);
    free(s->pInputDescriptor);
    memset(s, 0, sizeof *s);
}

// Sizes the five snapshot pools to the live model's record counts and zeroes them, under the model
// lock. TSP_CopyInputTempTSInfo fills them afterwards. Returns an error naming the first pool that
// could not be sized.
zkErrCode TSP_InitInputTempTSInfo()
{
    tsp::Lock lock;
    TSInfo *s = TSP_GetTempTSParam();
    const TSInfo *m = TSP_GetTSParamHandle();
    struct Step {
        bool ok;
        const char *name;
    };
    // Every resize in this initializer runs before any result is checked. A failure in one pool
    // does not stop the later pools from being resized.
    const Step steps[] = {
        {resize(s->pInputTS, s->u32InputTSNumber, m->u32InputTSNumber), "inputTS"},
        {resize(s->pInputProgram, s->u32InputProgramNumber, m->u32InputProgramNumber), "inputPro"},
        {resize(s->pInputPID, s->u32InputPIDNumber, m->u32InputPIDNumber), "inputPID"},
        {resize(s->pInputTable, s->u32InputTableNumber, m->u32InputTableNumber), "inputTable"},
        {resize(s->pInputDescriptor, s->u32InputDescriptorNumber, m->u32InputDescriptorNumber), "inputDescriptor"},
    };
    // Reports the first failed pool in the order listed. The pools that did resize keep their new
    // size.
    for (const Step &step : steps)
        if (!step.ok) {
            ZK_LOG(LOG_ERROR, "TSP", "allocating memory: Get no invalid %s, but the memory is full\r\n\n", step.name);
            return (zkErrCode)0xC0016;
        }
    // Each zeroing uses the snapshot's own count, which after a failed resize may differ from the
    // model's.
    if (s->pInputTS) memset(s->pInputTS, 0, sizeof(Input_TSStream) * s->u32InputTSNumber);
    if (s->pInputProgram) memset(s->pInputProgram, 0, sizeof(Input_TSProgram) * s->u32InputProgramNumber);
    if (s->pInputPID) memset(s->pInputPID, 0, sizeof(Input_TSPID) * s->u32InputPIDNumber);
    if (s->pInputTable) memset(s->pInputTable, 0, sizeof(TSTable) * s->u32InputTableNumber);
    if (s->pInputDescriptor) memset(s->pInputDescriptor, 0, sizeof(TSDescriptor) * s->u32InputDescriptorNumber);
    return ZK_SUCCESS;
}

// Copies the live model's input records into the snapshot pools under the model lock. It must
// follow TSP_InitInputTempTSInfo, which sized them. Always returns success.
zkErrCode TSP_CopyInputTempTSInfo()
{
    tsp::Lock lock;
    TSInfo *s = TSP_GetTempTSParam();
    const TSInfo *m = TSP_GetTSParamHandle();
    // Only as many records as both hold: a failed resize leaves fewer.
    copyPool(s->pInputTS, m->pInputTS, std::min(s->u32InputTSNumber, m->u32InputTSNumber));
    copyPool(s->pInputProgram, m->pInputProgram, std::min(s->u32InputProgramNumber, m->u32InputProgramNumber));
    copyPool(s->pInputPID, m->pInputPID, std::min(s->u32InputPIDNumber, m->u32InputPIDNumber));
    copyPool(s->pInputTable, m->pInputTable, std::min(s->u32InputTableNumber, m->u32InputTableNumber));
    copyPool(s->pInputDescriptor, m->pInputDescriptor,
             std::min(s->u32InputDescriptorNumber, m->u32InputDescriptorNumber));
    return ZK_SUCCESS;
}

// Appends one "modified PID" entry describing how a PMT, PCR, ES or ECM PID of an old-model
// program differs in the new model. The entry is written at slot u32Num, and the count is only
// raised once the entry is complete.
zkErrCode TSP_AddModifyPIDToTemp(PMTChangePidInfo_t *pstInfo, const TSInfo *pstTS, u16 u16ProgIndex, u16 u16PIDIndex,
                                 u8 u8Kind, const TSInfo *pstNewTS, u16 u16NewProgIndex, u16 u16NewPIDIndex)
{
    if (pstInfo == nullptr || pstTS == nullptr || pstNewTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error, pstPMTChangePidInfo[%p] pstTS[%p], pstNewTS[%p]\n", (void *)pstInfo,
               (const void *)pstTS, (const void *)pstNewTS);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (!ProgOk(pstTS, u16ProgIndex) || !ProgOk(pstNewTS, u16NewProgIndex)) return ZK_ERR_TSP_INPUT_PARAM;
    // ES and the two ECM kinds name a PID record, so their PID indices must be valid in both
    // models. PMT and PCR are per-program and ignore the PID indices.
    const bool pidLevel = u8Kind == PID_TYPE_ESPID || u8Kind == PID_TYPE_PS_ECMPID || u8Kind == PID_TYPE_ES_ECMPID;
    if (pidLevel && (!PidOk(pstTS, u16PIDIndex) || !PidOk(pstNewTS, u16NewPIDIndex))) return ZK_ERR_TSP_INPUT_PARAM;
    // Any other kind is refused before the list is touched.
    if (u8Kind != PID_TYPE_PMTPID && u8Kind != PID_TYPE_PCRPID && !pidLevel) return ZK_ERR_TSP_INPUT_PARAM;
    PMTModifyPIDs_t &list = pstInfo->stPMTModifyPIDs;
    if (list.u32Num >= TSP_MAX_CHANGED_PIDS) {
        ZK_LOG(LOG_ERROR, "TSP", "Modify pidNumber out of range!\n");
        return ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    const Input_TSProgram &oldProg = pstTS->pInputProgram[u16ProgIndex];
    const Input_TSProgram &newProg = pstNewTS->pInputProgram[u16NewProgIndex];
    MonitorPID_t &e = list.arstPIDs[list.u32Num];
    // The entry is zeroed first, so a descriptor that is too long leaves length 0 and no bytes
    // rather than stale data.
    memset(&e, 0, sizeof e);
    e.u8PIDType = u8Kind;
    // The source is this card's slot and the old program's channel. The destination channel is
    // filled in per board at send time.
    e.u8SrcSlot = Status_GetSlotID();
    e.u16SrcChannel = oldProg.u16ChannelID;
    if (u8Kind == PID_TYPE_PMTPID) {
        e.u16OldPID = oldProg.u16PMTPID;
        e.u16NewPID = newProg.u16PMTPID;
        // For a PMT change the identifier carried is the old program's index.
        e.u16PIDID = u16ProgIndex;
        // Descriptor bytes longer than 188 are not copied; the change still goes out, without
        // them.
        if (newProg.u16ProgramInfoLength > 188) {
            ZK_LOG(LOG_INFO, "TSP", "ProgInfo length bigger than 188 bytes!\r\n");
        } else {
            memcpy(e.aru8DescriptorInfo, newProg.aru8ProgramInfo, newProg.u16ProgramInfoLength);
            e.u16DescriptorInfoLength = newProg.u16ProgramInfoLength;
        }
    } else if (u8Kind == PID_TYPE_PCRPID) {
        e.u16OldPID = oldProg.u16PCRPID;
        e.u16NewPID = newProg.u16PCRPID;
        // For a PCR change the identifier is the old program's PCR index.
        e.u16PIDID = oldProg.u16PCRIndex;
    } else {
        const Input_TSPID &oldPid = pstTS->pInputPID[u16PIDIndex];
        const Input_TSPID &newPid = pstNewTS->pInputPID[u16NewPIDIndex];
        e.u16OldPID = oldPid.u16PID;
        e.u16NewPID = newPid.u16PID;
        // ES and ECM entries carry the old PID index. An ES entry adds the new stream type and ES
        // info, and an ECM entry adds the new CAS ID.
        e.u16PIDID = u16PIDIndex;
        if (u8Kind == PID_TYPE_ESPID) {
            e.u8StreamType = newPid.u8StreamType;
            if (newPid.u16ESInfoLength > 188) {
                ZK_LOG(LOG_INFO, "TSP", "ESInfo length bigger than 188 bytes!\r\n");
            } else {
                memcpy(e.aru8DescriptorInfo, newPid.aru8ESInfo, newPid.u16ESInfoLength);
                e.u16DescriptorInfoLength = newPid.u16ESInfoLength;
            }
        } else {
            e.u16CASID = newPid.u16CASID;
        }
    }
    list.u32Num++;
    return ZK_SUCCESS;
}

// Appends one "deleted PID" entry for a PID of a snapshot program. The channel comes from that
// program, and the index refers to the snapshot's PID pool.
zkErrCode TSP_AddDelPIDToTemp(PMTChangePidInfo_t *pstInfo, const TSInfo *pstTS, u16 u16ProgIndex, u16 u16PIDIndex)
{
    if (pstInfo == nullptr || pstTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error, pstPMTChangePidInfo[%p] pstTS[%p]\n", (void *)pstInfo,
               (const void *)pstTS);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (!ProgOk(pstTS, u16ProgIndex) || !PidOk(pstTS, u16PIDIndex)) return ZK_ERR_TSP_INPUT_PARAM;
    PMTDelPIDs_t &list = pstInfo->stPMTDelPIDs;
    if (list.u32Num >= TSP_MAX_CHANGED_PIDS) {
        ZK_LOG(LOG_ERROR, "TSP", "Del pidNumber out of range!\n");
        return ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    // The count is raised as the slot is taken; the zeroing and filling below cannot fail.
    Delete_TSPID &e = list.arstPIDs[list.u32Num++];
    memset(&e, 0, sizeof e);
    e.u8SourceSlotID = Status_GetSlotID();
    e.u8PIDFilterFlag = 2;
    e.u16SourceChannelID = pstTS->pInputProgram[u16ProgIndex].u16ChannelID;
    e.u16PIDID = u16PIDIndex;
    return ZK_SUCCESS;
}

// Appends one "added PID" entry built from a new-model PID through TSP_InitOutputPID. The slot and
// channel are set later, per board, by TSP_SendAddPIDToOutputBoard.
zkErrCode TSP_AddPIDToTemp(PMTChangePidInfo_t *pstInfo, const TSInfo *pstNewTS, u16 u16PIDIndex)
{
    if (pstInfo == nullptr || pstNewTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error, pstPMTChangePidInfo[%p] pstTS[%p]\n", (void *)pstInfo,
               (const void *)pstNewTS);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (!PidOk(pstNewTS, u16PIDIndex)) return ZK_ERR_TSP_INPUT_PARAM;
    PMTAddPIDs_t &list = pstInfo->stPMTAddPIDs;
    if (list.u32Num >= TSP_MAX_CHANGED_PIDS) {
        ZK_LOG(LOG_ERROR, "TSP", "add pidNumber out of range!\n");
        return ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    Output_TSPID &e = list.arstPIDs[list.u32Num++];
    memset(&e, 0, sizeof e);
    const Input_TSPID &pid = pstNewTS->pInputPID[u16PIDIndex];
    TSP_InitOutputPID(&e, &pid);
    e.u16PIDID = u16PIDIndex;
    // For an ES ECM PID, the identifier becomes the index stored in the record's u16PIDIndex, and
    // the ECM's own index moves to u16ESECMPIDIndex.
    if (pid.u8PIDType == PID_TYPE_ES_ECMPID) {
        e.u16PIDID = pid.u16PIDIndex;
        e.u16ESECMPIDIndex = u16PIDIndex;
    }
    return ZK_SUCCESS;
}

namespace {

// The card's own slot is never sent a message.
bool skipSlot(u16 slot) { return slot == Status_GetSlotID(); }

// Sends a whole list as one message: a count byte followed by `count` fixed-size records that
// `fill` writes. Example: 3 records of 10 bytes give a 31-byte buffer. An empty list or the card's
// own slot sends nothing and succeeds. The buffer is freed on every path by the unique_ptr.
template <typename Fill>
zkErrCode sendListOf(const char *fn, u16 slot, u32 cmd, u32 count, u32 size, Fill fill)
{
    if (count == 0 || skipSlot(slot)) return ZK_SUCCESS;
    const u32 length = 1 + count * size;
    std::unique_ptr<u8, decltype(&free)> buffer(static_cast<u8 *>(calloc(length, 1)), &free);
    if (!buffer) {
        TSP_LOG_AT(LOG_ERROR, fn, "malloc Error, size[%d]\n", (int)length);
        return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
    }
    // The count travels as a single byte.
    buffer.get()[0] = (u8)count;
    for (u32 i = 0; i < count; ++i) fill(i, buffer.get() + 1 + i * size);
    zkErrCode r = IPComm_SendData2Slot(slot, cmd, buffer.get(), length);
    if (r != ZK_SUCCESS) TSP_LOG_AT(LOG_ERROR, fn, "IPComm_SendData2Slot error,enErrCode[0x%x]\n", (unsigned)r);
    return r;
}

}  // namespace

// Sends each modified-PID entry as its own message to one board channel. The list entries are
// stamped with that channel first, so the list keeps the last channel sent. It stops at the first
// failed send, so the entries before it have already gone out.
zkErrCode TSP_SendMonitorPIDToOutputBoard(PMTChangePidInfo_t *pstInfo, u16 u16Slot, u16 u16Channel)
{
    if (pstInfo == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error, pstPMTChangePidInfo[%p]\n", (void *)pstInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (skipSlot(u16Slot)) return ZK_SUCCESS;
    PMTModifyPIDs_t &list = pstInfo->stPMTModifyPIDs;
    for (u32 i = 0; i < list.u32Num; ++i) {
        list.arstPIDs[i].u16DestChannel = u16Channel;
        u8 wire[MONITOR_PID_BYTES];
        MonitorPID_ToWire(list.arstPIDs[i], wire);
        zkErrCode r = IPComm_SendData2Slot(u16Slot, IPCOMM_MONITOR_PID, wire, sizeof wire);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "IPComm_SendData2Slot error,enErrCode[%u]\r\n\n", (unsigned)r);
            return r;
        }
    }
    return ZK_SUCCESS;
}

// Stamps every deleted-PID entry with the target channel, then sends them all in one message.
zkErrCode TSP_SendDelPIDToOutputBoard(PMTChangePidInfo_t *pstInfo, u16 u16Slot, u16 u16Channel)
{
    if (pstInfo == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error, pstPMTChangePidInfo[%p]\n", (void *)pstInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    PMTDelPIDs_t &list = pstInfo->stPMTDelPIDs;
    for (u32 i = 0; i < list.u32Num; ++i) list.arstPIDs[i].u16ChannelID = u16Channel;
    return sendListOf(__FUNCTION__, u16Slot, IPCOMM_DEL_PID, list.u32Num, DELETE_RECORD_BYTES,
                      [&](u32 i, u8 *out) { DeletePID_ToWire(list.arstPIDs[i], out); });
}

// Stamps every added-PID entry with the target slot and channel, then sends them all in one
// message.
zkErrCode TSP_SendAddPIDToOutputBoard(PMTChangePidInfo_t *pstInfo, u16 u16Slot, u16 u16Channel)
{
    if (pstInfo == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error, pstPMTChangePidInfo[%p]\n", (void *)pstInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    PMTAddPIDs_t &list = pstInfo->stPMTAddPIDs;
    for (u32 i = 0; i < list.u32Num; ++i) {
        list.arstPIDs[i].u8SlotID = (u8)u16Slot;
        list.arstPIDs[i].u16ChannelID = u16Channel;
    }
    return sendListOf(__FUNCTION__, u16Slot, IPCOMM_SEND_ADD_PID, list.u32Num, OUTPUT_PID_BYTES,
                      [&](u32 i, u8 *out) { OutputPID_ToWire(list.arstPIDs[i], out); });
}

namespace {

// Whether (slot, channel) receives the program in the snapshot, as a whole
// TS or by itself.
bool receives(TSInfo *snap, u16 ts, u16 prog, u8 slot, u16 channel)
{
    // The TS-level and program-level destinations are both checked, four entries each, because a
    // program reaches a channel either way.
    const Input_TSStream &t = snap->pInputTS[ts];
    const Input_TSProgram &p = snap->pInputProgram[prog];
    for (int i = 0; i < 4; ++i) {
        if (t.aru8DestSlot[i] == slot && HasBit(t.aru32DestChannel[i], channel)) return true;
        if (p.aru8DestSlot[i] == slot && HasBit(p.aru32DestChannel[i], channel)) return true;
    }
    return false;
}

// The whole ES info array is compared, not only the first u16ESInfoLength bytes.
bool esDiffers(const Input_TSPID &a, const Input_TSPID &b)
{
    return a.u16PID != b.u16PID || a.u8StreamType != b.u8StreamType || a.u16ESInfoLength != b.u16ESInfoLength ||
           memcmp(a.aru8ESInfo, b.aru8ESInfo, sizeof a.aru8ESInfo) != 0;
}

}  // namespace

// After a rebuild of one input TS, compares the snapshot with the live model program by program
// and ES by ES. It builds one change set per program and sends that set to every board channel
// that received the program in the snapshot. It then reloads the input lookup table and asks each
// board that took every change to re-run its multiplex. The snapshot must already have been taken
// through TSP_InitInputTempTSInfo and TSP_CopyInputTempTSInfo.
zkErrCode TSP_UpdateInputTSToOutputBoard(u16 u16InTSIndex)
{
    TSInfo *m = TSP_GetTSParamHandle();
    TSInfo *snap = TSP_GetTempTSParam();
    if (m == nullptr || snap == nullptr || !TsOk(m, u16InTSIndex) || !TsOk(snap, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "pstTS or pstTempTS is NULL\n");
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The comparison reads both models and the routing: no change may run
    // beside it.
    tsp::Lock lock;
    // Both lists come from the same TS index, and programs are paired by position: the p-th
    // program of the new list with the p-th of the old.
    IndexInfoList newProgs, oldProgs;
    zkErrCode r = TSP_GetInTSProgIndexList(u16InTSIndex, m, &newProgs);
    if (r == ZK_SUCCESS) r = TSP_GetInTSProgIndexList(u16InTSIndex, snap, &oldProgs);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error,u16InTSIndex[%u]\n", u16InTSIndex);
        return r;
    }
    std::unique_ptr<PMTChangePidInfo_t, decltype(&free)> info(nullptr, &free);
    u32 receivingSlots = 0;  // slots whose channels all took the change set
    u32 failedSlots = 0;     // a slot that failed once is not tried again
    bool anyReceiver = false;
    zkErrCode result = ZK_SUCCESS;
    // Programs beyond the shorter list are not compared. Example: 5 new and 4 old programs compare
    // 4 pairs.
    const u32 n = std::min(newProgs.u16IndexListNum, oldProgs.u16IndexListNum);
    for (u32 p = 0; p < n; ++p) {
        // The change set is allocated on the first program and reused, zeroed, for each program
        // after it. On every return path it is freed by the unique_ptr.
        if (!info) {
            info.reset(static_cast<PMTChangePidInfo_t *>(malloc(sizeof(PMTChangePidInfo_t))));
            if (!info) {
                ZK_LOG(LOG_ERROR, "TSP", "malloc size[%d] error!\n", (int)sizeof(PMTChangePidInfo_t));
                return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
            }
        }
        memset(info.get(), 0, sizeof(PMTChangePidInfo_t));
        const u16 np = newProgs.aru16IndexList[p], op = oldProgs.aru16IndexList[p];
        bool routed = false;
        // The scan covers slots 0–16 and channels 0–255 of the snapshot's routing, and stops at
        // the first match. A program that no board received is skipped entirely.
        for (u8 s = 0; s <= 16 && !routed; ++s)
            for (u16 c = 0; c < 256 && !routed; ++c) routed = receives(snap, u16InTSIndex, op, s, c);
        if (!routed) continue;
        anyReceiver = true;
        const Input_TSProgram &newP = m->pInputProgram[np];
        const Input_TSProgram &oldP = snap->pInputProgram[op];
        if (newP.u16PMTPID != oldP.u16PMTPID) {
            ZK_LOG(LOG_INFO, "TSP", "u16InTSIndex[%d]:PMT monitor serviceId[0x%x] modify input: new PMTPID 0x%x, old PMTPID 0x%x\n",
                   u16InTSIndex, newP.u16ServiceID, newP.u16PMTPID, oldP.u16PMTPID);
            if ((r = TSP_AddModifyPIDToTemp(info.get(), snap, op, 0, PID_TYPE_PMTPID, m, np, 0)) != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "u16InTSIndex[%d] serviceId[0x%x] TSP_AddModifyPIDToTemp error,enErrCode[%u]\n",
                       u16InTSIndex, newP.u16ServiceID, (unsigned)r);
                return r;
            }
        }
        if (newP.u16PCRPID != oldP.u16PCRPID) {
            ZK_LOG(LOG_INFO, "TSP", "u16InTSIndex[%d]:PMT monitor serviceId[0x%x] modify input: new PCRPID 0x%x, old PCRPID 0x%x\n",
                   u16InTSIndex, newP.u16ServiceID, newP.u16PCRPID, oldP.u16PCRPID);
            if ((r = TSP_AddModifyPIDToTemp(info.get(), snap, op, 0, PID_TYPE_PCRPID, m, np, 0)) != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "u16InTSIndex[%d] serviceId[0x%x] TSP_AddModifyPIDToTemp error,enErrCode[%u]\n",
                       u16InTSIndex, newP.u16ServiceID, (unsigned)r);
                return r;
            }
        }
        IndexInfoList newEs, oldEs;
        r = TSP_GetInProgESPIDIndexList(np, m, &newEs);
        if (r == ZK_SUCCESS) r = TSP_GetInProgESPIDIndexList(op, snap, &oldEs);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "u16InTSIndex[%d] serviceId[0x%x] TSP_GetInProgESPIDIndexList Error:enErrCode[%08X],u16InProIndex[%u]\n",
                   u16InTSIndex, newP.u16ServiceID, (unsigned)r, np);
            return r;
        }
        // ES PIDs are also paired by position. Pairs that differ become modifications, leftover
        // old ones become deletions, and leftover new ones become additions. Example: 3 old and 4
        // new ES PIDs give up to 3 modifications and 1 addition.
        const u32 common = std::min(newEs.u16IndexListNum, oldEs.u16IndexListNum);
        // Each loop stops at the first failed append, which is reported once below.
        for (u32 i = 0; i < common && r == ZK_SUCCESS; ++i) {
            const u16 ne = newEs.aru16IndexList[i], oe = oldEs.aru16IndexList[i];
            const Input_TSPID &a = snap->pInputPID[oe], &b = m->pInputPID[ne];
            if (!esDiffers(a, b)) continue;
            ZK_LOG(LOG_INFO, "TSP", "u16InTSIndex[%d]:PMT monitor serviceId[0x%x] modify ES input: old pid[%d]: 0x%x, new pid[%d]: 0x%x, old StreamType: 0x%x, new StreamType: 0x%x\n",
                   u16InTSIndex, newP.u16ServiceID, oe, a.u16PID, ne, b.u16PID, a.u8StreamType, b.u8StreamType);
            r = TSP_AddModifyPIDToTemp(info.get(), snap, op, oe, PID_TYPE_ESPID, m, np, ne);
        }
        for (u32 i = common; i < oldEs.u16IndexListNum && r == ZK_SUCCESS; ++i) {
            const u16 oe = oldEs.aru16IndexList[i];
            ZK_LOG(LOG_INFO, "TSP", "u16InTSIndex[%d] serviceId[0x%x] ES Index[%u] PID[0x%x] need to delete\n",
                   u16InTSIndex, newP.u16ServiceID, oe, snap->pInputPID[oe].u16PID);
            r = TSP_AddDelPIDToTemp(info.get(), snap, op, oe);
        }
        for (u32 i = common; i < newEs.u16IndexListNum && r == ZK_SUCCESS; ++i) {
            const u16 ne = newEs.aru16IndexList[i];
            ZK_LOG(LOG_INFO, "TSP", "u16InTSIndex[%d] serviceId[0x%x] ES Index[%u] PID[0x%x] add\n", u16InTSIndex,
                   newP.u16ServiceID, ne, m->pInputPID[ne].u16PID);
            r = TSP_AddPIDToTemp(info.get(), m, ne);
        }
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "u16InTSIndex[%d] serviceId[0x%x] change set error,enErrCode[%u]\n",
                   u16InTSIndex, newP.u16ServiceID, (unsigned)r);
            return r;
        }
        // The change set goes to each receiving (slot, channel) in this order: modifications,
        // deletions, additions. A step runs only if the previous one succeeded.
        for (u8 s = 0; s <= 16; ++s) {
            for (u16 c = 0; c < 256; ++c) {
                // A slot that failed earlier, in this program or a previous one, is skipped for
                // all of its remaining channels.
                if ((failedSlots >> s & 1) || !receives(snap, u16InTSIndex, op, s, c)) continue;
                r = TSP_SendMonitorPIDToOutputBoard(info.get(), s, c);
                const char *step = "TSP_SendMonitorPIDToOutputBoard";
                if (r == ZK_SUCCESS) {
                    r = TSP_SendDelPIDToOutputBoard(info.get(), s, c);
                    step = "TSP_SendDelPIDToOutputBoard";
                }
                if (r == ZK_SUCCESS) {
                    r = TSP_SendAddPIDToOutputBoard(info.get(), s, c);
                    step = "TSP_SendAddPIDToOutputBoard";
                }
                if (r == ZK_SUCCESS) {
                    // A slot's bit is set after one full success, but it is cleared for good as
                    // soon as any later channel of that slot fails.
                    receivingSlots |= 1u << s;
                    continue;
                }
                // One board that fails does not keep the others from the
                // change; it is not tried again in this refresh.
                ZK_LOG(LOG_ERROR, "TSP", "u16InTSIndex[%d] serviceId[0x%x] u16DestSlot[%d] u16DestChannel[%d] %s error,enErrCode[%u]\n",
                       u16InTSIndex, newP.u16ServiceID, s, c, step, (unsigned)r);
                failedSlots |= 1u << s;
                receivingSlots &= ~(1u << s);
                // Only the first board error is kept as the result; the loop goes on to the other
                // boards.
                if (result == ZK_SUCCESS) result = r;
            }
        }
    }
    // When no program had a receiver, nothing was sent, so the lookup table and the multiplex
    // commands are left alone.
    if (!anyReceiver) return result;
    r = TSP_SetInputLUT(m);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_SetInputLUT Error:enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    // Only slots whose every channel took the change set are told to re-run their multiplex. A
    // failed command is recorded but does not stop the other slots.
    for (u8 s = 0; s <= 16; ++s) {
        if (!(receivingSlots >> s & 1) || s == Status_GetSlotID()) continue;
        r = IPComm_SendCmd2Slot(s, IPCOMM_SEND_TSP_MUX_PROCESS);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "IPComm_SendCmd2Slot error,enErrCode[%u]\r\n\n", (unsigned)r);
            if (result == ZK_SUCCESS) result = r;
        }
    }
    return result;
}
