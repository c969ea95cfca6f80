// The TS model: the card's description of the transport streams it produces
// (its input TS, their programs and PIDs, and where each goes), kept in
// pools of fixed-layout records, built from the encoder parameters, and
// stored whole in "/zelkor_data/TS.config".
//
// Records are addressed by their 16-bit index in their pool; 0xFFFF means
// "none". The program, PID and table pools grow by reallocation, so code
// keeps indexes, never record addresses, across any call that may allocate.
// The record layouts are also the file's layout: the offsets below are a
// file format.
#pragma once

#include <cstddef>

#include "Common/err.h"
#include "Common/zk_types.h"

struct Encoder_Parameter;

// ---- constants ----

constexpr u16 TSP_INDEX_NONE = 0xFFFF;
// A PCR PID of 8191 (or anything above 8190 in the parameters) means "none".
constexpr u16 TSP_PCR_PID_NONE = 8191;
constexpr u16 TSP_MAX_PID = 8190;
// Free destination place of a record.
constexpr u8 TSP_DEST_SLOT_FREE = 0xFF;

// Default pool sizes and the growth of the pools that grow.
constexpr u32 TSP_DEFAULT_TS_NUM = 4;
constexpr u32 TSP_DEFAULT_PROGRAM_NUM = 50;
constexpr u32 TSP_DEFAULT_PID_NUM = 100;
constexpr u32 TSP_DEFAULT_TABLE_NUM = 50;
constexpr u32 TSP_DEFAULT_DESCRIPTOR_NUM = 50;
constexpr u32 TSP_PROGRAM_GROWTH = 100;
constexpr u32 TSP_PID_GROWTH = 500;
constexpr u32 TSP_TABLE_GROWTH = 100;
// A pool never reaches 0xFFFF records: that index means "none".
constexpr u32 TSP_MAX_POOL_NUM = 0xFFFE;

// Input TS 0 and 1 carry encoder channels 0 and 1; 2 and 3 are the
// emergency-alert streams built from the parameters of channels 0 and 1.
constexpr u16 TSP_INPUT_TS_NUM = 4;

// An index list holds 300 entries; a walk that fills it is refused, so a
// chain holds at most 299 members.
constexpr u32 TSP_INDEX_LIST_MAX = 300;
constexpr u32 TSP_MAX_CHAIN_LEN = TSP_INDEX_LIST_MAX - 1;

// Kinds of PID records (u8PIDType).
enum {
    PID_TYPE_UNKNOWN = 0,
    PID_TYPE_PMTPID = 1,
    PID_TYPE_PCRPID = 2,
    PID_TYPE_ESPID = 3,
    PID_TYPE_EMMPID = 4,
    PID_TYPE_PS_ECMPID = 5,
    PID_TYPE_ES_ECMPID = 6,
    PID_TYPE_OTHERPID = 7,
};

// Classes of PIDs by stream type.
enum {
    VIDEO_PID = 0,
    AUDIO_PID = 1,
    PCR_PID = 2,
    EMM_PID = 3,
    PSECM_PID = 4,
    ESECM_PID = 5,
    OTHER_PID = 6,
    PAT_TABLE_PID = 7,
    PMT_TABLE_PID = 8,
    SDT_TABLE_PID = 9,
    CAT_TABLE_PID = 10,
    PRIVATE_DATA_PID = 11,
};

// Construction modes: build into free entries, or rewrite in place.
enum { CONSTRUCT_TS_ADD = 0, CONSTRUCT_TS_MODIFY = 1 };

// ---- records (little-endian in the file; padding and reserved bytes 0) ----

struct Input_TSStream {
    u32 u32StructVersion;
    u8 u8ValidFlag;
    u8 u8SlotID;
    u16 u16ChannelID;
    u16 u16Index;
    u16 u16NetworkID;
    u16 u16TransportStreamID;
    u16 u16OriginalNetworkID;
    u16 u16ProgramNum;
    u16 u16ProgramIndex;
    u16 u16OtherPIDNum;
    u16 u16OtherPIDIndex;
    u16 u16EMMPIDNumber;
    u16 u16EMMPIDIndex;
    u16 u16NITIndex;
    u16 u16BATIndex;
    u16 u16TDTIndex;
    u16 u16TOTIndex;
    u16 u16OtherNITIndex;
    u16 u16OtherSDTIndex;
    u8 aru8DestSlot[4];
    u32 aru32DestChannel[4][8];
    u32 aru32BypassFlag[4][8];
    u16 u16BackupTSIndex;
    u16 u16BackupGroup;
    u8 u8BackupFlag;
    u8 u8SDTChangeFlag;
    u8 u8SDTVersionNumber;
    u8 u8PATChangeFlag;
    u8 u8PATVersionNumber;
    u16 aru16Res;
    u8 aru8Res;
    u32 aru32Res[99];
};
static_assert(sizeof(Input_TSStream) == 712, "Input_TSStream is 712 bytes");
static_assert(offsetof(Input_TSStream, u16ProgramNum) == 16, "layout");
static_assert(offsetof(Input_TSStream, u16OtherSDTIndex) == 38, "layout");
static_assert(offsetof(Input_TSStream, aru8DestSlot) == 40, "layout");
static_assert(offsetof(Input_TSStream, aru32DestChannel) == 44, "layout");
static_assert(offsetof(Input_TSStream, aru32BypassFlag) == 172, "layout");
static_assert(offsetof(Input_TSStream, u16BackupTSIndex) == 300, "layout");
static_assert(offsetof(Input_TSStream, u8PATVersionNumber) == 308, "layout");
static_assert(offsetof(Input_TSStream, aru16Res) == 310, "layout");
static_assert(offsetof(Input_TSStream, aru8Res) == 312, "layout");
static_assert(offsetof(Input_TSStream, aru32Res) == 316, "layout");

struct Input_TSProgram {
    u32 u32StructVersion;
    u8 u8ValidFlag;
    u8 u8SlotID;
    u16 u16ChannelID;
    u16 u16Index;
    u16 u16NextIndex;
    u16 u16TSIndex;
    u16 u16PSECMPIDNumber;
    u16 u16PSECMPIDIndex;
    u16 u16ServiceID;
    u16 u16PMTPID;
    u16 u16PCRPID;
    u16 u16PCRIndex;
    u16 u16ESNumber;
    u16 u16PIDIndex;
    u8 u8FunctionFlag;
    u8 u8CAMIndex;
    u8 aru8ServiceName[32];
    u8 aru8ServiceProvider[32];
    u8 u8ServiceNameLen;
    u8 u8ServiceProviderLen;
    u8 u8ServiceType;
    u8 u8RunningStatus;
    u8 u8FreeCAMode;
    u8 u8EITScheduleFlag;
    u8 u8EITPresentFollowingFlag;
    u8 u8VersionNumber;
    u8 aru8ProgramInfo[188];
    u8 aru8SDTInfo[188];
    u16 u16ProgramInfoLength;
    u16 u16SDTInfoLength;
    u16 u16ProgramInfoDescriptorIndex;
    u16 u16SDTInfoDescriptorIndex;
    u16 u16MajorChannelNum;
    u16 u16MinorChannelNum;
    u32 u32CarrierFrequency;
    u16 u16ChannelTSID;
    u16 u16SourceId;
    u8 u8ModulationMode;
    u8 u8VCTType;
    u8 u8PMTChangeFlag;
    u8 u8PMTVersionNumber;
    u16 u16BackupProgramIndex;
    u16 u16BackupGroup;
    u8 u8BackupFlag;
    u8 aru8Res[3];
    u8 aru8DestSlot[4];
    u32 aru32DestChannel[4][8];
    u32 aru32Res[100];
};
static_assert(sizeof(Input_TSProgram) == 1044, "Input_TSProgram is 1044 bytes");
static_assert(offsetof(Input_TSProgram, u16PIDIndex) == 28, "layout");
static_assert(offsetof(Input_TSProgram, aru8ServiceName) == 32, "layout");
static_assert(offsetof(Input_TSProgram, u8ServiceNameLen) == 96, "layout");
static_assert(offsetof(Input_TSProgram, aru8ProgramInfo) == 104, "layout");
static_assert(offsetof(Input_TSProgram, aru8SDTInfo) == 292, "layout");
static_assert(offsetof(Input_TSProgram, u16ProgramInfoLength) == 480, "layout");
static_assert(offsetof(Input_TSProgram, u32CarrierFrequency) == 492, "layout");
static_assert(offsetof(Input_TSProgram, u8PMTVersionNumber) == 503, "layout");
static_assert(offsetof(Input_TSProgram, u16BackupProgramIndex) == 504, "layout");
static_assert(offsetof(Input_TSProgram, aru8Res) == 509, "layout");
static_assert(offsetof(Input_TSProgram, aru8DestSlot) == 512, "layout");
static_assert(offsetof(Input_TSProgram, aru32DestChannel) == 516, "layout");
static_assert(offsetof(Input_TSProgram, aru32Res) == 644, "layout");

struct Input_TSPID {
    u32 u32StructVersion;
    u8 u8ValidFlag;
    u8 u8SlotID;
    u16 u16ChannelID;
    u16 u16Index;
    u16 u16NextIndex;
    u16 u16TSIndex;
    u16 u16ProgramIndex;
    u16 u16PIDIndex;
    u16 u16ESECMPIDNumber;
    u16 u16ESECMPIDIndex;
    u16 u16Res;
    u8 u8PIDType;
    u8 u8StreamType;
    u8 u8FunctionFlag;
    u8 u8CAMIndex;
    u16 u16PID;
    u16 u16CASID;
    u8 aru8DestSlot[4];
    u32 aru32DestChannel[4][8];
    u8 aru8ESInfo[188];
    u16 u16ESInfoLength;
    u16 u16ESInfoDescriptorIndex;
    u16 u16BackupPIDIndex;
    u16 u16BackupGroup;
    u8 u8BackupFlag;
    u8 aru8Res[3];
    u32 aru32Res2[32];
};
static_assert(sizeof(Input_TSPID) == 492, "Input_TSPID is 492 bytes");
static_assert(offsetof(Input_TSPID, u16Res) == 22, "layout");
static_assert(offsetof(Input_TSPID, u8PIDType) == 24, "layout");
static_assert(offsetof(Input_TSPID, u16PID) == 28, "layout");
static_assert(offsetof(Input_TSPID, aru8DestSlot) == 32, "layout");
static_assert(offsetof(Input_TSPID, aru32DestChannel) == 36, "layout");
static_assert(offsetof(Input_TSPID, aru8ESInfo) == 164, "layout");
static_assert(offsetof(Input_TSPID, u16ESInfoLength) == 352, "layout");
static_assert(offsetof(Input_TSPID, u8BackupFlag) == 360, "layout");
static_assert(offsetof(Input_TSPID, aru32Res2) == 364, "layout");

struct TSTable {
    u32 u32StructVersion;
    u32 u32Length;
    u8 u8ValidFlag;
    u8 u8SlotID;
    u16 u16ChannelID;
    u16 u16Index;
    u16 u16NextIndex;
    u16 u16TSIndex;
    u8 u8TableType;
    u16 u16PID;
    u16 u16TableID;
    u16 u16SectionNumber;
    u16 u16LastSectionNumber;
    u16 u16TableInfoLen;
    u8 aru8TableInfo[1024];
    u32 aru32Res[32];
};
static_assert(sizeof(TSTable) == 1184, "TSTable is 1184 bytes");
static_assert(offsetof(TSTable, u8TableType) == 18, "layout");
static_assert(offsetof(TSTable, u16PID) == 20, "layout");
static_assert(offsetof(TSTable, aru8TableInfo) == 30, "layout");
static_assert(offsetof(TSTable, aru32Res) == 1056, "layout");

struct TSDescriptor {
    u32 u32StructVersion;
    u32 u32Length;
    u8 u8ValidFlag;
    u8 u8SlotID;
    u16 u16ChannelID;
    u16 u16ProgramIndex;
    u8 aru8DescriptorInfo[1024];
    u32 aru32Res[32];
};
static_assert(sizeof(TSDescriptor) == 1168, "TSDescriptor is 1168 bytes");
static_assert(offsetof(TSDescriptor, aru8DescriptorInfo) == 14, "layout");
static_assert(offsetof(TSDescriptor, aru32Res) == 1040, "layout");

// The output record types are payloads sent to other slots; the model keeps
// their pools empty.
struct Output_TSStream;
struct Output_TSProgram;
struct Output_TSPID;

struct TSInfo {
    Input_TSStream *pInputTS;
    Input_TSProgram *pInputProgram;
    Input_TSPID *pInputPID;
    TSTable *pInputTable;
    TSDescriptor *pInputDescriptor;
    u32 u32InputTSNumber;
    u32 u32InputProgramNumber;
    u32 u32InputPIDNumber;
    u32 u32InputTableNumber;
    u32 u32InputDescriptorNumber;
    Output_TSStream *pOutputTS;
    Output_TSProgram *pOutputProgram;
    Output_TSPID *pOutputPID;
    TSTable *pOutputTable;
    TSDescriptor *pOutputDescriptor;
    u32 u32OutputTSNumber;
    u32 u32OutputProgramNumber;
    u32 u32OutputPIDNumber;
    u32 u32OutputTableNumber;
    u32 u32OutputDescriptorNumber;
};

// Requested pool sizes; 0 asks for the default.
struct TSInfoInitNum {
    u32 u32TSNum;
    u32 u32ProgramNum;
    u32 u32PIDNum;
    u32 u32TableNum;
    u32 u32DescriptorNum;
};

struct IndexInfoList {
    u16 aru16IndexList[TSP_INDEX_LIST_MAX];
    u16 u16IndexListNum;
};
static_assert(sizeof(IndexInfoList) == 602, "IndexInfoList is 602 bytes");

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

// A destination set in the exchange form of the routing commands.
struct DEST_INFO {
    u32 aru32Channel[8];
    u32 aru32BypassFlag[8];
    u8 aru8BoardName[20];
    u8 u8Slot;
};
struct DEST {
    DEST_INFO arstDestSlotInfo[4];
    u8 u8DestSlotNum;
};
typedef DEST_INFO DestInfo;
typedef DEST Dest;

// ---- the model and its pools ----

TSInfo *TSP_GetTSParamHandle();
TSInfo *TSP_GetTempTSParam();
u32 TSP_GetStructVersion();
// The TS mutex: every change of the model and every store takes it. It may
// be taken again by the thread that holds it (a routing command holds it
// while its change stores the model).
int TSP_MutexLock();
int TSP_MutexUnlock();
// Zeroes the TSInfo, then allocates the five input pools zero-filled.
zkErrCode TSP_InitTSInfo(TSInfo *pstParamTS, const TSInfoInitNum *pstTSInfoInitNum);
// Zero-fills every allocated pool; counts and allocations stay.
zkErrCode TSP_ClearTSInfo(TSInfo *pstParamTS);
// Frees the five input pools and zeroes the TSInfo.
void TSP_FreeTSInfo(TSInfo *pstParamTS);
// Checks the model's invariants: every in-use record carries its own index,
// free records are all zero, every chain is acyclic, made of in-use records
// of the right kind and owner, as long as its count and walkable; every
// in-use program and PID sits in exactly one chain or is exactly one
// program's PCR record. 0, or 2054 (logged with the first fault found).
zkErrCode TSP_CheckTSInfo(const TSInfo *pstParamTS);
// Carried: the output TS pool is never allocated, so the answer is 0xFFFF.
u32 TSP_GetOutputTSIndexByTS(u16 u16Channel, u16 *pu16OutTSIndex);
// Points the logic's PID bit-rate meter at the channel's stream (waiting
// two seconds after a change) and reads one PID's rate.
void TSP_SetStreamIDBeforeGetPIDBitrate(u16 u16Channel);
u32 TSP_GetPIDBitRate(u16 u16PID);

// ---- the TS configuration file ----

constexpr u32 TSP_CONFIG_HEADER_SIZE = 256;

// The file size the header's counts imply (0xFFFFFFFF when it does not fit
// in 32 bits).
u32 TSP_ParseTSIndex(const TSIndex *index);
// Stores the model in the TS configuration file (written again until it is
// stored, see parameter_store.h); TSP_WriteTSConfiguration writes it once.
zkErrCode TSP_StoreTSConfiguration();
zkErrCode TSP_WriteTSConfiguration();
zkErrCode TSP_RestoreTSConfiguration();
zkErrCode TSP_DefaultTSInfo();
zkErrCode TSP_ClearTSConfiguration(TSInfo *pstParamTS);

// ---- input TS from the encoder parameters ----

zkErrCode TSP_Init();
zkErrCode TSP_ConstructInputTS();
zkErrCode TSP_ConstructInputTSByEncode(u16 u16InTSIndex, TSInfo *pstParamTS, Encoder_Parameter *pstEncodTParam,
                                       u8 u8Type);
// Rebuilds input TS `u16InTSIndex` in place from the parameters.
zkErrCode TSP_FleshEncodeToInputTS(u16 u16InTSIndex, Encoder_Parameter *pstEncodTParam);
zkErrCode TSP_AddEncodeToInputTS(u16 u16InTSIndex, Encoder_Parameter *pstEncodTParam);
zkErrCode TSP_SetProgramInfo(u16 u16InTSIndex, TSInfo *pstParamTS, Encoder_Parameter *pstEncodTParam, u8 u8Type);
zkErrCode TSP_SetPIDInfo(u16 u16InProgIndex, u16 u16InTSIndex, TSInfo *pstParamTS, Encoder_Parameter *pstEncodTParam,
                         u8 u8Type);
zkErrCode TSP_InitInputTS(u16 u16InTSIndex, u16 u16Channel, TSInfo *pstParamTS);
zkErrCode TSP_InitInputProgram(u16 u16InTSIndex, u16 u16InProgIndex, TSInfo *pstParamTS);
zkErrCode TSP_InitInputPID(u8 u8PIDType, u16 u16SrcIndex, u16 u16InPIDIndex, TSInfo *pstParamTS);
zkErrCode TSP_InitInputTable(u16 u16InTSIndex, u16 u16TableIndex, TSInfo *pstParamTS);
u32 TSP_GetVedioEncodeType(u16 u16InTSIndex, const Encoder_Parameter *pstEncodTParam);
u32 TSP_GetHWAudioEncodeType(u16 u16InTSIndex, const Encoder_Parameter *pstEncodTParam);
u32 TSP_GetHWAudio2EncodeType(u16 u16InTSIndex, const Encoder_Parameter *pstEncodTParam);
u32 TSP_GetSWAudioEncodeType(u16 u16InTSIndex, const Encoder_Parameter *pstEncodTParam);
zkErrCode TSP_ConstructAC3_Descriptor(Input_TSPID *pstPID, u8 u8StreamType);
u32 TSP_GetPIDType(u16 u16PIDIndex, const TSInfo *pstParamTS);
BOOL TSP_IsVideoStreamType(u8 u8StreamType);
BOOL TSP_IsAudioStreamType(u8 u8StreamType);
BOOL TSP_CheckAC3Desc(const u8 *pu8Desc, u16 u16Length);
BOOL TSP_CheckDRADesc(const u8 *pu8Desc, u16 u16Length);

// ---- index lists, look-ups, appends and deletes ----

zkErrCode TSP_GetUnusedInputTSIndexList(IndexInfoList *pstIndexList, TSInfo *pstParamTS, u32 u32NeedNum);
zkErrCode TSP_GetUnusedInputProgIndexList(IndexInfoList *pstIndexList, TSInfo *pstParamTS, u32 u32NeedNum);
zkErrCode TSP_GetUnusedInputPIDIndexList(IndexInfoList *pstIndexList, TSInfo *pstParamTS, u32 u32NeedNum);
zkErrCode TSP_GetUnusedInputTableIndexList(IndexInfoList *pstIndexList, TSInfo *pstParamTS, u32 u32NeedNum);

zkErrCode TSP_GetInTSProgIndexList(u16 u16InTSIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList);
zkErrCode TSP_GetInTSEMMPIDIndexList(u16 u16InTSIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList);
zkErrCode TSP_GetInTSOtherPIDIndexList(u16 u16InTSIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList);
zkErrCode TSP_GetInProgESPIDIndexList(u16 u16InProgIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList);
zkErrCode TSP_GetInProgPSECMPIDIndexList(u16 u16InProgIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList);
zkErrCode TSP_GetInPIDESECMPIDIndexList(u16 u16InPIDIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList);

zkErrCode TSP_GetInTSLastProgIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u16 *pu16LastIndex);
zkErrCode TSP_GetInTSLastEMMPIDIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u16 *pu16LastIndex);
zkErrCode TSP_GetInTSLastOtherPIDIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u16 *pu16LastIndex);
zkErrCode TSP_GetInProgLastESPIDIndex(u16 u16InProgIndex, const TSInfo *pstParamTS, u16 *pu16LastIndex);
zkErrCode TSP_GetInProgLastPSECMPIDIndex(u16 u16InProgIndex, const TSInfo *pstParamTS, u16 *pu16LastIndex);
zkErrCode TSP_GetInPIDLastESECMPIDIndex(u16 u16InPIDIndex, const TSInfo *pstParamTS, u16 *pu16LastIndex);

zkErrCode TSP_GetInputTSIndex(u16 u16Channel, const TSInfo *pstParamTS, u16 *pu16InTSIndex);
zkErrCode TSP_GetInputProgIndex(u16 u16InTSIndex, u16 u16ServiceID, const TSInfo *pstParamTS, u16 *pu16InProgIndex);
zkErrCode TSP_GetVideoPIDIndex(u16 u16InProgIndex, const TSInfo *pstParamTS, u16 *pu16PIDIndex);
zkErrCode TSP_GetPrevPIDIndex(u16 u16InPIDIndex, const TSInfo *pstParamTS, u16 *pu16PrevPIDIndex);
zkErrCode TSP_GetPrevProgIndex(u16 u16InProgIndex, const TSInfo *pstParamTS, u16 *pu16PrevProgIndex);

zkErrCode TSP_AddProgToInputTS(u16 u16InTSIndex, u16 u16ProgIndex, TSInfo *pstParamTS);
zkErrCode TSP_AddEMMPIDToInputTS(u16 u16InTSIndex, u16 u16EMMPIDIndex, TSInfo *pstParamTS);
zkErrCode TSP_AddOhterPIDToInputTS(u16 u16InTSIndex, u16 u16OtherPIDIndex, TSInfo *pstParamTS);

zkErrCode TSP_DelInputPID(u16 u16InPIDIndex, TSInfo *pstParamTS);
zkErrCode TSP_DelInputProg(u16 u16InProgIndex, TSInfo *pstParamTS);
zkErrCode TSP_DelInputTS(u16 u16InTSIndex, TSInfo *pstParamTS);
zkErrCode TSP_DelInputTSByChannel(u16 u16Channel);

// ---- provided by the routing, snapshot, PSI and look-up table code ----
// (tsp_dest.h, tsp_lut.h and the SI module)

// Snapshot of the model taken before a refresh.
void TSP_InitTempTSInfo();
zkErrCode TSP_InitInputTempTSInfo();
zkErrCode TSP_CopyInputTempTSInfo();
zkErrCode TSP_UpdateInputTSToOutputBoard(u16 u16InTSIndex);
// Whole destination changes of one record, messages to the boards included.
zkErrCode TSP_ProcessTSDest(u16 u16InTSIndex, Dest *pstNewDest, TSInfo *pstParamTS);
zkErrCode TSP_ProcessProgDest(u16 u16InProgIndex, Dest *pstNewDest, TSInfo *pstParamTS);
BOOL TSP_IsLegalSlot(u8 u8Slot);
// The destination-slot record (the chassis slots that receive anything from
// this card), copied out; and the reset of the destination state that a
// clear of the whole configuration makes.
void TSP_GetDestSlotRecord(u8 aru8DestSlot[4]);
void TSP_ResetDestState();
// 0 when a program of the encoder channel's input TS has a destination,
// otherwise non-zero.
u32 TSP_HasChannel(u32 u32RealChannel);
// Removes the sender slot from the destinations of the card's streams
// (type 0 all channels, 1 all but channel 0, 2 only channel 0).
zkErrCode TSP_ClearDest(u8 senderSlot, u32 type, const u8 *data);
zkErrCode TSP_ProcessDelDestChannel(u8 senderSlot, u32 channel);
// Output PSI of the model.
zkErrCode TSP_MuxOutputBypassSI(TSInfo *pstParamTS);
// The logic's input look-up table and flags.
u32 TSP_RestoreTSMUXInfo();
zkErrCode TSP_SetInputLUT(TSInfo *pstParamTS);
zkErrCode TSP_SetBypassAndMUXFlag(TSInfo *pstParamTS);
void TSP_SetClearTSFlag(u8 u8Channel, BOOL bFlag);
// Re-points the input look-up entries of `slot` after its address or MAC
// changed: 0; 2050 for a slot above 16.
zkErrCode TSP_UpdateInputLUTInfo(u8 slot, u32 ip, const u8 *mac);
