// The logic's output look-up table: bypass rows that steer each encoder
// stream straight to the output stage or through the processor's caption
// remux, and the multiplex rows' format and protocol.
#include <string.h>

#include <mutex>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_records.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/logic_access.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_lut.h"
#include "ZelkorCcUdp/cc_udp.h"

namespace {

// The builders fill these outside the logic's mutex: one rebuild at a time.
std::mutex s_bypassMutex;
// Images of the 256 bypass rows. Only the first six are ever filled; the rest stay zero and are
// sent as empty rows.
u32 s_aru32BypassSlot[TSP_OUTLUT_BYPASS_ROWS];
u32 s_aru32BypassSameSrc[TSP_OUTLUT_BYPASS_ROWS];
// The caption switch state last seen for each encoder channel by the per-port rebuild. Both start
// off and are only updated when RTMP output is off.
u32 s_aru32LastCCSwitch[2] = {0, 0};

std::mutex s_muxMutex;
// Multiplex row images. In this file they are only zeroed by TSP_InitOutputLUTInfo and sent by
// TSP_SendOutputLUT.
u32 s_aru32MuxDest[TSP_OUTLUT_MAX_ENTRIES];
u32 s_aru32MuxSrc[TSP_OUTLUT_MAX_ENTRIES];
u32 s_aru32MuxSameSrc[TSP_OUTLUT_MAX_ENTRIES];

// Entry k of every destination table below is the destination for kSources[k].
constexpr u8 kSources[6] = {254, 255, 252, 253, 250, 251};
// Destinations for the sources above.
constexpr u8 kDirect[6] = {250, 251, 252, 253, 254, 255};
// With only channel 0's captions on, 254 goes to 252 and 252 goes to 250. Stream 255 goes to 251,
// as it does in kDirect.
constexpr u8 kChannel0Cc[6] = {252, 251, 250, 253, 254, 255};
constexpr u8 kChannel1Cc[6] = {250, 253, 252, 251, 254, 255};
constexpr u8 kBothCc[6] = {252, 253, 250, 251, 254, 255};

// Drives the register 0, then 1, then 0, so an edge is produced whatever value it held before.
void strobe(u32 reg)
{
    REG_Write(reg, 0);
    REG_Write(reg, 1);
    REG_Write(reg, 0);
}

// Six bypass rows from fixed sources to `dest`, sorted and counted, sent.
int buildAndSendBypass(const u8 *dest)
{
    // Clears all 256 entries so rows from an earlier build do not survive into this one.
    memset(s_aru32BypassSlot, 0, sizeof s_aru32BypassSlot);
    memset(s_aru32BypassSameSrc, 0, sizeof s_aru32BypassSameSrc);
    const u32 slot = Status_GetSlotID();
    u32 slotWords[6], srcWords[6];
    u16 index[6];
    for (u16 k = 0; k < 6; ++k) {
        // Slot word is slot << 20 | source << 10 | destination. For example, slot 3, source 254,
        // destination 252 gives 0x33F8FC.
        slotWords[k] = slot << 20 | (u32)kSources[k] << 10 | dest[k];
        srcWords[k] = slot << 10 | kSources[k];
        index[k] = k;
    }
    // The sort reorders the source words and carries the indices along, so the slot words can be
    // laid out in the same order below.
    u32 rc = TSP_SortSrcInfo(srcWords, index, 6);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_SortSrcInfo return error\r\n\n");
        return (int)rc;
    }
    for (u16 k = 0; k < 6; ++k) s_aru32BypassSlot[k] = slotWords[index[k]];
    // The six sources are distinct, so every run has length 1 and every same-source word is 0x100.
    rc = TSP_WriteSameSrcNum(s_aru32BypassSameSrc, srcWords, 6);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_WriteSameSrcNum return error\r\n\n");
        return (int)rc;
    }
    rc = TSP_SendByPassOutputLUT();
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_SendByPassOutputLUT return error\r\n\n");
        return (int)rc;
    }
    return 0;
}

}  // namespace

// The low 6 bits of the same-source word fill low bits 31..26 above the slot word, and the rest
// goes into high. For a same-source word of 0x100, high is 4 and low is the slot word itself.
void TSP_BypassRowWords(u32 u32SlotWord, u32 u32SameSrcWord, u32 *pu32High, u32 *pu32Low)
{
    *pu32High = u32SameSrcWord >> 6;
    *pu32Low = u32SameSrcWord << 26 | u32SlotWord;
}

// The destination word fills low bits 0..22. The source word's low 9 bits sit above it, and its
// upper bits go into high below a 9-bit same-source count at bit 20.
void TSP_MuxRowWords(u32 u32DestWord, u32 u32SrcWord, u32 u32SameSrcWord, u32 *pu32High, u32 *pu32Low)
{
    *pu32High = (u32SameSrcWord & 0x1FF) << 20 | u32SrcWord >> 9;
    *pu32Low = u32SrcWord << 23 | u32DestWord;
}

// All 256 rows are written on every call: rows at count or beyond are written as zero. Each row is
// latched by writing 1 then 0 to the strobe, and there is one commit at the end, all under the
// output table mutex.
void TSP_WriteBypassRows(const u32 *pu32SlotWords, const u32 *pu32SameSrcWords, u32 count)
{
    FPGA_TSIP_OutputLUT_MutexLock();
    for (u32 n = 0; n < TSP_OUTLUT_BYPASS_ROWS; ++n) {
        u32 high = 0, low = 0;
        if (n < count) TSP_BypassRowWords(pu32SlotWords[n], pu32SameSrcWords[n], &high, &low);
        if (n < count && pu32SameSrcWords[n] != 0)
            ZK_LOG(LOG_DEBUG, "TSP", "Bypass LUT high[0x%x],low[0x%x]\n", high, low);
        REG_Write(TSP_REG_OUTLUT_ADDR, n);
        REG_Write(TSP_REG_OUTLUT_HIGH, high);
        REG_Write(TSP_REG_OUTLUT_LOW, low);
        REG_Write(TSP_REG_OUTLUT_STROBE, 1);
        REG_Write(TSP_REG_OUTLUT_STROBE, 0);
    }
    strobe(TSP_REG_OUTLUT_COMMIT);
    FPGA_TSIP_OutputLUT_MutexUnlock();
}

// Multiplex row n is sent with bit 0x100 set in its address. The count is not bounded here;
// TSP_SendOutputLUT caps it.
void TSP_WriteMuxRows(const u32 *pu32DestWords, const u32 *pu32SrcWords, const u32 *pu32SameSrcWords, u32 count)
{
    FPGA_TSIP_OutputLUT_MutexLock();
    for (u32 n = 0; n < count; ++n) {
        u32 high = 0, low = 0;
        TSP_MuxRowWords(pu32DestWords[n], pu32SrcWords[n], pu32SameSrcWords[n], &high, &low);
        if (pu32DestWords[n] != 0) ZK_LOG(LOG_DEBUG, "TSP", "Mux LUT high[0x%x],low[0x%x]\r\n\n", high, low);
        REG_Write(TSP_REG_OUTLUT_ADDR, 0x100 | n);
        REG_Write(TSP_REG_OUTLUT_HIGH, high);
        REG_Write(TSP_REG_OUTLUT_LOW, low);
        strobe(TSP_REG_OUTLUT_STROBE);
    }
    strobe(TSP_REG_OUTLUT_COMMIT);
    FPGA_TSIP_OutputLUT_MutexUnlock();
}

// Always returns 0.
u32 TSP_SendByPassOutputLUT()
{
    TSP_WriteBypassRows(s_aru32BypassSlot, s_aru32BypassSameSrc, TSP_OUTLUT_BYPASS_ROWS);
    return 0;
}

void TSP_InitOutputLUTInfo()
{
    std::lock_guard<std::mutex> lock(s_muxMutex);
    memset(s_aru32MuxDest, 0, sizeof s_aru32MuxDest);
    memset(s_aru32MuxSrc, 0, sizeof s_aru32MuxSrc);
    memset(s_aru32MuxSameSrc, 0, sizeof s_aru32MuxSameSrc);
}

u32 TSP_SendOutputLUT(u16 u16Length)
{
    std::lock_guard<std::mutex> lock(s_muxMutex);
    // A length above 2048 is cut down, so 3000 sends 2048 rows.
    const u32 count = u16Length > TSP_OUTLUT_MAX_ENTRIES ? TSP_OUTLUT_MAX_ENTRIES : u16Length;
    TSP_WriteMuxRows(s_aru32MuxDest, s_aru32MuxSrc, s_aru32MuxSameSrc, count);
    return 0;
}

// Bubble sort, ascending. It swaps only on strictly less, so equal words keep their input order.
// Each pass stops at the last swap: [5,3,3] becomes [3,5,3], then [3,3,5], then a pass with no
// swap ends the sort.
u32 TSP_SortSrcInfo(u32 *pu32SrcInfo, u16 *pu16SrcIndex, u16 u16Length)
{
    if (pu32SrcInfo == nullptr || pu16SrcIndex == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input error\r\n\n");
        return TSP_OUTLUT_ERR_NULL;
    }
    if (u16Length == 0) return 0;
    if (u16Length > TSP_OUTLUT_MAX_ENTRIES) {
        ZK_LOG(LOG_ERROR, "TSP", "[TSP_SortSrcInfo]LUT Buff Not enough,u16Length[%u]\n\n", u16Length);
        return TSP_OUTLUT_ERR_BUFFER;
    }
    u32 limit = u16Length - 1u;
    while (limit > 0) {
        u32 lastSwap = 0;
        for (u32 j = 0; j < limit; ++j) {
            if (pu32SrcInfo[j + 1] < pu32SrcInfo[j]) {
                std::swap(pu32SrcInfo[j], pu32SrcInfo[j + 1]);
                std::swap(pu16SrcIndex[j], pu16SrcIndex[j + 1]);
                lastSwap = j;
            }
        }
        limit = lastSwap;
    }
    return 0;
}

// Expects the source words sorted. Every member of a run of equal words gets (run length - 1) |
// 0x100: [7,7,9] gives 0x101, 0x101, 0x100. The pass at i == u16Length writes out the last run.
u32 TSP_WriteSameSrcNum(u32 *pu32SlotBuffer, const u32 *pu32SrcInfo, u16 u16Length)
{
    if (pu32SrcInfo == nullptr || pu32SlotBuffer == nullptr) return TSP_OUTLUT_ERR_NULL;
    if (u16Length == 0) return 0;
    if (u16Length > TSP_OUTLUT_MAX_ENTRIES) {
        ZK_LOG(LOG_ERROR, "TSP", "[TSP_WriteSameSrcNum]LUT Buff Not enough,u16Length[%u]\n\n", u16Length);
        return TSP_OUTLUT_ERR_BUFFER;
    }
    u32 start = 0;
    for (u32 i = 1; i <= u16Length; ++i) {
        if (i < u16Length && pu32SrcInfo[i] == pu32SrcInfo[start]) continue;
        const u32 run = i - start;
        for (u32 k = start; k < i; ++k) pu32SlotBuffer[k] = (run - 1) | 0x100;
        start = i;
    }
    return 0;
}

// Only adjacent equal destination words are seen, so the input needs sorting by destination. The
// first entry of each run is kept: destinations [4,4,6] set index[1] to 0xFFFF.
u32 TSP_DelSameSrcInfo(const u32 *pu32DestInfo, u16 *pu16SrcIndex, u16 u16Length)
{
    if (pu32DestInfo == nullptr || pu16SrcIndex == nullptr) return TSP_OUTLUT_ERR_NULL;
    if (u16Length == 0) return 0;
    if (u16Length > TSP_OUTLUT_MAX_ENTRIES) {
        ZK_LOG(LOG_ERROR, "TSP", "[TSP_DelSameSrcInfo]LUT Buff Not enough,u16Length[%u]\n\n", u16Length);
        return TSP_OUTLUT_ERR_BUFFER;
    }
    for (u32 i = 1; i < u16Length; ++i)
        if (pu32DestInfo[i] == pu32DestInfo[i - 1]) pu16SrcIndex[i] = 0xFFFF;
    return 0;
}

// Any nonzero port means encoder channel 1. The other channel's state comes from its last recorded
// switch, not its live one. With RTMP output on, the both-caption table is used and nothing is
// recorded. For example, if channel 0 is now on and channel 1 was last seen off, kChannel0Cc is
// used.
int TSP_WriteByPassOutputLUTInfo_ByPort(int port)
{
    if (Parameter_GetParamsHandle() == nullptr) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Input Params Is NULL\n");
        return ZK_ERR_PARAMS;
    }
    std::lock_guard<std::mutex> lock(s_bypassMutex);
    const int self = port != 0 ? 1 : 0;
    const u32 current = zkCCUdp_GetCCSwitch((u8)self) ? 1 : 0;
    const u8 *dest = kBothCc;
    if (!Parameter_GetRtmpOutputFlag()) {
        const u32 cc0 = self == 0 ? current : s_aru32LastCCSwitch[0];
        const u32 cc1 = self == 1 ? current : s_aru32LastCCSwitch[1];
        dest = cc0 && cc1 ? kBothCc : cc0 ? kChannel0Cc : cc1 ? kChannel1Cc : kDirect;
        s_aru32LastCCSwitch[self] = current;
    }
    ZK_LOG(LOG_DEBUG, "TSP", "OUTLUT DestID = 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n", dest[0], dest[1], dest[2],
           dest[3], dest[4], dest[5]);
    return buildAndSendBypass(dest);
}

// Reads both channels' live switches and does not update the recorded states. A Through_Switch of
// 1 overrides the switches with kWholeDirect, which sends 254 and 255 to themselves. With only
// channel 0 on, 254 goes to 252 and 250 goes to 254.
int TSP_WriteByPassOutputLUTInfo()
{
    const Encoder_Parameter *p = Parameter_GetParamsHandle();
    if (p == nullptr) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Input Params Is NULL\n");
        return ZK_ERR_PARAMS;
    }
    // Destinations for sources 254, 255, 252, 253, 250, 251 (the order of
    // the fixed sources).
    static constexpr u8 kWholeDirect[6] = {254, 255, 250, 251, 252, 253};
    static constexpr u8 kWhole0[6] = {252, 255, 250, 251, 254, 253};
    static constexpr u8 kWhole1[6] = {254, 253, 250, 251, 252, 255};
    static constexpr u8 kWholeBoth[6] = {252, 253, 250, 251, 254, 255};
    std::lock_guard<std::mutex> lock(s_bypassMutex);
    const bool cc0 = zkCCUdp_GetCCSwitch(0) != 0;
    const bool cc1 = zkCCUdp_GetCCSwitch(1) != 0;
    const u8 *dest = cc0 && cc1 ? kWholeBoth : cc0 ? kWhole0 : cc1 ? kWhole1 : kWholeDirect;
    if (p->Through_Switch.value == 1) dest = kWholeDirect;
    return buildAndSendBypass(dest);
}
