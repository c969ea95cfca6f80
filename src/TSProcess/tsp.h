// The TS model.
#pragma once

#include "Common/zk_types.h"

u32 TSP_Init();
u32 TSP_RestoreTSMUXInfo();

// ---- used by the parameter store (minimal until the TS model lands) ----
#include "Common/err.h"

struct Encoder_Parameter;

// Header of the TS configuration file: version word and the counts (and
// unused base addresses) of the five pools, padded to 256 bytes.
struct TSIndex {
    u32 u32StructVersion;
    u32 u32TSNumber;
    u32 u32TSBaseAddress;
    u32 u32ProgramNumber;
    u32 u32ProgramBaseAddress;
    u32 u32PIDNumber;
    u32 u32PIDBaseAddress;
    u32 u32TableNumber;
    u32 u32TableBaseAddress;
    u32 u32DescriptorNumber;
    u32 u32DescriptorBaseAddress;
    u32 aru32Res[53];
};
static_assert(sizeof(TSIndex) == 256, "TSIndex is 256 bytes");

// The file size the header's counts imply (0xFFFFFFFF when it does not fit
// in 32 bits).
u32 TSP_ParseTSIndex(const TSIndex *index);
// Rebuilds input TS `index` from the parameters.
zkErrCode TSP_FleshEncodeToInputTS(u16 index, Encoder_Parameter *parameters);
int TSP_MutexLock();
int TSP_MutexUnlock();
zkErrCode TSP_DefaultTSInfo();


// ---- used by the status LED (minimal until the TS model lands) ----
// 0 when a program of the encoder channel's input TS has a destination,
// otherwise non-zero.
u32 TSP_HasChannel(u32 u32RealChannel);

// ---- used by the chassis link (minimal until the TS model lands) ----
// Re-points the input look-up entries of `slot` after its address or MAC
// changed: 0; 2050 for a slot above 16.
zkErrCode TSP_UpdateInputLUTInfo(u8 slot, u32 ip, const u8 *mac);
// Removes the sender slot from the destinations of the card's streams
// (type 0 all channels, 1 all but channel 0, 2 only channel 0).
void TSP_ClearDest(u8 senderSlot, u32 type, const u8 *data);
zkErrCode TSP_StoreTSConfiguration();
zkErrCode TSP_ProcessDelDestChannel(u8 senderSlot, u32 channel);
