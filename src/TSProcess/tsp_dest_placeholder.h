// Destination look-ups and the monitor record the SI code needs before the
// destination module exists; replaced as a whole when it lands. The
// look-ups follow the destination fields the model already holds.
#pragma once

#include <cstddef>

#include "Common/zk_types.h"

struct TSInfo;

// The card's own slot (0..15) and the TS's channel, for a valid input TS:
// 0; 0xC0000 for bad input, an invalid TS or an own slot above 15.
u32 TSP_GetSrcInfoByInTSIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u8 *pu8Slot, u16 *pu16ChannelId);

// Whether the input TS (the program) goes to output channel u16DestChannel
// of slot u8DestSlot: the slot is among the record's destinations and that
// destination has the channel's bit. False, logged, for bad input.
BOOL TSP_IfInputTSOutputs2DestChannel(u16 u16InTSIndex, u8 u8DestSlot, u16 u16DestChannel, TSInfo *pstParamTS);
BOOL TSP_IfInputProgOutputs2DestChannel(u16 u16InProgIndex, u8 u8DestSlot, u16 u16DestChannel, TSInfo *pstParamTS);

// A changed PID of a routed program, told to an output board (command 275).
struct MonitorPID_t {
    u8 u8PIDType;  // 1 PMT, 2 PCR, 3 ES, 5/6 ECM
    u8 u8StreamType;
    u16 u16OldPID;
    u16 u16NewPID;
    u8 u8SrcSlot;
    u8 u8Res;
    u16 u16SrcChannel;
    u16 u16DestChannel;
    u16 u16PIDID;
    u16 u16CASID;
    u8 aru8DescriptorInfo[188];
    u16 u16DescriptorInfoLength;
    u16 u16DescriptorIndex;
};
constexpr u32 MONITOR_PID_BYTES = 208;
static_assert(sizeof(MonitorPID_t) == MONITOR_PID_BYTES, "MonitorPID_t is 208 bytes");
static_assert(offsetof(MonitorPID_t, u16SrcChannel) == 8, "layout");
static_assert(offsetof(MonitorPID_t, aru8DescriptorInfo) == 16, "layout");
static_assert(offsetof(MonitorPID_t, u16DescriptorInfoLength) == 204, "layout");

// The record as it goes on the chassis link (little-endian).
void MonitorPID_ToWire(const MonitorPID_t &record, u8 out[MONITOR_PID_BYTES]);
