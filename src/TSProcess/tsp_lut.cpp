// The logic's input look-up table: flag rows of the encoder streams, the
// PID rows that route single PIDs to destination slots, and the address
// entries of those slots, all derived from the TS model.
#include "TSProcess/tsp_lut.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "Comm/parameter/parameter_records.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/logic_access.h"
#include "MNG/bmn.h"
#include "StatusProcess/resource.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_dest.h"
#include "Tsip/tsip.h"

namespace {

// Held from reading the model to committing a table, so that concurrent
// rebuilds never mix two models in one table and the last one wins whole.
std::recursive_mutex s_routingMutex;
// The slot whose address was last written into address entries 0..3.
u8 s_aru8LastDestSlotRecord[4] = {0xFF, 0xFF, 0xFF, 0xFF};
// Per-encoder-channel clear flag for channels 0 and 1, stored as 0 or 1. TSP_SetClearTSFlag writes
// it and TSP_IsClearTS reads it; nothing in these rows uses it to build a table.
u8 s_aru8ClearTSFlag[2] = {0, 0};

// 256 words of 32 bits give 8192 bits, one for each 13-bit PID value 0..0x1FFF. setPid and the
// scan in TSP_SetInputLUT both rely on this size.
constexpr u32 kPidBitmapWords = 256;

// Drives the register low, high, then low again. Each call therefore gives exactly one 0→1
// transition and leaves the register at 0, ready for the next call.
void strobe(u32 reg)
{
    REG_Write(reg, 0);
    REG_Write(reg, 1);
    REG_Write(reg, 0);
}

// One row of the input table; the caller holds the input-LUT mutex.
void writeInputRow(u32 address, u32 high, u32 low)
{
    // The address and both data words are set before the strobe, so the strobe acts on a complete
    // row. The two data words are placed at that address, and the strobe then latches the row.
    REG_Write(TSP_REG_INLUT_ADDR, address);
    REG_Write(TSP_REG_INLUT_HIGH, high);
    REG_Write(TSP_REG_INLUT_LOW, low);
    strobe(TSP_REG_INLUT_STROBE);
}

// Each valid* check rejects a null model, a null pool and an index at or beyond the pool's count.
// The walkers use them to refuse input, and addPidList uses validPID to skip entries quietly.
bool validTS(const TSInfo *m, u16 index)
{
    return m != nullptr && m->pInputTS != nullptr && index < m->u32InputTSNumber;
}
bool validProg(const TSInfo *m, u16 index)
{
    return m != nullptr && m->pInputProgram != nullptr && index < m->u32InputProgramNumber;
}
bool validPID(const TSInfo *m, u16 index)
{
    return m != nullptr && m->pInputPID != nullptr && index < m->u32InputPIDNumber;
}

// Masking to 13 bits keeps any u16 inside the 8192-bit map. For example, PID 0x1011 (4113) sets
// bit 17 of word 128, and 0x2011 is masked to 0x0011, which sets bit 17 of word 0.
void setPid(u32 *bitmap, u16 pid)
{
    pid &= 0x1FFF;
    bitmap[pid >> 5] |= 1u << (pid & 31);
}

// The PIDs of a list of PID records.
zkErrCode addPidList(const TSInfo *m, const IndexInfoList &list, u32 *bitmap)
{
    // Indices that fail validPID are skipped without a log. The function always returns success,
    // so callers may ignore its result.
    for (u16 i = 0; i < list.u16IndexListNum; ++i) {
        const u16 index = list.aru16IndexList[i];
        if (validPID(m, index)) setPid(bitmap, m->pInputPID[index].u16PID);
    }
    return ZK_SUCCESS;
}

}  // namespace

// Only channels 0 and 1 exist. They map to TSP_LOGIC_CHANNEL_ENC0 and the next logic channel,
// which are the addresses of the two flag rows.
zkErrCode TSP_GetLogicChannel(u16 u16Channel, u16 *pu16LogicChannel)
{
    if (u16Channel > 1 || pu16LogicChannel == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,u16Channel[%u],pu16LogicChannel[%p]\r\n\n", u16Channel,
               (void *)pu16LogicChannel);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    *pu16LogicChannel = (u16)(TSP_LOGIC_CHANNEL_ENC0 + u16Channel);
    return ZK_SUCCESS;
}

// ---- PID walkers ----

zkErrCode TSP_GetAllPIDInPID(u16 u16InPIDIndex, TSInfo *pstParamTS, u32 *aru32PIDFlag)
{
    // Bits are only ever ORed into the caller's bitmap and never cleared, so the caller must zero
    // it before the first walk. The same convention holds for every TSP_GetAllPID* function here.
    if (!validPID(pstParamTS, u16InPIDIndex) || aru32PIDFlag == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InPIDIndex[%u],pstParamTS[%p],aru32PIDFlag[%p]\r\n\n", u16InPIDIndex,
               (void *)pstParamTS, (void *)aru32PIDFlag);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSPID &pid = pstParamTS->pInputPID[u16InPIDIndex];
    setPid(aru32PIDFlag, pid.u16PID);
    // Only an ES PID contributes its ECM PIDs; any other PID type adds just its own bit.
    if (pid.u8PIDType != PID_TYPE_ESPID) return ZK_SUCCESS;
    IndexInfoList ecms;
    const zkErrCode rc = TSP_GetInPIDESECMPIDIndexList(u16InPIDIndex, pstParamTS, &ecms);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInPIDESECMPIDIndexList Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    return addPidList(pstParamTS, ecms, aru32PIDFlag);
}

zkErrCode TSP_GetAllPIDInProg(u16 u16InProgIndex, TSInfo *pstParamTS, u32 *aru32PIDFlag)
{
    if (!validProg(pstParamTS, u16InProgIndex) || aru32PIDFlag == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u],pstParamTS[%p],aru32PIDFlag[%p]\r\n\n",
               u16InProgIndex, (void *)pstParamTS, (void *)aru32PIDFlag);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSProgram &prog = pstParamTS->pInputProgram[u16InProgIndex];
    // The PCR bit is set only when the PCR index lies inside the PID pool. The PID value is taken
    // from the program record's u16PCRPID, not from that PID record.
    if (prog.u16PCRIndex < pstParamTS->u32InputPIDNumber) setPid(aru32PIDFlag, prog.u16PCRPID);
    IndexInfoList list;
    // Each ES PID is walked through TSP_GetAllPIDInPID, so its ECM PIDs come along with it. The
    // same list object is then refilled with the program-level ECM PIDs.
    zkErrCode rc = TSP_GetInProgESPIDIndexList(u16InProgIndex, pstParamTS, &list);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInProgESPIDIndexList Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    for (u16 i = 0; i < list.u16IndexListNum; ++i) {
        // The walk stops at the first failure, but bits set before that point stay in the caller's
        // bitmap.
        rc = TSP_GetAllPIDInPID(list.aru16IndexList[i], pstParamTS, aru32PIDFlag);
        if (rc != ZK_SUCCESS) return rc;
    }
    rc = TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, pstParamTS, &list);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInProgPSECMPIDIndexList Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    return addPidList(pstParamTS, list, aru32PIDFlag);
}

// Collects, for one input TS, every program's PIDs, then the TS-level EMM PIDs, then the TS's
// other PIDs.
zkErrCode TSP_GetAllPIDInTS(u16 u16InTSIndex, TSInfo *pstParamTS, u32 *aru32PIDFlag)
{
    if (!validTS(pstParamTS, u16InTSIndex) || aru32PIDFlag == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u],pstParamTS[%p],aru32PIDFlag[%p]\r\n\n", u16InTSIndex,
               (void *)pstParamTS, (void *)aru32PIDFlag);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    IndexInfoList list;
    zkErrCode rc = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &list);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    for (u16 i = 0; i < list.u16IndexListNum; ++i) {
        rc = TSP_GetAllPIDInProg(list.aru16IndexList[i], pstParamTS, aru32PIDFlag);
        if (rc != ZK_SUCCESS) return rc;
    }
    rc = TSP_GetInTSEMMPIDIndexList(u16InTSIndex, pstParamTS, &list);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSEMMPIDIndexList Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    // The result is ignored because addPidList cannot fail.
    addPidList(pstParamTS, list, aru32PIDFlag);
    rc = TSP_GetInTSOtherPIDIndexList(u16InTSIndex, pstParamTS, &list);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSOtherPIDIndexList Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    return addPidList(pstParamTS, list, aru32PIDFlag);
}

zkErrCode TSP_GetAllPIDThatOutputToGivenSlotWithinProg(u8 u8DestSlot, u16 u16InProgIndex, TSInfo *pstParamTS,
                                                       u32 *aru32PIDFlag)
{
    if (!validProg(pstParamTS, u16InProgIndex) || aru32PIDFlag == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u],pstParamTS[%p],aru32PIDFlag[%p]\r\n\n",
               u16InProgIndex, (void *)pstParamTS, (void *)aru32PIDFlag);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // A program not routed to the slot adds nothing and still counts as success, so the TS walk
    // that calls this function keeps going.
    if (!TSP_IsProgOutputToGivenSlot(u16InProgIndex, pstParamTS, u8DestSlot)) return ZK_SUCCESS;
    return TSP_GetAllPIDInProg(u16InProgIndex, pstParamTS, aru32PIDFlag);
}

zkErrCode TSP_GetAllPIDThatOutputToGivenSlotWithinTS(u8 u8DestSlot, u16 u16InTSIndex, TSInfo *pstParamTS,
                                                     u32 *aru32PIDFlag)
{
    if (!validTS(pstParamTS, u16InTSIndex) || aru32PIDFlag == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u],pstParamTS[%p],aru32PIDFlag[%p]\r\n\n", u16InTSIndex,
               (void *)pstParamTS, (void *)aru32PIDFlag);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // When the whole TS goes to the slot, every PID of the TS is taken. Otherwise only the PIDs of
    // programs individually routed to that slot are taken.
    if (TSP_IsTSOutputToGivenSlot(u16InTSIndex, pstParamTS, u8DestSlot))
        return TSP_GetAllPIDInTS(u16InTSIndex, pstParamTS, aru32PIDFlag);
    IndexInfoList list;
    zkErrCode rc = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &list);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    for (u16 i = 0; i < list.u16IndexListNum; ++i) {
        rc = TSP_GetAllPIDThatOutputToGivenSlotWithinProg(u8DestSlot, list.aru16IndexList[i], pstParamTS,
                                                          aru32PIDFlag);
        if (rc != ZK_SUCCESS) return rc;
    }
    return ZK_SUCCESS;
}

// ---- flags ----

zkErrCode TSP_GetInTSBypassAndMUXFlag(u8 u8DestSlot, u16 u16InTSIndex, TSInfo *pstParamTS, BOOL *pbBypassFlag,
                                      BOOL *pbMUXFlag)
{
    if (!validTS(pstParamTS, u16InTSIndex) || pbBypassFlag == nullptr || pbMUXFlag == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InTSIndex[%u],pbBypassFlag[%p],pbMUXFlag[%p]\r\n\n",
               (void *)pstParamTS, u16InTSIndex, (void *)pbBypassFlag, (void *)pbMUXFlag);
        return ZK_SUCCESS;
    }
    *pbBypassFlag = FALSE;
    *pbMUXFlag = FALSE;
    // The TS-level test looks up the slot's position in the TS's own aru8DestSlot list. It then
    // scans that position's 8 words (256 channel bits). Any set channel means MUX, and a channel
    // also set in aru32BypassFlag means bypass as well. For example, channels 0x5 with bypass 0x4
    // gives 0x5 & 0x4 = 0x4, so both flags are TRUE. With bypass 0x2 the result is MUX only.
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    u8 position = 0;
    zkErrCode rc = TSP_GetDestIndex(u8DestSlot, ts.aru8DestSlot, &position);
    // A position of 4 or more cannot index the four-row arrays, so it skips the TS-level test
    // without a log. ZK_ERR_TSP_NOT_EXIST means the slot is absent from the TS's list; that is not
    // an error, and only the program check remains.
    if (rc == ZK_SUCCESS && position < 4) {
        for (u32 w = 0; w < 8; ++w) {
            const u32 channels = ts.aru32DestChannel[position][w];
            if (channels == 0) continue;
            *pbMUXFlag = TRUE;
            if (channels & ts.aru32BypassFlag[position][w]) {
                *pbBypassFlag = TRUE;
                return ZK_SUCCESS;
            }
        }
        // Channels on the slot without any bypass bit are enough for MUX, so the program lists
        // need not be read.
        if (*pbMUXFlag) return ZK_SUCCESS;
    } else if (rc != ZK_ERR_TSP_NOT_EXIST) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetDestIndex Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    // The fallback can only set MUX: bypass is decided at TS level alone. MUX becomes TRUE if any
    // program of the TS is routed to the slot.
    IndexInfoList programs;
    rc = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &programs);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n\n",
               u16InTSIndex, rc);
        return rc;
    }
    for (u16 i = 0; i < programs.u16IndexListNum; ++i) {
        if (TSP_IsProgOutputToGivenSlot(programs.aru16IndexList[i], pstParamTS, u8DestSlot)) {
            *pbMUXFlag = TRUE;
            break;
        }
    }
    return ZK_SUCCESS;
}

BOOL TSP_IsInputTSBypassToOutput(u8 u8DestSlot, u16 u16InTSIndex, TSInfo *pstParamTS)
{
    if (!validTS(pstParamTS, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InTSIndex[%u]\r\n\n", (void *)pstParamTS,
               u16InTSIndex);
        return FALSE;
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    u8 position = 0;
    // This is the TS-level bypass test of TSP_GetInTSBypassAndMUXFlag without the program
    // fallback. Any lookup error, an absent slot or an out-of-range position all yield FALSE.
    if (TSP_GetDestIndex(u8DestSlot, ts.aru8DestSlot, &position) != ZK_SUCCESS || position >= 4) return FALSE;
    for (u32 w = 0; w < 8; ++w)
        if (ts.aru32DestChannel[position][w] & ts.aru32BypassFlag[position][w]) return TRUE;
    return FALSE;
}

zkErrCode TSP_SetBypassAndMUXFlag(TSInfo *pstParamTS)
{
    // Holding the routing mutex keeps this rebuild from interleaving with TSP_SetInputLUT or
    // TSP_ClearAllLUT, which take the same recursive lock. Without TSIP parameters nothing at all
    // is written.
    std::lock_guard<std::recursive_mutex> routing(s_routingMutex);
    const TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    if (tsip == nullptr) return ZK_SUCCESS;
    u8 record[4];
    TSP_GetDestSlotRecord(record);
    for (u16 channel = 0; channel < 2; ++channel) {
        u16 logic = 0;
        TSP_GetLogicChannel(channel, &logic);
        // Bit n of the mask marks record position n, one of the four address entries, as receiving
        // the TS bypassed. One further bit feeds the channel's TSIP output.
        u32 mask = 0;
        bool bypassAndMux = false;
        u16 ts = TSP_INDEX_NONE;
        // A null model is treated like a channel with no input TS. Its row is still written,
        // carrying only the TSIP bit and mode 1.
        const zkErrCode rc = pstParamTS == nullptr ? ZK_ERR_TSP_NOT_EXIST : TSP_GetInputTSIndex(channel, pstParamTS, &ts);
        if (rc == ZK_SUCCESS) {
            for (u8 n = 0; n < 4; ++n) {
                if (!TSP_IsLegalSlot(record[n])) continue;
                BOOL bypass = FALSE, mux = FALSE;
                const zkErrCode frc = TSP_GetInTSBypassAndMUXFlag(record[n], ts, pstParamTS, &bypass, &mux);
                if (frc != ZK_SUCCESS) {
                    ZK_LOG(LOG_ERROR, "TSP",
                           "TSP_GetInTSBypassAndMUXFlag Error:u16InTSIndex[%u],u8DestSlot[%u],enErrCode[%08X]\r\n\n",
                           ts, record[n], frc);
                    // Returning here leaves channel 0's row already written when the failure comes
                    // on channel 1.
                    return frc;
                }
                if (bypass) mask |= 1u << n;
                // TSP_GetInTSBypassAndMUXFlag sets MUX before it can set bypass, so mode 3 is
                // chosen exactly when some position is bypassed. For example, bypass at positions
                // 0 and 2 gives mask 0x5 and mode 3, which is logged as 0x30005.
                if (bypass && mux) bypassAndMux = true;
            }
        } else if (rc != ZK_ERR_TSP_NOT_EXIST) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInputTSIndex Error:u16Channel[%u],enErrCode[%08X]\r\n\n", channel, rc);
            return rc;
        }
        // An output whose unicast peer is still unknown is not fed.
        if (TSIP_IsOutputSending(tsip, (u8)channel)) mask |= 1u << (TSP_LUT_INDEX_TSIP0 + channel);
        // The row is written once, with its final value: a reader of the
        // logic never sees the stream's slot routing dropped for a moment.
        const u32 mode = bypassAndMux ? 3 : 1;
        // The input-LUT mutex serialises the shared address, data and strobe registers with every
        // other writer of this table.
        FPGA_TSIP_InputLUT_MutexLock();
        writeInputRow(logic, mode, mask);
        FPGA_TSIP_InputLUT_MutexUnlock();
        ZK_LOG(LOG_DEBUG, "TSP", "[%s]Bypass lut-addr = 0x%x !\n", __FUNCTION__, logic);
        ZK_LOG(LOG_DEBUG, "TSP", "[%s]Bypass lut-data = 0x%x !\n", __FUNCTION__, mode << 16 | mask);
    }
    return ZK_SUCCESS;
}

// ---- address entries ----

zkErrCode TSP_SetInputLUTIPInfo(u8 u8LUTIndex, u32 u32IP, u16 u16UDPPort, const u8 *aru8MAC)
{
    // There are four address entries, indexed 0..3, matching the four positions of the destination
    // slot record.
    if (u8LUTIndex > 3 || aru8MAC == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u8LUTIndex[%u],aru8MAC[%p]\r\n\n", u8LUTIndex, (const void *)aru8MAC);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The MAC bytes 0..3 fill the high word. Bytes 4..5 fill the top half of the low word, and the
    // UDP port fills its bottom half. For example, MAC 00:11:22:33:44:55 with port 0x1234 gives
    // high 0x00112233 and low 0x44551234.
    const u32 macHigh = (u32)aru8MAC[0] << 24 | (u32)aru8MAC[1] << 16 | (u32)aru8MAC[2] << 8 | aru8MAC[3];
    const u32 macLow = ((u32)aru8MAC[4] << 8 | aru8MAC[5]) << 16 | u16UDPPort;
    FPGA_TSIP_CPU_MutexLock();
    // Each index owns two entries, an IP entry (high word 0, low word the IP) and a MAC/port
    // entry. Each entry is written through address, high and low, then a strobe, all under the
    // CPU-register mutex.
    REG_Write(TSP_REG_CPU_ADDR, TSP_CPU_IP_ENTRY + u8LUTIndex);
    REG_Write(TSP_REG_CPU_HIGH, 0);
    REG_Write(TSP_REG_CPU_LOW, u32IP);
    strobe(TSP_REG_CPU_STROBE);
    REG_Write(TSP_REG_CPU_ADDR, TSP_CPU_MAC_ENTRY + u8LUTIndex);
    REG_Write(TSP_REG_CPU_HIGH, macHigh);
    REG_Write(TSP_REG_CPU_LOW, macLow);
    strobe(TSP_REG_CPU_STROBE);
    FPGA_TSIP_CPU_MutexUnlock();
    return ZK_SUCCESS;
}

zkErrCode TSP_UpdateInputLUTInfo(u8 u8DestSlot, u32 u32IP, const u8 *aru8MAC)
{
    // Only slots 0..16 are accepted. A slot that holds no position in the current record has no
    // address entry to refresh, so success is returned without writing anything.
    if (u8DestSlot > 16 || aru8MAC == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u8DestSlot[%u]\r\n\n", u8DestSlot);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    std::lock_guard<std::recursive_mutex> routing(s_routingMutex);
    u8 record[4];
    TSP_GetDestSlotRecord(record);
    u8 position = 0;
    zkErrCode rc = TSP_GetDestIndex(u8DestSlot, record, &position);
    if (rc == ZK_ERR_TSP_NOT_EXIST) return ZK_SUCCESS;
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetDestIndex Error:u32Ret[%08X]\r\n\n", rc);
        return rc;
    }
    ZK_LOG(LOG_DEBUG, "TSP", "u8DestSlot[%u] ip info changed,reset LUTIPIfno\r\n\n", u8DestSlot);
    // The port is always TSP_DEST_SLOT_UDP_PORT, the same value TSP_SetInputLUT uses for a legal
    // slot.
    rc = TSP_SetInputLUTIPInfo(position, u32IP, TSP_DEST_SLOT_UDP_PORT, aru8MAC);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_SetInputLUTIPInfo Error:enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    return ZK_SUCCESS;
}

// ---- PID rows ----

zkErrCode TSP_SetInputLUT(TSInfo *pstParamTS)
{
    if (pstParamTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p]\r\n\n", (void *)pstParamTS);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The lock is held from reading the record through the commit, so the rows and address entries
    // all come from one model.
    std::lock_guard<std::recursive_mutex> routing(s_routingMutex);
    u8 record[4];
    TSP_GetDestSlotRecord(record);
    // Rows in order of first appearance, one per (logic channel, PID), the
    // mask the union of the slots that take it.
    std::vector<u32> rows;
    rows.reserve(TSP_INPUT_LUT_PID_ROWS);
    bool overflow = false;
    // The bitmap is allocated once and zeroed again for each slot before its walk.
    std::vector<u32> bitmap(kPidBitmapWords);
    for (u16 channel = 0; channel < 2 && !overflow; ++channel) {
        u16 ts = TSP_INDEX_NONE;
        zkErrCode rc = TSP_GetInputTSIndex(channel, pstParamTS, &ts);
        if (rc == ZK_ERR_TSP_NOT_EXIST) continue;
        if (rc != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInputTSIndex Error:u32Ret[%08X]\r\n\n", rc);
            return rc;
        }
        u16 logic = 0;
        TSP_GetLogicChannel(channel, &logic);
        for (u8 n = 0; n < 4 && !overflow; ++n) {
            // The changed flag and the address entry are handled for every position, including
            // illegal slots, on each channel pass. When both channels have a TS, the second pass
            // finds the cache equal and writes nothing.
            TSP_SetDestChangedFlag(n, FALSE);
            const u8 slot = record[n];
            // Only positions whose slot differs from the cached one are rewritten. Since the cache
            // starts at 0xFF, the first rebuild writes every position whose record entry is not
            // 0xFF. An illegal slot gets IP 0, port 0 and an all-zero MAC.
            if (slot != s_aru8LastDestSlotRecord[n]) {
                u32 ip = 0;
                u16 port = 0;
                u8 mac[6] = {0, 0, 0, 0, 0, 0};
                if (TSP_IsLegalSlot(slot)) {
                    ip = Resource_getBoardIPAddress(slot);
                    Resource_getMACAddress(slot, mac);
                    // When the resource MAC fails BMN_IsVaildMacAddress, the slot's default MAC
                    // replaces it before it reaches the entry.
                    if (BMN_IsVaildMacAddress(mac) != 1) BMN_InitDefaultMacAddress(slot, mac);
                    port = TSP_DEST_SLOT_UDP_PORT;
                    ZK_LOG(LOG_DEBUG, "TSP",
                           "TSP_SetInputLUT:u8LUTIndex[%u],u8DestSlot[%u],IP[%u.%u.%u.%u],MAC[%02X%02X%02X%02X%02X%02X]"
                           "\r\n\n",
                           n, slot, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, mac[0], mac[1], mac[2],
                           mac[3], mac[4], mac[5]);
                }
                rc = TSP_SetInputLUTIPInfo(n, ip, port, mac);
                if (rc != ZK_SUCCESS) {
                    ZK_LOG(LOG_ERROR, "TSP", "TSP_SetInputLUTIPInfo Error:enErrCode[%08X]\r\n\n", rc);
                    return rc;
                }
                // The cache is updated only after a successful write, so a failed entry is retried
                // on the next rebuild.
                s_aru8LastDestSlotRecord[n] = slot;
            }
            if (!TSP_IsLegalSlot(slot)) continue;
            BOOL bypass = FALSE, mux = FALSE;
            rc = TSP_GetInTSBypassAndMUXFlag(slot, ts, pstParamTS, &bypass, &mux);
            if (rc != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP",
                       "TSP_GetInTSBypassAndMUXFlag Error:u16InTSIndex[%u],u8DestSlot[%u],enErrCode[%08X]\r\n\n", ts,
                       slot, rc);
                return rc;
            }
            // A stream passed whole needs no PID rows for that slot.
            if (!mux || bypass) continue;
            std::fill(bitmap.begin(), bitmap.end(), 0);
            rc = TSP_GetAllPIDThatOutputToGivenSlotWithinTS(slot, ts, pstParamTS, bitmap.data());
            if (rc != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "TSP_GetAllPIDThatOutputToGivenSlotWithinTS Error:enErrCode[%08X]\r\n\n", rc);
                return rc;
            }
            for (u32 pid = 0; pid < kPidBitmapWords * 32 && !overflow; ++pid) {
                if (!(bitmap[pid >> 5] & (1u << (pid & 31)))) continue;
                // Row word layout: bit 31 is the valid flag, the logic channel sits from bit 21,
                // the 13-bit PID occupies bits 8..20, and the low 8 bits hold the position mask.
                // For example, logic 2, PID 0x100 and position 1 give 0x80000000 | 0x400000 |
                // 0x10000 | 0x2 = 0x80410002.
                const u32 word = 1u << 31 | (u32)logic << 21 | pid << 8 | 1u << n;
                bool merged = false;
                for (u32 &row : rows) {
                    // Rows match on everything but the low byte, that is, on the same logic
                    // channel and PID. A PID sent to several slots therefore shares one row whose
                    // mask gathers their position bits.
                    if ((row & 0xFFFFFF00u) == (word & 0xFFFFFF00u)) {
                        row |= word & 0xFF;
                        merged = true;
                        break;
                    }
                }
                if (merged) continue;
                // The first new row beyond capacity ends every loop through the overflow flag.
                // Rows gathered so far are still written, and the overflow is reported only after
                // the commit.
                if (rows.size() >= TSP_INPUT_LUT_PID_ROWS) {
                    ZK_LOG(LOG_ERROR, "TSP", "u16PIDNum OverFlow\r\n\n");
                    overflow = true;
                    break;
                }
                rows.push_back(word);
            }
        }
    }

    FPGA_TSIP_InputLUT_MutexLock();
    // Every PID row is zeroed first, so rows left over from a longer previous table cannot
    // survive. New rows go to 0x100+k, with the high word set to word>>8 and the low word to the
    // position mask, and one commit strobe follows the last row. Any error return above leaves
    // these rows untouched, although address entries may already have changed.
    for (u32 n = 0; n < TSP_INPUT_LUT_PID_ROWS; ++n) writeInputRow(0x100 + n, 0, 0);
    for (u32 k = 0; k < rows.size(); ++k) {
        const u32 word = rows[k];
        writeInputRow(0x100 + k, word >> 8, word & 0xFF);
        ZK_LOG(LOG_DEBUG, "TSP", "[%s]Mux lut-addr = 0x%x !\n", __FUNCTION__, 0x100 + k);
        ZK_LOG(LOG_DEBUG, "TSP", "[%s]Mux lut-data = 0x%x  u32LutData_high = 0x%x u32LutData_low = 0x%x!\n",
               __FUNCTION__, word, word >> 8, word & 0xFF);
    }
    strobe(TSP_REG_INLUT_COMMIT);
    FPGA_TSIP_InputLUT_MutexUnlock();
    // More PIDs are routed than the logic can hold: the caller hears of it.
    return overflow ? ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE : ZK_SUCCESS;
}

// ---- start-up ----

zkErrCode TSP_RestoreDestSlotRecord(const u8 *pu8DestSlot)
{
    // Each of the four slots in the list is added to the record unless it is out of range or
    // already present. The record is re-read on every iteration, so a slot repeated in the list
    // takes only one position. When no position is free, the slot is dropped with a debug log and
    // the loop continues.
    if (pu8DestSlot == nullptr) return ZK_ERR_TSP_INPUT_PARAM;
    for (u8 i = 0; i < 4; ++i) {
        const u8 slot = pu8DestSlot[i];
        if (slot > 16) continue;
        u8 record[4];
        TSP_GetDestSlotRecord(record);
        u8 position = 0;
        const zkErrCode rc = TSP_GetDestIndex(slot, record, &position);
        if (rc == ZK_SUCCESS) continue;
        if (rc != ZK_ERR_TSP_NOT_EXIST) {
            ZK_LOG(LOG_DEBUG, "TSP", "TSP_GetDestIndex error,enErrCode[%08X],u8DestSlot[%u][%u]\r\n\n", rc, i, slot);
            return rc;
        }
        u8 unused = 0;
        const zkErrCode urc = TSP_GetUnusedDestIndex(record, &unused);
        if (urc != ZK_SUCCESS) {
            ZK_LOG(LOG_DEBUG, "TSP", "TSP_GetUnusedDestIndex error,enErrCode[%08X]\r\n\n", urc);
            continue;
        }
        // Marking the position changed is cleared again by the next TSP_SetInputLUT, which writes
        // that position's address entry.
        TSP_SetDestSlotRecordEntry(unused, slot);
        TSP_SetDestChangedFlag(unused, TRUE);
    }
    return ZK_SUCCESS;
}

u32 TSP_RestoreTSMUXInfo()
{
    TSInfo *model = TSP_GetTSParamHandle();
    if (model != nullptr && model->pInputTS != nullptr) {
        for (u16 i = 0; i < model->u32InputTSNumber; ++i) {
            // Only input TS records with u8ValidFlag equal to 1 add their own destination slots
            // and those of their programs to the record.
            if (model->pInputTS[i].u8ValidFlag != 1) continue;
            zkErrCode rc = TSP_RestoreDestSlotRecord(model->pInputTS[i].aru8DestSlot);
            if (rc != ZK_SUCCESS) {
                ZK_LOG(LOG_DEBUG, "TSP", "TSP_RestoreDestSlotRecord error,enErrCode[%08X],u16InTSIndex[%u]\r\n\n", rc,
                       i);
                return rc;
            }
            IndexInfoList programs;
            rc = TSP_GetInTSProgIndexList(i, model, &programs);
            if (rc != ZK_SUCCESS) {
                ZK_LOG(LOG_DEBUG, "TSP", "TSP_GetInTSProgIndexList error,enErrCode[%08X],u16InTSIndex[%u]\r\n\n", rc,
                       i);
                return rc;
            }
            for (u16 p = 0; p < programs.u16IndexListNum; ++p) {
                const u16 prog = programs.aru16IndexList[p];
                rc = TSP_RestoreDestSlotRecord(model->pInputProgram[prog].aru8DestSlot);
                if (rc != ZK_SUCCESS) {
                    ZK_LOG(LOG_DEBUG, "TSP",
                           "TSP_RestoreDestSlotRecord error,enErrCode[%08X],u16InTSIndex[%u],Prog[%u][%u]\r\n\n", rc,
                           i, p, prog);
                    return rc;
                }
            }
        }
    }
    // After the record is rebuilt, the flag rows are written first, then the PID rows and address
    // entries.
    zkErrCode rc = TSP_SetBypassAndMUXFlag(model);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_DEBUG, "TSP", "TSP_SetBypassAndMUXFlag error,enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    rc = TSP_SetInputLUT(model);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_DEBUG, "TSP", "TSP_SetInputLUT error,enErrCode[%08X]\r\n\n", rc);
        return rc;
    }
    return ZK_SUCCESS;
}

// ---- clear flags, clearing and the debug dump ----

void TSP_SetClearTSFlag(u8 u8Channel, BOOL bFlag)
{
    // Channels other than 0 and 1 are ignored.
    if (u8Channel < 2) s_aru8ClearTSFlag[u8Channel] = bFlag ? 1 : 0;
}

BOOL TSP_IsClearTS(u8 u8Channel) { return u8Channel < 2 ? s_aru8ClearTSFlag[u8Channel] : FALSE; }

zkErrCode TSP_ClearAllLUT()
{
    {
        // Zeroes both flag rows and every PID row and commits them under the routing lock. Address
        // entries and the slot cache are left alone, so the cache still matches the hardware. The
        // routing lock is released before the TSIP outputs are disabled.
        std::lock_guard<std::recursive_mutex> routing(s_routingMutex);
        FPGA_TSIP_InputLUT_MutexLock();
        writeInputRow(TSP_LOGIC_CHANNEL_ENC0, 0, 0);
        writeInputRow(TSP_LOGIC_CHANNEL_ENC0 + 1, 0, 0);
        for (u32 n = 0; n < TSP_INPUT_LUT_PID_ROWS; ++n) writeInputRow(0x100 + n, 0, 0);
        strobe(TSP_REG_INLUT_COMMIT);
        FPGA_TSIP_InputLUT_MutexUnlock();
    }
    TSIP_DisableOutputIp(0, TSP_LUT_INDEX_TSIP0);
    TSIP_DisableOutputIp(1, TSP_LUT_INDEX_TSIP0 + 1);
    return ZK_SUCCESS;
}

void TSP_DebugPrintLUTInfo(u8 u8LUTIndex)
{
    if (u8LUTIndex > 3) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u8LUTIndex[%u]\r\n\n", u8LUTIndex);
        return;
    }
    // A row is read by setting its address and reading TSP_REG_INLUT_READ0, with no strobe. Only
    // non-zero PID rows are printed, while both flag rows are always printed.
    FPGA_TSIP_InputLUT_MutexLock();
    ZK_LOG(LOG_DEBUG, "TSP", "Start print input LUT info:u8LUTIndex[%u]\r\n\n", u8LUTIndex);
    for (u32 n = 0; n < TSP_INPUT_LUT_PID_ROWS; ++n) {
        REG_Write(TSP_REG_INLUT_ADDR, 0x100 + n);
        const u32 value = REG_Read(TSP_REG_INLUT_READ0);
        if (value != 0) ZK_LOG(LOG_DEBUG, "TSP", "Addr[%08X],Data[%08X]\r\n\n", TSP_REG_INLUT_READ0, value);
    }
    ZK_LOG(LOG_DEBUG, "TSP", "Start print Bypass and MUX Flag info:\r\n\n");
    for (u32 logic = TSP_LOGIC_CHANNEL_ENC0; logic <= TSP_LOGIC_CHANNEL_ENC0 + 1u; ++logic) {
        REG_Write(TSP_REG_INLUT_ADDR, logic);
        ZK_LOG(LOG_DEBUG, "TSP", "Addr[%08X],Data[%08X]\r\n\n", TSP_REG_INLUT_READ0, REG_Read(TSP_REG_INLUT_READ0));
    }
    FPGA_TSIP_InputLUT_MutexUnlock();
    FPGA_TSIP_CPU_MutexLock();
    ZK_LOG(LOG_DEBUG, "TSP", "Start print Dest IP info:\r\n\n");
    // The IP and MAC/port entries for the given index are read back with the packing used by
    // TSP_SetInputLUTIPInfo. MAC bytes 4..5 come from the top half of the low word, and the port
    // from its bottom half.
    REG_Write(TSP_REG_CPU_ADDR, TSP_CPU_IP_ENTRY + u8LUTIndex);
    const u32 ip = REG_Read(TSP_REG_CPU_READ_LOW);
    ZK_LOG(LOG_DEBUG, "TSP", "Addr[%08X],IP[%u.%u.%u.%u]\r\n\n", TSP_CPU_IP_ENTRY + u8LUTIndex, ip >> 24,
           (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    REG_Write(TSP_REG_CPU_ADDR, TSP_CPU_MAC_ENTRY + u8LUTIndex);
    const u32 high = REG_Read(TSP_REG_CPU_READ_HIGH);
    const u32 low = REG_Read(TSP_REG_CPU_READ_LOW);
    ZK_LOG(LOG_DEBUG, "TSP", "Addr[%08X],MAC[%02X%02X%02X%02X%02X%02X],Port[%u]\r\n\n", TSP_CPU_MAC_ENTRY + u8LUTIndex,
           high >> 24, (high >> 16) & 0xFF, (high >> 8) & 0xFF, high & 0xFF, low >> 24, (low >> 16) & 0xFF,
           low & 0xFFFF);
    ZK_LOG(LOG_DEBUG, "TSP", "End print Dest IP info:\r\n\n");
    FPGA_TSIP_CPU_MutexUnlock();
}
