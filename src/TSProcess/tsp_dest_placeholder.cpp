// Placeholders of the destination module that the SI code calls; replaced
// as a whole (with its header) when that module lands.
#include "TSProcess/tsp_dest_placeholder.h"

#include "Common/bytes.h"
#include "CommonModules/Log/log.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"

namespace {

// The rule of both look-ups: the slot is one of the record's four
// destinations and that destination has the channel's bit.
BOOL outputsTo(const u8 slots[4], const u32 channels[4][8], u8 slot, u16 channel)
{
    // Only the first destination entry equal to the slot decides the answer, so a later entry
    // naming the same slot is never looked at. The channel picks a word and a bit: channel 37, for
    // example, reads word 1 (37 / 32) and bit 5 (37 % 32) of that entry's eight words.
    for (int i = 0; i < 4; ++i)
        if (slots[i] == slot) return (channels[i][channel / 32] >> (channel % 32) & 1) ? TRUE : FALSE;
    // No destination entry names the slot, so the record does not go there.
    return FALSE;
}

}  // namespace

// The slot returned is the card's own slot from the status module, not a field of the TS record;
// only the channel comes from the record.
u32 TSP_GetSrcInfoByInTSIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u8 *pu8Slot, u16 *pu16ChannelId)
{
    // The TS must exist in range and carry a valid flag of exactly 1; every failure gives the same
    // 0xC0000, logged.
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
    // Slots above 15 are refused here, although the destination look-ups below accept slot 16.
    if (slot > 15) {
        ZK_LOG(LOG_ERROR, "TSP", "input u16InTSIndex[%u] DestSlot[%u] out of range\n", u16InTSIndex, slot);
        return 0xC0000;
    }
    *pu8Slot = slot;
    *pu16ChannelId = ts.u16ChannelID;
    return 0;
}

BOOL TSP_IfInputTSOutputs2DestChannel(u16 u16InTSIndex, u8 u8DestSlot, u16 u16DestChannel, TSInfo *pstParamTS)
{
    // Channels above 255 are refused so that channel / 32 stays within the eight words of a
    // destination; slot 16 is still accepted.
    if (pstParamTS == nullptr || pstParamTS->pInputTS == nullptr || u16InTSIndex >= pstParamTS->u32InputTSNumber ||
        u8DestSlot > 16 || u16DestChannel > 255) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u],u8DestSlot[%u],u16DestChannel[%u]\n", u16InTSIndex,
               u8DestSlot, u16DestChannel);
        return FALSE;
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    return outputsTo(ts.aru8DestSlot, ts.aru32DestChannel, u8DestSlot, u16DestChannel);
}

BOOL TSP_IfInputProgOutputs2DestChannel(u16 u16InProgIndex, u8 u8DestSlot, u16 u16DestChannel, TSInfo *pstParamTS)
{
    if (pstParamTS == nullptr || pstParamTS->pInputProgram == nullptr ||
        u16InProgIndex >= pstParamTS->u32InputProgramNumber || u8DestSlot > 16 || u16DestChannel > 255) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u],u8DestSlot[%u],u16DestChannel[%u]\n", u16InProgIndex,
               u8DestSlot, u16DestChannel);
        return FALSE;
    }
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    return outputsTo(p.aru8DestSlot, p.aru32DestChannel, u8DestSlot, u16DestChannel);
}

// Fields go out one by one in struct order and add up to 208 bytes. The reserved byte after the
// source slot is always written as zero, whatever u8Res holds. The 188 descriptor bytes are copied
// as they stand, whatever u16DescriptorInfoLength says.
void MonitorPID_ToWire(const MonitorPID_t &r, u8 out[MONITOR_PID_BYTES])
{
    zk::ByteWriter w(out, MONITOR_PID_BYTES);
    w.u8v(r.u8PIDType);
    w.u8v(r.u8StreamType);
    w.le16(r.u16OldPID);
    w.le16(r.u16NewPID);
    w.u8v(r.u8SrcSlot);
    w.u8v(0);
    w.le16(r.u16SrcChannel);
    w.le16(r.u16DestChannel);
    w.le16(r.u16PIDID);
    w.le16(r.u16CASID);
    w.bytes(r.aru8DescriptorInfo, sizeof r.aru8DescriptorInfo);
    w.le16(r.u16DescriptorInfoLength);
    w.le16(r.u16DescriptorIndex);
}
