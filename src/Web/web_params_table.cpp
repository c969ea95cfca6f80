/*
 * Holds the table of settings members and the conversions around it. Each row ties a JSON name at
 * one place of the page to an Encoder_Parameter member by byte offset, with a scale. Lookups go by
 * name and place together, since the two audio elements reuse the same names. A cell is found by
 * adding the offset to the record and, for per-channel places, the channel index; request numbers
 * are scaled, checked for integrality and sign, then judged by the parameter rules, and stored
 * values are scaled back for replies.
 */
#include "Web/web_params_table.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

namespace {

// Gives a row its member name as text and that member's byte offset from one argument, so the two
// always name the same member.
#define CELL(member) #member, offsetof(Encoder_Parameter, member)

// In reply order; the values each cell accepts are the parameter store's.
const WebParamField kFields[] = {
    {"hdcpstatus", WEB_PARAM_CARD, CELL(HDCP_SWITCH), 1},
    {"vixsthrough", WEB_PARAM_CARD, CELL(Through_Switch), 1},

    {"inputsourcetype", WEB_PARAM_VIDEO, CELL(InputSourceType), 1},
    {"videoencodertype", WEB_PARAM_VIDEO, CELL(VID_EncoderType), 1},
    {"videoencodermode", WEB_PARAM_VIDEO, CELL(VID_EncoderMode), 1},
    {"videoencoderrate", WEB_PARAM_VIDEO, CELL(VID_EncodeRate), 1},
    {"videoencodermaxrate", WEB_PARAM_VIDEO, CELL(VID_EncodeMaxRate), 1},
    {"videoencoderminrate", WEB_PARAM_VIDEO, CELL(VID_EncodeMinRate), 1},
    {"videostandard", WEB_PARAM_VIDEO, CELL(VID_StandardMode), 1},
    {"videoreswidth", WEB_PARAM_VIDEO, CELL(OutputVideoResWidth), 1},
    {"videoresheight", WEB_PARAM_VIDEO, CELL(OutputVideoResHeighth), 1},
    {"videoresframerate", WEB_PARAM_VIDEO, CELL(OutputVideoResFrameRate), 1},
    {"videoresscantype", WEB_PARAM_VIDEO, CELL(OutputVideoResScanType), 1},
    {"videopid", WEB_PARAM_VIDEO, CELL(TS_Video_PID), 1},
    {"videoframerate", WEB_PARAM_VIDEO, CELL(VID_FrameRate), 1},
    {"goptruct", WEB_PARAM_VIDEO, CELL(VID_GOP_Struct), 1},
    {"gopsize", WEB_PARAM_VIDEO, CELL(VID_GOP_Size), 1},
    {"pframe", WEB_PARAM_VIDEO, CELL(VID_GOP_NUM_PFrame), 1},
    {"gopclose", WEB_PARAM_VIDEO, CELL(VID_GOP_Close), 1},
    {"pcrpid", WEB_PARAM_VIDEO, CELL(TS_PCR_PID), 1},
    {"pmtpid", WEB_PARAM_VIDEO, CELL(TS_PMT_PID), 1},
    {"vlcmode", WEB_PARAM_VIDEO, CELL(VID_VLCMode), 1},
    {"h264profile", WEB_PARAM_VIDEO, CELL(VID_H264_Profile), 1},
    {"h264level", WEB_PARAM_VIDEO, CELL(VID_H264_LEVEL), 1},
    {"aspectratio", WEB_PARAM_VIDEO, CELL(AspectRatio), 1},

    {"audiosourcetype", WEB_PARAM_AUDIO1, CELL(HW_Audio1_Source), 1},
    {"audioencodertype", WEB_PARAM_AUDIO1, CELL(HW_AudioEncoderType), 1},
    {"audioencoderrate", WEB_PARAM_AUDIO1, CELL(HW_AudioEncoderRate), 1},
    {"audiomode", WEB_PARAM_AUDIO1, CELL(HW_AC3_Mode), 1},
    {"audiosamplerate", WEB_PARAM_AUDIO1, CELL(HW_AudioSampleRate), 1},
    {"audiopid", WEB_PARAM_AUDIO1, CELL(TS_HW_Audio_PID), 1},
    {"audiovolume", WEB_PARAM_AUDIO1, CELL(HW_AudioVolume), 1000},
    {"aacoutformat", WEB_PARAM_AUDIO1, CELL(HW_AUD_AAC_FORMAT_1), 1},

    {"audiosourcetype", WEB_PARAM_AUDIO2, CELL(HW_Audio2_Source), 1},
    {"audioencodertype", WEB_PARAM_AUDIO2, CELL(HW_Audio2EncoderType), 1},
    {"audiomode", WEB_PARAM_AUDIO2, CELL(SW_AC3_Mode), 1},
    {"audioencoderrate", WEB_PARAM_AUDIO2, CELL(HW_Audio2EncoderRate), 1},
    {"audiosamplerate", WEB_PARAM_AUDIO2, CELL(SW_AudioSampleRate), 1},
    {"audiopid", WEB_PARAM_AUDIO2, CELL(TS_HW_Audio2_PID), 1},
    {"audiovolume", WEB_PARAM_AUDIO2, CELL(HW_Audio2Volume), 1000},
    {"audiodelay", WEB_PARAM_AUDIO2, CELL(SW_AudioDelay), 1},
    {"audioswitch", WEB_PARAM_AUDIO2, CELL(Status_SW_AudioSwitch), 1},
    {"aacoutformat", WEB_PARAM_AUDIO2, CELL(HW_AUD_AAC_FORMAT_2), 1},

    {"cc", WEB_PARAM_TUNING, CELL(Status_HW_CCSwitch), 1},
    {"combdotcrawldetect", WEB_PARAM_TUNING, CELL(Comb_Dot_Crawl_Detect), 1},
    {"comblumamotion", WEB_PARAM_TUNING, CELL(Comb_Luma_Motion), 1},
    {"combchromamotion", WEB_PARAM_TUNING, CELL(Comb_Chroma_Motion), 1},
    {"combresponse", WEB_PARAM_TUNING, CELL(Comb_Response), 1},
    {"temporallomamotion", WEB_PARAM_TUNING, CELL(Temporal_Loma_Motion), 1},
    {"temporalchromamotion", WEB_PARAM_TUNING, CELL(Temporal_Chroma_Motion), 1},
    {"spatiallumaedge", WEB_PARAM_TUNING, CELL(Spatial_Luma_Edge), 1},
    {"spatialchromaedge", WEB_PARAM_TUNING, CELL(Spatial_Chroma_Edge), 1},
    {"spatialstrength", WEB_PARAM_TUNING, CELL(Spatial_Strength), 1},
    {"filters", WEB_PARAM_TUNING, CELL(Filters), 1},
    {"tbcenableinput", WEB_PARAM_TUNING, CELL(TBCEnableInput), 1},
    {"mbdctype", WEB_PARAM_TUNING, CELL(MbDCTtype), 1},
    {"lowlatency", WEB_PARAM_TUNING, CELL(Low_Latency), 1},
    {"dvodelay", WEB_PARAM_TUNING, CELL(Dvo_Delay), 1},
    {"dtsdelayfrompcr", WEB_PARAM_TUNING, CELL(Dts_Delay_From_Pcr), 1},
    {"maxvidpesize", WEB_PARAM_TUNING, CELL(MaxVideoPESSize), 1},
    {"pcrinterval", WEB_PARAM_TUNING, CELL(PCR_Output_Interval), 1},
    {"insertnullpackets", WEB_PARAM_TUNING, CELL(InsertNullPackets), 1},
    {"psiinterval", WEB_PARAM_TUNING, CELL(PSI_Output_Interval), 1},
    {"delnullpackets", WEB_PARAM_TUNING, CELL(DelVideoNullPacket), 1},
    {"outputbitrateflag", WEB_PARAM_TUNING, CELL(OutputBitrateFlag), 1},
    {"peaktoaverage", WEB_PARAM_TUNING, CELL(PeakToAverage), 1},
    {"highqualitypvr", WEB_PARAM_TUNING, CELL(HighQualityPvr), 1},
    {"enadyvideoOutput", WEB_PARAM_TUNING, CELL(EnableDynamicVideoOutput), 1},
    {"avchrdbitrate", WEB_PARAM_TUNING, CELL(AvcHrdBitRate), 1},
    {"spsinsertmode", WEB_PARAM_TUNING, CELL(AvcSpsInsertionMode), 1},
    {"dtsdelayoffset", WEB_PARAM_TUNING, CELL(AvcDTSDelayOffset), 1},
    {"brefpattern", WEB_PARAM_TUNING, CELL(BRefPattern), 1},
    {"outsmoothingmode", WEB_PARAM_TUNING, CELL(OutputSmoothing_Mode), 1},
    {"combfilter", WEB_PARAM_TUNING, CELL(CombFilter), 1},
    {"nullpacketoutinterval", WEB_PARAM_TUNING, CELL(NullPacket_Output_Interval), 1},
    {"scaldetaillevel", WEB_PARAM_TUNING, CELL(Scaling_Detail_Level), 1},
    {"sharp", WEB_PARAM_TUNING, CELL(Sharpness), 1},
    {"lowmode", WEB_PARAM_TUNING, CELL(LowModeSwitch), 1},
    {"cpbsize", WEB_PARAM_TUNING, CELL(Avc_CpbSize), 1},
    {"qualityindex", WEB_PARAM_TUNING, CELL(Avc_QualityIndex), 1},
    {"pvrmode", WEB_PARAM_TUNING, CELL(PvrMode), 1},
    {"agcswitch", WEB_PARAM_TUNING, CELL(Agc_Switch), 1},
    {"maxsampleval", WEB_PARAM_TUNING, CELL(Agc_MaxSampleValue), 1},
    {"telecinedetect", WEB_PARAM_TUNING, CELL(TelecineDetect), 1},
    {"outflowthrottle", WEB_PARAM_TUNING, CELL(OutputFlowCtrlThrottle), 1},
    {"avcctrlhightopresent", WEB_PARAM_TUNING, CELL(AVCCtrlHighToAvePresent), 1},
    {"avcctrlhightoave", WEB_PARAM_TUNING, CELL(AVCCtrlHighToAve), 1},
    {"avcoutptimization", WEB_PARAM_TUNING, CELL(AVCOutMVOptimization), 1},

    {"isAC3PassthroughPriority", WEB_PARAM_AC3, CELL(IsAC3PassthroughPriority), 1},
};

#undef CELL

// Counted from the array, so adding a row needs no other change.
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

bool isCardWide(const WebParamField &field)
{
    // Card and AC-3 rows have one cell for the whole card; every other place indexes a per-channel
    // run of Parameter_Common starting at the offset.
    return field.place == WEB_PARAM_CARD || field.place == WEB_PARAM_AC3;
}

}  // namespace

const WebParamField *web_ParamFields(size_t *count)
{
    // Hands out the static table itself, in reply order.
    if (count != nullptr) *count = kFieldCount;
    return kFields;
}

const WebParamField *web_FindParamField(const char *jsonName, WebParamPlace place)
{
    // A linear search that matches place as well as name, since names such as "audiopid" repeat
    // across places; a null name or no match gives null.
    if (jsonName == nullptr) return nullptr;
    for (const WebParamField &field : kFields)
        if (field.place == place && strcmp(field.jsonName, jsonName) == 0) return &field;
    return nullptr;
}

Parameter_Common *web_ParamFieldCell(Encoder_Parameter *record, const WebParamField &field, u32 channel)
{
    // The offset is applied in bytes before the pointer takes the cell type.
    Parameter_Common *first = reinterpret_cast<Parameter_Common *>(reinterpret_cast<u8 *>(record) + field.offset);
    // A channel at or past PARAM_CHANNEL_NUM falls back to channel 0; card-wide fields ignore the
    // channel.
    return isCardWide(field) ? first : first + (channel < PARAM_CHANNEL_NUM ? channel : 0);
}

const Parameter_Common *web_ParamFieldCell(const Encoder_Parameter *record, const WebParamField &field, u32 channel)
{
    // Reuses the mutable overload; the result is returned as const again, so nothing is written
    // through it.
    return web_ParamFieldCell(const_cast<Encoder_Parameter *>(record), field, channel);
}

namespace {

// The cell's 32 bits for a JSON number, scaled: false when it is not
// finite, not integral (scale 1) or no value of the cell's kind, signed or
// not (so that -1 never passes for 4294967295, nor the other way round).
bool storedForm(const WebParamField &field, double number, u32 *stored)
{
    // NaN and infinities are refused before any arithmetic.
    if (!isfinite(number)) return false;
    // Scale, then truncate toward zero: for the volume rows (scale 1000), 0.5 gives 500 and 0.0004
    // gives 0.
    double scaled = trunc(number * field.scale);
    // With scale 1, truncation must change nothing, so 2.5 fails while 2.0 passes; scaled rows
    // accept fractions.
    if (field.scale == 1 && scaled != number) return false;
    const bool isSigned = Param_CellSigned(field.offset);
    // Bounds follow the cell's signedness: -1 fails for an unsigned cell, and 3000000000 fails for
    // a signed one.
    if (scaled < (isSigned ? (double)INT32_MIN : 0.0) || scaled > (isSigned ? (double)INT32_MAX : (double)UINT32_MAX))
        return false;
    *stored = (u32)(s64)scaled;
    return true;
}

}  // namespace

bool web_ParamFieldToCell(const WebParamField &field, double number, const ParamHardware &hw, u32 *value)
{
    ParamRange range;
    u32 stored = 0;
    // Three checks in order: the cell must have a range on this hardware, the number a stored
    // form, and that form must lie in the range; any failure leaves *value unwritten.
    if (!Param_CellRange(field.offset, hw, &range) || !storedForm(field, number, &stored) ||
        !Param_RangeHolds(range, stored))
        return false;
    if (value != nullptr) *value = stored;
    return true;
}

bool web_ParamFieldEdit(const WebParamField &field, double number, const ParamHardware &hw, u32 current, u32 *value)
{
    u32 stored = 0;
    // No range is looked up here; Param_CellTakes alone decides, given the current value.
    if (!storedForm(field, number, &stored) || !Param_CellTakes(field.offset, hw, current, stored)) return false;
    if (value != nullptr) *value = stored;
    return true;
}

double web_ParamFieldFromCell(const WebParamField &field, u32 value)
{
    // Signed cells read the bits as s32 and divide in signed arithmetic, so 0xFFFFFFFF with scale
    // 1 shows as -1.
    if (Param_CellSigned(field.offset)) return (double)((s32)value / (s32)field.scale);
    // Unsigned division truncates: 2500 with scale 1000 shows as 2.
    return (double)(value / field.scale);
}
