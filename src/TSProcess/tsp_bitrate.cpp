// Bit-rate reports of the encoder streams: the logic's per-PID meters read
// for one channel, each PID named by what it carries in the TS model.
#include <string.h>

#include <memory>
#include <mutex>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/logic_access.h"
#include "OS/zk_platform.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_lut.h"

namespace {

// Register numbers of the logic's meters: the channel the PID meters watch, their clear pulse, the
// PID selector with the rate and status it exposes, and the channel and rate of the total meter.
// The PID rate and status registers describe whichever PID was last written to kRegMeterPid.
enum : u32 {
    kRegMeterChannel = 833,
    kRegMeterClear = 835,
    kRegMeterPid = 836,
    kRegMeterPidRate = 837,
    kRegMeterPidStatus = 838,
    kRegTotalChannel = 839,
    kRegTotalRate = 840,
};

// Two web requests must not interleave their selections of channel and PID.
std::mutex s_meterMutex;

// Writes 0, 1, 0 to the clear register, so it sees a rising and a falling edge and is left at 0
// for the next pulse.
void pulseClear()
{
    REG_Write(kRegMeterClear, 0);
    REG_Write(kRegMeterClear, 1);
    REG_Write(kRegMeterClear, 0);
}

// Collects one entry of a program's PID; 2055 (PID not measured) is no error.
struct Collector {
    TSBitrateInfo *meter;
    PIDBitrateInfo *entries;
    u16 *pids;
    u16 count = 0;

    // True once the entry list holds TSP_BITRATE_MAX_PID entries.
    bool full() const { return count >= TSP_BITRATE_MAX_PID; }
};

}  // namespace

// Clears the meters of whatever channel is selected at the moment; it does not take s_meterMutex.
void TSP_ClearPIDCC() { pulseClear(); }

// TRUE when the PID is 0 or equals one of the six PIDs configured for the channel (PMT, PCR, video
// and the three audio PIDs). FALSE for a channel above 1 or when there are no parameters. For
// example, channel 1 with a PID equal to TS_Video_PID[1] gives TRUE.
BOOL TSP_PID_IsExitEncodePara(u16 u16Channel, u16 u16PID)
{
    if (u16Channel > 1) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Para Is NULL\r\n\n");
        return FALSE;
    }
    const Encoder_Parameter *p = Parameter_GetParamsHandle();
    if (p == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Parameter Is NULL\n");
        return FALSE;
    }
    // PID 0 passes whatever the parameters hold, as long as they exist.
    if (u16PID == 0) return TRUE;
    const u32 c = u16Channel;
    const u32 pids[] = {p->TS_PMT_PID[c].value,     p->TS_PCR_PID[c].value,      p->TS_Video_PID[c].value,
                        p->TS_HW_Audio_PID[c].value, p->TS_SW_Audio_PID[c].value, p->TS_HW_Audio2_PID[c].value};
    for (u32 pid : pids)
        if (pid == u16PID) return TRUE;
    return FALSE;
}

// Fills `m` with the total rate and one entry per PID that the meter sees and the channel's
// parameters name. It scans all 8191 PIDs, one register write and read each. It takes no lock;
// TSP_GetTSBitrateInfo calls it while holding s_meterMutex.
void TSP_GetChannelBitrateInfo(u16 u16Channel, TSBitrateInfo *m)
{
    if (u16Channel > 1 || m == nullptr) return;
    const u32 logic = TSP_LOGIC_CHANNEL_ENC0 + u16Channel;
    // Reselecting the channel and clearing the meters happen only on a change, so repeated reads
    // of one channel keep their counts and skip the one-second wait.
    if (REG_Read(kRegMeterChannel) != logic) {
        REG_Write(kRegMeterChannel, logic);
        pulseClear();
        // The meters need a second on the newly selected stream.
        OS_Sleep(1);
    }
    // The total meter's channel is written on every call, whether or not the PID meters were
    // reselected.
    REG_Write(kRegTotalChannel, logic);
    memset(m, 0, sizeof *m);
    m->u32TotalBitrate = REG_Read(kRegTotalRate) * TSP_BITS_PER_PACKET;
    u16 count = 0;
    for (u32 pid = 0; pid < 8191; ++pid) {
        // The PID must be selected before its status and rate are read. Bit 0x80 of the status
        // marks a PID seen on the stream; the low seven bits are its continuity count.
        REG_Write(kRegMeterPid, pid);
        const u32 status = REG_Read(kRegMeterPidStatus);
        if (!(status & 0x80) || !TSP_PID_IsExitEncodePara(u16Channel, (u16)pid)) continue;
        PIDBitrateInfo &e = m->arstPIDBitrateInfo[count++];
        e.u8CcNum = status & 0x7F;
        e.u32Bitrate = REG_Read(kRegMeterPidRate) * TSP_BITS_PER_PACKET;
        e.u16PID = (u16)pid;
        // The check comes after the store, so the array gets exactly TSP_BITRATE_MAX_PID entries
        // before the scan stops.
        if (count >= TSP_BITRATE_MAX_PID) {
            log_printf(LOG_ERROR, "TSP", "[%s:%d] [%s:%d]too many PID\r\n\n", __FUNCTION__, __LINE__, __FUNCTION__,
                       __LINE__);
            break;
        }
    }
    // Entries past `count` stay zero from the memset.
    m->u16PIDNum = count;
}

// Linear search for the first entry with the PID. The count is capped at TSP_BITRATE_MAX_PID, so a
// larger u16PIDNum cannot read past the array. ZK_ERR_TSP_NOT_EXIST when no entry matches.
zkErrCode TSP_GetPIDBitrateInfoIndex(u16 u16PID, const TSBitrateInfo *pstTSBitrateInfo, u16 *pu16Index)
{
    if (pstTSBitrateInfo == nullptr || pu16Index == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstTSBitrateInfo[%p],pu16Index[%p]\r\n\n", (const void *)pstTSBitrateInfo,
               (void *)pu16Index);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const u16 n = pstTSBitrateInfo->u16PIDNum > TSP_BITRATE_MAX_PID ? TSP_BITRATE_MAX_PID : pstTSBitrateInfo->u16PIDNum;
    for (u16 i = 0; i < n; ++i) {
        if (pstTSBitrateInfo->arstPIDBitrateInfo[i].u16PID == u16PID) {
            *pu16Index = i;
            return ZK_SUCCESS;
        }
    }
    return ZK_ERR_TSP_NOT_EXIST;
}

// Copies the meter's rate and continuity count for the PID into `out`. It also claims the meter
// entry by incrementing its u16SamePIDNum, which tells TSP_GetTSBitrateInfo that the model named
// this PID. A PID the meter did not see is returned without a log.
static zkErrCode fillFromMeter(u16 u16PID, TSBitrateInfo *meter, PIDBitrateInfo *out)
{
    u16 index = 0;
    const zkErrCode rc = TSP_GetPIDBitrateInfoIndex(u16PID, meter, &index);
    if (rc == ZK_ERR_TSP_NOT_EXIST) return rc;
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetPIDIndexInTSBitrateInfo error:enErrCode[%X],u16PID[%u]\r\n\n", rc, u16PID);
        return rc;
    }
    PIDBitrateInfo &m = meter->arstPIDBitrateInfo[index];
    out->u32Bitrate = m.u32Bitrate;
    out->u8CcNum = m.u8CcNum;
    out->u16PID = u16PID;
    m.u16SamePIDNum++;
    return ZK_SUCCESS;
}

// Zeroes the output, fills it from the meter, then adds the program's service ID and name. Nothing
// beyond the zeroed entry is written when the meter lacks the PID.
zkErrCode TSP_GetProgPIDBitrateInfo(const Input_TSProgram *pstInProg, u16 u16PID, TSBitrateInfo *pstTSBitrateInfo,
                                    PIDBitrateInfo *pstPIDBitrateInfo)
{
    if (pstInProg == nullptr || pstTSBitrateInfo == nullptr || pstPIDBitrateInfo == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstInProg[%p],pstTSBitrateInfo[%p],pstPIDBitrateInfo[%p]\r\n\n",
               (const void *)pstInProg, (void *)pstTSBitrateInfo, (void *)pstPIDBitrateInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    memset(pstPIDBitrateInfo, 0, sizeof *pstPIDBitrateInfo);
    const zkErrCode rc = fillFromMeter(u16PID, pstTSBitrateInfo, pstPIDBitrateInfo);
    if (rc != ZK_SUCCESS) return rc;
    pstPIDBitrateInfo->u16ServiceID = pstInProg->u16ServiceID;
    // Capped at the 32-byte name array, whatever length the record claims.
    const u8 len = pstInProg->u8ServiceNameLen > 32 ? 32 : pstInProg->u8ServiceNameLen;
    memcpy(pstPIDBitrateInfo->aru8ServiceName, pstInProg->aru8ServiceName, len);
    pstPIDBitrateInfo->u8ServiceNameLen = len;
    return ZK_SUCCESS;
}

// Unlike the program form, this does not zero `pstPIDBitrateInfo`; tsEntry zeroes it before
// calling.
zkErrCode TSP_GetTSPIDBitrateInfo(u16 u16PID, TSBitrateInfo *pstTSBitrateInfo, PIDBitrateInfo *pstPIDBitrateInfo)
{
    if (pstTSBitrateInfo == nullptr || pstPIDBitrateInfo == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstTSBitrateInfo[%p],pstPIDBitrateInfo[%p]\r\n\n",
               (void *)pstTSBitrateInfo, (void *)pstPIDBitrateInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    return fillFromMeter(u16PID, pstTSBitrateInfo, pstPIDBitrateInfo);
}

// Bubble sort of the PIDs into ascending order. `pu16IndexList` ends up holding the original
// positions in sorted order. Swaps happen only on a strict less-than, so equal PIDs keep their
// order. Example: {256, 0, 256} becomes {0, 256, 256} with indexes {1, 0, 2}.
void TSP_SortPIDList(u16 *pu16PIDList, u16 u16PIDNum, u16 *pu16IndexList)
{
    if (pu16PIDList == nullptr || pu16IndexList == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pu16PIDList[%p],pu16IndexList[%p]\r\n\n", (void *)pu16PIDList,
               (void *)pu16IndexList);
        return;
    }
    for (u16 i = 0; i < u16PIDNum; ++i) pu16IndexList[i] = i;
    for (u32 i = 0; i < u16PIDNum; ++i) {
        for (u32 j = 0; j + 1 < (u32)u16PIDNum - i; ++j) {
            if (pu16PIDList[j + 1] < pu16PIDList[j]) {
                std::swap(pu16PIDList[j], pu16PIDList[j + 1]);
                std::swap(pu16IndexList[j], pu16IndexList[j + 1]);
            }
        }
    }
}

// Under s_meterMutex, reads the channel's meter, then walks the channel's input TS in the model.
// For each program it adds the PCR, PMT, ES PIDs with their ES ECM PIDs, and PS ECM PIDs; then the
// TS's EMM and other PIDs. Last come the meter entries the model never claimed. The result is
// sorted by PID, with the length of each run of equal PIDs recorded.
zkErrCode TSP_GetTSBitrateInfo(u16 u16Channel, TSBitrateInfo *r)
{
    if (u16Channel > 1 || r == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstTSBitrateInfo[%p],u16Channel[%u]\r\n\n", (void *)r, u16Channel);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    std::lock_guard<std::mutex> lock(s_meterMutex);
    auto meter = std::make_unique<TSBitrateInfo>();
    auto collected = std::make_unique<PIDBitrateInfo[]>(TSP_BITRATE_MAX_PID);
    u16 count = 0;
    TSP_GetChannelBitrateInfo(u16Channel, meter.get());

    TSInfo *model = TSP_GetTSParamHandle();
    u16 ts = TSP_INDEX_NONE;
    // A missing model or TS pool is treated like a channel without an input TS: only the unclaimed
    // meter entries are reported.
    zkErrCode rc = model == nullptr || model->pInputTS == nullptr ? ZK_ERR_TSP_NOT_EXIST
                                                                   : TSP_GetInputTSIndex(u16Channel, model, &ts);
    if (rc != ZK_SUCCESS && rc != ZK_ERR_TSP_NOT_EXIST) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInputTSIndex error:u16Channel[%u]\r\n\n", u16Channel);
        return rc;
    }
    if (rc == ZK_SUCCESS) {
        // One entry of a program PID; the meter not seeing the PID skips it.
        auto progEntry = [&](const Input_TSProgram &prog, u16 pid, u8 type, u16 p, u16 progIndex) -> zkErrCode {
            // Once the list is full, further PIDs are dropped silently rather than failing the
            // request.
            if (count >= TSP_BITRATE_MAX_PID) return ZK_SUCCESS;
            const zkErrCode erc = TSP_GetProgPIDBitrateInfo(&prog, pid, meter.get(), &collected[count]);
            if (erc == ZK_ERR_TSP_NOT_EXIST) return ZK_SUCCESS;
            if (erc != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "TSP_GetProgPIDBitrateInfo error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u]\r\n\n",
                       u16Channel, ts, p, progIndex);
                return erc;
            }
            collected[count++].u8PIDType = type;
            return ZK_SUCCESS;
        };
        auto tsEntry = [&](u16 pid, u8 type) -> zkErrCode {
            if (count >= TSP_BITRATE_MAX_PID) return ZK_SUCCESS;
            memset(&collected[count], 0, sizeof collected[count]);
            const zkErrCode erc = TSP_GetTSPIDBitrateInfo(pid, meter.get(), &collected[count]);
            if (erc == ZK_ERR_TSP_NOT_EXIST) return ZK_SUCCESS;
            if (erc != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "TSP_GetTSPIDBitrateInfo error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u]\r\n\n",
                       u16Channel, ts, 0, 0);
                return erc;
            }
            collected[count++].u8PIDType = type;
            return ZK_SUCCESS;
        };

        IndexInfoList programs;
        rc = TSP_GetInTSProgIndexList(ts, model, &programs);
        if (rc != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList:u16InTSIndex[%u]\r\n\n", ts);
            return rc;
        }
        for (u16 p = 0; p < programs.u16IndexListNum && count < TSP_BITRATE_MAX_PID; ++p) {
            const u16 progIndex = programs.aru16IndexList[p];
            // The program record is copied, and progEntry takes its service ID and name from that
            // copy.
            const Input_TSProgram prog = model->pInputProgram[progIndex];
            // The PCR entry is added only when the program has a PCR record; TSP_INDEX_NONE is
            // never below the pool count. A PCR PID that equals the video PID is claimed twice,
            // giving two entries with the same PID.
            if (prog.u16PCRIndex < model->u32InputPIDNumber &&
                (rc = progEntry(prog, prog.u16PCRPID, PCR_PID, p, progIndex)) != ZK_SUCCESS)
                return rc;
            if ((rc = progEntry(prog, prog.u16PMTPID, PMT_TABLE_PID, p, progIndex)) != ZK_SUCCESS) return rc;
            IndexInfoList es;
            rc = TSP_GetInProgESPIDIndexList(progIndex, model, &es);
            if (rc != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInProgESPIDIndexList error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u]\r\n\n",
                       u16Channel, ts, p, progIndex);
                return rc;
            }
            for (u16 e = 0; e < es.u16IndexListNum; ++e) {
                const u16 esIndex = es.aru16IndexList[e];
                rc = progEntry(prog, model->pInputPID[esIndex].u16PID, (u8)TSP_GetPIDType(esIndex, model), p, progIndex);
                if (rc != ZK_SUCCESS) return rc;
                IndexInfoList ecm;
                rc = TSP_GetInPIDESECMPIDIndexList(esIndex, model, &ecm);
                if (rc != ZK_SUCCESS) {
                    ZK_LOG(LOG_ERROR, "TSP",
                           "TSP_GetInPIDESECMPIDIndexList error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u],Es[%u][%u]\r\n\n",
                           u16Channel, ts, p, progIndex, e, esIndex);
                    return rc;
                }
                for (u16 k = 0; k < ecm.u16IndexListNum; ++k)
                    if ((rc = progEntry(prog, model->pInputPID[ecm.aru16IndexList[k]].u16PID, ESECM_PID, p,
                                        progIndex)) != ZK_SUCCESS)
                        return rc;
            }
            IndexInfoList psecm;
            rc = TSP_GetInProgPSECMPIDIndexList(progIndex, model, &psecm);
            if (rc != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP",
                       "TSP_GetInProgPSECMPIDIndexList error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u]\r\n\n",
                       u16Channel, ts, p, progIndex);
                return rc;
            }
            for (u16 k = 0; k < psecm.u16IndexListNum; ++k)
                if ((rc = progEntry(prog, model->pInputPID[psecm.aru16IndexList[k]].u16PID, PSECM_PID, p,
                                    progIndex)) != ZK_SUCCESS)
                    return rc;
        }
        IndexInfoList list;
        rc = TSP_GetInTSEMMPIDIndexList(ts, model, &list);
        if (rc != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSEMMPIDIndexList:u16InTSIndex[%u]\r\n\n", ts);
            return rc;
        }
        for (u16 k = 0; k < list.u16IndexListNum; ++k)
            if ((rc = tsEntry(model->pInputPID[list.aru16IndexList[k]].u16PID, EMM_PID)) != ZK_SUCCESS) return rc;
        rc = TSP_GetInTSOtherPIDIndexList(ts, model, &list);
        if (rc != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSOtherPIDIndexList:u16InTSIndex[%u]\r\n\n", ts);
            return rc;
        }
        for (u16 k = 0; k < list.u16IndexListNum; ++k)
            if ((rc = tsEntry(model->pInputPID[list.aru16IndexList[k]].u16PID, OTHER_PID)) != ZK_SUCCESS) return rc;
    }
    // What the model does not name: the tables the card or encoder adds.
    for (u16 i = 0; i < meter->u16PIDNum && count < TSP_BITRATE_MAX_PID; ++i) {
        const PIDBitrateInfo &m = meter->arstPIDBitrateInfo[i];
        if (m.u16SamePIDNum != 0) continue;
        // The copied u16SamePIDNum of 0 is replaced when the result is built.
        collected[count] = m;
        collected[count].u8PIDType = m.u16PID == 0    ? PAT_TABLE_PID
                                     : m.u16PID == 1  ? CAT_TABLE_PID
                                     : m.u16PID == 17 ? SDT_TABLE_PID
                                                      : OTHER_PID;
        ++count;
    }

    memset(r, 0, sizeof *r);
    r->u16PIDNum = count;
    r->u32TotalBitrate = meter->u32TotalBitrate;
    r->u8ValidFlag = 1;
    u16 pids[TSP_BITRATE_MAX_PID], order[TSP_BITRATE_MAX_PID];
    for (u16 i = 0; i < count; ++i) pids[i] = collected[i].u16PID;
    TSP_SortPIDList(pids, count, order);
    for (u16 i = 0; i < count; ++i) {
        // Entries are placed in ascending PID order, each first given a run length of 1.
        r->arstPIDBitrateInfo[i] = collected[order[i]];
        r->arstPIDBitrateInfo[i].u16SamePIDNum = 1;
    }
    // Only the first entry of each run of equal PIDs receives the run's length; the rest keep 1.
    // Example: PIDs 256, 256, 256, 481 get 3, 1, 1, 1.
    for (u16 i = 0; i < count;) {
        u16 j = i + 1;
        while (j < count && r->arstPIDBitrateInfo[j].u16PID == r->arstPIDBitrateInfo[i].u16PID) ++j;
        r->arstPIDBitrateInfo[i].u16SamePIDNum = (u16)(j - i);
        i = j;
    }
    return ZK_SUCCESS;
}
