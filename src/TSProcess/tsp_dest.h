// Destinations of the card's streams on the output boards of other chassis
// slots: the destination fields of the model's records, the card-wide
// destination-slot record, the records sent to the boards (and their byte
// images on the chassis link), the routing changes from the web with the
// apply, the clears and deletions other slots ask for, and the PID updates
// after a channel rebuild.
//
// Every routing change that sends to the boards runs under the TS mutex;
// a send reports the chassis link's real result, and a board that fails
// never stops the look-up-table rewrite or the store.
#pragma once

#include <cstddef>

#include "TSProcess/tsp.h"

// ---- records sent to the output boards (little-endian on the wire) ----

struct Output_TSStream {
    u32 u32StructVersion;
    u32 u32Length;
    u16 u16NetworkID;
    u16 u16TransportStreamID;
    u16 u16OriginalNetworkID;
    u8 u8ValidFlag;
    u8 u8SlotID;
    u16 u16ChannelID;
    u16 u16ProgramNum;
    u16 u16ProgramIndex;
    u16 u16OtherPIDNum;
    u16 u16OtherPIDIndex;
    u16 u16EMMPIDNumber;
    u16 u16EMMPIDIndex;
    u8 u8VersionNumber;
    u8 u8ChangeFlag;
    u8 u8BypassFlag;
    u8 u8SrcSlotID;
    u16 u16SrcChannelID;
    u16 u16NITIndex;
    u16 u16BATIndex;
    u16 u16TDTIndex;
    u16 u16TOTIndex;
    u16 u16OtherNITIndex;
    u16 u16OtherSDTIndex;
    u8 u8SDTVersionNumber;
    u8 u8SDTChangeFlag;
    u8 u8CATVersionNumber;
    u8 u8CATChangeFlag;
    u16 u16SrcStreamID;
    u8 u8SrcPort;
    u8 u8Res;
    u32 aru32Res[98];
};
constexpr u32 OUTPUT_TS_BYTES = 448;
static_assert(sizeof(Output_TSStream) == OUTPUT_TS_BYTES, "Output_TSStream is 448 bytes");
static_assert(offsetof(Output_TSStream, u8ValidFlag) == 14, "layout");
static_assert(offsetof(Output_TSStream, u8BypassFlag) == 32, "layout");
static_assert(offsetof(Output_TSStream, u16SrcStreamID) == 52, "layout");
static_assert(offsetof(Output_TSStream, aru32Res) == 56, "layout");

struct Output_TSProgram {
    u32 u32StructVersion;
    u32 u32Length;
    u8 u8ValidFlag;
    u8 u8SourceSlotID;
    u16 u16SourceChannelID;
    u16 u16ChannelID;
    u8 u8SlotID;
    u8 u8VersionNumber;
    u16 u16TSIndex;
    u16 u16ProgramIndex;
    u16 u16ProgramID;
    u16 u16NextProgramIndex;
    u16 u16PSECMPIDNumber;
    u16 u16PSECMPIDIndex;
    u16 u16OldServiceID;
    u16 u16OldPCRPID;
    u16 u16OldPMTPID;
    u16 u16ServiceID;
    u16 u16PCRPID;
    u16 u16PMTPID;
    u16 u16ESNumber;
    u16 u16PCRIndex;
    u16 u16PIDIndex;
    u8 u8ServiceNameLen;
    u8 u8ServiceProviderLen;
    u8 aru8ServiceName[32];
    u8 aru8ServiceProvider[32];
    u8 u8ServiceType;
    u8 u8RunningStatus;
    u8 u8FreeCAMode;
    u8 u8EITScheduleFlag;
    u8 u8EITPresentFollowingFlag;
    u8 u8Res;
    u16 u16ProgramInfoLength;
    u8 aru8ProgramInfo[188];
    u16 u16SDTInfoLength;
    u16 u16Res;
    u8 aru8SDTInfo[188];
    u16 u16ProgramInfoDescriptorIndex;
    u16 u16SDTInfoDescriptorIndex;
    u16 u16MajorChannelNum;
    u16 u16MinorChannelNum;
    u32 u32CarrierFrequency;
    u16 u16ChannelTSID;
    u16 u16SourceId;
    u8 u8ModulationMode;
    u8 u8VCTType;
    u8 u8SrcPort;
    u8 u8Res2;
    u16 u16WebChannel;
    u16 u16Res1;
    u32 u32Res[99];
};
constexpr u32 OUTPUT_PROGRAM_BYTES = 920;
static_assert(sizeof(Output_TSProgram) == OUTPUT_PROGRAM_BYTES, "Output_TSProgram is 920 bytes");
static_assert(offsetof(Output_TSProgram, u16ChannelID) == 12, "layout");
static_assert(offsetof(Output_TSProgram, u8SlotID) == 14, "layout");
static_assert(offsetof(Output_TSProgram, u8ServiceNameLen) == 46, "layout");
static_assert(offsetof(Output_TSProgram, u16ProgramInfoLength) == 118, "layout");
static_assert(offsetof(Output_TSProgram, u16SDTInfoLength) == 308, "layout");
static_assert(offsetof(Output_TSProgram, aru8SDTInfo) == 312, "layout");
static_assert(offsetof(Output_TSProgram, u32CarrierFrequency) == 508, "layout");
static_assert(offsetof(Output_TSProgram, u8SrcPort) == 518, "layout");
static_assert(offsetof(Output_TSProgram, u16WebChannel) == 520, "layout");
static_assert(offsetof(Output_TSProgram, u32Res) == 524, "layout");

struct Output_TSPID {
    u32 u32StructVersion;
    u32 u32Length;
    u8 u8ValidFlag;
    u8 u8SourceSlotID;
    u16 u16SourceChannelID;
    u8 u8SlotID;
    u8 u8Res;
    u16 u16ChannelID;
    u32 u32TSIndex;
    u32 u32ProgramIndex;
    u32 u32PIDIndex;
    u16 u16ProgramID;
    u16 u16PIDID;
    u32 u32NextPIDIndex;
    u16 u16ESECMPIDNumber;
    u16 u16ESECMPIDIndex;
    u8 u8PIDType;
    u8 u8StreamType;
    u16 u16OldPID;
    u16 u16PID;
    u16 u16CASID;
    u16 u16ESInfoLength;
    u16 u16SrcStreamID;
    u8 aru8ESInfo[188];
    u16 u16ESInfoDescriptorIndex;
    u16 u16CISrcPID;
    u16 u16SrcCIStreamID;
    u16 U16Res;
    u32 u32Res[31];
};
constexpr u32 OUTPUT_PID_BYTES = 372;
static_assert(sizeof(Output_TSPID) == OUTPUT_PID_BYTES, "Output_TSPID is 372 bytes");
static_assert(offsetof(Output_TSPID, u8SlotID) == 12, "layout");
static_assert(offsetof(Output_TSPID, u16ProgramID) == 28, "layout");
static_assert(offsetof(Output_TSPID, u8PIDType) == 40, "layout");
static_assert(offsetof(Output_TSPID, u16SrcStreamID) == 50, "layout");
static_assert(offsetof(Output_TSPID, aru8ESInfo) == 52, "layout");
static_assert(offsetof(Output_TSPID, u32Res) == 248, "layout");

// The three deletion records share one 8-byte shape; their fields differ.
struct Delete_TSStream {
    u8 u8SourceSlotID;
    u8 u8Res;
    u16 u16Res;
    u16 u16SourceChannelID;
    u16 u16ChannelID;
};
struct Delete_TSProgram {
    u8 u8SourceSlotID;
    u8 u8Res;
    u16 u16SourceChannelID;
    u16 u16ChannelID;
    u16 u16ProgramID;
};
struct Delete_TSPID {
    u8 u8SourceSlotID;
    u8 u8PIDFilterFlag;
    u16 u16SourceChannelID;
    u16 u16ChannelID;
    u16 u16PIDID;
};
constexpr u32 DELETE_RECORD_BYTES = 8;
static_assert(sizeof(Delete_TSStream) == 8 && sizeof(Delete_TSProgram) == 8 && sizeof(Delete_TSPID) == 8,
              "deletion records are 8 bytes");
static_assert(offsetof(Delete_TSStream, u16ChannelID) == 6, "layout");
static_assert(offsetof(Delete_TSProgram, u16ProgramID) == 6, "layout");
static_assert(offsetof(Delete_TSPID, u16PIDID) == 6, "layout");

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

// Byte images of the records as the chassis link carries them.
void MonitorPID_ToWire(const MonitorPID_t &record, u8 out[MONITOR_PID_BYTES]);
void OutputTS_ToWire(const Output_TSStream &record, u8 out[OUTPUT_TS_BYTES]);
void OutputProgram_ToWire(const Output_TSProgram &record, u8 out[OUTPUT_PROGRAM_BYTES]);
void OutputPID_ToWire(const Output_TSPID &record, u8 out[OUTPUT_PID_BYTES]);
void DeleteTS_ToWire(const Delete_TSStream &record, u8 out[DELETE_RECORD_BYTES]);
void DeleteProgram_ToWire(const Delete_TSProgram &record, u8 out[DELETE_RECORD_BYTES]);
void DeletePID_ToWire(const Delete_TSPID &record, u8 out[DELETE_RECORD_BYTES]);

// A list payload holds at most this many records: its count is one byte.
constexpr u32 TSP_MAX_RECORDS_PER_LIST = 255;

// ---- change set of a channel rebuild ----

constexpr u32 TSP_MAX_CHANGED_PIDS = 50;
struct PMTModifyPIDs_t {
    u32 u32Num;
    MonitorPID_t arstPIDs[TSP_MAX_CHANGED_PIDS];
};
struct PMTDelPIDs_t {
    u32 u32Num;
    Delete_TSPID arstPIDs[TSP_MAX_CHANGED_PIDS];
};
struct PMTAddPIDs_t {
    u32 u32Num;
    Output_TSPID arstPIDs[TSP_MAX_CHANGED_PIDS];
};
struct PMTChangePidInfo_t {
    PMTModifyPIDs_t stPMTModifyPIDs;
    PMTDelPIDs_t stPMTDelPIDs;
    PMTAddPIDs_t stPMTAddPIDs;
};
static_assert(sizeof(PMTChangePidInfo_t) == 29412, "PMTChangePidInfo_t is 29412 bytes");

// ---- slots and channels of the records ----

zkErrCode TSP_GetBoardName(u8 u8Slot, u8 *pu8BoardName, u32 u32BoardNameLen);
zkErrCode TSP_GetDestIndex(u8 u8Slot, const u8 *aru8DestSlot, u8 *pu8DestIndex);
zkErrCode TSP_GetUnusedDestIndex(const u8 *aru8DestSlot, u8 *pu8UnusedDestIndex);
zkErrCode TSP_GetDestSlotInfoIndex(u8 u8DestSlot, const Dest *pstDest, u8 *pu8DestSlotInfoIndex);
zkErrCode TSP_GetDestInfo(const u8 *aru8DestSlot, const u32 (*aru32DestChannel)[8], const u32 (*aru32BypassFlag)[8],
                          Dest *pstDest);
zkErrCode TSP_GetTSDestInfo(u16 u16InTSIndex, const TSInfo *pstParamTS, Dest *pstDest);
zkErrCode TSP_GetProgDestInfo(u16 u16InProgIndex, const TSInfo *pstParamTS, Dest *pstDest);
zkErrCode TSP_GetPIDDestInfo(u16 u16InPIDIndex, const TSInfo *pstParamTS, Dest *pstDest);
zkErrCode TSP_AddDestChannel(u8 u8Slot, u8 u8Channel, BOOL bBypassFlag, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8],
                             u32 (*aru32BypassFlag)[8]);
zkErrCode TSP_AddDestSlot(const DestInfo *pstDestInfo, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8],
                          u32 (*aru32BypassFlag)[8]);
zkErrCode TSP_DelDestChannel(u8 u8Slot, u16 u16Channel, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8],
                             u32 (*aru32BypassFlag)[8]);
zkErrCode TSP_DelDestSlot(u8 u8Slot, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8], u32 (*aru32BypassFlag)[8]);
BOOL TSP_IsTSOutputToGivenSlot(u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8DestSlot);
BOOL TSP_IsProgOutputToGivenSlot(u16 u16InProgIndex, TSInfo *pstParamTS, u8 u8DestSlot);
BOOL TSP_IsThereAnyPIDThatOutputToGivenSlot(u8 u8DestSlot, TSInfo *pstParamTS);
BOOL TSP_IsTSOutput2DestChannel(u16 u16InTSIndex, u8 u8DestSlot, u16 u16DestChannel, const TSInfo *pstParamTS);
BOOL TSP_IsProgOutput2DestChannel(u16 u16InProgIndex, u8 u8DestSlot, u16 u16DestChannel, const TSInfo *pstParamTS);
BOOL TSP_IfInputTSOutputs2DestChannel(u16 u16InTSIndex, u8 u8DestSlot, u16 u16DestChannel, TSInfo *pstParamTS);
BOOL TSP_IfInputProgOutputs2DestChannel(u16 u16InProgIndex, u8 u8DestSlot, u16 u16DestChannel, TSInfo *pstParamTS);
// The card's own slot (0..15) and the TS's channel, for a valid input TS:
// 0; 0xC0000 for bad input, an invalid TS or an own slot above 15.
u32 TSP_GetSrcInfoByInTSIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u8 *pu8Slot, u16 *pu16ChannelId);
void TSP_SetDestChangedFlag(u8 u8DestSlotIndex, BOOL bChangedFlag);
// Writes one entry of the destination-slot record (the restore of the
// logic's look-up table puts back the slots it held).
void TSP_SetDestSlotRecordEntry(u8 position, u8 slot);
BOOL TSP_IsDestChanged(u8 u8DestSlotIndex);
void PrintDestInfo(const Dest *pstDest);

// Card-wide routing state.
u32 TSP_GetDestSlotChangeFlag();
u8 TSP_GetApplyFlag();
// Set by the web's routing commands once a change passed its check.
void TSP_SetApplyFlag(u8 u8Flag);

// ---- records to the boards ----

void TSP_InitOutputPID(Output_TSPID *pstOutPID, const Input_TSPID *pstInPID);
void TSP_InitOutputProg(Output_TSProgram *pstOutProg, const Input_TSProgram *pstInProg);
zkErrCode TSP_AddTSToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, const Dest *pstAddDest);
zkErrCode TSP_AddProgToOutputBoard(u16 u16InProgIndex, TSInfo *pstParamTS, const Dest *pstAddDest);
zkErrCode TSP_AddPIDToOutputBoard(u16 u16InPIDIndex, TSInfo *pstParamTS, const Dest *pstAddDest);
zkErrCode TSP_SendTSToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8DestSlot, const u16 *aru16DestChannel,
                                  const u8 *aru8BypassFlag, u16 u16DestChannelNum);
zkErrCode TSP_SendProgToOutputBoard(u16 u16InProgIndex, TSInfo *pstParamTS, u8 u8DestSlot,
                                    const u16 *aru16DestChannel, u16 u16DestChannelNum);
zkErrCode TSP_SendPIDToOutputBoard(u16 u16InPIDIndex, TSInfo *pstParamTS, u8 u8DestSlot, const u16 *aru16DestChannel,
                                   u16 u16DestChannelNum);
zkErrCode TSP_SendInputTSProgToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8DestSlot, u16 u16DestChannel);
zkErrCode TSP_SendInputProgPIDToOutputBoard(u16 u16InProgIndex, TSInfo *pstParamTS, u8 u8DestSlot,
                                            u16 u16DestChannel);
zkErrCode TSP_SendInputTSPIDToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8DestSlot, u16 u16DestChannel);
// `bNoDone`: a deletion another slot asked for; its lists go without the
// closing command 264.
zkErrCode TSP_DelOutputBoardTS(u16 u16InTSIndex, TSInfo *pstParamTS, const Dest *pstDelDest, BOOL bNoDone = FALSE);
zkErrCode TSP_DelOutputBoardProg(u16 u16InProgIndex, TSInfo *pstParamTS, const Dest *pstDelDest,
                                 BOOL bNoDone = FALSE);
zkErrCode TSP_DelOutputBoardPID(u16 u16InPIDIndex, TSInfo *pstParamTS, const Dest *pstDelDest, BOOL bNoDone = FALSE);
zkErrCode TSP_SendDelTSInfoToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, const DestInfo *pstDestInfo,
                                         BOOL bNoDone = FALSE);
zkErrCode TSP_SendDelProgInfoToOutputBoard(u16 u16InProgIndex, TSInfo *pstParamTS, const DestInfo *pstDestInfo,
                                           BOOL bNoDone = FALSE);
zkErrCode TSP_SendDelPIDInfoToOutputBoard(u16 u16InPIDIndex, TSInfo *pstParamTS, const DestInfo *pstDestInfo,
                                          BOOL bNoDone = FALSE);

// ---- routing changes ----

zkErrCode TSP_CheckTSDestParam(u16 u16InTSIndex, const Dest *pstNewDest, const TSInfo *pstParamTS);
zkErrCode TSP_CheckProgDestParam(u16 u16InProgIndex, const Dest *pstNewDest, const TSInfo *pstParamTS);
zkErrCode TSP_ProcessDest(Dest *pstOldDest, const Dest *pstNewDest, u8 *aru8DestSlot, u32 (*aru32DestChannel)[8],
                          u32 (*aru32BypassFlag)[8], Dest *pstDelDest, Dest *pstAddDest, TSInfo *pstParamTS);
zkErrCode TSP_ProcessPIDDest(u16 u16InPIDIndex, Dest *pstNewDest, TSInfo *pstParamTS);
// The same changes for a deletion another slot asked for (no 264).
zkErrCode TSP_ProcessTSDestEx(u16 u16InTSIndex, const Dest *pstNewDest, TSInfo *pstParamTS, BOOL bNoDone);
zkErrCode TSP_ProcessProgDestEx(u16 u16InProgIndex, const Dest *pstNewDest, TSInfo *pstParamTS, BOOL bNoDone);
zkErrCode TSP_ProcessPIDDestEx(u16 u16InPIDIndex, const Dest *pstNewDest, TSInfo *pstParamTS, BOOL bNoDone);
zkErrCode TSP_InputApply();

// ---- clears requested by other slots ----

// Request data of the clears: keep flag, then eight keep words.
constexpr u32 TSP_CLEAR_DATA_LEN = 36;
enum { CLEAR_OUT_ALL = 0, CLEAR_OUT_IP = 1, CLEAR_OUT_ASI = 2 };
zkErrCode TSP_ClearDestOfTS(u8 u8DestSlot, u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8Type, const void *pPrivate);
zkErrCode TSP_ClearDestOfProg(u8 u8DestSlot, u16 u16InProgIndex, TSInfo *pstParamTS, u8 u8Type,
                              const void *pPrivate);
zkErrCode TSP_ClearDestOfPID(u8 u8DestSlot, u16 u16InPIDIndex, TSInfo *pstParamTS, u8 u8Type, const void *pPrivate);

// ---- PID updates after a channel rebuild ----

zkErrCode TSP_AddModifyPIDToTemp(PMTChangePidInfo_t *pstInfo, const TSInfo *pstTS, u16 u16ProgIndex, u16 u16PIDIndex,
                                 u8 u8Kind, const TSInfo *pstNewTS, u16 u16NewProgIndex, u16 u16NewPIDIndex);
zkErrCode TSP_AddDelPIDToTemp(PMTChangePidInfo_t *pstInfo, const TSInfo *pstTS, u16 u16ProgIndex, u16 u16PIDIndex);
zkErrCode TSP_AddPIDToTemp(PMTChangePidInfo_t *pstInfo, const TSInfo *pstNewTS, u16 u16PIDIndex);
zkErrCode TSP_SendMonitorPIDToOutputBoard(PMTChangePidInfo_t *pstInfo, u16 u16Slot, u16 u16Channel);
zkErrCode TSP_SendDelPIDToOutputBoard(PMTChangePidInfo_t *pstInfo, u16 u16Slot, u16 u16Channel);
zkErrCode TSP_SendAddPIDToOutputBoard(PMTChangePidInfo_t *pstInfo, u16 u16Slot, u16 u16Channel);
