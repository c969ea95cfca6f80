/*
 * Keeps the encoder's per-channel parameter record in two copies: a live copy that Parameter_Init
 * fills with defaults, and a web copy that the single-cell getters and setters read and write. A
 * table maps each record member to its item number, its default for each channel and its flags.
 * Each cell is reached by the member's byte offset plus the channel index. Parameter_Init and
 * Parameter_InitAudioParams build into the live copy and then overwrite the whole web copy with
 * it. A recursive lock is offered for the web copy, and Parameter_InitAll fixes the start-up order
 * of the modules.
 */
#include "Comm/parameter/parameter.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "Comm/parameter/parameter_cells.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "UserAuthor/user_author.h"

namespace {

// Both copies exist from process start; they hold zeros until the start-up
// decision loads the image or builds the defaults.
Encoder_Parameter s_stEncoderParams;
// The copy that every name, source, audio-format and audio2 accessor below uses; Parameter_Init
// and Parameter_InitAudioParams replace it wholesale with the live copy.
Encoder_Parameter s_stEncoderParams_Web;

// When 1, the next Parameter_Init resets the advanced cells too instead of keeping them for an
// ordinary user; that call then sets it back to 0.
std::atomic<int> s_advanceDefaultFlag{0};
// Card variant, HW_QN21 until Parameter_SetHWType reads the pin or the debug setter overrides it.
std::atomic<u32> s_encodeHWType{HW_QN21};

// Byte offset of a member. Param_Cell steps from there by channel, so each member is expected to
// be an array of PARAM_CHANNEL_NUM cells.
#define OFS(member) offsetof(Encoder_Parameter, member)

// Every named member of the record except the names and the card-wide
// cells, in record order, with its item and default per channel.
const ParamCellDef kCellDefs[] = {
    {"Status_EncoderSwitch", OFS(Status_EncoderSwitch), 1, {1, 1}, 0},
    {"Status_SW_AudioSwitch", OFS(Status_SW_AudioSwitch), 2, {0, 0}, 0},
    {"Status_EncodeCheckRateSwitch", OFS(Status_EncodeCheckRateSwitch), 3, {0, 0}, 0},
    {"TransportStreamID", OFS(TransportStreamID), 16, {0, 1}, 0},
    {"TS_ProgramNumber", OFS(TS_ProgramNumber), 17, {1, 1}, 0},
    {"TS_PMT_PID", OFS(TS_PMT_PID), 18, {100, 200}, 0},
    {"TS_PCR_PID", OFS(TS_PCR_PID), 19, {101, 201}, 0},
    {"TS_PCR_INTERVAL", OFS(TS_PCR_INTERVAL), 23, {10, 10}, 0},
    {"TS_Video_PID", OFS(TS_Video_PID), 20, {101, 201}, 0},
    {"TS_HW_Audio_PID", OFS(TS_HW_Audio_PID), 21, {103, 203}, 0},
    {"TS_SW_Audio_PID", OFS(TS_SW_Audio_PID), 22, {104, 204}, 0},
    {"VID_GOP_Struct", OFS(VID_GOP_Struct), 80, {0, 0}, 0},
    {"VID_GOP_Size", OFS(VID_GOP_Size), 81, {18, 18}, 0},
    {"VID_GOP_Close", OFS(VID_GOP_Close), 82, {0, 0}, 0},
    {"VID_EncoderType", OFS(VID_EncoderType), 83, {1, 1}, 0},
    {"VID_EncoderMode", OFS(VID_EncoderMode), 84, {0, 0}, 0},
    {"VID_EncodeRate", OFS(VID_EncodeRate), 85, {10000, 10000}, 0},
    {"VID_EncodeMaxRate", OFS(VID_EncodeMaxRate), 86, {8000, 8000}, 0},
    {"VID_EncodeMinRate", OFS(VID_EncodeMinRate), 87, {3000, 3000}, 0},
    {"VID_StandardMode", OFS(VID_StandardMode), 88, {0, 0}, 0},
    {"VID_FrameRate", OFS(VID_FrameRate), 89, {0, 0}, 0},
    {"VID_VLCMode", OFS(VID_VLCMode), 90, {0, 0}, 0},
    {"VID_H264_Profile", OFS(VID_H264_Profile), 91, {0, 0}, 0},
    {"VID_H264_LEVEL", OFS(VID_H264_LEVEL), 92, {3, 3}, 0},
    {"AspectRatio", OFS(AspectRatio), 93, {0, 0}, 0},
    {"EIA_708_Switch", OFS(EIA_708_Switch), 94, {0, 0}, 0},
    {"HW_AudioEncoderType", OFS(HW_AudioEncoderType), 112, {3, 3}, PARAM_CELL_AUDIO},
    {"HW_AC3_Mode", OFS(HW_AC3_Mode), 118, {0, 0}, PARAM_CELL_AUDIO},
    {"HW_AudioEncoderRate", OFS(HW_AudioEncoderRate), 115, {9, 9}, PARAM_CELL_AUDIO},
    {"HW_AudioSampleRate", OFS(HW_AudioSampleRate), 114, {0, 0}, PARAM_CELL_AUDIO},
    {"HW_AudioVolume", OFS(HW_AudioVolume), 116, {0, 0}, PARAM_CELL_AUDIO},
    {"HW_AudioDelay", OFS(HW_AudioDelay), 117, {0, 0}, PARAM_CELL_AUDIO},
    {"SW_AudioEncoderType", OFS(SW_AudioEncoderType), 128, {3, 3}, PARAM_CELL_AUDIO},
    {"SW_AC3_Mode", OFS(SW_AC3_Mode), 134, {0, 0}, PARAM_CELL_AUDIO},
    {"SW_AudioEncoderRate", OFS(SW_AudioEncoderRate), 131, {9, 9}, PARAM_CELL_AUDIO},
    {"SW_AudioSampleRate", OFS(SW_AudioSampleRate), 130, {0, 0}, PARAM_CELL_AUDIO},
    {"SW_AudioVolume", OFS(SW_AudioVolume), 132, {0, 0}, PARAM_CELL_AUDIO},
    {"SW_AudioDelay", OFS(SW_AudioDelay), 133, {0, 0}, PARAM_CELL_AUDIO},
    {"VID_InputResolution", OFS(VID_InputResolution), 146, {12, 12}, 0},
    {"AUD_FWType", OFS(AUD_FWType), 144, {1, 1}, 0},
    {"PCR_Follow_VideoPID", OFS(PCR_Follow_VideoPID), 145, {0, 0}, 0},
    {"InputHDMISignalType", OFS(InputHDMISignalType), 147, {0, 0}, 0},
    {"InputHDMISignalEncrypt", OFS(InputHDMISignalEncrypt), 148, {0, 0}, 0},
    // Default by card and hardware version (Parameter_Init).
    {"InputSourceType", OFS(InputSourceType), 7, {0, 0}, 0},
    {"Status_HW_CCSwitch", OFS(Status_HW_CCSwitch), 11, {1, 1}, 0},
    {"VID_GOP_NUM_PFrame", OFS(VID_GOP_NUM_PFrame), 95, {9, 9}, 0},
    // Default by card and hardware version (Parameter_Init); 1 for the audio reset.
    {"HW_Audio1_Source", OFS(HW_Audio1_Source), 160, {1, 1}, PARAM_CELL_AUDIO},
    {"HW_Audio2_Source", OFS(HW_Audio2_Source), 161, {0, 0}, PARAM_CELL_AUDIO},
    {"TS_HW_Audio2_PID", OFS(TS_HW_Audio2_PID), 162, {104, 204}, PARAM_CELL_AUDIO},
    {"HW_Audio2EncoderType", OFS(HW_Audio2EncoderType), 163, {1, 1}, PARAM_CELL_AUDIO},
    {"HW_Audio2EncoderRate", OFS(HW_Audio2EncoderRate), 164, {9, 9}, PARAM_CELL_AUDIO},
    {"HW_Audio2Volume", OFS(HW_Audio2Volume), 165, {0, 0}, PARAM_CELL_AUDIO},
    {"Comb_Dot_Crawl_Detect", OFS(Comb_Dot_Crawl_Detect), 176, {0, 0}, PARAM_CELL_ADVANCED},
    {"Comb_Luma_Motion", OFS(Comb_Luma_Motion), 177, {0, 0}, PARAM_CELL_ADVANCED},
    {"Comb_Chroma_Motion", OFS(Comb_Chroma_Motion), 178, {0, 0}, PARAM_CELL_ADVANCED},
    {"Comb_Response", OFS(Comb_Response), 179, {0, 0}, PARAM_CELL_ADVANCED},
    {"Temporal_Loma_Motion", OFS(Temporal_Loma_Motion), 180, {0, 0}, PARAM_CELL_ADVANCED},
    {"Temporal_Chroma_Motion", OFS(Temporal_Chroma_Motion), 181, {0, 0}, PARAM_CELL_ADVANCED},
    {"Spatial_Luma_Edge", OFS(Spatial_Luma_Edge), 182, {0, 0}, PARAM_CELL_ADVANCED},
    {"Spatial_Chroma_Edge", OFS(Spatial_Chroma_Edge), 183, {0, 0}, PARAM_CELL_ADVANCED},
    {"Spatial_Strength", OFS(Spatial_Strength), 184, {0, 0}, PARAM_CELL_ADVANCED},
    {"Filters", OFS(Filters), 185, {2, 2}, PARAM_CELL_ADVANCED},
    {"TBCEnableInput", OFS(TBCEnableInput), 186, {0, 0}, PARAM_CELL_ADVANCED},
    {"MbDCTtype", OFS(MbDCTtype), 187, {0, 0}, PARAM_CELL_ADVANCED},
    {"Low_Latency", OFS(Low_Latency), 188, {0, 0}, PARAM_CELL_ADVANCED},
    {"Dvo_Delay", OFS(Dvo_Delay), 189, {0, 0}, PARAM_CELL_ADVANCED},
    {"Dts_Delay_From_Pcr", OFS(Dts_Delay_From_Pcr), 190, {0, 0}, PARAM_CELL_ADVANCED},
    {"MaxVideoPESSize", OFS(MaxVideoPESSize), 191, {2, 2}, PARAM_CELL_ADVANCED},
    {"PCR_Output_Interval", OFS(PCR_Output_Interval), 192, {20, 20}, PARAM_CELL_ADVANCED},
    {"InsertNullPackets", OFS(InsertNullPackets), 193, {1, 1}, PARAM_CELL_ADVANCED},
    {"PeakToAverage", OFS(PeakToAverage), 208, {150, 150}, PARAM_CELL_ADVANCED},
    {"HighQualityPvr", OFS(HighQualityPvr), 209, {1, 1}, PARAM_CELL_ADVANCED},
    {"EnableDynamicVideoOutput", OFS(EnableDynamicVideoOutput), 210, {0, 0}, PARAM_CELL_ADVANCED},
    {"AvcHrdBitRate", OFS(AvcHrdBitRate), 224, {0, 0}, PARAM_CELL_ADVANCED},
    {"AvcSpsInsertionMode", OFS(AvcSpsInsertionMode), 225, {0, 0}, PARAM_CELL_ADVANCED},
    {"AvcDTSDelayOffset", OFS(AvcDTSDelayOffset), 226, {0, 0}, PARAM_CELL_ADVANCED},
    {"BRefPattern", OFS(BRefPattern), 227, {0, 0}, PARAM_CELL_ADVANCED},
    {"OutputSmoothing_Mode", OFS(OutputSmoothing_Mode), 240, {0, 0}, PARAM_CELL_ADVANCED},
    {"CombFilter", OFS(CombFilter), 241, {0, 0}, PARAM_CELL_ADVANCED},
    {"NullPacket_Output_Interval", OFS(NullPacket_Output_Interval), 242, {0, 0}, PARAM_CELL_ADVANCED},
    {"Scaling_Detail_Level", OFS(Scaling_Detail_Level), 243, {2, 2}, PARAM_CELL_ADVANCED},
    {"Sharpness", OFS(Sharpness), 244, {0, 0}, PARAM_CELL_ADVANCED},
    {"LowModeSwitch", OFS(LowModeSwitch), 245, {0, 0}, PARAM_CELL_ADVANCED},
    {"Avc_CpbSize", OFS(Avc_CpbSize), 246, {0, 0}, PARAM_CELL_ADVANCED},
    {"Avc_QualityIndex", OFS(Avc_QualityIndex), 247, {0, 0}, PARAM_CELL_ADVANCED},
    {"PvrMode", OFS(PvrMode), 248, {1, 1}, PARAM_CELL_ADVANCED},
    {"Agc_Switch", OFS(Agc_Switch), 249, {0, 0}, PARAM_CELL_ADVANCED},
    {"Agc_MaxSampleValue", OFS(Agc_MaxSampleValue), 250, {0, 0}, PARAM_CELL_ADVANCED},
    {"TelecineDetect", OFS(TelecineDetect), 251, {0, 0}, PARAM_CELL_ADVANCED},
    {"OutputFlowCtrlThrottle", OFS(OutputFlowCtrlThrottle), 252, {0, 0}, PARAM_CELL_ADVANCED},
    {"AVCCtrlHighToAvePresent", OFS(AVCCtrlHighToAvePresent), 253, {0, 0}, PARAM_CELL_ADVANCED},
    {"AVCCtrlHighToAve", OFS(AVCCtrlHighToAve), 254, {0, 0}, PARAM_CELL_ADVANCED},
    {"AVCOutMVOptimization", OFS(AVCOutMVOptimization), 255, {0, 0}, PARAM_CELL_ADVANCED},
    {"OutputVideoResWidth", OFS(OutputVideoResWidth), 96, {1920, 1920}, 0},
    {"OutputVideoResHeighth", OFS(OutputVideoResHeighth), 97, {1080, 1080}, 0},
    {"OutputVideoResFrameRate", OFS(OutputVideoResFrameRate), 98, {30, 30}, 0},
    {"OutputVideoResScanType", OFS(OutputVideoResScanType), 99, {0, 0}, 0},
    {"PSI_Output_Interval", OFS(PSI_Output_Interval), 194, {80, 80}, PARAM_CELL_ADVANCED},
    {"HW_AUD_AAC_FORMAT_1", OFS(HW_AUD_AAC_FORMAT_1), 119, {0, 0}, PARAM_CELL_AUDIO},
    {"HW_AUD_AAC_FORMAT_2", OFS(HW_AUD_AAC_FORMAT_2), 166, {0, 0}, PARAM_CELL_AUDIO},
    {"HW_AUD_AAC_PROFILE_1", OFS(HW_AUD_AAC_PROFILE_1), 120, {0, 0}, PARAM_CELL_AUDIO},
    {"HW_AUD_AAC_PROFILE_2", OFS(HW_AUD_AAC_PROFILE_2), 167, {0, 0}, PARAM_CELL_AUDIO},
    {"DelVideoNullPacket", OFS(DelVideoNullPacket), 195, {0, 0}, PARAM_CELL_ADVANCED},
    {"OutputBitrateFlag", OFS(OutputBitrateFlag), 100, {1, 1}, 0},
    {"InputAudioFormat", OFS(InputAudioFormat), 149, {255, 255}, 0},
};

#undef OFS

// Entries of kCellDefs; each entry stands for one cell per channel.
constexpr size_t kCellDefCount = sizeof kCellDefs / sizeof kCellDefs[0];
// 271 cells: 105 members of two cells, two names of 16, three card-wide
// cells, six reserved cells and the 20 cells of ReservedArray.
static_assert(kCellDefCount * 2 + 32 + 3 + 6 + PARAM_RESERVED_ARRAY == ENCODER_PARAM_CELLS, "every cell is defined");

// The six reserved cells that Parameter_Init saves before clearing the record and writes back
// afterwards.
constexpr size_t kReservedOffsets[] = {
    offsetof(Encoder_Parameter, Reserved0), offsetof(Encoder_Parameter, Reserved1),
    offsetof(Encoder_Parameter, Reserved2), offsetof(Encoder_Parameter, Reserved3),
    offsetof(Encoder_Parameter, Reserved4), offsetof(Encoder_Parameter, Reserved5),
};

// Byte arithmetic on the record; the offset must come from offsetof on Encoder_Parameter, or the
// cell will not line up.
Parameter_Common *cellAt(Encoder_Parameter *p, size_t offset)
{
    return reinterpret_cast<Parameter_Common *>(reinterpret_cast<u8 *>(p) + offset);
}

// Sets both halves of a cell. The address is what ties the value to its item and channel.
void setCell(Parameter_Common &cell, u32 address, u32 value)
{
    cell.address = address;
    cell.value = value;
}

// Writes a text into 8 name cells, 4 bytes per cell in memory order.
void putName(Parameter_Common (&cells)[PARAM_NAME_CELLS], const u8 *text, size_t length)
{
    // Clearing first leaves zeros after a short text, so no bytes of an older, longer name remain.
    for (u32 i = 0; i < PARAM_NAME_CELLS; ++i) cells[i].value = 0;
    // Longer texts are cut at PARAM_NAME_BYTES.
    if (length > PARAM_NAME_BYTES) length = PARAM_NAME_BYTES;
    for (size_t i = 0; i < length; i += 4) {
        u8 word[4] = {0, 0, 0, 0};
        // The last word is zero-padded. For "Program-1  " (11 bytes), cells 0 and 1 are full and
        // cell 2 gets "1  " plus one zero byte.
        memcpy(word, text + i, length - i < 4 ? length - i : 4);
        memcpy(&cells[i / 4].value, word, 4);
    }
}

// Copies every name cell, PARAM_NAME_CELLS * 4 bytes, so `out` must hold that much. No terminator
// is added beyond any zero bytes the cells hold.
void getName(const Parameter_Common (&cells)[PARAM_NAME_CELLS], u8 *out)
{
    for (u32 i = 0; i < PARAM_NAME_CELLS; ++i) memcpy(out + 4 * i, &cells[i].value, 4);
}

// Gives the cells consecutive items from `firstItem` on the channel (48 on for the provider name,
// 56 on for the program name), then writes the text.
void defaultName(Parameter_Common (&cells)[PARAM_NAME_CELLS], u32 channel, u32 firstItem, const char *text)
{
    for (u32 i = 0; i < PARAM_NAME_CELLS; ++i) cells[i].address = Param_Address(channel, firstItem + i);
    putName(cells, reinterpret_cast<const u8 *>(text), strlen(text));
}

// Board type 1 counts as the HDMI card; every other type takes the SDI/composite branch of
// Parameter_Init.
bool isHdmiCard() { return FPGA_GetBoardType() == 1; }

// Only values change; the cell addresses set by Parameter_Init stay. An out-of-range channel
// touches nothing.
zkErrCode setName(Parameter_Common (&cells)[PARAM_CHANNEL_NUM][PARAM_NAME_CELLS], u32 channel, const u8 *name,
                  const char *nullDefault)
{
    if (channel >= PARAM_CHANNEL_NUM) {
        ZK_LOG(LOG_ERROR, "PARAM", "Channel is Over The Max Channel Num\n");
        return ZK_ERR_PARAMS;
    }
    for (u32 i = 0; i < PARAM_NAME_CELLS; ++i) cells[channel][i].value = 0;
    // A null name still writes the fallback text, yet reports ZK_ERR_PARAMS.
    if (name == nullptr) {
        putName(cells[channel], reinterpret_cast<const u8 *>(nullDefault), strlen(nullDefault));
        return ZK_ERR_PARAMS;
    }
    // strnlen bounds the read, so a name with no terminator is cut at PARAM_NAME_BYTES.
    putName(cells[channel], name, strnlen(reinterpret_cast<const char *>(name), PARAM_NAME_BYTES));
    return ZK_SUCCESS;
}

// `buffer` must take all PARAM_NAME_CELLS * 4 bytes. The length counts bytes up to the first zero,
// at most PARAM_NAME_BYTES.
zkErrCode getName(const Parameter_Common (&cells)[PARAM_CHANNEL_NUM][PARAM_NAME_CELLS], u32 channel, u8 *buffer,
                  u8 *length)
{
    if (buffer == nullptr || length == nullptr || channel >= PARAM_CHANNEL_NUM) return ZK_ERR_PARAMS;
    getName(cells[channel], buffer);
    *length = (u8)strnlen(reinterpret_cast<const char *>(buffer), PARAM_NAME_BYTES);
    return ZK_SUCCESS;
}

}  // namespace

// ---- the cell table ----

const ParamCellDef *Param_CellDefs(size_t *count)
{
    // `count` may be null when only the table is wanted.
    if (count != nullptr) *count = kCellDefCount;
    return kCellDefs;
}

const ParamCellDef *Param_FindCellDef(const char *name)
{
    // Linear search with an exact, case-sensitive match; `name` must not be null.
    for (const ParamCellDef &def : kCellDefs)
        if (strcmp(def.name, name) == 0) return &def;
    return nullptr;
}

Parameter_Common *Param_Cell(Encoder_Parameter *record, const ParamCellDef &def, u32 channel)
{
    // The channel is not range-checked here; callers keep it below PARAM_CHANNEL_NUM.
    return cellAt(record, def.offset) + channel;
}

const Parameter_Common *Param_Cell(const Encoder_Parameter *record, const ParamCellDef &def, u32 channel)
{
    // The non-const overload only computes an address, so casting the const away writes nothing.
    return Param_Cell(const_cast<Encoder_Parameter *>(record), def, channel);
}

// ---- the two copies ----

Encoder_Parameter *Parameter_GetParamsHandle() { return &s_stEncoderParams; }
Encoder_Parameter *Parameter_GetParamsHandle_Web() { return &s_stEncoderParams_Web; }

namespace {
// Recursive: a commit made under the lock may reach code that takes it again.
std::recursive_mutex &webMutex()
{
    static std::recursive_mutex *m = new std::recursive_mutex;  // outlives static destruction
    return *m;
}
}  // namespace

// Each lock needs a matching unlock from the same thread. A thread that locked twice must unlock
// twice before others get in.
void Parameter_LockWeb() { webMutex().lock(); }
void Parameter_UnlockWeb() { webMutex().unlock(); }

// ---- defaults ----

void Parameter_Init()
{
    ZK_LOG(LOG_ERROR, "PARAM", "Parameter Init...\n");
    // Defaults are built in the live copy; the web copy gets them only at the end.
    Encoder_Parameter &live = s_stEncoderParams;

    // The reserved cells belong to no setting here; they survive the reset.
    Parameter_Common reserved[6];
    // The memset also zeroes every address. Only the six reserved cells come back whole; the rest
    // are refilled below.
    for (size_t i = 0; i < 6; ++i) reserved[i] = *cellAt(&live, kReservedOffsets[i]);
    memset(&live, 0, sizeof live);
    for (size_t i = 0; i < 6; ++i) *cellAt(&live, kReservedOffsets[i]) = reserved[i];

    const bool hdmi = isHdmiCard();
    // The card-wide cells exist once and carry channel 0 addresses. Through_Switch is 0 on the
    // HDMI card and 1 otherwise.
    setCell(live.HDCP_SWITCH, Param_Address(0, 13), 0);
    setCell(live.Through_Switch, Param_Address(0, 14), hdmi ? 0 : 1);
    setCell(live.IsAC3PassthroughPriority, Param_Address(0, 135), 0);

    // Input source and first audio source follow the card and, on the
    // SDI/composite card, its hardware version.
    u32 source = PE_INPUT_HDMI;
    u32 audio1 = 1;
    if (!hdmi) {
        u32 version = PIN_GetHWVerSion();
        // Versions 0 to 3 and 6 give SDI with the first audio source 1. Versions 4 and 7 give AV
        // with the first audio source 2.
        if (version <= 3 || version == 6) {
            source = PE_INPUT_SDI;
        } else if (version == 4 || version == 7) {
            source = PE_INPUT_AV;
            audio1 = 2;
        } else {
            // Any other version, for example 5, leaves the source at 0 and the first audio source
            // at 1, with only a printed notice.
            source = 0;
            printf("HWVersion[%u] is no in range\n", version);
        }
    }

    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        // Every table cell gets its address and its default for this channel; the next two lines
        // then overwrite the card-dependent values.
        for (const ParamCellDef &def : kCellDefs) setCell(*Param_Cell(&live, def, ch), Param_Address(ch, def.item), def.def[ch]);
        live.InputSourceType[ch].value = source;
        live.HW_Audio1_Source[ch].value = audio1;
        defaultName(live.TS_ProviderName[ch], ch, 48, "Encoder ");
        char program[16];
        // Gives "Program-1  " with two trailing spaces, 11 bytes, inside the 16-byte buffer.
        snprintf(program, sizeof program, "Program-%u  ", ch + 1);
        defaultName(live.TS_ProgramName[ch], ch, 56, program);
    }

    // An ordinary user's factory reset keeps the advanced settings.
    if (ZKUser_GetUserIdentity() == ZK_AVERAGE_USER && s_advanceDefaultFlag == 0)
        Parameter_KeepLastAdvanceParams(&live, &s_stEncoderParams_Web);

    // Marks the end of the record: address and value are both PARAM_END_ADDRESS. The other
    // ReservedArray cells stay zero from the memset.
    setCell(live.ReservedArray[0], PARAM_END_ADDRESS, PARAM_END_ADDRESS);
    // The flag is cleared only after the keep step above has read it, so one request resets the
    // advanced cells exactly once.
    if (s_advanceDefaultFlag == 1) s_advanceDefaultFlag = 0;
    // Replaces the whole web copy. The keep step must run before this line, because it reads the
    // advanced values from the old web copy.
    s_stEncoderParams_Web = live;
}

void Parameter_DefaultAudioCells(Encoder_Parameter *record)
{
    // A null record is ignored.
    if (record == nullptr) return;
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch)
        for (const ParamCellDef &def : kCellDefs)
            if (def.flags & PARAM_CELL_AUDIO) setCell(*Param_Cell(record, def, ch), Param_Address(ch, def.item), def.def[ch]);
}

void Parameter_InitAudioParams()
{
    // Resets the audio cells of the live copy and then copies the whole live copy over the web
    // copy, so edits made only in the web copy are lost in every cell, not just audio.
    Parameter_DefaultAudioCells(&s_stEncoderParams);
    s_stEncoderParams_Web = s_stEncoderParams;
}

void Parameter_KeepLastAdvanceParams(Encoder_Parameter *target, const Encoder_Parameter *source)
{
    // Either record null means nothing is copied.
    if (target == nullptr || source == nullptr) return;
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch)
        for (const ParamCellDef &def : kCellDefs)
            if (def.flags & PARAM_CELL_ADVANCED) Param_Cell(target, def, ch)->value = Param_Cell(source, def, ch)->value;
}

// 1 after Parameter_SetAdvanceParamsDefaultFlag until the next Parameter_Init or an explicit
// clear.
int Parameter_isDefaultAdvanceParams() { return s_advanceDefaultFlag; }
void Parameter_SetAdvanceParamsDefaultFlag() { s_advanceDefaultFlag = 1; }
void Parameter_ClearAdvanceParamsDefaultFlag() { s_advanceDefaultFlag = 0; }

// ---- single cells ----

zkErrCode Parameter_SetProgramName(u32 channel, const u8 *name)
{
    // The fallback is lower case with no padding, unlike the "Program-N  " of Parameter_Init. For
    // channel 0 it is "program-1".
    char fallback[16];
    snprintf(fallback, sizeof fallback, "program-%u", channel + 1);
    return setName(s_stEncoderParams_Web.TS_ProgramName, channel, name, fallback);
}

zkErrCode Parameter_SetProviderName(u32 channel, const u8 *name)
{
    // Trailing space kept, matching the provider default's length of 8 bytes.
    return setName(s_stEncoderParams_Web.TS_ProviderName, channel, name, "encoder ");
}

zkErrCode Parameter_GetProgramName(u32 channel, u8 *buffer, u8 *length)
{
    return getName(s_stEncoderParams_Web.TS_ProgramName, channel, buffer, length);
}

zkErrCode Parameter_GetProviderName(u32 channel, u8 *buffer, u8 *length)
{
    return getName(s_stEncoderParams_Web.TS_ProviderName, channel, buffer, length);
}

zkErrCode Parameter_GetInputSourceType(u32 channel, u32 *source)
{
    // Reads the web copy, so it reflects web edits before any commit.
    if (source == nullptr || channel >= PARAM_CHANNEL_NUM) return ZK_ERR_PARAMS;
    *source = s_stEncoderParams_Web.InputSourceType[channel].value;
    return ZK_SUCCESS;
}

zkErrCode Parameter_ModifyInputAudioFormat(u32 port, u32 format)
{
    if (port >= PARAM_CHANNEL_NUM) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input parameter is ERROR\n");
        return ZK_ERR_PARAMS;
    }
    // Only the low byte is kept; 0x1FF is stored as 255, the table default. The notify call
    // signals the change after the store.
    s_stEncoderParams_Web.InputAudioFormat[port].value = format & 0xFF;
    Parameter_NotifyParamsModify_Web();
    return ZK_SUCCESS;
}

bool Parameter_GetAudio2Enable(u32 port)
{
    if (port >= PARAM_CHANNEL_NUM) {
        ZK_LOG(LOG_ERROR, "SYS", "Input parameter is ERROR\n");
        return false;
    }
    // Any nonzero source counts as enabled.
    return s_stEncoderParams_Web.HW_Audio2_Source[port].value != 0;
}

zkErrCode Parameter_AudioVolume_Modify(u32 volume, u32 *out)
{
    if (out == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Parameter Is NULL\n");
        return ZK_ERR_PARAMS;
    }
    // The top bit is dropped and the volume is bucketed per 1000. Buckets 0 to 7 map to 16 through
    // 128 in steps of 16, and larger ones to 128. Examples: 2500 gives 48, 9000 gives 128, and
    // 0x80000BB8 (3000 with the top bit set) gives 64.
    u32 index = (volume & 0x7FFFFFFFu) / 1000;
    *out = index <= 7 ? 16 * (index + 1) : 128;
    return ZK_SUCCESS;
}

// ---- card variant ----

u32 Parameter_GetHWType() { return s_encodeHWType; }

int Parameter_SetHWType()
{
    // Starting at 1 means a pin read that leaves the value untouched yields HW_QN21. Only 0
    // selects HW_QN21C. The result is always 0.
    u32 pin = 1;
    FPGA_GetHWType_ByMIO1(&pin);
    s_encodeHWType = pin == 0 ? HW_QN21C : HW_QN21;
    return 0;
}

// Stores any value unchecked.
void Parameter_DebugSetHWType(u32 value) { s_encodeHWType = value; }

// ---- start-up ----

void Parameter_InitAll()
{
    // Runs first, so the user identity that Parameter_Init consults for a factory reset is set up.
    ZKUser_InitUserAuthority();
    // The refresh event exists before anything can signal it.
    Parameter_InitRefreshEvent();
    // The parameter store and its encoder image are prepared before the encode module initialises
    // from them.
    PARAMS_Init();
    PARAMS_Oxbin_Init_ENCODER();
    Encode_InitParams();
    Encode_InitVideoResInfo();
    Parameter_InitRtmpParameter();
    // The VIX task starts only for board type 0; type 1 is the HDMI card per isHdmiCard.
    if (FPGA_GetBoardType() == 0) FPGA_VIXTask();
}
