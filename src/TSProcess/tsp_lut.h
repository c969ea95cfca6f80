// The logic's look-up tables for the card's two encoder streams.
//
// Input table: a flag row per logic channel (is the whole stream passed on,
// and to which destinations) and up to 256 PID rows (which destination
// slots receive this PID of this logic channel), derived from the TS model.
// Output table: bypass rows that steer a whole stream between logic
// channels (straight to the output stage, or through the processor's
// caption remux) and multiplex rows that map one PID of a source onto a PID
// of a destination (used by the emergency-alert switch).
//
// Every rebuild reads the model and commits its table under one routing
// lock, so two threads rebuilding at once leave the tables of whichever
// model they read last.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"

struct TSInfo;

// ---- logic channels and destination entries ----

// Encoder channels 0 and 1 are logic channels 254 and 255.
constexpr u16 TSP_LOGIC_CHANNEL_ENC0 = 254;
// Address entries of the TS-over-IP engine: 0..3 destination slots, 4 and 5
// the card's TS-over-IP outputs (channel + 4).
constexpr u8 TSP_LUT_INDEX_TSIP0 = 4;
// UDP port of every destination slot's address entry.
constexpr u16 TSP_DEST_SLOT_UDP_PORT = 1234;
// PID rows of the input table.
constexpr u32 TSP_INPUT_LUT_PID_ROWS = 256;

// Input table registers.
enum : u32 {
    TSP_REG_INLUT_COMMIT = 576,
    TSP_REG_INLUT_STROBE = 577,
    TSP_REG_INLUT_ADDR = 578,
    TSP_REG_INLUT_HIGH = 579,
    TSP_REG_INLUT_READ0 = 580,
    TSP_REG_INLUT_LOW = 581,
    TSP_REG_INLUT_READ1 = 582,
};
// Address-entry window of the TS-over-IP engine.
enum : u32 {
    TSP_REG_CPU_STROBE = 288,
    TSP_REG_CPU_ADDR = 289,
    TSP_REG_CPU_HIGH = 290,
    TSP_REG_CPU_LOW = 291,
    TSP_REG_CPU_READ_HIGH = 292,
    TSP_REG_CPU_READ_LOW = 293,
};
constexpr u32 TSP_CPU_IP_ENTRY = 0x200;
constexpr u32 TSP_CPU_MAC_ENTRY = 0x300;

zkErrCode TSP_GetLogicChannel(u16 u16Channel, u16 *pu16LogicChannel);

// ---- input look-up table ----

// Rewrites the address entries of changed destination slots and all PID
// rows. 2051 (logged) when more PIDs are routed than the table holds: the
// first 256 rows are written all the same.
zkErrCode TSP_SetInputLUT(TSInfo *pstParamTS);
// Rewrites the flag rows of logic channels 254 and 255, each once with its
// final value.
zkErrCode TSP_SetBypassAndMUXFlag(TSInfo *pstParamTS);
zkErrCode TSP_GetInTSBypassAndMUXFlag(u8 u8DestSlot, u16 u16InTSIndex, TSInfo *pstParamTS, BOOL *pbBypassFlag,
                                      BOOL *pbMUXFlag);
BOOL TSP_IsInputTSBypassToOutput(u8 u8DestSlot, u16 u16InTSIndex, TSInfo *pstParamTS);
// Address entry 0..3 of a destination slot.
zkErrCode TSP_SetInputLUTIPInfo(u8 u8LUTIndex, u32 u32IP, u16 u16UDPPort, const u8 *aru8MAC);
zkErrCode TSP_UpdateInputLUTInfo(u8 u8DestSlot, u32 u32IP, const u8 *aru8MAC);
// Start-up: destination-slot record from the stored model, then the flags
// and the table.
u32 TSP_RestoreTSMUXInfo();
zkErrCode TSP_RestoreDestSlotRecord(const u8 *pu8DestSlot);

// PID walkers: OR the PIDs found into a 256-word bitmap (bit PID & 31 of
// word PID >> 5).
zkErrCode TSP_GetAllPIDInPID(u16 u16InPIDIndex, TSInfo *pstParamTS, u32 *aru32PIDFlag);
zkErrCode TSP_GetAllPIDInProg(u16 u16InProgIndex, TSInfo *pstParamTS, u32 *aru32PIDFlag);
zkErrCode TSP_GetAllPIDInTS(u16 u16InTSIndex, TSInfo *pstParamTS, u32 *aru32PIDFlag);
zkErrCode TSP_GetAllPIDThatOutputToGivenSlotWithinProg(u8 u8DestSlot, u16 u16InProgIndex, TSInfo *pstParamTS,
                                                       u32 *aru32PIDFlag);
zkErrCode TSP_GetAllPIDThatOutputToGivenSlotWithinTS(u8 u8DestSlot, u16 u16InTSIndex, TSInfo *pstParamTS,
                                                     u32 *aru32PIDFlag);

void TSP_SetClearTSFlag(u8 u8Channel, BOOL bFlag);
BOOL TSP_IsClearTS(u8 u8Channel);
// Empties the flag rows of 254/255 and all PID rows, and disables both
// TS-over-IP outputs (carried).
zkErrCode TSP_ClearAllLUT();
void TSP_DebugPrintLUTInfo(u8 u8LUTIndex);

// ---- output look-up table ----

constexpr u32 TSP_OUTLUT_ERR_NULL = 0xC0000;
constexpr u32 TSP_OUTLUT_ERR_BUFFER = 0xC0015;
constexpr u32 TSP_OUTLUT_ERR_ROWS = 0xC0017;
constexpr u32 TSP_OUTLUT_MAX_ENTRIES = 2048;
constexpr u32 TSP_OUTLUT_BYPASS_ROWS = 256;

enum : u32 {
    TSP_REG_OUTLUT_COMMIT = 592,
    TSP_REG_OUTLUT_STROBE = 593,
    TSP_REG_OUTLUT_ADDR = 594,
    TSP_REG_OUTLUT_HIGH = 595,
    TSP_REG_OUTLUT_LOW = 596,
};

// Rebuilds and sends the bypass rows after encoder channel `port` changed
// its caption path. 0, or the error of a step.
int TSP_WriteByPassOutputLUTInfo_ByPort(int port);
int TSP_WriteByPassOutputLUTInfo();
u32 TSP_SendByPassOutputLUT();
void TSP_InitOutputLUTInfo();
u32 TSP_SendOutputLUT(u16 u16Length);
u32 TSP_SortSrcInfo(u32 *pu32SrcInfo, u16 *pu16SrcIndex, u16 u16Length);
u32 TSP_WriteSameSrcNum(u32 *pu32SlotBuffer, const u32 *pu32SrcInfo, u16 u16Length);
u32 TSP_DelSameSrcInfo(const u32 *pu32DestInfo, u16 *pu16SrcIndex, u16 u16Length);

// Row images, shared with the alert switch's own buffers.
void TSP_BypassRowWords(u32 u32SlotWord, u32 u32SameSrcWord, u32 *pu32High, u32 *pu32Low);
void TSP_MuxRowWords(u32 u32DestWord, u32 u32SrcWord, u32 u32SameSrcWord, u32 *pu32High, u32 *pu32Low);
// Writes all 256 bypass rows (entries past `count` empty) and commits.
void TSP_WriteBypassRows(const u32 *pu32SlotWords, const u32 *pu32SameSrcWords, u32 count);
// Writes multiplex rows 0..count-1 and commits.
void TSP_WriteMuxRows(const u32 *pu32DestWords, const u32 *pu32SrcWords, const u32 *pu32SameSrcWords, u32 count);

// ---- bit-rate reports ----

constexpr u32 TSP_BITRATE_MAX_PID = 500;
constexpr u32 TSP_BITS_PER_PACKET = 1504;

struct PIDBitrateInfo {
    u32 u32Bitrate;
    u16 u16SamePIDNum;
    u16 u16PID;
    u16 u16ServiceID;
    u8 u8PIDType;
    u8 u8CcNum;
    u8 aru8ServiceName[32];
    u8 u8ServiceNameLen;
};

struct TSBitrateInfo {
    u32 u32TotalBitrate;
    u16 u16PIDNum;
    u8 u8ValidFlag;
    u8 u8Res;
    PIDBitrateInfo arstPIDBitrateInfo[TSP_BITRATE_MAX_PID];
};

struct Input_TSProgram;

zkErrCode TSP_GetTSBitrateInfo(u16 u16Channel, TSBitrateInfo *pstTSBitrateInfo);
void TSP_ClearPIDCC();
void TSP_GetChannelBitrateInfo(u16 u16Channel, TSBitrateInfo *pstTSBitrateInfo);
BOOL TSP_PID_IsExitEncodePara(u16 u16Channel, u16 u16PID);
zkErrCode TSP_GetPIDBitrateInfoIndex(u16 u16PID, const TSBitrateInfo *pstTSBitrateInfo, u16 *pu16Index);
zkErrCode TSP_GetProgPIDBitrateInfo(const Input_TSProgram *pstInProg, u16 u16PID, TSBitrateInfo *pstTSBitrateInfo,
                                    PIDBitrateInfo *pstPIDBitrateInfo);
zkErrCode TSP_GetTSPIDBitrateInfo(u16 u16PID, TSBitrateInfo *pstTSBitrateInfo, PIDBitrateInfo *pstPIDBitrateInfo);
void TSP_SortPIDList(u16 *pu16PIDList, u16 u16PIDNum, u16 *pu16IndexList);
