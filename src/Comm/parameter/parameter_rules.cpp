#include "Comm/parameter/parameter_rules.h"

#include <stdint.h>

#include "Driver/gpio.h"

namespace {

#define OFS(member) offsetof(Encoder_Parameter, member)

struct CellRange {
    size_t offset;
    ParamRange range;
    bool videoRate;  // the range of the card's video rates instead
};

constexpr ParamRange SWITCH = {0, 1};
// Elementary-stream and table PIDs the card's streams may use.
constexpr ParamRange PID = {32, 8190};
// Gains in thousandths of a decibel: -20..20 dB.
constexpr ParamRange VOLUME = {-20000, 20000};
// The encoder module's tuning values go to it as they stand: any 32-bit
// value, as an SNMP INTEGER carries it.
constexpr ParamRange ANY = {INT32_MIN, INT32_MAX};

constexpr ParamRange upTo(s64 hi) { return {0, hi}; }

// Every cell a settings page or table writes. Enumerations take the values
// their meanings list; rates stay where the encoder control's bit/s
// arithmetic and the module's 16-bit rate registers carry them.
const CellRange kRanges[] = {
    {OFS(HDCP_SWITCH), SWITCH, false},
    {OFS(Through_Switch), SWITCH, false},
    {OFS(IsAC3PassthroughPriority), SWITCH, false},

    {OFS(InputSourceType), upTo(PE_INPUT_END - 1), false},
    {OFS(VID_EncoderType), SWITCH, false},
    {OFS(VID_EncoderMode), SWITCH, false},
    {OFS(VID_EncodeRate), {}, true},
    {OFS(VID_EncodeMaxRate), {}, true},
    {OFS(VID_EncodeMinRate), {}, true},
    {OFS(VID_StandardMode), SWITCH, false},
    {OFS(OutputVideoResWidth), {160, 1920}, false},
    {OFS(OutputVideoResHeighth), {90, 1080}, false},
    {OFS(OutputVideoResFrameRate), {5, 60}, false},
    {OFS(OutputVideoResScanType), SWITCH, false},
    {OFS(TS_Video_PID), PID, false},
    {OFS(VID_FrameRate), SWITCH, false},  // 1: the 1000/1001 rates
    {OFS(VID_GOP_Struct), upTo(4), false},
    {OFS(VID_GOP_Size), {12, 48}, false},
    {OFS(VID_GOP_NUM_PFrame), upTo(48), false},
    {OFS(VID_GOP_Close), SWITCH, false},
    {OFS(TS_PCR_PID), PID, false},
    {OFS(TS_PMT_PID), PID, false},
    {OFS(VID_VLCMode), SWITCH, false},
    {OFS(VID_H264_Profile), upTo(2), false},
    {OFS(VID_H264_LEVEL), upTo(13), false},
    {OFS(AspectRatio), upTo(4), false},  // auto, 16:9 letter-box or cut-off, 4:3 pillar-box or cut-off

    {OFS(HW_Audio1_Source), upTo(6), false},
    {OFS(HW_AudioEncoderType), upTo(7), false},
    {OFS(HW_AudioEncoderRate), upTo(16), false},
    {OFS(HW_AC3_Mode), upTo(2), false},
    {OFS(HW_AudioSampleRate), upTo(3), false},
    {OFS(TS_HW_Audio_PID), PID, false},
    {OFS(HW_AudioVolume), VOLUME, false},
    {OFS(HW_AUD_AAC_FORMAT_1), upTo(2), false},

    {OFS(HW_Audio2_Source), upTo(6), false},
    {OFS(HW_Audio2EncoderType), upTo(7), false},
    {OFS(SW_AC3_Mode), upTo(2), false},
    {OFS(HW_Audio2EncoderRate), upTo(16), false},
    {OFS(SW_AudioSampleRate), upTo(3), false},
    {OFS(TS_HW_Audio2_PID), PID, false},
    {OFS(HW_Audio2Volume), VOLUME, false},
    {OFS(SW_AudioDelay), upTo(INT32_MAX), false},
    {OFS(Status_SW_AudioSwitch), SWITCH, false},
    {OFS(HW_AUD_AAC_FORMAT_2), upTo(2), false},

    {OFS(Status_HW_CCSwitch), SWITCH, false},
    {OFS(Comb_Dot_Crawl_Detect), ANY, false},
    {OFS(Comb_Luma_Motion), ANY, false},
    {OFS(Comb_Chroma_Motion), ANY, false},
    {OFS(Comb_Response), ANY, false},
    {OFS(Temporal_Loma_Motion), ANY, false},
    {OFS(Temporal_Chroma_Motion), ANY, false},
    {OFS(Spatial_Luma_Edge), ANY, false},
    {OFS(Spatial_Chroma_Edge), ANY, false},
    {OFS(Spatial_Strength), ANY, false},
    {OFS(Filters), upTo(3), false},
    {OFS(TBCEnableInput), SWITCH, false},
    {OFS(MbDCTtype), upTo(2), false},
    {OFS(Low_Latency), ANY, false},
    {OFS(Dvo_Delay), ANY, false},
    {OFS(Dts_Delay_From_Pcr), ANY, false},
    {OFS(MaxVideoPESSize), ANY, false},
    {OFS(PCR_Output_Interval), ANY, false},
    {OFS(InsertNullPackets), SWITCH, false},
    {OFS(PSI_Output_Interval), ANY, false},
    {OFS(DelVideoNullPacket), SWITCH, false},
    {OFS(OutputBitrateFlag), SWITCH, false},
    {OFS(PeakToAverage), ANY, false},
    {OFS(HighQualityPvr), SWITCH, false},
    {OFS(EnableDynamicVideoOutput), SWITCH, false},
    {OFS(AvcHrdBitRate), ANY, false},
    {OFS(AvcSpsInsertionMode), upTo(4), false},
    {OFS(AvcDTSDelayOffset), ANY, false},
    {OFS(BRefPattern), ANY, false},
    {OFS(OutputSmoothing_Mode), upTo(2), false},
    {OFS(CombFilter), ANY, false},
    {OFS(NullPacket_Output_Interval), ANY, false},
    {OFS(Scaling_Detail_Level), upTo(3), false},  // none, low, medium, high
    {OFS(Sharpness), upTo(3), false},
    {OFS(LowModeSwitch), SWITCH, false},
    {OFS(Avc_CpbSize), ANY, false},
    {OFS(Avc_QualityIndex), ANY, false},
    {OFS(PvrMode), SWITCH, false},
    {OFS(Agc_Switch), SWITCH, false},
    {OFS(Agc_MaxSampleValue), ANY, false},
    {OFS(TelecineDetect), SWITCH, false},
    {OFS(OutputFlowCtrlThrottle), SWITCH, false},
    {OFS(AVCCtrlHighToAvePresent), SWITCH, false},
    {OFS(AVCCtrlHighToAve), ANY, false},
    {OFS(AVCOutMVOptimization), SWITCH, false},
};

#undef OFS

// Video rates in kbit/s by card variant and board version.
ParamRange videoRates(const ParamHardware &hw)
{
    if (hw.hwType == HW_QN21 || hw.hwType == HW_QN21C) return {800, 18000};
    switch (hw.hwVersion) {
    case 0: case 1: case 2: case 4: case 7: return {800, 20000};
    default: return {100, 18000};
    }
}

// ---- rules of a channel ----

#define P(member) (record.member[channel].value)

constexpr u32 GOP_IBBP = 0, GOP_IPPP = 1, GOP_IBP = 2, GOP_I = 4;
constexpr u32 GOP_MIN = 12, GOP_MAX = 48;

bool isH264Baseline(const Encoder_Parameter &record, u32 channel)
{
    return P(VID_EncoderType) == 0 && P(VID_H264_Profile) == 2;
}

// MPEG-2 runs open GOPs only.
bool mpeg2IsOpen(const Encoder_Parameter &record, u32 channel)
{
    return P(VID_EncoderType) != 1 || P(VID_GOP_Close) == 0;
}
void openMpeg2(Encoder_Parameter &record, u32 channel) { P(VID_GOP_Close) = 0; }

// The H.264 baseline profile has no B pictures: its GOP is IPPP or I only,
// and with no B picture to reach back it is closed.
bool baselineHasNoB(const Encoder_Parameter &record, u32 channel)
{
    if (!isH264Baseline(record, channel)) return true;
    return P(VID_GOP_Close) == 1 && (P(VID_GOP_Struct) == GOP_IPPP || P(VID_GOP_Struct) == GOP_I);
}
void dropBaselineB(Encoder_Parameter &record, u32 channel)
{
    P(VID_GOP_Close) = 1;
    if (P(VID_GOP_Struct) != GOP_IPPP && P(VID_GOP_Struct) != GOP_I) P(VID_GOP_Struct) = GOP_IPPP;
}

// An open GOP is one whose B pictures reach into the previous GOP.
bool openGopHasB(const Encoder_Parameter &record, u32 channel)
{
    return P(VID_GOP_Close) != 0 || P(VID_GOP_Struct) == GOP_IBBP || P(VID_GOP_Struct) == GOP_IBP;
}
void openAsIbbp(Encoder_Parameter &record, u32 channel) { P(VID_GOP_Struct) = GOP_IBBP; }

// IBBBP is not a structure the modules take.
bool knownStructure(const Encoder_Parameter &record, u32 channel)
{
    u32 s = P(VID_GOP_Struct);
    return s == GOP_IBBP || s == GOP_IPPP || s == GOP_IBP || s == GOP_I;
}
void structureAsIbbp(Encoder_Parameter &record, u32 channel) { P(VID_GOP_Struct) = GOP_IBBP; }

// 12 frames (the broadcast IBBP GOP of 25 Hz video; 15 at 30 Hz) is the
// shortest GOP of every structure.
bool lengthInRange(const Encoder_Parameter &record, u32 channel)
{
    return P(VID_GOP_Size) >= GOP_MIN && P(VID_GOP_Size) <= GOP_MAX;
}
void clampLength(Encoder_Parameter &record, u32 channel)
{
    u32 &size = P(VID_GOP_Size);
    if (size < GOP_MIN) size = GOP_MIN;
    if (size > GOP_MAX) size = GOP_MAX;
}

// A GOP holds whole groups of its pattern: IBBP in threes, IBP in twos.
u32 patternLength(const Encoder_Parameter &record, u32 channel)
{
    switch (P(VID_GOP_Struct)) {
    case GOP_IBBP: return 3;
    case GOP_IBP: return 2;
    default: return 1;
    }
}
bool wholePatterns(const Encoder_Parameter &record, u32 channel)
{
    return P(VID_GOP_Size) % patternLength(record, channel) == 0;
}
// 12 and 48 are whole patterns of both, so the length stays in range.
void roundToPatterns(Encoder_Parameter &record, u32 channel)
{
    P(VID_GOP_Size) -= P(VID_GOP_Size) % patternLength(record, channel);
}

#undef P

const ParamChannelRule kRules[] = {
    {"MPEG-2 GOPs are open", mpeg2IsOpen, openMpeg2},
    {"an H.264 baseline GOP is closed IPPP or I only", baselineHasNoB, dropBaselineB},
    {"an open GOP is IBBP or IBP", openGopHasB, openAsIbbp},
    {"the GOP structure is IBBP, IPPP, IBP or I only", knownStructure, structureAsIbbp},
    {"the GOP length is 12 to 48", lengthInRange, clampLength},
    {"the GOP length is whole IBBP or IBP patterns", wholePatterns, roundToPatterns},
};

}  // namespace

ParamHardware Param_Hardware() { return {Parameter_GetHWType(), PIN_GetHWVerSion()}; }

bool Param_CellRange(size_t offset, const ParamHardware &hw, ParamRange *out)
{
    for (const CellRange &cell : kRanges) {
        if (cell.offset != offset) continue;
        if (out != nullptr) *out = cell.videoRate ? videoRates(hw) : cell.range;
        return true;
    }
    return false;
}

bool Param_RangeHolds(const ParamRange &range, u32 stored)
{
    s64 v = range.lo < 0 ? (s64)(s32)stored : (s64)stored;
    return v >= range.lo && v <= range.hi;
}

bool Param_CellTakes(size_t offset, const ParamHardware &hw, u32 current, u32 stored)
{
    ParamRange range;
    return Param_CellRange(offset, hw, &range) && (stored == current || Param_RangeHolds(range, stored));
}

bool Param_CellSigned(size_t offset)
{
    for (const CellRange &cell : kRanges)
        if (cell.offset == offset) return !cell.videoRate && cell.range.lo < 0;
    return false;
}

const ParamChannelRule *Param_ChannelRules(size_t *count)
{
    if (count != nullptr) *count = sizeof kRules / sizeof kRules[0];
    return kRules;
}

const ParamChannelRule *Param_BrokenRule(const Encoder_Parameter &record, u32 channel)
{
    if (channel >= PARAM_CHANNEL_NUM) return nullptr;
    for (const ParamChannelRule &rule : kRules)
        if (!rule.holds(record, channel)) return &rule;
    return nullptr;
}

void Param_MendChannel(Encoder_Parameter &record, u32 channel)
{
    if (channel >= PARAM_CHANNEL_NUM) return;
    for (const ParamChannelRule &rule : kRules)
        if (!rule.holds(record, channel)) rule.mend(record, channel);
}
