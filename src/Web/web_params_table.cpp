#include "Web/web_params_table.h"

#include <math.h>
#include <string.h>

namespace {

#define CELL(member) #member, offsetof(Encoder_Parameter, member)

constexpr s64 U32_MAX = 0xFFFFFFFFll;
// Elementary-stream and table PIDs: 0x0000-0x000F are reserved for the
// tables of the standard and 0x1FFF is the null packet.
constexpr s64 PID_LO = 0x10, PID_HI = 0x1FFE;
// Rates in kbit/s; the encoder control turns them into bit/s in 32 bits.
constexpr s64 RATE_HI = 4000000;
// Volumes are gains in thousandths of a decibel.
constexpr s64 VOLUME_LO = -100000, VOLUME_HI = 100000;

// In reply order. Ranges are those of the cells' meanings (enumerations,
// switches, PIDs, the GOP lengths the parameter file accepts); cells that
// the encoder module takes as they stand accept any 32-bit value.
const WebParamField kFields[] = {
    {"hdcpstatus", WEB_PARAM_CARD, CELL(HDCP_SWITCH), 0, 1, 1},
    {"vixsthrough", WEB_PARAM_CARD, CELL(Through_Switch), 0, 1, 1},

    {"inputsourcetype", WEB_PARAM_VIDEO, CELL(InputSourceType), PE_INPUT_NULL, PE_INPUT_END - 1, 1},
    {"videoencodertype", WEB_PARAM_VIDEO, CELL(VID_EncoderType), 0, 1, 1},
    {"videoencodermode", WEB_PARAM_VIDEO, CELL(VID_EncoderMode), 0, 1, 1},
    {"videoencoderrate", WEB_PARAM_VIDEO, CELL(VID_EncodeRate), 0, RATE_HI, 1},
    {"videoencodermaxrate", WEB_PARAM_VIDEO, CELL(VID_EncodeMaxRate), 0, RATE_HI, 1},
    {"videoencoderminrate", WEB_PARAM_VIDEO, CELL(VID_EncodeMinRate), 0, RATE_HI, 1},
    {"videostandard", WEB_PARAM_VIDEO, CELL(VID_StandardMode), 0, 1, 1},
    {"videoreswidth", WEB_PARAM_VIDEO, CELL(OutputVideoResWidth), 160, 1920, 1},
    {"videoresheight", WEB_PARAM_VIDEO, CELL(OutputVideoResHeighth), 90, 1080, 1},
    {"videoresframerate", WEB_PARAM_VIDEO, CELL(OutputVideoResFrameRate), 5, 60, 1},
    {"videoresscantype", WEB_PARAM_VIDEO, CELL(OutputVideoResScanType), 0, 1, 1},
    {"videopid", WEB_PARAM_VIDEO, CELL(TS_Video_PID), PID_LO, PID_HI, 1},
    {"videoframerate", WEB_PARAM_VIDEO, CELL(VID_FrameRate), 0, U32_MAX, 1},
    {"goptruct", WEB_PARAM_VIDEO, CELL(VID_GOP_Struct), 0, 4, 1},
    {"gopsize", WEB_PARAM_VIDEO, CELL(VID_GOP_Size), 12, 48, 1},
    {"pframe", WEB_PARAM_VIDEO, CELL(VID_GOP_NUM_PFrame), 0, 48, 1},
    {"gopclose", WEB_PARAM_VIDEO, CELL(VID_GOP_Close), 0, 1, 1},
    {"pcrpid", WEB_PARAM_VIDEO, CELL(TS_PCR_PID), PID_LO, PID_HI, 1},
    {"pmtpid", WEB_PARAM_VIDEO, CELL(TS_PMT_PID), PID_LO, PID_HI, 1},
    {"vlcmode", WEB_PARAM_VIDEO, CELL(VID_VLCMode), 0, 1, 1},
    {"h264profile", WEB_PARAM_VIDEO, CELL(VID_H264_Profile), 0, 2, 1},
    {"h264level", WEB_PARAM_VIDEO, CELL(VID_H264_LEVEL), 0, 13, 1},
    {"aspectratio", WEB_PARAM_VIDEO, CELL(AspectRatio), 0, 4, 1},

    {"audiosourcetype", WEB_PARAM_AUDIO1, CELL(HW_Audio1_Source), 0, 6, 1},
    {"audioencodertype", WEB_PARAM_AUDIO1, CELL(HW_AudioEncoderType), 0, 7, 1},
    {"audioencoderrate", WEB_PARAM_AUDIO1, CELL(HW_AudioEncoderRate), 0, 16, 1},
    {"audiomode", WEB_PARAM_AUDIO1, CELL(HW_AC3_Mode), 0, 2, 1},
    {"audiosamplerate", WEB_PARAM_AUDIO1, CELL(HW_AudioSampleRate), 0, 3, 1},
    {"audiopid", WEB_PARAM_AUDIO1, CELL(TS_HW_Audio_PID), PID_LO, PID_HI, 1},
    {"audiovolume", WEB_PARAM_AUDIO1, CELL(HW_AudioVolume), VOLUME_LO, VOLUME_HI, 1000},
    {"aacoutformat", WEB_PARAM_AUDIO1, CELL(HW_AUD_AAC_FORMAT_1), 0, 2, 1},

    {"audiosourcetype", WEB_PARAM_AUDIO2, CELL(HW_Audio2_Source), 0, 6, 1},
    {"audioencodertype", WEB_PARAM_AUDIO2, CELL(HW_Audio2EncoderType), 0, 7, 1},
    {"audiomode", WEB_PARAM_AUDIO2, CELL(SW_AC3_Mode), 0, 2, 1},
    {"audioencoderrate", WEB_PARAM_AUDIO2, CELL(HW_Audio2EncoderRate), 0, 16, 1},
    {"audiosamplerate", WEB_PARAM_AUDIO2, CELL(SW_AudioSampleRate), 0, 3, 1},
    {"audiopid", WEB_PARAM_AUDIO2, CELL(TS_HW_Audio2_PID), PID_LO, PID_HI, 1},
    {"audiovolume", WEB_PARAM_AUDIO2, CELL(HW_Audio2Volume), VOLUME_LO, VOLUME_HI, 1000},
    {"audiodelay", WEB_PARAM_AUDIO2, CELL(SW_AudioDelay), 0, U32_MAX, 1},
    {"audioswitch", WEB_PARAM_AUDIO2, CELL(Status_SW_AudioSwitch), 0, 1, 1},
    {"aacoutformat", WEB_PARAM_AUDIO2, CELL(HW_AUD_AAC_FORMAT_2), 0, 2, 1},

    {"cc", WEB_PARAM_TUNING, CELL(Status_HW_CCSwitch), 0, 1, 1},
    {"combdotcrawldetect", WEB_PARAM_TUNING, CELL(Comb_Dot_Crawl_Detect), 0, U32_MAX, 1},
    {"comblumamotion", WEB_PARAM_TUNING, CELL(Comb_Luma_Motion), 0, U32_MAX, 1},
    {"combchromamotion", WEB_PARAM_TUNING, CELL(Comb_Chroma_Motion), 0, U32_MAX, 1},
    {"combresponse", WEB_PARAM_TUNING, CELL(Comb_Response), 0, U32_MAX, 1},
    {"temporallomamotion", WEB_PARAM_TUNING, CELL(Temporal_Loma_Motion), 0, U32_MAX, 1},
    {"temporalchromamotion", WEB_PARAM_TUNING, CELL(Temporal_Chroma_Motion), 0, U32_MAX, 1},
    {"spatiallumaedge", WEB_PARAM_TUNING, CELL(Spatial_Luma_Edge), 0, U32_MAX, 1},
    {"spatialchromaedge", WEB_PARAM_TUNING, CELL(Spatial_Chroma_Edge), 0, U32_MAX, 1},
    {"spatialstrength", WEB_PARAM_TUNING, CELL(Spatial_Strength), 0, U32_MAX, 1},
    {"filters", WEB_PARAM_TUNING, CELL(Filters), 0, 3, 1},
    {"tbcenableinput", WEB_PARAM_TUNING, CELL(TBCEnableInput), 0, 1, 1},
    {"mbdctype", WEB_PARAM_TUNING, CELL(MbDCTtype), 0, 2, 1},
    {"lowlatency", WEB_PARAM_TUNING, CELL(Low_Latency), 0, U32_MAX, 1},
    {"dvodelay", WEB_PARAM_TUNING, CELL(Dvo_Delay), 0, U32_MAX, 1},
    {"dtsdelayfrompcr", WEB_PARAM_TUNING, CELL(Dts_Delay_From_Pcr), 0, U32_MAX, 1},
    {"maxvidpesize", WEB_PARAM_TUNING, CELL(MaxVideoPESSize), 0, U32_MAX, 1},
    {"pcrinterval", WEB_PARAM_TUNING, CELL(PCR_Output_Interval), 0, U32_MAX, 1},
    {"insertnullpackets", WEB_PARAM_TUNING, CELL(InsertNullPackets), 0, U32_MAX, 1},
    {"psiinterval", WEB_PARAM_TUNING, CELL(PSI_Output_Interval), 0, U32_MAX, 1},
    {"delnullpackets", WEB_PARAM_TUNING, CELL(DelVideoNullPacket), 0, 1, 1},
    {"outputbitrateflag", WEB_PARAM_TUNING, CELL(OutputBitrateFlag), 0, U32_MAX, 1},
    {"peaktoaverage", WEB_PARAM_TUNING, CELL(PeakToAverage), 0, U32_MAX, 1},
    {"highqualitypvr", WEB_PARAM_TUNING, CELL(HighQualityPvr), 0, U32_MAX, 1},
    {"enadyvideoOutput", WEB_PARAM_TUNING, CELL(EnableDynamicVideoOutput), 0, U32_MAX, 1},
    {"avchrdbitrate", WEB_PARAM_TUNING, CELL(AvcHrdBitRate), 0, U32_MAX, 1},
    {"spsinsertmode", WEB_PARAM_TUNING, CELL(AvcSpsInsertionMode), 0, 4, 1},
    {"dtsdelayoffset", WEB_PARAM_TUNING, CELL(AvcDTSDelayOffset), 0, U32_MAX, 1},
    {"brefpattern", WEB_PARAM_TUNING, CELL(BRefPattern), 0, U32_MAX, 1},
    {"outsmoothingmode", WEB_PARAM_TUNING, CELL(OutputSmoothing_Mode), 0, 2, 1},
    {"combfilter", WEB_PARAM_TUNING, CELL(CombFilter), 0, U32_MAX, 1},
    {"nullpacketoutinterval", WEB_PARAM_TUNING, CELL(NullPacket_Output_Interval), 0, U32_MAX, 1},
    {"scaldetaillevel", WEB_PARAM_TUNING, CELL(Scaling_Detail_Level), 0, 3, 1},
    {"sharp", WEB_PARAM_TUNING, CELL(Sharpness), 0, U32_MAX, 1},
    {"lowmode", WEB_PARAM_TUNING, CELL(LowModeSwitch), 0, U32_MAX, 1},
    {"cpbsize", WEB_PARAM_TUNING, CELL(Avc_CpbSize), 0, U32_MAX, 1},
    {"qualityindex", WEB_PARAM_TUNING, CELL(Avc_QualityIndex), 0, U32_MAX, 1},
    {"pvrmode", WEB_PARAM_TUNING, CELL(PvrMode), 0, U32_MAX, 1},
    {"agcswitch", WEB_PARAM_TUNING, CELL(Agc_Switch), 0, U32_MAX, 1},
    {"maxsampleval", WEB_PARAM_TUNING, CELL(Agc_MaxSampleValue), 0, U32_MAX, 1},
    {"telecinedetect", WEB_PARAM_TUNING, CELL(TelecineDetect), 0, U32_MAX, 1},
    {"outflowthrottle", WEB_PARAM_TUNING, CELL(OutputFlowCtrlThrottle), 0, U32_MAX, 1},
    {"avcctrlhightopresent", WEB_PARAM_TUNING, CELL(AVCCtrlHighToAvePresent), 0, U32_MAX, 1},
    {"avcctrlhightoave", WEB_PARAM_TUNING, CELL(AVCCtrlHighToAve), 0, U32_MAX, 1},
    {"avcoutptimization", WEB_PARAM_TUNING, CELL(AVCOutMVOptimization), 0, U32_MAX, 1},

    {"isAC3PassthroughPriority", WEB_PARAM_AC3, CELL(IsAC3PassthroughPriority), 0, 1, 1},
};

#undef CELL

constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

bool isCardWide(const WebParamField &field)
{
    return field.place == WEB_PARAM_CARD || field.place == WEB_PARAM_AC3;
}

}  // namespace

const WebParamField *web_ParamFields(size_t *count)
{
    if (count != nullptr) *count = kFieldCount;
    return kFields;
}

const WebParamField *web_FindParamField(const char *jsonName, WebParamPlace place)
{
    if (jsonName == nullptr) return nullptr;
    for (const WebParamField &field : kFields)
        if (field.place == place && strcmp(field.jsonName, jsonName) == 0) return &field;
    return nullptr;
}

const WebParamField *web_FindParamFieldByCell(const char *cellName)
{
    if (cellName == nullptr) return nullptr;
    for (const WebParamField &field : kFields)
        if (strcmp(field.cellName, cellName) == 0) return &field;
    return nullptr;
}

Parameter_Common *web_ParamFieldCell(Encoder_Parameter *record, const WebParamField &field, u32 channel)
{
    Parameter_Common *first = reinterpret_cast<Parameter_Common *>(reinterpret_cast<u8 *>(record) + field.offset);
    return isCardWide(field) ? first : first + (channel < PARAM_CHANNEL_NUM ? channel : 0);
}

const Parameter_Common *web_ParamFieldCell(const Encoder_Parameter *record, const WebParamField &field, u32 channel)
{
    return web_ParamFieldCell(const_cast<Encoder_Parameter *>(record), field, channel);
}

bool web_ParamFieldToCell(const WebParamField &field, double number, u32 *value)
{
    if (!isfinite(number)) return false;
    double scaled = trunc(number * field.scale);
    if (field.scale == 1 && scaled != number) return false;
    if (scaled < (double)field.lo || scaled > (double)field.hi) return false;
    if (value != nullptr) *value = (u32)(s64)scaled;
    return true;
}

double web_ParamFieldFromCell(const WebParamField &field, u32 value)
{
    if (field.lo < 0) return (double)((s32)value / (s32)field.scale);
    return (double)(value / field.scale);
}
