// The Oxbin encoder modules: the table of module register pairs of both
// channels, the configuration sequence that sends a channel's pairs, the
// module reset line, recovery of a module that stopped answering, and the
// module-upgrade flag.
#pragma once

#include "Comm/parameter/parameter.h"
#include "Common/zk_types.h"
#include "Encoder/Oxbin/oxbin_frame.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/Oxbin/oxbin_upgrade.h"

// Every member of the table, in declaration order:
// X(member, module register, default for channel `ch`).
#define OXBIN_PARAMETER_TABLE(X)                     \
    X(TS_ProgramNumber, 0x10001, ch + 1)             \
    X(TS_ProviderName, 0x10002, 0)                   \
    X(TS_ProgramName, 0x10003, 0)                    \
    X(TS_PMTPID, 0x10004, 0x41 + 64 * ch)            \
    X(TS_VIDPID, 0x10005, 0x42 + 64 * ch)            \
    X(TS_AUDPID, 0x10006, 0x43 + 64 * ch)            \
    X(TS_PCRPID, 0x10007, 0x44 + 64 * ch)            \
    X(TS_TotalRate, 0x10008, 12000000)               \
    X(VID_EncodeRate, 0x10009, 10000000)             \
    X(VID_EncoderMode, 0x1000A, 1)                   \
    X(VID_VideoBitrateMode, 0x1000B, 0)              \
    X(VID_VideoProfile, 0x1000C, 2)                  \
    X(VID_VideoLevel, 0x1000D, 11)                   \
    X(VID_InputResolution, 0x1000E, 10)              \
    X(VID_OutputResolution, 0x1000F, 0)              \
    X(VID_OutputVideoResWidth, 0x10080, 1920)        \
    X(VID_OutputVideoResHeighth, 0x10081, 1080)      \
    X(VID_OutputVideoResFrameRate, 0x10082, 60)      \
    X(VID_OutputVideoResScanType, 0x10083, 0)        \
    X(AUD_Mode, 0x10010, 3)                          \
    X(AUD_FLAG, 0x10011, 0)                          \
    X(AUD_EncodeRate, 0x10012, 11)                   \
    X(AUD_SampleRate, 0x10013, 2)                    \
    X(GOP_Struct, 0x10014, 0)                        \
    X(GOP_Size, 0x10015, 12)                         \
    X(GOP_Close, 0x10016, 0)                         \
    X(EIA_708_SWITCH, 0x10017, 0)                    \
    X(AspectRatio, 0x10018, 0)                       \
    X(TS_PCRValue, 0x10019, 10)                      \
    X(CC_Field_Flag, 0x1001A, 0)                     \
    X(AUD2_Enable, 0x10025, 0)                       \
    X(TS_AUDPID2, 0x10024, 0x45 + 64 * ch)           \
    X(AUD2_Mode, 0x10020, 3)                         \
    X(AUD2_FLAG, 0x10021, 0)                         \
    X(AUD2_EncodeRate, 0x10022, 11)                  \
    X(AUD2_SampleRate, 0x10023, 2)                   \
    X(Comb_Dot_Crawl_Detect, 0x10030, 0)             \
    X(Comb_Luma_Motion, 0x10031, 0)                  \
    X(Comb_Chroma_Motion, 0x10032, 0)                \
    X(Comb_Response, 0x10033, 0)                     \
    X(Temporal_Loma_Motion, 0x10034, 0)              \
    X(Temporal_Chroma_Motion, 0x10035, 0)            \
    X(Spatial_Luma_Edge, 0x10036, 0)                 \
    X(Spatial_Chroma_Edge, 0x10037, 0)               \
    X(Spatial_Strength, 0x10038, 0)                  \
    X(Filters, 0x10039, 2)                           \
    X(TBCEnableInput, 0x1003A, 0)                    \
    X(MbDCTtype, 0x1003B, 0)                         \
    X(Low_Latency, 0x1003C, 0)                       \
    X(Dvo_Delay, 0x1003D, 0)                         \
    X(Dts_Delay_From_Pcr, 0x1003E, 0)                \
    X(MaxVideoPESSize, 0x1003F, 2)                   \
    X(PCR_Output_Interval, 0x10040, 10)              \
    X(InsertNullPackets, 0x10041, 1)                 \
    X(PSI_Output_Interval, 0x10042, 80)              \
    X(PeakToAverage, 0x10050, 150)                   \
    X(HighQualityPvr, 0x10051, 0)                    \
    X(EnableDynamicVideoOutput, 0x10052, 0)          \
    X(AvcHrdBitRate, 0x10060, 0)                     \
    X(AvcSpsInsertionMode, 0x10061, 0)               \
    X(AvcDTSDelayOffset, 0x10062, 0)                 \
    X(BRefPattern, 0x10063, 0)                       \
    X(OutputSmoothing_Mode, 0x10070, 0)              \
    X(CombFilter, 0x10071, 0)                        \
    X(NullPacket_Output_Interval, 0x10072, 0)        \
    X(Scaling_Detail_Level, 0x10073, 2)              \
    X(Sharpness, 0x10074, 0)                         \
    X(LowModeSwitch, 0x10075, 0)                     \
    X(Avc_CpbSize, 0x10076, 0)                       \
    X(Avc_QualityIndex, 0x10077, 0)                  \
    X(PvrMode, 0x10078, 0)                           \
    X(Agc_Switch, 0x10079, 0)                        \
    X(Agc_MaxSampleValue, 0x1007A, 0)                \
    X(TelecineDetect, 0x1007B, 0)                    \
    X(OutputFlowCtrlThrottle, 0x1007C, 0)            \
    X(AVCCtrlHighToAvePresent, 0x1007D, 0)           \
    X(AVCCtrlHighToAve, 0x1007E, 0)                  \
    X(AVCOutMVOptimization, 0x1007F, 0)              \
    X(Standard, 0x10090, 1)

constexpr u32 OXBIN_CHANNEL_NUM = 2;
constexpr u32 OXBIN_MEMBER_NUM = 79;
// Cells of the reserved area: 44 per channel, the first of each the end marker.
constexpr u32 OXBIN_RESERVED_ROWS = 44;
constexpr u32 OXBIN_END_MARKER = 0xFFFFFFFFu;

struct Parameter_Oxbin {
#define OXBIN_MEMBER(name, reg, def) Parameter_Common name[OXBIN_CHANNEL_NUM];
    OXBIN_PARAMETER_TABLE(OXBIN_MEMBER)
#undef OXBIN_MEMBER
    Parameter_Common ReservedArray[OXBIN_RESERVED_ROWS][OXBIN_CHANNEL_NUM];
};
static_assert(sizeof(Parameter_Oxbin) == (OXBIN_MEMBER_NUM + OXBIN_RESERVED_ROWS) * OXBIN_CHANNEL_NUM * 8,
              "79 members and 88 reserved cells, two words each");
static_assert(offsetof(Parameter_Oxbin, ReservedArray) == OXBIN_MEMBER_NUM * OXBIN_CHANNEL_NUM * 8,
              "the reserved area follows the members");

// ---- register value codes of the module ----
enum { ENCODER_Oxbin_OFF = 0, ENCODER_Oxbin_AC3 = 1, ENCODER_OXBIN_AC3_PASSTHROUGH = 2, ENCODER_Oxbin_MPEG1_Layer2 = 3,
       ENCODER_Oxbin_MPEG2_AAC = 4, ENCODER_Oxbin_MPEG4_AAC = 5 };
enum { RATE_Oxbin_16K = 0, RATE_Oxbin_20K, RATE_Oxbin_32K, RATE_Oxbin_48K, RATE_Oxbin_56K, RATE_Oxbin_64K,
       RATE_Oxbin_80K, RATE_Oxbin_96K, RATE_Oxbin_112K, RATE_Oxbin_128K, RATE_Oxbin_160K, RATE_Oxbin_192K,
       RATE_Oxbin_224K, RATE_Oxbin_256K, RATE_Oxbin_320K, RATE_Oxbin_384K };
enum { ENCODE_Oxbin_SAMPLE_320 = 0, ENCODE_Oxbin_SAMPLE_441 = 1, ENCODE_Oxbin_SAMPLE_480 = 2 };
enum { AUDIO_Oxbin_FLAG_MODE_STEREO = 0, AUDIO_Oxbin_FLAG_MODE_STEREO_LL = 1, AUDIO_Oxbin_FLAG_MODE_STEREO_RR = 2,
       AUDIO_Oxbin_FLAG_IEC61937 = 3 };
enum { VIDEO_Oxbin_H264 = 0, VIDEO_Oxbin_MPEG2 = 1 };
enum { Oxbin_CBR = 0, Oxbin_VBR = 1 };
enum { AVC_Oxbin_PROFILE_BASE = 0, AVC_Oxbin_PROFILE_MAIN = 1, AVC_Oxbin_PROFILE_HIGH = 2,
       MPEG4_Oxbin_PROFILE_SIMPLE = 3, MPEG4_Oxbin_PROFILE_ADVANCED_SIMPLE = 4 };
enum { AVC_Oxbin_LEVEL1 = 0, AVC_Oxbin_LEVEL1_B, AVC_Oxbin_LEVEL1_1, AVC_Oxbin_LEVEL1_2, AVC_Oxbin_LEVEL1_3,
       AVC_Oxbin_LEVEL2, AVC_Oxbin_LEVEL2_1, AVC_Oxbin_LEVEL2_2, AVC_Oxbin_LEVEL3, AVC_Oxbin_LEVEL3_1,
       AVC_Oxbin_LEVEL3_2, AVC_Oxbin_LEVEL4, AVC_Oxbin_LEVEL4_1, AVC_Oxbin_LEVEL4_2, AVC_Oxbin_LEVEL5,
       AVC_Oxbin_LEVEL5_1, MPEG4_Oxbin_LEVEL_0, MPEG4_Oxbin_LEVEL_1, MPEG4_Oxbin_LEVEL_2, MPEG4_Oxbin_LEVEL_3,
       MPEG4_Oxbin_LEVEL_4, MPEG4_Oxbin_LEVEL_5 };
enum { ENCODER_Oxbin_IBBP = 0, ENCODER_Oxbin_IPPP = 1, ENCODER_Oxbin_IBP = 2, ENCODER_Oxbin_IBBBP = 3,
       ENCODER_Oxbin_I = 4 };
enum { ASPECT_Oxbin_RATIO_DEFAULT = 0, ASPECT_Oxbin_RATIO_1_TO_1 = 1, ASPECT_Oxbin_RATIO_4_TO_3 = 2,
       ASPECT_Oxbin_RATIO_16_TO_9 = 3, ASPECT_Oxbin_RATIO_2_POINT_1_TO_1 = 4 };
enum { EIA_NONE = 0, EIA_708 = 1, EIA_608_L21 = 3 };
enum { CC_CLOSE = 0, CC_ENABLE = 1 };
enum { ENCODER_Oxbin_SCAN_Interlace = 0, ENCODER_Oxbin_SCAN_Progressive = 1 };

// Reset lines of the modules (GPIO pins).
constexpr u32 OXBIN_RESET_PIN_CH0 = 27;
constexpr u32 OXBIN_RESET_PIN_CH1 = 39;

// ---- the table ----

// Zeroes the table and writes both channels' addresses, defaults and end
// markers; 0.
int PARAMS_Oxbin_Init_ENCODER();
Parameter_Oxbin *Oxbin_Gethandler();
// AUD2_Enable of port 0 or 1; 0 for other ports.
u32 Param_Oxbin_GetAudio2Enable(u32 port);

// ---- configuration ----

// Sends the channel's configuration: 0, -1 on a failed command (or a port
// above 1), -2 while a module upgrade runs.
int Oxbin_ConfigEncoder(u32 port);
// START, {EIA_708_SWITCH, 0}, END, RESET; 0 or -1. The table keeps its value.
int Oxbin_DisableCloseCaption(u32 port);
// Null-packet adjustment of the two rate registers in `table`; -1 for
// missing arguments or a port above 1, else 0.
int Oxbin_VideoNullPacketAdjust(const Encoder_Parameter *parameters, Parameter_Oxbin *table, u32 port);

// ---- reset and recovery ----

// Pulses the module's reset line; returns after the module had 300 ms.
int Oxbin_Reset(u32 port);
int Oxbin_ResetAll();
// Pulses the reset line, then probes the module's version every 3 s, at
// most 20 times; 0 once it answers, -1 otherwise.
int Oxbin_Reconfig(u32 port);

// ---- module upgrade flag ----
void oxbin_upgrade_flag_set(int value);
int oxbin_upgrade_flag_get();
// oxbin_Upgrade between set(1) and set(0).
void oxbin_UpgradeFile();
