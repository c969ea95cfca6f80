// A channel's parameters as the module's register values: the rate budget
// of the transport stream, the code maps between the two vocabularies, the
// choice of the output picture format and the automatic aspect.
#include <stdio.h>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/Q40/q40.h"
#include "Encoder/encode/encode.h"
#include "Encoder/encode/encode_internal.h"
#include "StatusProcess/resource.h"

namespace {

// ---- tables ----

struct SizeRow {
    u32 format;
    VideoResolution size;
};

// Maps each input format code to its picture. Interlaced rows carry scan 0 and their field-pair
// rate (30 or 25); progressive rows carry scan 1. Codes 0, 12 and 13 have no row, so
// Encode_GetResolutionSize fails for them and their size stays zero.
const SizeRow kSizes[] = {
    {1, {1920, 1080, 30, 0}}, {2, {1920, 1080, 25, 0}}, {3, {1280, 720, 60, 1}},   {4, {1280, 720, 50, 1}},
    {5, {720, 480, 30, 0}},   {6, {720, 576, 25, 0}},   {7, {1920, 1080, 60, 1}},  {8, {1920, 1080, 50, 1}},
    {9, {1920, 1080, 24, 1}}, {10, {1920, 1080, 25, 1}}, {11, {1920, 1080, 30, 1}}, {14, {720, 480, 60, 1}},
    {15, {720, 576, 50, 1}},
};

// kbit/s by audio rate code; any other code is 196.
const u32 kAudioKbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448};
constexpr u32 kAudioKbpsOther = 196;

struct CodeMap {
    u32 from;
    u32 to;
};

struct NamedCode {
    u32 from;
    u32 to;
    const char *name;
};

// Linear search in which the first row whose `from` matches gives its `to`, and `other` is
// returned when no row matches. For example, kBFrames with code 1 gives the `other` passed in.
template <size_t N>
u32 mapCode(const CodeMap (&table)[N], u32 value, u32 other)
{
    for (const CodeMap &row : table)
        if (row.from == value) return row.to;
    return other;
}

// Returns a pointer into the static table, which lives for the whole program, or null. Each caller
// then substitutes its own fallback row.
template <size_t N>
const NamedCode *findCode(const NamedCode (&table)[N], u32 value)
{
    for (const NamedCode &row : table)
        if (row.from == value) return &row;
    return nullptr;
}

// Maps the GOP structure code to the B pictures between references: 0 gives 2, 2 gives 1 and 3
// gives 3. Any other code takes the default of the caller (0 in Encode_GetBFrameNumber).
const CodeMap kBFrames[] = {{0, 2}, {2, 1}, {3, 3}};
const CodeMap kProfiles[] = {{1, AVC_Oxbin_PROFILE_MAIN}, {2, AVC_Oxbin_PROFILE_BASE}};
// Code 3 (level 4) has no row, and neither has any code above 13. Those codes reach the module
// through mapCode's default, AVC_Oxbin_LEVEL4.
const CodeMap kLevels[] = {{0, 8}, {1, 9},  {2, 10}, {4, 12},  {5, 13},  {6, 0},  {7, 1},
                           {8, 2}, {9, 3}, {10, 4}, {11, 5}, {12, 6}, {13, 7}};
// The H.264 levels by the parameters' code, as the page names them.
const char *const kLevelNames[] = {"3",   "3.1", "3.2", "4",   "4.1", "4.2", "1",
                                   "1b",  "1.1", "1.2", "1.3", "2",   "2.1", "2.2"};
// These are indices into kLevelNames. Levels 3.0 to 4.2 sit at 0..5 and 1 to 2.2 at 6..13, so
// `level <= kLevel42` also excludes every level below 3.0.
constexpr u32 kLevel3 = 0;
constexpr u32 kLevel31 = 1;
constexpr u32 kLevel4 = 3;
constexpr u32 kLevel42 = 5;
// The width of the 720-line picture.
constexpr u32 kWidth720 = 1280;
// Codes 7 and 14 have no row. In setAudio1 they take the RATE_Oxbin_128K default, as any unlisted
// code does.
const CodeMap kAudio1Rates[] = {{0, 2},   {1, 3},   {2, 4},   {3, 5},   {4, 6},   {5, 7},  {6, 8}, {8, 10},
                                {9, 11}, {10, 12}, {11, 13}, {12, 14}, {13, 15}, {15, 1}, {16, 0}};
// Differs from audio 1 in its first three rows.
const CodeMap kAudio2Rates[] = {{0, 2},   {1, 2},   {2, 2},   {3, 5},   {4, 6},   {5, 7},  {6, 8}, {8, 10},
                                {9, 11}, {10, 12}, {11, 13}, {12, 14}, {13, 15}, {15, 1}, {16, 0}};
// GOP structure code 1, and any code not listed, gives ENCODER_Oxbin_IPPP in setGop.
const CodeMap kGopStructs[] = {{0, ENCODER_Oxbin_IBBP}, {2, ENCODER_Oxbin_IBP}, {3, ENCODER_Oxbin_IBBBP},
                               {4, ENCODER_Oxbin_I}};
// Codes 1 and 2 give 16:9 and codes 3 and 4 give 4:3. Any other code, 0 included, gives
// ASPECT_Oxbin_RATIO_DEFAULT, which setAspect then replaces with the automatic choice.
const CodeMap kAspects[] = {{1, ASPECT_Oxbin_RATIO_16_TO_9}, {2, ASPECT_Oxbin_RATIO_16_TO_9},
                            {3, ASPECT_Oxbin_RATIO_4_TO_3}, {4, ASPECT_Oxbin_RATIO_4_TO_3}};

// Maps the parameters' input format code to the module's code, with the name that gets logged. For
// example, 7 gives 1. Codes 14 and 15 both give 16. Code 0 never reaches this table because
// setInputFormat treats it as automatic first.
const NamedCode kInputFormats[] = {
    {1, 2, "ENCODER_HDHDMI_RES1920x1080_60i"},  {2, 4, "ENCODER_HDHDMI_RES1920x1080_50i"},
    {3, 8, "ENCODER_HDHDMI_RES1280x720_60p"},   {4, 9, "ENCODER_HDHDMI_RES1280x720_50p"},
    {5, 11, "ENCODER_HDHDMI_RES720x480_60i"},   {6, 10, "ENCODER_HDHDMI_RES720x576_50i"},
    {7, 1, "ENCODER_HDHDMI_RES1920x1080_60p"},  {8, 3, "ENCODER_HDHDMI_RES1920x1080_50p"},
    {9, 7, "ENCODER_HDHDMI_RES1920x1080_24p"},  {10, 6, "ENCODER_HDHDMI_RES1920x1080_25p"},
    {11, 5, "ENCODER_HDHDMI_RES1920x1080_30p"}, {12, 12, "ENCODER_HDHDMI_No_Video"},
    {13, 13, "ENCODER_HDHDMI_DownScale_SD"},    {14, 16, "ENCODER_HDHDMI_RES720x480_60p"},
    {15, 16, "ENCODER_HDHDMI_RES720x576_50p"},
};

const NamedCode kAudio1Modes[] = {
    {0, ENCODER_Oxbin_OFF, "ENCODER_Q40_OFF"},
    {1, ENCODER_Oxbin_AC3, "ENCODER_Oxbin_AC3"},
    {2, ENCODER_OXBIN_AC3_PASSTHROUGH, "ENCODER_OXBIN_AC3_PASSTHROUGH"},
    {3, ENCODER_Oxbin_MPEG1_Layer2, "ENCODER_Oxbin_MPEG1_Layer2"},
    {4, ENCODER_Oxbin_MPEG2_AAC, "ENCODER_Oxbin_MPEG2_AAC"},
    {5, ENCODER_Oxbin_MPEG4_AAC, "ENCODER_Oxbin_MPEG4_AAC"},
};
// Audio 2 is never switched off through its mode: 0 falls to the default.
const NamedCode kAudio2Modes[] = {
    {1, ENCODER_Oxbin_AC3, "ENCODER_Oxbin_AC3"},
    {2, ENCODER_OXBIN_AC3_PASSTHROUGH, "ENCODER_OXBIN_AC3_PASSTHROUGH"},
    {3, ENCODER_Oxbin_MPEG1_Layer2, "ENCODER_Oxbin_MPEG1_Layer2"},
    {4, ENCODER_Oxbin_MPEG2_AAC, "ENCODER_Oxbin_MPEG2_AAC"},
    {5, ENCODER_Oxbin_MPEG4_AAC, "ENCODER_Oxbin_MPEG4_AAC"},
};
// The row used for any audio mode code that is missing from its table; audio 2's code 0 is among
// them.
const NamedCode kAudioModeOther = {0, ENCODER_Oxbin_MPEG1_Layer2, "ENCODER_Oxbin_MPEG1_Layer2"};

const NamedCode kSampleRates[] = {
    {1, ENCODE_Oxbin_SAMPLE_441, "44.1KHz"},
    {2, ENCODE_Oxbin_SAMPLE_320, "32KHz"},
};
// The row used for any sample rate code other than 1 or 2.
const NamedCode kSampleRateOther = {0, ENCODE_Oxbin_SAMPLE_480, "48KHz"};

// The parameters' codec: 0 H.264, anything else MPEG-2.
constexpr u32 kCodecMpeg2 = 1;

// Channels are 0 and 1; every public entry here rejects a port above this.
constexpr u32 kMaxPort = 1;
constexpr u32 kU32Max = 0xFFFFFFFFu;

// Logs the bad port and returns true, so the caller can return its own error value (0, false or
// nothing).
bool badPort(u32 port)
{
    if (port <= kMaxPort) return false;
    ZK_LOG(LOG_ERROR, "ENCODE", "Param error! port(%d) > Max(%d)\n", (int)port, (int)kMaxPort);
    return true;
}

// The module's registers hold 32 bits: a budget beyond them is held at the
// largest value instead of wrapping to a small rate.
u32 saturate(u64 value) { return value > kU32Max ? kU32Max : (u32)value; }

bool inList(u32 value, std::initializer_list<u32> list)
{
    for (u32 v : list)
        if (v == value) return true;
    return false;
}

// ---- the steps of the translation ----

void setIdentifiers(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    // Copies the program number and PIDs unchanged. The register TS_AUDPID takes the hardware
    // audio 1 PID, and TS_PCRValue takes the PCR interval cell.
    t.TS_ProgramNumber[port].value = Encode_Cell(p.TS_ProgramNumber[port]);
    t.TS_PMTPID[port].value = Encode_Cell(p.TS_PMT_PID[port]);
    t.TS_VIDPID[port].value = Encode_Cell(p.TS_Video_PID[port]);
    t.TS_AUDPID[port].value = Encode_Cell(p.TS_HW_Audio_PID[port]);
    t.TS_PCRPID[port].value = Encode_Cell(p.TS_PCR_PID[port]);
    t.TS_PCRValue[port].value = Encode_Cell(p.TS_PCR_INTERVAL[port]);
}

// The module spends part of a mid-range video rate on its own overhead; the
// requested rate is scaled down first. The factors apply in this order, in
// double precision, and the result is truncated.
u32 videoBudgetKbps(u32 requested)
{
    // Worked values: 5000 gives 5000 × 1.02 / 1.05 = 4857.14, stored as 4857; 2000 gives 1942;
    // 1999 and 12001 pass through unchanged. The rate is therefore not monotonic at the 2000 edge.
    if (requested < 2000 || requested > 12000) return requested;
    return (u32)((double)requested * 1.02 / 1.05);
}

void setRates(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    // The unscaled request, not r, chooses the total-rate formula below.
    const u32 requested = Encode_Cell(p.VID_EncodeRate[port]);
    const u32 r = videoBudgetKbps(requested);
    const u32 a1 = Encode_GetAudioRate(port, Encode_Cell(p.HW_AudioEncoderRate[port]));
    // When audio 2 is disabled its rate is 0, so it adds nothing to either formula.
    const u32 a2 = Parameter_GetAudio2Enable(port) ? Encode_GetAudioRate(port, Encode_Cell(p.HW_Audio2EncoderRate[port])) : 0;

    u64 pcr = 0;
    // A PCR on its own PID costs packets of its own. An interval of 0 counts as 150; otherwise the
    // cost is 1504 / interval in integer division, e.g. 40 gives 37. When the PCR shares the video
    // PID the cost is 0.
    if (Encode_Cell(p.TS_PCR_PID[port]) != Encode_Cell(p.TS_Video_PID[port])) {
        const u32 interval = Encode_Cell(p.PCR_Output_Interval[port]);
        pcr = interval == 0 ? 150 : 1504 / interval;
    }
    const u32 psiInterval = Encode_Cell(p.PSI_Output_Interval[port]);
    // PSI is counted the same way: an interval of 0 counts as 18, and interval 94 gives 16.
    const u64 psi = psiInterval == 0 ? 18 : 1504 / psiInterval;

    const u32 delNull = Encode_Cell(p.DelVideoNullPacket[port]);
    u64 total = 0;
    // The first formula adds only audio 2 and a flat 1,000,000 to video. A DelVideoNullPacket
    // value other than 0 or 1 always takes the second formula. Example of the first: request 5000,
    // null packets kept, audio 2 off gives 4857 × 1000 + 1,000,000 = 5,857,000. Example of the
    // second: request 800, audio 1 code 7 (128), PCR on its own PID at interval 0, PSI at 0 gives
    // 800,000 + 204,800 + 168,000 + 20,000 = 1,192,800. The u64 arithmetic keeps the sums from
    // wrapping before saturate.
    if ((delNull == 1 && requested > 1000) || (delNull == 0 && requested > 800))
        total = ((u64)r + a2) * 1000 + 1000000;
    else
        total = (u64)r * 1000 + ((u64)a1 + a2) * 1600 + (pcr + psi) * 1000 + 20000;
    t.TS_TotalRate[port].value = saturate(total);
    // Converts to bit/s from the scaled kbit/s, so 4857 gives 4,857,000.
    t.VID_EncodeRate[port].value = saturate((u64)r * 1000);
    ZK_LOG(LOG_INFO, "ENCODE", "channel id %d TS_TotalRate:%d VID_EncodeRate:%d u32Audio2Rate:%d \n", (int)port,
           (int)t.TS_TotalRate[port].value, (int)t.VID_EncodeRate[port].value, (int)a2);
}

void setCodec(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    // Any non-zero encoder type is sent as MPEG-2, matching kCodecMpeg2's reading elsewhere.
    if (Encode_Cell(p.VID_EncoderType[port]) != 0) {
        t.VID_EncoderMode[port].value = VIDEO_Oxbin_MPEG2;
        ZK_LOG(LOG_INFO, "ENCODE", "channel id %d VIDEO_TYPE_MPEG2 \n", (int)port);
    } else {
        t.VID_EncoderMode[port].value = VIDEO_Oxbin_H264;
        ZK_LOG(LOG_INFO, "ENCODE", "channel id %d VIDEO_TYPE_H264 \n", (int)port);
    }
    // Any non-zero bit-rate mode code is VBR.
    t.VID_VideoBitrateMode[port].value = Encode_Cell(p.VID_EncoderMode[port]) != 0 ? Oxbin_VBR : Oxbin_CBR;
    // Profile code 1 is main, 2 is baseline, and any other code is high.
    t.VID_VideoProfile[port].value = mapCode(kProfiles, Encode_Cell(p.VID_H264_Profile[port]), AVC_Oxbin_PROFILE_HIGH);
    // Whatever record it is given, the module never gets a level too low for its picture.
    const u32 level = Encode_FitH264Level(Encode_Cell(p.VID_H264_LEVEL[port]), Encode_PictureWidth(port, &p));
    // The level code is fitted first and only then mapped. A fit to level 4 (code 3) reaches the
    // module through the default.
    t.VID_VideoLevel[port].value = mapCode(kLevels, level, AVC_Oxbin_LEVEL4);
}

void setInputFormat(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    const u32 format = Encode_Cell(p.VID_InputResolution[port]);
    // Code 0 asks the module to detect the input itself. The register gets 0 and nothing is looked
    // up.
    if (format == 0) {
        t.VID_InputResolution[port].value = 0;
        ZK_LOG(LOG_INFO, "ENCODE", "channel id %d input Oxbin_Auto\n", (int)port);
        return;
    }
    const NamedCode *row = findCode(kInputFormats, format);
    // An unlisted code is sent as ENCODE_NO_VIDEO, so the module is never given a code outside the
    // table's targets.
    if (row == nullptr) {
        t.VID_InputResolution[port].value = ENCODE_NO_VIDEO;
        ZK_LOG(LOG_ERROR, "ENCODE", "channel id %d input unkown !\n", (int)port);
        return;
    }
    t.VID_InputResolution[port].value = row->to;
    ZK_LOG(LOG_INFO, "ENCODE", "channel id %d input %s \n", (int)port, row->name);
}

// The input size of a format; unknown formats give a zero size.
VideoResolution sizeOf(u32 format)
{
    // Starts from zero so a caller can test the width. Encode_GetResolutionSize also zeroes the
    // size and logs when it fails.
    VideoResolution size = {0, 0, 0, 0};
    Encode_GetResolutionSize(format, &size);
    return size;
}

// The picture the module encodes from these parameters: the output the user
// chose, when the input can give it, else the input's own picture. MPEG-2
// has no 1080p at 50 or 60: the module sends the interlaced form.
VideoResolution encodedPicture(u32 port, const Encoder_Parameter &p)
{
    const u32 codec = Encode_Cell(p.VID_EncoderType[port]);
    const u32 input = Encode_Cell(p.VID_InputResolution[port]);
    // A non-zero StandardMode means the user chose an output picture. Example: input 8 (1920x1080,
    // 50, progressive) with a wanted 1280x720 at 50 progressive passes every check, so the result
    // is 1280 wide. Input 6 (720x576) with a wanted height of 480 is refused, and the input's own
    // picture is returned.
    if (Encode_Cell(p.VID_StandardMode[port]) != 0) {
        const VideoResolution in = sizeOf(input);
        const VideoResolution want = {Encode_Cell(p.OutputVideoResWidth[port]), Encode_Cell(p.OutputVideoResHeighth[port]),
                                      Encode_Cell(p.OutputVideoResFrameRate[port]),
                                      Encode_Cell(p.OutputVideoResScanType[port])};
        // A refusal returns the input's size. An input with no row has a zero size, so any
        // non-zero wanted width is refused and the result is all zero.
        VideoResolution out = {0, 0, 0, 0};
        Encode_ResResolutionConvert(codec, &in, &want, &out);
        return out;
    }
    u32 format = input;
    // Format 7 becomes 1 and 8 becomes 2, the 1920x1080 rows at 30 and 25 with scan 0.
    if (codec == kCodecMpeg2 && format == 7) format = 1;
    if (codec == kCodecMpeg2 && format == 8) format = 2;
    return sizeOf(format);
}

void setOutputFormat(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    VideoResolution out = encodedPicture(port, p);
    // The DCT type overrides the scan only without a chosen output. 1 forces interlaced, 0 keeps
    // the table's scan, and any other value forces progressive.
    if (Encode_Cell(p.VID_StandardMode[port]) == 0) {
        const u32 dct = Encode_Cell(p.MbDCTtype[port]);
        if (dct == 1)
            out.u32ResScanType = ENCODER_Oxbin_SCAN_Interlace;
        else if (dct != 0)
            out.u32ResScanType = ENCODER_Oxbin_SCAN_Progressive;
    }
    // Encode_SetOxbinEncoderParms reads the scan register back to choose MbDCTtype, so this step
    // must run before it.
    t.VID_OutputVideoResWidth[port].value = out.u32ResWidth;
    t.VID_OutputVideoResHeighth[port].value = out.u32ResHeighth;
    t.VID_OutputVideoResFrameRate[port].value = out.u32ResFrameRate;
    t.VID_OutputVideoResScanType[port].value = out.u32ResScanType;
    ZK_LOG(LOG_INFO, "ENCODE", "channel id %d output %dx%dx%d%s\n", (int)port, (int)out.u32ResWidth,
           (int)out.u32ResHeighth, (int)out.u32ResFrameRate, out.u32ResScanType != 0 ? "P" : "I");
}

// Writes the register value through `value` and returns the name to log. Code 1 gives 44.1 kHz, 2
// gives 32 kHz, and anything else gives 48 kHz.
const char *sampleName(u32 code, u32 *value)
{
    const NamedCode *row = findCode(kSampleRates, code);
    if (row == nullptr) row = &kSampleRateOther;
    *value = row->to;
    return row->name;
}

void setAudio1(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    const NamedCode *mode = findCode(kAudio1Modes, Encode_Cell(p.HW_AudioEncoderType[port]));
    if (mode == nullptr) mode = &kAudioModeOther;
    t.AUD_Mode[port].value = mode->to;
    ZK_LOG(LOG_INFO, "ENCODE", "channel id %d audio %s \n", (int)port, mode->name);
    // The passthrough preference overrides the mode after the lookup. The log line just above
    // still names the mode looked up.
    if (Encode_IsSetAC3PassthroughPriority(port) == 1) {
        t.AUD_Mode[port].value = ENCODER_OXBIN_AC3_PASSTHROUGH;
        ZK_LOG(LOG_INFO, "ENCODE", "channel id %d audio set AC3_PASSTHROUGH(QN-21 Only)\n", (int)port);
    }
    t.AUD_FLAG[port].value = AUDIO_Oxbin_FLAG_MODE_STEREO;
    // Takes audio 1's rate code from kAudio1Rates, with code 7, code 14 and any other unlisted
    // code falling to RATE_Oxbin_128K.
    t.AUD_EncodeRate[port].value = mapCode(kAudio1Rates, Encode_Cell(p.HW_AudioEncoderRate[port]), RATE_Oxbin_128K);
    u32 sample = 0;
    const char *name = sampleName(Encode_Cell(p.SW_AudioSampleRate[port]), &sample);
    t.AUD_SampleRate[port].value = sample;
    ZK_LOG(LOG_INFO, "ENCODE", "channel id %d audio samplerate %s \n", (int)port, name);
}

void setAudio2(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    // The audio 2 registers are filled even while audio 2 is disabled; only AUD2_Enable tells the
    // module to use them.
    t.AUD2_Enable[port].value = Parameter_GetAudio2Enable(port) ? 1 : 0;
    t.TS_AUDPID2[port].value = Encode_Cell(p.TS_HW_Audio2_PID[port]);
    const NamedCode *mode = findCode(kAudio2Modes, Encode_Cell(p.HW_Audio2EncoderType[port]));
    if (mode == nullptr) mode = &kAudioModeOther;
    t.AUD2_Mode[port].value = mode->to;
    ZK_LOG(LOG_INFO, "ENCODE", "channel id %d audio2 %s \n", (int)port, mode->name);
    t.AUD2_FLAG[port].value = AUDIO_Oxbin_FLAG_MODE_STEREO;
    t.AUD2_EncodeRate[port].value = mapCode(kAudio2Rates, Encode_Cell(p.HW_Audio2EncoderRate[port]), RATE_Oxbin_128K);
    u32 sample = 0;
    // Audio 2 uses the same sample rate cell as audio 1, so both encoders of a channel always
    // share a sample rate.
    const char *name = sampleName(Encode_Cell(p.SW_AudioSampleRate[port]), &sample);
    t.AUD2_SampleRate[port].value = sample;
    ZK_LOG(LOG_INFO, "ENCODE", "channel id %d audio2 samplerate %s \n", (int)port, name);
}

// Only logs: 0 is adts, 1 is latm, and anything else is unkown. No register is written from the
// AAC form.
void logAacForm(u32 port, u32 form, const char *audio)
{
    const char *name = form == 0 ? "adts" : form == 1 ? "latm" : "unkown";
    ZK_LOG(LOG_INFO, "ENCODE", "channel id %d %s aac %s \n", (int)port, audio, name);
}

void setGop(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    t.GOP_Struct[port].value = mapCode(kGopStructs, Encode_Cell(p.VID_GOP_Struct[port]), ENCODER_Oxbin_IPPP);
    // The module counts the pictures after the I picture and its B pictures;
    // a GOP too short to hold them gets the smallest count, not a wrapped one.
    const u32 size = Encode_Cell(p.VID_GOP_Size[port]);
    // The B count comes from the live parameters through Encode_GetBFrameNumber, even when `p` is
    // another record. Example: size 12 with structure 0 (2 B pictures) reserves 3, so the module
    // gets 9. Size 2 with structure 3 reserves 4, so the module gets 0 and the warning is logged.
    const u32 reserved = Encode_GetBFrameNumber(port) + 1;
    if (size < reserved) {
        ZK_LOG(LOG_WARNING, "ENCODE", "channel id %d GOP size %u cannot hold %u B frames, sent as 0\n", (int)port, size,
               reserved - 1);
        t.GOP_Size[port].value = 0;
    } else {
        t.GOP_Size[port].value = size - reserved;
    }
    t.GOP_Close[port].value = Encode_Cell(p.VID_GOP_Close[port]);
}

void setAspect(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
    t.AspectRatio[port].value = mapCode(kAspects, Encode_Cell(p.AspectRatio[port]), ASPECT_Oxbin_RATIO_DEFAULT);
    // On the default, Encode_AdaptAutoVideoAspect overwrites this register from the card kind and
    // the input height. Its return value is not checked, and on an unrecognised hardware version
    // the register keeps the default.
    if (t.AspectRatio[port].value == ASPECT_Oxbin_RATIO_DEFAULT) {
        // An input without a size gives height 0, so an HDMI or SDI card then gets 4:3.
        const VideoResolution in = sizeOf(Encode_Cell(p.VID_InputResolution[port]));
        Encode_AdaptAutoVideoAspect(port, &in);
    }
}

void copyTuning(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
// Copies the cell of the same name into the register unchanged. The macro is undefined at the end
// of the function so the name stays local.
#define ENCODE_COPY(name) t.name[port].value = Encode_Cell(p.name[port])
    ENCODE_COPY(Comb_Dot_Crawl_Detect);
    ENCODE_COPY(Comb_Luma_Motion);
    ENCODE_COPY(Comb_Chroma_Motion);
    ENCODE_COPY(Comb_Response);
    ENCODE_COPY(Temporal_Loma_Motion);
    ENCODE_COPY(Temporal_Chroma_Motion);
    ENCODE_COPY(Spatial_Luma_Edge);
    ENCODE_COPY(Spatial_Chroma_Edge);
    ENCODE_COPY(Spatial_Strength);
    ENCODE_COPY(Filters);
    ENCODE_COPY(TBCEnableInput);
#undef ENCODE_COPY
}

void copyAdvanced(Parameter_Oxbin &t, u32 port, const Encoder_Parameter &p)
{
#define ENCODE_COPY(name) t.name[port].value = Encode_Cell(p.name[port])
    ENCODE_COPY(Low_Latency);
    ENCODE_COPY(Dvo_Delay);
    ENCODE_COPY(Dts_Delay_From_Pcr);
    ENCODE_COPY(MaxVideoPESSize);
    // The PCR and PSI intervals are copied raw here; setRates has already used the same cells for
    // the rate budget.
    ENCODE_COPY(PCR_Output_Interval);
    ENCODE_COPY(InsertNullPackets);
    ENCODE_COPY(PSI_Output_Interval);
    ENCODE_COPY(PeakToAverage);
    ENCODE_COPY(HighQualityPvr);
    ENCODE_COPY(EnableDynamicVideoOutput);
    ENCODE_COPY(AvcHrdBitRate);
    ENCODE_COPY(AvcSpsInsertionMode);
    ENCODE_COPY(AvcDTSDelayOffset);
    ENCODE_COPY(BRefPattern);
    ENCODE_COPY(OutputSmoothing_Mode);
    ENCODE_COPY(CombFilter);
    ENCODE_COPY(NullPacket_Output_Interval);
    ENCODE_COPY(Scaling_Detail_Level);
    ENCODE_COPY(Sharpness);
    ENCODE_COPY(LowModeSwitch);
    ENCODE_COPY(Avc_CpbSize);
    ENCODE_COPY(Avc_QualityIndex);
    ENCODE_COPY(PvrMode);
    ENCODE_COPY(Agc_Switch);
    ENCODE_COPY(Agc_MaxSampleValue);
    ENCODE_COPY(TelecineDetect);
    ENCODE_COPY(OutputFlowCtrlThrottle);
    ENCODE_COPY(AVCCtrlHighToAvePresent);
    ENCODE_COPY(AVCCtrlHighToAve);
    ENCODE_COPY(AVCOutMVOptimization);
#undef ENCODE_COPY
}

// ---- output formats allowed by input (carried) ----

// A row: the input format, then the outputs allowed for it, ended by 12.
struct OutputRow {
    // Each row has 40 slots, and the slots after the terminating 12 are zero.
    u32 values[40];
};

// Seven rows of each table are empty.
const OutputRow kH264SupportConversion[20] = {
    {{5, 0, 5, 26, 36, 31, 41, 12}},
    {{6, 0, 6, 24, 34, 28, 38, 12}},
    {{14, 0, 14, 25, 30, 31, 35, 40, 41, 44, 12}},
    {{15, 0, 15, 23, 27, 28, 33, 37, 38, 42, 45, 12}},
    {{3, 0, 3, 18, 5, 21, 25, 30, 31, 35, 40, 41, 44, 14, 12}},
    {{4, 0, 4, 19, 20, 22, 23, 27, 28, 33, 37, 38, 42, 45, 12}},
    {{1, 0, 1, 18, 5, 21, 31, 41, 44, 12}},
    {{2, 0, 2, 19, 20, 22, 44, 38, 42, 45, 12}},
    {{9, 0, 9, 12}},
    {{10, 0, 10, 17, 19, 20, 22, 28, 38, 42, 45, 12}},
    {{11, 0, 11, 16, 18, 5, 21, 31, 41, 44, 12}},
    {{8, 0, 8, 10, 2, 4, 17, 20, 22, 23, 24, 27, 28, 33, 34, 37, 38, 42, 45, 12}},
    {{7, 0, 7, 11, 1, 3, 16, 5, 18, 21, 25, 26, 30, 31, 35, 36, 40, 41, 44, 14, 12}},
};

const OutputRow kMpeg2SupportConversion[20] = {
    {{5, 0, 5, 26, 36, 31, 41, 12}},
    {{6, 0, 6, 24, 34, 28, 38, 12}},
    {{14, 0, 14, 25, 30, 31, 35, 40, 41, 44, 12}},
    {{15, 0, 15, 23, 27, 28, 33, 37, 38, 42, 45, 12}},
    {{3, 0, 3, 18, 5, 21, 25, 30, 31, 35, 40, 41, 44, 12}},
    {{4, 0, 4, 19, 20, 22, 23, 27, 28, 33, 37, 38, 42, 45, 12}},
    {{1, 0, 1, 18, 5, 21, 31, 41, 44, 12}},
    {{2, 0, 2, 19, 20, 22, 44, 38, 42, 45, 12}},
    {{9, 0, 9, 12}},
    {{10, 0, 10, 17, 19, 20, 22, 28, 38, 42, 45, 12}},
    {{11, 0, 11, 16, 18, 5, 21, 31, 41, 44, 12}},
    {{8, 0, 8, 10, 2, 4, 17, 20, 22, 23, 24, 27, 28, 33, 34, 37, 38, 42, 45, 12}},
    {{7, 0, 7, 11, 1, 3, 16, 5, 18, 21, 25, 26, 30, 31, 35, 36, 40, 41, 44, 12}},
};

// The first row whose input matches decides the answer, and the scan stops at 12 or at the last
// slot. Every filled row holds 0 right after the input, so a wanted 0 is allowed for any input
// with a row. An input with no row is never allowed anything.
bool rowAllows(const OutputRow (&table)[20], u32 input, u32 wanted)
{
    for (const OutputRow &row : table) {
        // An empty row starts with 0, which is no input format a row is kept for.
        if (row.values[0] == 0 || row.values[0] != input) continue;
        for (u32 i = 1; i < 40 && row.values[i] != ENCODE_NO_VIDEO; ++i)
            if (row.values[i] == wanted) return true;
        return false;
    }
    return false;
}

}  // namespace

// ---- sizes, rates, B frames ----

int Encode_GetResolutionSize(u32 format, VideoResolution *size)
{
    // A missing output pointer returns -1 without logging, and the size is not touched.
    if (size == nullptr) return -1;
    for (const SizeRow &row : kSizes) {
        if (row.format == format) {
            *size = row.size;
            return 0;
        }
    }
    ZK_LOG(LOG_ERROR, "ENCODE", "Unknow resolution %d\n", (int)format);
    *size = {0, 0, 0, 0};
    return -1;
}

u32 Encode_GetAudioRate(u32 port, u32 code)
{
    if (badPort(port)) return 0;
    // Codes below 15 index the table: 7 gives 128, 14 gives 448, and 15 or more gives 196.
    return code < sizeof kAudioKbps / sizeof kAudioKbps[0] ? kAudioKbps[code] : kAudioKbpsOther;
}

u32 Encode_GetBFrameNumber(u32 port)
{
    if (badPort(port)) return 0;
    // Reads the live parameters, whichever record the caller is translating.
    return mapCode(kBFrames, Encode_Cell(Parameter_GetParamsHandle()->VID_GOP_Struct[port]), 0);
}

// ---- the H.264 level the picture needs ----

// A level bounds the macroblocks of a picture: 3.0 carries the 1620 of
// 720 x 576, 3.1 the 3600 of 1280 x 720, and only 4 and above the 8160 of
// 1920 x 1080. The codes after 4.2 are the levels 1 to 2.2, below 3.0.
u32 Encode_FitH264Level(u32 level, u32 width)
{
    // For a picture wider than 1280: width 1920 with code 1 (3.1) gives 3 (level 4); code 4 (4.1)
    // is kept; code 8 (1.1) gives 3.
    if (width > kWidth720) return level >= kLevel4 && level <= kLevel42 ? level : kLevel4;
    // Width 1280 with code 0 (3.0) gives 1 (3.1), code 2 (3.2) is kept, and code 7 (1b) gives 1.
    if (width == kWidth720) return level != kLevel3 && level <= kLevel42 ? level : kLevel31;
    // A narrower picture, including width 0 for an input of unknown size, keeps any code, even one
    // outside the table.
    return level;
}

u32 Encode_PictureWidth(u32 port, const Encoder_Parameter *parameters)
{
    // Returns 0 quietly here, without badPort's log, because this runs on every check.
    if (parameters == nullptr || port > kMaxPort) return 0;
    // An input not seen yet (no video, automatic, down-scaled) has no width
    // to fit to; said quietly, since the status refresh asks on every check.
    const u32 input = Encode_Cell(parameters->VID_InputResolution[port]);
    bool known = false;
    // An input is known only when it has a kSizes row; codes 0, 12 and 13 give width 0.
    // Encode_FitH264Level then leaves the level alone.
    for (const SizeRow &row : kSizes) known = known || row.format == input;
    return known ? encodedPicture(port, *parameters).u32ResWidth : 0;
}

bool Encode_KeepH264LevelFit(u32 port)
{
    if (badPort(port)) return false;
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    // Asked on every check: the lock only when a fit is due.
    if (Encode_FitH264Level(Encode_Cell(live->VID_H264_LEVEL[port]), Encode_PictureWidth(port, live)) ==
        Encode_Cell(live->VID_H264_LEVEL[port]))
        return false;
    u32 asked = 0, used = 0, width = 0;
    {
        // As an edit of the page: never in the middle of one, and an edit the
        // refresh thread has not taken over yet is left to it (it restarts
        // the channel, whose start fits that level in turn).
        ParameterWebGuard guard;
        // The level and width are read again under the guard, because another thread may have
        // changed them since the unlocked test. If the level now fits, nothing is written.
        asked = Encode_Cell(live->VID_H264_LEVEL[port]);
        width = Encode_PictureWidth(port, live);
        used = Encode_FitH264Level(asked, width);
        if (used == asked) return false;
        Encode_SetCell(live->VID_H264_LEVEL[port], used);
        // The web copy still equals the old level only when it holds no pending edit. Only then is
        // it moved along with the live copy.
        if (Encode_Cell(web->VID_H264_LEVEL[port]) == asked) Encode_SetCell(web->VID_H264_LEVEL[port], used);
    }
    // The asked code can lie outside kLevelNames, so its text falls back to the number. A change
    // always yields code 1 or 3, so kLevelNames[used] is always in range.
    char askedName[16];
    if (asked < sizeof kLevelNames / sizeof kLevelNames[0])
        snprintf(askedName, sizeof askedName, "%s", kLevelNames[asked]);
    else
        snprintf(askedName, sizeof askedName, "code %u", asked);
    // Logs port + 1, the channel as numbered on the page.
    ZK_LOG(LOG_INFO, "ENCODE", "channel %u: H.264 level %s cannot carry a %u-pixel-wide picture; level %s is used\n",
           port + 1, askedName, width, kLevelNames[used]);
    // Stored as every edit is: the refresh thread finds the copies equal and
    // writes the image.
    Parameter_NotifyParamsModify_Web();
    return true;
}

// ---- the translation ----

void Encode_SetEncoderParms(u32 port, const Encoder_Parameter *parameters)
{
    if (Encode_GetSubboard() == SUBBOARD_Q40) {
        Q40_SetParams(port, parameters);
        return;
    }
    Encode_SetOxbinEncoderParms(port, parameters);
}

void Encode_SetOxbinEncoderParms(u32 port, const Encoder_Parameter *parameters)
{
    // A null record is only logged, at info level, and the table is left unchanged.
    if (parameters == nullptr) {
        ZK_LOG(LOG_INFO, "ENCODE", "Param = NULL\n");
        return;
    }
    if (badPort(port)) return;
    const Encoder_Parameter &p = *parameters;
    // Writes only this port's cells of the table returned by Oxbin_Gethandler; the other channel's
    // cells are not touched.
    Parameter_Oxbin &t = *Oxbin_Gethandler();

    setIdentifiers(t, port, p);
    setRates(t, port, p);
    setCodec(t, port, p);
    setInputFormat(t, port, p);
    // setOutputFormat must run before the MbDCTtype choice below, which reads the scan register it
    // writes.
    setOutputFormat(t, port, p);
    setAudio1(t, port, p);
    setAudio2(t, port, p);
    logAacForm(port, Encode_Cell(p.HW_AUD_AAC_FORMAT_1[port]), "audio1");
    logAacForm(port, Encode_Cell(p.HW_AUD_AAC_FORMAT_2[port]), "audio2");
    setGop(t, port, p);
    t.EIA_708_SWITCH[port].value = Encode_Cell(p.EIA_708_Switch[port]);
    // setAspect runs after the format steps, and its automatic branch overwrites the aspect
    // register it has just set.
    setAspect(t, port, p);
    copyTuning(t, port, p);
    // For MPEG-2 the DCT type follows the final output scan: progressive gives 2 and interlaced
    // gives 1. H.264 always gets 0.
    if (Encode_Cell(p.VID_EncoderType[port]) != 0)
        t.MbDCTtype[port].value = t.VID_OutputVideoResScanType[port].value == ENCODER_Oxbin_SCAN_Progressive ? 2 : 1;
    else
        t.MbDCTtype[port].value = 0;
    copyAdvanced(t, port, p);
    // The transmission standard comes from Resource_getBBTSStandard, not from the channel's
    // parameters.
    t.Standard[port].value = Resource_getBBTSStandard();
}

// ---- output format ----

int Encode_ResResolutionConvert(u32 codec, const VideoResolution *in, const VideoResolution *want,
                                VideoResolution *out)
{
    // With a missing pointer `out` is left untouched, so a caller's zeroed `out` stays zero.
    if (in == nullptr || want == nullptr || out == nullptr) return -1;
    // The checks run in order and the first refusal wins, so at most one reason is logged per
    // call.
    bool refused = false;
    if (want->u32ResWidth > in->u32ResWidth) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "can't support width size convertion input %d output %d\n", (int)in->u32ResWidth,
               (int)want->u32ResWidth);
        refused = true;
    } else if (want->u32ResHeighth > in->u32ResHeighth) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "can't support heighth size convertion input %d output %d\n",
               (int)in->u32ResHeighth, (int)want->u32ResHeighth);
        refused = true;
    } else if ((in->u32ResHeighth == 576 && !inList(want->u32ResHeighth, {576, 288, 180, 120})) ||
               (in->u32ResHeighth == 480 && !inList(want->u32ResHeighth, {480, 240, 180, 120}))) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "can't support height size convertion input %d output  %d\n",
               (int)in->u32ResHeighth, (int)want->u32ResHeighth);
        refused = true;
    } else if (want->u32ResFrameRate > in->u32ResFrameRate) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "can't support framrate convertion\n");
        refused = true;
    } else if ((in->u32ResFrameRate == 60 || in->u32ResFrameRate == 30) &&
               !inList(want->u32ResFrameRate, {60, 59, 30, 29, 15, 10, 5})) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "can't support framrate convertion\n");
        refused = true;
    } else if (((in->u32ResFrameRate == 50 || in->u32ResFrameRate == 25) &&
                !inList(want->u32ResFrameRate, {50, 25, 12, 10, 5})) ||
               (in->u32ResFrameRate == 24 && !inList(want->u32ResFrameRate, {24, 12}))) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "can't support framrate convertion input %d output %d\n",
               (int)in->u32ResFrameRate, (int)want->u32ResFrameRate);
        refused = true;
    } else if (codec == kCodecMpeg2 && want->u32ResFrameRate <= 15) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "mpeg2 can't support framrate convertion input %d output %d\n",
               (int)in->u32ResFrameRate, (int)want->u32ResFrameRate);
        refused = true;
    } else if ((want->u32ResWidth < 320 || want->u32ResHeighth < 480) &&
               want->u32ResScanType == ENCODER_Oxbin_SCAN_Interlace) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "can't support interlaced output %dx%d\n", (int)want->u32ResWidth,
               (int)want->u32ResHeighth);
        refused = true;
    }
    *out = refused ? *in : *want;
    return refused ? -1 : 0;
}

int Encode_AdaptAutoVideoAspect(u32 port, const VideoResolution *in)
{
    // Returns 4 for a missing table, a missing size or a port above 1, and no register is written.
    Parameter_Oxbin *t = Oxbin_Gethandler();
    if (t == nullptr || in == nullptr || port > kMaxPort) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Input Param Error.\n");
        return 4;
    }
    enum { KIND_NONE, KIND_HDMI, KIND_SDI, KIND_COMPOSITE } kind = KIND_NONE;
    if (Encode_IsHdmiCard()) {
        kind = KIND_HDMI;
    } else {
        // Versions 4 and 7 are composite, versions up to 3 and version 6 are SDI, and any other
        // version is only printed. The function then returns 0 without writing.
        const u32 version = PIN_GetHWVerSion();
        if (version == 4 || version == 7)
            kind = KIND_COMPOSITE;
        else if (version <= 3 || version == 6)
            kind = KIND_SDI;
        else
            printf("HWVersion[%d] is no in range\n", (int)version);
    }
    if (kind == KIND_NONE) return 0;
    // Example: an HDMI card with a 1080-line input gets 16:9, an SDI card with 576 lines gets 4:3,
    // and a composite card always gets 4:3.
    if (kind != KIND_COMPOSITE && in->u32ResHeighth > 576)
        t->AspectRatio[port].value = ASPECT_Oxbin_RATIO_16_TO_9;
    else
        t->AspectRatio[port].value = ASPECT_Oxbin_RATIO_4_TO_3;
    return 0;
}

u32 Encode_IsSetAC3PassthroughPriority(u32 channel)
{
    // Only an HDMI card, with the preference cell exactly 1, can give 1. An input audio format
    // still at 255 (not yet known) gives 0.
    if (channel > kMaxPort || !Encode_IsHdmiCard()) return 0;
    if (Encode_Cell(Parameter_GetParamsHandle()->IsAC3PassthroughPriority) != 1) return 0;
    return Encode_GetEncodeParams(channel)->stEncodeStatus.u8InputAudioFormat == 1 ? 1 : 0;
}

u32 Encode_GetValidOutputResolution(u32 wanted, u32 codec, u32 input)
{
    // With MPEG-2, a wanted 0 for a 1080p input 7 or 8 gives the interlaced 1 or 2 before any
    // table is consulted.
    if (codec == kCodecMpeg2 && wanted == 0 && (input == 7 || input == 8)) return input == 7 ? 1 : 2;
    // Example for H.264: input 9 with 9 wanted gives 9; with 10 wanted, the input 9 is returned
    // instead.
    const bool allowed = codec == kCodecMpeg2 ? rowAllows(kMpeg2SupportConversion, input, wanted)
                                              : rowAllows(kH264SupportConversion, input, wanted);
    // Not allowed: 12, which stands for the input's own format unless the
    // input is 12 itself.
    return allowed ? wanted : input;
}
