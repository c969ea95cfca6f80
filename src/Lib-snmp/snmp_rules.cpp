/*
 * Defines what a SET on the basic and advanced settings tables may write and how such a request is
 * judged and applied to an Encoder_Parameter record. Each table is an array of MibColumn entries
 * that ties a MIB column number to a member's offset, its kind and an optional check that reads
 * other cells through the record. mib_Judge takes one request's writes through fixed stages:
 * duplicate and bounds checks, each value's instance and cell range, the column checks against the
 * record as the whole request leaves it, and the store's channel rules. Only if every stage passes
 * does it copy the result into *record. The file also converts MAC text to and from the IP output
 * record's two words and builds the status line.
 */
#include "Lib-snmp/snmp_rules.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "Comm/parameter/parameter_rules.h"

namespace {

// Reads the channel's cell of a member, so every check that uses it must name its parameters
// `record` and `channel`.
#define P(member) (record.member[channel].value)

// Both bounds are inclusive.
bool in(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }
bool oneOf(u32 v, std::initializer_list<u32> set)
{
    for (u32 x : set)
        if (x == v) return true;
    return false;
}

constexpr u32 NO_VIDEO = 12;

bool isSwitch(const Encoder_Parameter &, u32, u32 v, const MibFacts &) { return v <= 1; }
bool isPid(const Encoder_Parameter &, u32, u32 v, const MibFacts &) { return in(v, 32, 8190); }

// A change of input source stays within the pair the board is wired for:
// HDMI/component or composite/SDI.
bool inputSource(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &)
{
    // `now` is the source before the request, because mib_Judge puts the column's own cell back to
    // its old value before calling this check. For example, with 3 now, 4 is accepted and 1 is
    // refused; any current value outside 1..4 refuses every change.
    u32 now = P(InputSourceType);
    if (in(now, 1, 2)) return in(v, 1, 2);
    if (in(now, 3, 4)) return in(v, 3, 4);
    return false;
}

// The output picture may be set only while the channel scales and sees video.
bool scaling(const Encoder_Parameter &record, u32 channel, const MibFacts &f)
{
    // NO_VIDEO is the status resolution value this code treats as no video. An unreadable status
    // or an unknown input resolution also refuses every output-picture write.
    return f.statusOk && f.inputOk && P(VID_StandardMode) != 0 && f.status.u32VideoInputResolution != NO_VIDEO;
}

bool outWidth(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &f)
{
    return scaling(record, channel, f) && v <= f.input.u32ResWidth;
}

bool outHeight(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &f)
{
    if (!scaling(record, channel, f) || v > f.input.u32ResHeighth) return false;
    // Only 576- and 480-line inputs restrict the height to a fixed list; any other input takes
    // every height up to its own.
    if (f.input.u32ResHeighth == 576) return oneOf(v, {576, 288, 180, 120});
    if (f.input.u32ResHeighth == 480) return oneOf(v, {480, 240, 180, 120});
    return true;
}

bool outFrameRate(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &f)
{
    u32 inRate = f.input.u32ResFrameRate;
    // Trace: with a 50 input, 25 passes; 30 clears the range test but is refused by case 50. An
    // input rate not listed accepts anything from 24 up to that rate.
    if (!scaling(record, channel, f) || v < 24 || v > inRate) return false;
    switch (inRate) {
    case 60: case 59: case 30: return oneOf(v, {29, 30});
    case 50: case 25: return v == 25;
    case 24: return v == 24;
    default: return true;
    }
}

bool scanType(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &)
{
    // Scan type takes 0 or 1, and only while the standard-mode cell is nonzero.
    return v <= 1 && P(VID_StandardMode) != 0;
}

bool encodeRate(const Encoder_Parameter &, u32, u32 v, const MibFacts &f)
{
    // The hardware type is tested first, then the version. For example, hwType 2 with hwVersion 3
    // falls through to 100..18000.
    if (f.hwType == 0 || f.hwType == 1) return in(v, 800, 18000);
    if (oneOf(f.hwVersion, {0, 1, 2, 4, 7})) return in(v, 800, 20000);
    return in(v, 100, 18000);
}

// The MIB offers fewer aspects than the cell holds (not the cut-offs 2 and
// 4, which the settings page sets and a GET reads back).
bool aspect(const Encoder_Parameter &, u32, u32 v, const MibFacts &) { return oneOf(v, {0, 1, 3}); }

bool gopStruct(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &)
{
    // Profile 2 counts as baseline here, as it does in leave(). The values are read from the
    // record as the request leaves it.
    u32 source = P(InputSourceType), closed = P(VID_GOP_Close), baseline = P(VID_H264_Profile) == 2;
    if (source == PE_INPUT_HDMI) return closed == 1 ? v <= 4 : oneOf(v, {0, 2});
    if (source == PE_INPUT_AV || source == PE_INPUT_SDI) {
        if (closed == 1) return oneOf(v, {1, 4}) || (!baseline && oneOf(v, {0, 2}));
        return baseline ? oneOf(v, {1, 4}) : oneOf(v, {0, 2});
    }
    return false;
}

bool gopSize(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &)
{
    // Example: with structure 0, 15 passes and 16 is refused. A structure other than 0, 1, 2 or 4
    // accepts any size.
    switch (P(VID_GOP_Struct)) {
    case 0: return in(v, 12, 48) && v % 3 == 0;
    case 1: case 4: return in(v, 12, 48);
    case 2: return in(v, 12, 48) && v % 2 == 0;
    default: return true;
    }
}

bool profile(const Encoder_Parameter &, u32, u32 v, const MibFacts &) { return v <= 2; }

bool level(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &f)
{
    // An unreadable status counts as width 0, which allows only levels 0, 1, 2 and 13.
    if (v > 13) return false;
    u32 inWidth = f.statusOk ? f.status.u32InputVideoWidth : 0;
    if (inWidth < 1280 && !oneOf(v, {0, 1, 2, 13})) return false;
    // While scaling, the level follows the output width; otherwise it follows the input width.
    // Example: output 1920 allows only 3..5, so 13 is refused.
    u32 width = P(VID_StandardMode) != 0 ? P(OutputVideoResWidth) : inWidth;
    if (width > 1280) return in(v, 3, 5);
    if (width == 1280) return in(v, 1, 5);
    return !in(v, 6, 12);
}

bool audio1Source(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &f)
{
    switch (P(InputSourceType)) {
    // Only HW_QN21C lets an HDMI input take audio source 2.
    case PE_INPUT_HDMI: return f.hwType == HW_QN21C ? in(v, 1, 2) : v == 1;
    case PE_INPUT_AV: return v == 2;
    case PE_INPUT_SDI: return in(v, 2, 6);
    default: return false;
    }
}

bool audioType(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &)
{
    switch (P(InputSourceType)) {
    case PE_INPUT_HDMI: return v <= 5;
    case PE_INPUT_AV: return oneOf(v, {0, 1, 3, 4, 5});
    case PE_INPUT_SDI: return v != 6;
    default: return false;
    }
}

bool isAac(u32 type) { return type == 4 || type == 5; }

bool aacFormat1(const Encoder_Parameter &record, u32 channel, u32, const MibFacts &)
{
    return isAac(P(HW_AudioEncoderType));
}

bool aacFormat2(const Encoder_Parameter &record, u32 channel, u32, const MibFacts &)
{
    return isAac(P(HW_Audio2EncoderType));
}

// Rate indexes an encoder of `type` offers for an input `source`.
bool audioRate(u32 source, u32 type, u32 v, bool audio2)
{
    // The HDMI rules apply to both audios. The SDI rules also cover the first audio on AV; the
    // second audio has no AV case and takes no type 2 outside HDMI.
    bool ac3 = oneOf(v, {7, 9, 11, 13});
    bool common = v == 3 || in(v, 5, 13);
    if (source == PE_INPUT_HDMI) {
        if (type == 1) return ac3;
        if (type == 6) return v <= 13;
        return common;
    }
    if (source == PE_INPUT_SDI || (!audio2 && source == PE_INPUT_AV)) {
        if (type == 1) return ac3;
        // Example: type 5 on SDI accepts 15 and 16, which type 3 refuses.
        if (type == 5) return v == 0 || v == 3 || in(v, 5, 13) || v == 15 || v == 16;
        if (type == 3 || type == 4 || (!audio2 && type == 2)) return common;
    }
    return false;
}

bool audio1Rate(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &)
{
    return audioRate(P(InputSourceType), P(HW_AudioEncoderType), v, false);
}

bool audio2Rate(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &)
{
    return audioRate(P(InputSourceType), P(HW_Audio2EncoderType), v, true);
}

// Volumes in thousandths of a dB: -20..20 dB.
bool volume(const Encoder_Parameter &, u32, u32 v, const MibFacts &)
{
    // The value arrives already in thousandths from storedValue, so an INTEGER of -3 comes here as
    // -3000. The cast lets negative values compare correctly.
    s32 dB = (s32)v;
    return dB >= -20000 && dB <= 20000;
}

bool audio2Source(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &f)
{
    // Types 0 and 2 are taken as pass-through or off, and refuse most second sources.
    u32 type = P(HW_AudioEncoderType);
    bool passOrOff = type == 0 || type == 2;
    bool qn21c = f.hwType == HW_QN21C;
    switch (P(InputSourceType)) {
    case PE_INPUT_HDMI:
        if (qn21c) return v <= 2 && !passOrOff;
        return v <= 1 || type != 2;
    case PE_INPUT_SDI: return oneOf(v, {0, 3, 4, 5, 6}) && !passOrOff;
    case PE_INPUT_AV: return false;
    default:
        // Covers every other source, such as component, which is then limited to 0 or 2.
        if (v == 1 || type > 6 || (qn21c && passOrOff)) return false;
        return P(InputSourceType) != PE_INPUT_COMPONENT || oneOf(v, {0, 2});
    }
}

bool audio2Type(const Encoder_Parameter &record, u32 channel, u32 v, const MibFacts &f)
{
    switch (P(InputSourceType)) {
    case PE_INPUT_HDMI: return v <= 5 && !(f.hwType == HW_QN21C && (v == 0 || v == 2));
    case PE_INPUT_SDI: return oneOf(v, {1, 3, 4, 5});
    default: return false;
    }
}

// Builds one MibColumn: its number, the member's name as text, its offset, kind, check and audio2
// flag. TEXTCOL has no cell, so its offset is 0.
#define COL(n, member, kind, check, a2) {n, #member, offsetof(Encoder_Parameter, member), kind, check, a2}
#define CELLCOL(n, member, check) COL(n, member, MIB_COL_CELL, check, false)
#define TEXTCOL(n, kind) {n, nullptr, 0, kind, nullptr, false}

// Entries must stay in column order with no gaps, because mib_FindColumn indexes the array by
// column - 1.
const MibColumn kBasic[] = {
    TEXTCOL(1, MIB_COL_INDEX),
    CELLCOL(2, InputSourceType, inputSource),
    TEXTCOL(3, MIB_COL_RESTEXT),
    CELLCOL(4, VID_StandardMode, isSwitch),
    CELLCOL(5, OutputVideoResWidth, outWidth),
    CELLCOL(6, OutputVideoResHeighth, outHeight),
    CELLCOL(7, OutputVideoResFrameRate, outFrameRate),
    CELLCOL(8, OutputVideoResScanType, scanType),
    CELLCOL(9, VID_EncoderType, isSwitch),
    CELLCOL(10, VID_EncodeRate, encodeRate),
    CELLCOL(11, VID_EncoderMode, isSwitch),
    CELLCOL(12, AspectRatio, aspect),
    CELLCOL(13, VID_GOP_Struct, gopStruct),
    CELLCOL(14, VID_GOP_Size, gopSize),
    CELLCOL(15, Status_HW_CCSwitch, isSwitch),
    CELLCOL(16, VID_H264_Profile, profile),
    CELLCOL(17, VID_H264_LEVEL, level),
    CELLCOL(18, HW_Audio1_Source, audio1Source),
    CELLCOL(19, HW_AudioEncoderType, audioType),
    CELLCOL(20, HW_AUD_AAC_FORMAT_1, aacFormat1),
    CELLCOL(21, HW_AudioEncoderRate, audio1Rate),
    COL(22, HW_AudioVolume, MIB_COL_VOLUME, volume, false),
    CELLCOL(23, TS_HW_Audio_PID, isPid),
    COL(24, HW_Audio2_Source, MIB_COL_CELL, audio2Source, true),
    COL(25, HW_Audio2EncoderType, MIB_COL_CELL, audio2Type, true),
    COL(26, HW_AUD_AAC_FORMAT_2, MIB_COL_CELL, aacFormat2, true),
    COL(27, HW_Audio2EncoderRate, MIB_COL_CELL, audio2Rate, true),
    COL(28, HW_Audio2Volume, MIB_COL_VOLUME, volume, true),
    COL(29, TS_HW_Audio2_PID, MIB_COL_CELL, isPid, true),
    CELLCOL(30, TS_Video_PID, isPid),
    CELLCOL(31, TS_PCR_PID, isPid),
    CELLCOL(32, TS_PMT_PID, isPid),
    TEXTCOL(33, MIB_COL_PROGNAME),
    TEXTCOL(34, MIB_COL_PROVNAME),
    CELLCOL(35, VID_GOP_Close, isSwitch),
    CELLCOL(36, OutputBitrateFlag, isSwitch),
};

// A check that only bounds the value, inclusive at both ends.
template <u32 LO, u32 HI>
bool range(const Encoder_Parameter &, u32, u32 v, const MibFacts &)
{
    return in(v, LO, HI);
}

// The encoder module's tuning values: the web's range of the cell alone
// (any 32-bit value; an INTEGER's bits are the cell's bits).
const MibColumn kAdvance[] = {
    TEXTCOL(1, MIB_COL_INDEX),
    CELLCOL(2, Comb_Dot_Crawl_Detect, nullptr),
    CELLCOL(3, Comb_Luma_Motion, nullptr),
    CELLCOL(4, Comb_Chroma_Motion, nullptr),
    CELLCOL(5, Comb_Response, nullptr),
    CELLCOL(6, Temporal_Loma_Motion, nullptr),
    CELLCOL(7, Temporal_Chroma_Motion, nullptr),
    CELLCOL(8, Spatial_Luma_Edge, nullptr),
    CELLCOL(9, Spatial_Chroma_Edge, nullptr),
    CELLCOL(10, Spatial_Strength, nullptr),
    CELLCOL(11, Filters, (range<0, 3>)),
    CELLCOL(12, TBCEnableInput, isSwitch),
    CELLCOL(13, MbDCTtype, (range<0, 2>)),
    CELLCOL(14, Low_Latency, nullptr),
    CELLCOL(15, Dvo_Delay, nullptr),
    CELLCOL(16, Dts_Delay_From_Pcr, nullptr),
    CELLCOL(17, MaxVideoPESSize, nullptr),
    CELLCOL(18, PCR_Output_Interval, nullptr),
    CELLCOL(19, PSI_Output_Interval, nullptr),
    CELLCOL(20, InsertNullPackets, isSwitch),
    CELLCOL(21, PeakToAverage, nullptr),
    CELLCOL(22, HighQualityPvr, isSwitch),
    CELLCOL(23, EnableDynamicVideoOutput, isSwitch),
    CELLCOL(24, AvcHrdBitRate, nullptr),
    CELLCOL(25, AvcSpsInsertionMode, (range<0, 4>)),
    CELLCOL(26, AvcDTSDelayOffset, nullptr),
    CELLCOL(27, BRefPattern, nullptr),
    CELLCOL(28, OutputSmoothing_Mode, (range<0, 2>)),
    CELLCOL(29, CombFilter, nullptr),
    CELLCOL(30, NullPacket_Output_Interval, nullptr),
    CELLCOL(31, Scaling_Detail_Level, (range<1, 3>)),  // not 0 (none), which the page sets
    CELLCOL(32, Sharpness, (range<0, 3>)),
    CELLCOL(33, LowModeSwitch, isSwitch),
    CELLCOL(34, Avc_CpbSize, nullptr),
    CELLCOL(35, Avc_QualityIndex, nullptr),
    CELLCOL(36, PvrMode, isSwitch),
    CELLCOL(37, Agc_Switch, isSwitch),
    CELLCOL(38, Agc_MaxSampleValue, nullptr),
    CELLCOL(39, TelecineDetect, isSwitch),
    CELLCOL(40, OutputFlowCtrlThrottle, isSwitch),
    CELLCOL(41, AVCCtrlHighToAvePresent, isSwitch),
    CELLCOL(42, AVCCtrlHighToAve, nullptr),
    CELLCOL(43, AVCOutMVOptimization, isSwitch),
    CELLCOL(44, DelVideoNullPacket, isSwitch),
};

#undef COL
#undef CELLCOL
#undef TEXTCOL
#undef P

// Returns -1 for any character that is not a hexadecimal digit, which mib_ParseMac treats as
// malformed text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const MibColumn *mib_BasicColumns(size_t *count)
{
    *count = sizeof kBasic / sizeof kBasic[0];
    return kBasic;
}

const MibColumn *mib_AdvanceColumns(size_t *count)
{
    *count = sizeof kAdvance / sizeof kAdvance[0];
    return kAdvance;
}

const MibColumn *mib_FindColumn(const MibColumn *columns, size_t count, u32 column)
{
    // Column numbers start at 1; 0 or a number past the count gives null.
    return column >= 1 && column <= count ? &columns[column - 1] : nullptr;
}

Parameter_Common *mib_Cell(Encoder_Parameter *record, const MibColumn &column, u32 channel)
{
    // Steps to the member by its offset and then to the channel's element. The channel is not
    // bounded here; callers keep it below PARAM_CHANNEL_NUM.
    return reinterpret_cast<Parameter_Common *>(reinterpret_cast<u8 *>(record) + column.offset) + channel;
}

const Parameter_Common *mib_Cell(const Encoder_Parameter *record, const MibColumn &column, u32 channel)
{
    return mib_Cell(const_cast<Encoder_Parameter *>(record), column, channel);
}

s32 mib_ValueOf(const MibColumn &column, u32 stored)
{
    // Division truncates toward zero, so a stored -2500 reads back as -2.
    return column.kind == MIB_COL_VOLUME ? (s32)stored / 1000 : (s32)stored;
}

namespace {

constexpr u32 ENCODER_H264 = 0;
constexpr u32 GOP_IPPP = 1, GOP_I = 4;
// Marks "skip none" for leave() and "not found yet" for blame().
constexpr size_t NO_WRITE = SIZE_MAX;

// Matches cell columns only, so a volume or text column never counts as a given member.
bool isCell(const MibColumn &column, size_t offset) { return column.kind == MIB_COL_CELL && column.offset == offset; }
#define IS(column, member) isCell(column, offsetof(Encoder_Parameter, member))

// The cell value an INTEGER of the column stores; false when it has none.
bool storedValue(const MibColumn &column, s32 value, u32 *stored)
{
    if (column.kind == MIB_COL_VOLUME) {
        // Multiplies in 64 bits so that the overflow is caught: 3000000 dB would be 3e9
        // thousandths and is refused. Index and text kinds store no INTEGER and are refused as
        // well.
        s64 thousandths = (s64)value * 1000;
        if (thousandths < INT32_MIN || thousandths > INT32_MAX) return false;
        *stored = (u32)(s32)thousandths;
        return true;
    }
    if (column.kind != MIB_COL_CELL) return false;
    *stored = (u32)value;
    return true;
}

// One request's writes, each value its own checks have passed.
struct Request {
    // The record as the request found it, so before() never reflects this request's own writes.
    const Encoder_Parameter &base;
    const MibWrite *writes;
    size_t count;
    std::vector<u32> stored;
    // Filled by mib_Judge once the per-value checks have passed.
    std::vector<size_t> order;  // by channel, then column

    u32 before(size_t i) const { return mib_Cell(&base, *writes[i].column, writes[i].channel)->value; }
};

// The record as the request leaves it, without the write `skip`; `written`
// tells which writes are written (a dropped GOP closure is not).
Encoder_Parameter leave(const Request &r, size_t skip, std::vector<bool> *written)
{
    // Applies every write except `skip` to a copy. The H.264 test reads the copy, so a write of
    // the encoder type in the same request counts.
    Encoder_Parameter next = r.base;
    for (size_t i = 0; i < r.count; ++i)
        if (i != skip) mib_Cell(&next, *r.writes[i].column, r.writes[i].channel)->value = r.stored[i];
    if (written != nullptr) written->assign(r.count, true);
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        const bool h264 = next.VID_EncoderType[ch].value == ENCODER_H264;
        bool setsClose = false, setsStruct = false, baseline = false;
        for (size_t i = 0; i < r.count; ++i) {
            const MibColumn &column = *r.writes[i].column;
            if (i == skip || r.writes[i].channel != ch) continue;
            if (IS(column, VID_GOP_Close)) {
                const u32 was = r.base.VID_GOP_Close[ch].value;
                // A closure write is kept on H.264, or when it opens a GOP that was closed.
                // Otherwise the old value returns. Example: on a non-H.264 channel, writing 1 over
                // 0 is dropped, while writing 0 over 1 is kept.
                if (h264 || (r.stored[i] == 0 && was != 0)) {
                    setsClose = true;
                } else {
                    next.VID_GOP_Close[ch].value = was;
                    if (written != nullptr) (*written)[i] = false;
                }
            }
            if (IS(column, VID_GOP_Struct)) setsStruct = true;
            if (IS(column, VID_H264_Profile) && r.stored[i] == 2) baseline = true;
        }
        if (h264 && baseline) {
            if (!setsClose) next.VID_GOP_Close[ch].value = 1;
            u32 &structure = next.VID_GOP_Struct[ch].value;
            if (!setsStruct && structure != GOP_I) structure = GOP_IPPP;
        }
    }
    return next;
}

// The write a broken channel rule is reported against.
size_t blame(const Request &r, u32 channel, const ParamChannelRule &rule)
{
    // Because r.order is sorted by column, each of the three candidates ends as the highest column
    // of its kind. Removing each write in turn asks whether the rule would then hold.
    size_t without = NO_WRITE, changes = NO_WRITE, last = NO_WRITE;
    for (size_t i : r.order) {
        if (r.writes[i].channel != channel) continue;
        last = i;
        if (r.stored[i] != r.before(i)) changes = i;
        if (rule.holds(leave(r, i, nullptr), channel)) without = i;
    }
    return without != NO_WRITE ? without : changes != NO_WRITE ? changes : last;
}

#undef IS

}  // namespace

MibVerdict mib_Judge(Encoder_Parameter *record, const MibWrite *writes, size_t count,
                     const MibFacts facts[PARAM_CHANNEL_NUM])
{
    // A request that passes, including one with no writes, is accepted; changes stays false unless
    // a write is actually kept.
    MibVerdict verdict = {MIB_ACCEPTED, 0, nullptr, false};
    auto refuse = [&verdict](MibVerdictKind kind, size_t write, const ParamChannelRule *rule = nullptr) {
        verdict.kind = kind;
        verdict.write = write;
        verdict.rule = rule;
        return verdict;
    };
    if (record == nullptr || facts == nullptr || (writes == nullptr && count > 0)) return refuse(MIB_WRONG_VALUE, 0);
    Request r{*record, writes, count, std::vector<u32>(count), {}};

    // One value per cell.
    for (size_t j = 0; j < count; ++j) {
        // A repeated write with the same value is allowed; a different value refuses the later
        // write.
        if (writes[j].column == nullptr || writes[j].channel >= PARAM_CHANNEL_NUM) return refuse(MIB_WRONG_VALUE, j);
        for (size_t i = 0; i < j; ++i)
            if (writes[i].column == writes[j].column && writes[i].channel == writes[j].channel &&
                writes[i].value != writes[j].value)
                return refuse(MIB_WRONG_VALUE, j);
    }
    // Each value on its own: the column's instance on the input the request
    // leaves the channel on, the cell's range.
    Encoder_Parameter inputs = *record;
    // Applies the requested input sources first, so that whether the second-audio columns have an
    // instance is judged on the input the request leaves.
    for (size_t i = 0; i < count; ++i)
        if (isCell(*writes[i].column, offsetof(Encoder_Parameter, InputSourceType)))
            inputs.InputSourceType[writes[i].channel].value = (u32)writes[i].value;
    for (size_t i = 0; i < count; ++i) {
        const MibColumn &column = *writes[i].column;
        const MibFacts &f = facts[writes[i].channel];
        if (!mib_ColumnApplies(column, inputs, writes[i].channel, f.hwVersion)) return refuse(MIB_NOT_WRITABLE, i);
        // A value that has no stored form, or that the store's range refuses, is reported as a
        // wrong value.
        if (!storedValue(column, writes[i].value, &r.stored[i]) ||
            !Param_CellTakes(column.offset, {f.hwType, f.hwVersion}, r.before(i), r.stored[i]))
            return refuse(MIB_WRONG_VALUE, i);
    }

    // Together, as the request leaves the channels.
    r.order.resize(count);
    for (size_t i = 0; i < count; ++i) r.order[i] = i;
    // Ties keep list order, so refusals follow channel, then column, then position in the list.
    std::sort(r.order.begin(), r.order.end(), [writes](size_t a, size_t b) {
        const MibWrite &x = writes[a], &y = writes[b];
        if (x.channel != y.channel) return x.channel < y.channel;
        if (x.column->column != y.column->column) return x.column->column < y.column->column;
        return a < b;
    });
    std::vector<bool> written;
    Encoder_Parameter next = leave(r, NO_WRITE, &written);
    for (size_t i : r.order) {
        const MibColumn &column = *writes[i].column;
        const u32 channel = writes[i].channel, before = r.before(i);
        // Skips dropped closure writes, columns without a check, and values the cell already
        // holds, so a manager writing back the row it read is never refused.
        if (!written[i] || column.check == nullptr || r.stored[i] == before) continue;
        Parameter_Common *cell = mib_Cell(&next, column, channel);
        const u32 after = cell->value;
        // The column's own cell briefly gets its old value back, so a check such as inputSource
        // reads where the channel starts from. It is restored right after.
        cell->value = before;
        const bool holds = column.check(next, channel, r.stored[i], facts[channel]);
        cell->value = after;
        if (!holds) return refuse(MIB_WRONG_VALUE, i);
    }
    // Only channels the request writes are tested against the channel rules.
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        bool touched = false;
        for (size_t i = 0; i < count; ++i) touched = touched || writes[i].channel == ch;
        const ParamChannelRule *rule = touched ? Param_BrokenRule(next, ch) : nullptr;
        if (rule != nullptr) return refuse(MIB_WRONG_VALUE, blame(r, ch, *rule), rule);
    }
    *record = next;
    // When every write was a dropped closure, the request is accepted and changes stays false.
    for (size_t i = 0; i < count; ++i) verdict.changes = verdict.changes || written[i];
    return verdict;
}

bool mib_ColumnApplies(const MibColumn &column, const Encoder_Parameter &record, u32 channel, u32 hwVersion)
{
    if (channel >= PARAM_CHANNEL_NUM) return false;
    // The input-source column has no instance on hardware versions 3, 4, 6 and 7.
    if (column.offset == offsetof(Encoder_Parameter, InputSourceType) && column.kind == MIB_COL_CELL)
        return !(hwVersion == 3 || hwVersion == 4 || hwVersion == 6 || hwVersion == 7);
    // The second-audio columns have no instance on an AV input.
    if (column.audio2) return record.InputSourceType[channel].value != PE_INPUT_AV;
    return true;
}

bool mib_ParseMac(const char *text, size_t length, u32 *word0, u32 *word1)
{
    // Exactly 17 characters are required: six pairs of digits and five separators.
    if (text == nullptr || length != 17) return false;
    u8 bytes[6];
    for (int i = 0; i < 6; ++i) {
        int hi = hexDigit(text[i * 3]), lo = hexDigit(text[i * 3 + 1]);
        // Separators are checked at offsets 2, 5, 8, 11 and 14; the text is not read past its 17th
        // character.
        if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':')) return false;
        bytes[i] = (u8)(hi << 4 | lo);
    }
    *word0 = (u32)bytes[0] << 24 | (u32)bytes[1] << 16 | (u32)bytes[2] << 8 | bytes[3];
    *word1 = (u32)bytes[4] << 8 | bytes[5];
    return true;
}

void mib_FormatMac(u32 word0, u32 word1, char out[18])
{
    // Always writes uppercase digits, so text parsed in lowercase reads back in uppercase.
    snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", word0 >> 24 & 0xFF, word0 >> 16 & 0xFF, word0 >> 8 & 0xFF,
             word0 & 0xFF, word1 >> 8 & 0xFF, word1 & 0xFF);
}

// Only the destination field has a column (3) in the table.
u32 mib_OutputColumnOf(TsipField field) { return field == TSIP_FIELD_DEST ? 3 : 0; }

namespace {

const char *signalName(u32 type)
{
    switch (type) {
    case 1: return "HDMI";
    case 4: return "SDI";
    case 3: return "CVBS";
    // Any signal type without a name is shown as "Unlock".
    default: return "Unlock";
    }
}

// Example: 8500 kbit/s becomes 8.500.
float mbps(u32 kbps) { return (float)kbps / 1000.0f; }

}  // namespace

size_t mib_StatusText(const EncodeStatus &st, const Encoder_Parameter &record, u32 channel, char *out, size_t size)
{
    // Returns 0 and leaves `out` untouched when there is no room or the channel is out of range.
    if (out == nullptr || size == 0 || channel >= PARAM_CHANNEL_NUM) return 0;
    const char *signal = signalName(record.InputHDMISignalType[channel].value);
    const char *crypt = record.InputHDMISignalEncrypt[channel].value == 0 ? "unencrypted" : "encrypted";
    char in[ENCODE_RES_TEXT_LEN + 1], outRes[ENCODE_RES_TEXT_LEN + 1];
    // Copies at most ENCODE_RES_TEXT_LEN characters, so a descriptor without a terminator is still
    // bounded.
    snprintf(in, sizeof in, "%.*s", (int)ENCODE_RES_TEXT_LEN, st.ResolutionDescriptor);
    snprintf(outRes, sizeof outRes, "%.*s", (int)ENCODE_RES_TEXT_LEN, st.OutputResDescriptor);
    int n;
    // A second audio source of 0 shows "off" in place of the second audio's rate.
    if (record.HW_Audio2_Source[channel].value != 0)
        n = snprintf(out, size,
                     "Effective/Total Bitrate=%4.3f/%4.3fMkbps | Video Bitrate=%4.3fMkbps | Audio1 Bitrate=%4.3fMkbps"
                     " | Audio2 Bitrate=%4.3fMkbps | Input Video Resolution=%s | Output Video Resolution=%s"
                     " | Signal=%s | Encryption=%s",
                     mbps(st.u32EffetiveRate), mbps(st.u32TotalRate), mbps(st.u32VideoRate), mbps(st.u32HW_AudioRate),
                     mbps(st.u32HW_Audio2Rate), in, outRes, signal, crypt);
    else
        n = snprintf(out, size,
                     "Effective/Total Bitrate=%4.3f/%4.3fMkbps | Video Bitrate=%4.3fMkbps | Audio1 Bitrate=%4.3fMkbps"
                     " | Audio2 Bitrate:%s | Input Video Resolution=%s | Output Video Resolution=%s"
                     " | Signal=%s | Encryption=%s",
                     mbps(st.u32EffetiveRate), mbps(st.u32TotalRate), mbps(st.u32VideoRate), mbps(st.u32HW_AudioRate),
                     "off", in, outRes, signal, crypt);
    if (n < 0) return 0;
    // When the text was cut short, returns the length actually written, which is size - 1.
    return (size_t)n < size ? (size_t)n : size - 1;
}
