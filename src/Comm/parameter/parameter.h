// The channel parameters: the cell record of both encoder channels, its
// defaults, the live and the web copy, and the small accessors of single
// cells.
//
// Every setting of the two channels is a cell {address, value}; the address
// of an item i of channel p is 0x2000 + p * 0x100 + i and never changes once
// the defaults are built. The record is the middle of the parameter image
// file, so its layout is a file format: 271 cells of two little-endian words.
#pragma once

#include <cstddef>

#include "Common/err.h"
#include "Common/zk_types.h"

struct Parameter_Common {
    u32 address;
    u32 value;
};
static_assert(sizeof(Parameter_Common) == 8, "a cell is two words");

constexpr u32 PARAM_ADDR_BASE = 0x2000;
constexpr u32 PARAM_PORT_STRIDE = 0x100;
constexpr u32 PARAM_END_ADDRESS = 0xFFFFFFFFu;
constexpr u32 PARAM_CHANNEL_NUM = 2;
constexpr u32 PARAM_NAME_CELLS = 8;
constexpr u32 PARAM_NAME_BYTES = PARAM_NAME_CELLS * 4;
constexpr u32 PARAM_RESERVED_ARRAY = 20;

constexpr u32 Param_Address(u32 port, u32 item) { return PARAM_ADDR_BASE + port * PARAM_PORT_STRIDE + item; }

typedef Parameter_Common PC2[PARAM_CHANNEL_NUM];

// In record order; "reserved" cells carry no setting of this card and are
// kept as they are.
struct Encoder_Parameter {
    PC2 Status_EncoderSwitch;
    PC2 Status_SW_AudioSwitch;
    PC2 Status_EncodeCheckRateSwitch;
    Parameter_Common Reserved0;
    Parameter_Common Reserved1;
    Parameter_Common Reserved2;
    PC2 TransportStreamID;
    PC2 TS_ProgramNumber;
    Parameter_Common TS_ProviderName[PARAM_CHANNEL_NUM][PARAM_NAME_CELLS];
    Parameter_Common TS_ProgramName[PARAM_CHANNEL_NUM][PARAM_NAME_CELLS];
    PC2 TS_PMT_PID;
    PC2 TS_PCR_PID;
    PC2 TS_PCR_INTERVAL;
    PC2 TS_Video_PID;
    PC2 TS_HW_Audio_PID;
    PC2 TS_SW_Audio_PID;
    PC2 VID_GOP_Struct;
    PC2 VID_GOP_Size;
    PC2 VID_GOP_Close;
    PC2 VID_EncoderType;
    PC2 VID_EncoderMode;
    PC2 VID_EncodeRate;
    PC2 VID_EncodeMaxRate;
    PC2 VID_EncodeMinRate;
    PC2 VID_StandardMode;
    PC2 VID_FrameRate;
    PC2 VID_VLCMode;
    PC2 VID_H264_Profile;
    PC2 VID_H264_LEVEL;
    PC2 AspectRatio;
    PC2 EIA_708_Switch;
    PC2 HW_AudioEncoderType;
    PC2 HW_AC3_Mode;
    PC2 HW_AudioEncoderRate;
    PC2 HW_AudioSampleRate;
    PC2 HW_AudioVolume;
    PC2 HW_AudioDelay;
    PC2 SW_AudioEncoderType;
    PC2 SW_AC3_Mode;
    PC2 SW_AudioEncoderRate;
    PC2 SW_AudioSampleRate;
    PC2 SW_AudioVolume;
    PC2 SW_AudioDelay;
    PC2 VID_InputResolution;
    PC2 AUD_FWType;
    PC2 PCR_Follow_VideoPID;
    PC2 InputHDMISignalType;
    PC2 InputHDMISignalEncrypt;
    PC2 InputSourceType;
    Parameter_Common Reserved3;
    Parameter_Common Reserved4;
    PC2 Status_HW_CCSwitch;
    PC2 VID_GOP_NUM_PFrame;
    Parameter_Common Reserved5;
    PC2 HW_Audio1_Source;
    PC2 HW_Audio2_Source;
    PC2 TS_HW_Audio2_PID;
    PC2 HW_Audio2EncoderType;
    PC2 HW_Audio2EncoderRate;
    PC2 HW_Audio2Volume;
    Parameter_Common HDCP_SWITCH;
    Parameter_Common Through_Switch;
    PC2 Comb_Dot_Crawl_Detect;
    PC2 Comb_Luma_Motion;
    PC2 Comb_Chroma_Motion;
    PC2 Comb_Response;
    PC2 Temporal_Loma_Motion;
    PC2 Temporal_Chroma_Motion;
    PC2 Spatial_Luma_Edge;
    PC2 Spatial_Chroma_Edge;
    PC2 Spatial_Strength;
    PC2 Filters;
    PC2 TBCEnableInput;
    PC2 MbDCTtype;
    PC2 Low_Latency;
    PC2 Dvo_Delay;
    PC2 Dts_Delay_From_Pcr;
    PC2 MaxVideoPESSize;
    PC2 PCR_Output_Interval;
    PC2 InsertNullPackets;
    PC2 PeakToAverage;
    PC2 HighQualityPvr;
    PC2 EnableDynamicVideoOutput;
    PC2 AvcHrdBitRate;
    PC2 AvcSpsInsertionMode;
    PC2 AvcDTSDelayOffset;
    PC2 BRefPattern;
    PC2 OutputSmoothing_Mode;
    PC2 CombFilter;
    PC2 NullPacket_Output_Interval;
    PC2 Scaling_Detail_Level;
    PC2 Sharpness;
    PC2 LowModeSwitch;
    PC2 Avc_CpbSize;
    PC2 Avc_QualityIndex;
    PC2 PvrMode;
    PC2 Agc_Switch;
    PC2 Agc_MaxSampleValue;
    PC2 TelecineDetect;
    PC2 OutputFlowCtrlThrottle;
    PC2 AVCCtrlHighToAvePresent;
    PC2 AVCCtrlHighToAve;
    PC2 AVCOutMVOptimization;
    PC2 OutputVideoResWidth;
    PC2 OutputVideoResHeighth;
    PC2 OutputVideoResFrameRate;
    PC2 OutputVideoResScanType;
    PC2 PSI_Output_Interval;
    PC2 HW_AUD_AAC_FORMAT_1;
    PC2 HW_AUD_AAC_FORMAT_2;
    PC2 HW_AUD_AAC_PROFILE_1;
    PC2 HW_AUD_AAC_PROFILE_2;
    PC2 DelVideoNullPacket;
    PC2 OutputBitrateFlag;
    Parameter_Common IsAC3PassthroughPriority;
    PC2 InputAudioFormat;
    Parameter_Common ReservedArray[PARAM_RESERVED_ARRAY];
};

// The record is stored as it stands: 271 cells, 2168 bytes.
constexpr u32 ENCODER_PARAM_CELLS = 271;
constexpr u32 ENCODER_PARAM_SIZE = 2168;
static_assert(sizeof(Encoder_Parameter) == ENCODER_PARAM_SIZE, "Encoder_Parameter is 2168 bytes");
static_assert(sizeof(Encoder_Parameter) / sizeof(Parameter_Common) == ENCODER_PARAM_CELLS, "271 cells");
static_assert(offsetof(Encoder_Parameter, Reserved0) == 6 * 8, "first reserved cell");
static_assert(offsetof(Encoder_Parameter, TS_ProviderName) == 13 * 8, "provider name cells");
static_assert(offsetof(Encoder_Parameter, HDCP_SWITCH) == 142 * 8, "HDCP switch cell");
static_assert(offsetof(Encoder_Parameter, IsAC3PassthroughPriority) == 248 * 8, "AC-3 priority cell");
static_assert(offsetof(Encoder_Parameter, ReservedArray) == 251 * 8, "end marker cell");

// The cells of a record in memory order.
inline Parameter_Common *Param_Cells(Encoder_Parameter *p) { return reinterpret_cast<Parameter_Common *>(p); }
inline const Parameter_Common *Param_Cells(const Encoder_Parameter *p)
{
    return reinterpret_cast<const Parameter_Common *>(p);
}

// Input sources of a channel.
typedef enum {
    PE_INPUT_NULL = 0,
    PE_INPUT_HDMI = 1,
    PE_INPUT_COMPONENT = 2,
    PE_INPUT_AV = 3,
    PE_INPUT_SDI = 4,
    PE_INPUT_END = 5,
} EN_INPUTSOURCE;

// The card variant behind the HDMI input.
typedef enum { HW_QN21 = 0, HW_QN21C = 1 } ENCODE_HW_TYPE;

// ---- the two copies ----

// The live copy, with which the channels run; never null.
Encoder_Parameter *Parameter_GetParamsHandle();
// The web copy, which the web application, the SNMP agent and the input
// drivers edit; never null.
Encoder_Parameter *Parameter_GetParamsHandle_Web();

// The lock of the web copies (encoder, TS-over-IP, RTMP and EAS): whoever
// edits them (web handlers, SNMP sets) holds it from the first read of a
// change to its commit, and the refresh thread holds it while it takes the
// web copy over, so nobody ever sees half of an edit.
void Parameter_LockWeb();
void Parameter_UnlockWeb();
class ParameterWebGuard {
public:
    ParameterWebGuard() { Parameter_LockWeb(); }
    ~ParameterWebGuard() { Parameter_UnlockWeb(); }
    ParameterWebGuard(const ParameterWebGuard &) = delete;
    ParameterWebGuard &operator=(const ParameterWebGuard &) = delete;
};

// ---- defaults ----

// Builds the default live copy and copies it over the web copy.
void Parameter_Init();
// Rewrites every audio cell of both channels of the live copy to its
// default, then copies the live copy over the web copy.
void Parameter_InitAudioParams();
// The same reset of the audio cells on any record.
void Parameter_DefaultAudioCells(Encoder_Parameter *record);
// Copies the values of the advanced cells of both channels.
void Parameter_KeepLastAdvanceParams(Encoder_Parameter *target, const Encoder_Parameter *source);
int Parameter_isDefaultAdvanceParams();
void Parameter_SetAdvanceParamsDefaultFlag();
void Parameter_ClearAdvanceParamsDefaultFlag();

// ---- single cells (web copy) ----

zkErrCode Parameter_SetProgramName(u32 channel, const u8 *name);
zkErrCode Parameter_SetProviderName(u32 channel, const u8 *name);
zkErrCode Parameter_GetProgramName(u32 channel, u8 *buffer, u8 *length);
zkErrCode Parameter_GetProviderName(u32 channel, u8 *buffer, u8 *length);
zkErrCode Parameter_GetInputSourceType(u32 channel, u32 *source);
zkErrCode Parameter_ModifyInputAudioFormat(u32 port, u32 format);
bool Parameter_GetAudio2Enable(u32 port);
// Software volume in thousandths of a dB to the logic's 16..128 scale.
zkErrCode Parameter_AudioVolume_Modify(u32 volume, u32 *out);

// ---- card variant ----
u32 Parameter_GetHWType();
int Parameter_SetHWType();
void Parameter_DebugSetHWType(u32 value);

// ---- start-up ----

// Parameter start-up, in the order later steps rely on.
void Parameter_InitAll();

// The store's other records and the refresh thread.
#include "Comm/parameter/parameter_records.h"
#include "Comm/parameter/parameter_refresh.h"
