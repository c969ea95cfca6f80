// Each channel's runtime record: its PIDs, the rates measured by the
// logic's meters, the input and output format texts, the detected input
// audio format; the output choices the web offers; and the output-rate
// estimate of the caption remux.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "CommonModules/Alarm/alarm.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "Encoder/encode/encode_internal.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"

namespace {

// Highest valid channel index: channels 0 and 1 pass every range check here, and the getters that
// clamp rather than reject map any larger index onto channel 1.
constexpr u32 kMaxChannel = 1;
constexpr u32 kU32Max = 0xFFFFFFFFu;
// Stored in u8InputAudioFormat by Encode_InitParams and kept there until an audio format has been
// detected.
constexpr u8 kAudioFormatUnknown = 255;
// The input width reported before the first refresh of a followed format parses one from its text.
constexpr u32 kInitialWidth = 1280;

// ---- format texts ----

constexpr u32 kTextSlots = 30;
// Slots after the last listed text are null from aggregate initialization, so formatText must
// check for them; the QN21 and QN20 tables differ only in how the NTSC rates are written.
typedef const char *TextTable[kTextSlots];

// HDMI card.
const TextTable s_ResolutionDescriptor_QN21 = {
    "Auto",          "1920x1080_59/60i", "1920x1080_50i", "1280x720_59/60p", "1280x720_50p", "720x480_60i",
    "720x576_50i",   "1920x1080_59/60p", "1920x1080_50p", "1920x1080_24p",   "1920x1080_25p", "1920x1080_30p",
    "No_Video",      "DownScale_SD",     "720x480_60p",   "720x576_50p",
};
// SDI/composite card.
const TextTable s_ResolutionDescriptor_QN20 = {
    "Auto",        "1920x1080_60i", "1920x1080_50i", "1280x720_60p",  "1280x720_50p",  "720x480_60i",
    "720x576_50i", "1920x1080_60p", "1920x1080_50p", "1920x1080_24p", "1920x1080_25p", "1920x1080_30p",
    "No_Video",    "DownScale_SD",  "720x480_60p",   "720x576_50p",
};

// The text of a format; "" for a slot the table does not use.
const char *formatText(const TextTable &table, u32 format)
{
    // A format past the table, such as 40, and an unused slot, such as 16, both give the empty
    // text rather than a null pointer.
    if (format >= kTextSlots || table[format] == nullptr) return "";
    return table[format];
}

// ---- records ----

EncodeParams s_stEncodeParams[ENCODE_CHANNEL_NUM];
// Guards the PIDs and the status fields written here against the whole
// copies handed to readers.
std::mutex s_statusMutex;
// The logic's channel and PID meters.
std::mutex s_EncoderMutex;

// Starts at 1; it is only stored and read through the flag getter and setter below, whose callers
// decide what it means.
std::atomic<u32> s_refreshFlag{1};
// Counts the completed rate refreshes of each channel, so a reader can tell whether a new sample
// has arrived since it last looked.
std::atomic<u32> s_rateSamples[ENCODE_CHANNEL_NUM];

// The previous rates of the rate-change record (main loop only).
struct PreviousRates {
    // Only effective is compared; the other fields keep the rest of the last pass's record.
    u32 effective = 0, total = 0, video = 0, audio = 0, audio2 = 0;
};
PreviousRates s_previous[ENCODE_CHANNEL_NUM];

// The wrong-output-format alarm as last sent (format-text refresh only).
bool s_wrongFormatRaised[ENCODE_CHANNEL_NUM];

// The output choices offered to the web for each channel. Encode_InitVideoResInfo fills them,
// Encode_InputOutputAllRes_Check marks them valid or not, and they are handed out by pointer
// without a lock.
VideoResolutionInfo stVideoResolutionInfo[ENCODE_CHANNEL_NUM];

// One event descriptor per channel, -1 until Encode_InitParams creates it; Encode_NotifyEncode
// writes it and Encode_WaitEncode polls all of them.
std::atomic<int> s_encodeEventFd[ENCODE_CHANNEL_NUM] = {{-1}, {-1}};

bool badChannel(u32 channel, const char *text)
{
    // Returns false for channels 0 and 1; any larger channel is logged with the caller's text and
    // rejected.
    if (channel <= kMaxChannel) return false;
    log_printf(LOG_ERROR, "ENCODE", "[%s:%d] %s\n", __FUNCTION__, __LINE__, text);
    return true;
}

// Takes the channel's six PIDs from the parameter cells; the caller decides whether the target
// needs s_statusMutex.
void copyPids(TsPid &pids, const Encoder_Parameter &p, u32 ch)
{
    pids.u32PMTPid = Encode_Cell(p.TS_PMT_PID[ch]);
    pids.u32PCRPid = Encode_Cell(p.TS_PCR_PID[ch]);
    pids.u32VideoPid = Encode_Cell(p.TS_Video_PID[ch]);
    pids.u32HW_AudioPid = Encode_Cell(p.TS_HW_Audio_PID[ch]);
    pids.u32HW_Audio2Pid = Encode_Cell(p.TS_HW_Audio2_PID[ch]);
    pids.u32SW_AudioPid = Encode_Cell(p.TS_SW_Audio_PID[ch]);
}

// snprintf bounds the copy to the buffer and always terminates it, so a long value is cut short
// rather than overrun.
void setText(char (&text)[ENCODE_RES_TEXT_LEN], const char *value) { snprintf(text, sizeof text, "%s", value); }

u32 sumRates(u32 a, u32 b, u32 c)
{
    // Summed in 64 bits and clamped: 0xFFFFFFF0 + 0x20 + 0 gives 0xFFFFFFFF rather than a wrapped
    // 0x10.
    u64 sum = (u64)a + b + c;
    return sum > kU32Max ? kU32Max : (u32)sum;
}

// ---- format texts ----

// The text of a format the user chose: the rate as the picture rate for
// progressive and the field rate for interlaced output, with the NTSC rates
// written out.
void chosenFormatText(char (&text)[ENCODE_RES_TEXT_LEN], const VideoResolution &want)
{
    // Any scan type other than interlace counts as progressive.
    const bool progressive = want.u32ResScanType != ENCODER_Oxbin_SCAN_Interlace;
    const char *scan = progressive ? "p" : "i";
    // 59 and 29 are written as the NTSC rates, so 1280x720 at 29 interlaced reads 1280x720_59.94i;
    // other rates are doubled for interlace, so an interlaced 25 reads 1920x1080_50i.
    if (want.u32ResFrameRate == 59)
        snprintf(text, sizeof text, "%ux%u_%s%s", want.u32ResWidth, want.u32ResHeighth, progressive ? "59.94" : "119.88",
                 scan);
    else if (want.u32ResFrameRate == 29)
        snprintf(text, sizeof text, "%ux%u_%s%s", want.u32ResWidth, want.u32ResHeighth, progressive ? "29.97" : "59.94",
                 scan);
    else
        snprintf(text, sizeof text, "%ux%u_%llu%s", want.u32ResWidth, want.u32ResHeighth,
                 (unsigned long long)want.u32ResFrameRate * (progressive ? 1 : 2), scan);
}

bool chosenFormatValid(const Encoder_Parameter &live, u32 ch, u32 input, const VideoResolution &want)
{
    // The converted output is discarded; only the conversion's result code matters.
    VideoResolution in = {0, 0, 0, 0}, out = {0, 0, 0, 0};
    Encode_GetResolutionSize(input, &in);
    const u32 codec = Encode_Cell(live.VID_EncoderType[ch]);
    // Valid starts as whether the codec can convert the input size to the wanted one; the checks
    // below can only turn it false.
    bool valid = Encode_ResResolutionConvert(codec, &in, &want, &out) == 0;
    const bool fullHd = want.u32ResWidth == 1920 && want.u32ResHeighth == 1080;
    const u32 rate = want.u32ResFrameRate;
    // MPEG-2 cannot encode 1080p at 50 or 60.
    if (codec == 1 && fullHd && ((input == 7 && (rate == 59 || rate == 60)) || (input == 8 && rate == 50)))
        valid = false;
    // Interlaced output at 50, 59 or 60 is refused for every codec and input, while interlaced 25,
    // 29 or 30 stay allowed.
    if (want.u32ResScanType == ENCODER_Oxbin_SCAN_Interlace && (rate == 59 || rate == 60 || rate == 50)) valid = false;
    return valid;
}

// The text when the output follows the input.
void followedFormatText(char (&text)[ENCODE_RES_TEXT_LEN], const Encoder_Parameter &live, u32 ch, u32 input)
{
    // Dereferenced without a check, because the only caller has already refused a null handle.
    const Parameter_Oxbin &t = *Oxbin_Gethandler();
    // Three cases in order. Codec 1 with a 1080p input (slots 7 and 8) is named as the matching
    // interlaced format. Otherwise a nonzero MbDCTtype uses the output size and rate held in the
    // Oxbin parameters. Otherwise the input's own HDMI-table text is used.
    if (Encode_Cell(live.VID_EncoderType[ch]) == 1 && (input == 7 || input == 8)) {
        setText(text, input == 7 ? "1920x1080_60i" : "1920x1080_50i");
    } else if (Encode_Cell(live.MbDCTtype[ch]) != 0) {
        const bool progressive = t.VID_OutputVideoResScanType[ch].value != ENCODER_Oxbin_SCAN_Interlace;
        // Doubled for interlace as in chosenFormatText, but without the NTSC spellings: a stored
        // 25 interlaced gives _50i.
        const u64 rate = (u64)t.VID_OutputVideoResFrameRate[ch].value * (progressive ? 1 : 2);
        snprintf(text, sizeof text, "%ux%u_%llu%s", t.VID_OutputVideoResWidth[ch].value,
                 t.VID_OutputVideoResHeighth[ch].value, (unsigned long long)rate, progressive ? "p" : "i");
    } else {
        // Always the QN21 table, whichever card is fitted; an input slot past the table gives an
        // empty text.
        setText(text, formatText(s_ResolutionDescriptor_QN21, input));
    }
}

// ---- output choices ----

const u32 kWidths[] = {1920, 1440, 1280, 960, 720, 704, 640, 544, 480, 352, 320, 160};
const u32 kHeights[] = {1080, 720, 576, 480, 288, 240, 180, 120, 90};
const u32 kRates[] = {60, 59, 50, 30, 29, 25, 24, 15, 12, 10, 5};
const u32 kScans[] = {0, 1};

// Copies the candidate values into the fixed table and marks each one valid. The remaining entries
// get value 0 and valid 0, and the count used is returned. The static_assert stops a list longer
// than the table from compiling.
template <size_t N>
u32 fillChoices(VideoResCommon (&entries)[ENCODE_RES_CHOICES], const u32 (&values)[N])
{
    static_assert(N <= ENCODE_RES_CHOICES, "the choices fit their table");
    for (u32 i = 0; i < ENCODE_RES_CHOICES; ++i) entries[i] = {i < N ? values[i] : 0, i < N ? 1u : 0u};
    return N;
}

bool oneOf(u32 value, std::initializer_list<u32> list)
{
    for (u32 v : list)
        if (v == value) return true;
    return false;
}

// An output height may not exceed the input's. A 576-line input keeps only 576, 288, 180 and 120,
// and a 480-line input keeps only 480, 240, 180 and 120. Any other input allows every height up to
// its own, so a 720-line input allows 720 down to 90.
bool heightAllowed(u32 height, const VideoResolution &in)
{
    if (height > in.u32ResHeighth) return false;
    if (in.u32ResHeighth == 576) return oneOf(height, {576, 288, 180, 120});
    if (in.u32ResHeighth == 480) return oneOf(height, {480, 240, 180, 120});
    return true;
}

// The rules are applied in turn, and any one of them can refuse. A 50 input with an interlaced
// choice keeps only 25: the 50 family allows 50, 25, 12, 10 and 5, and the interlaced rule narrows
// that to 25 or 24. A 60 input with an interlaced choice keeps 30 and 29.
bool rateAllowed(u32 rate, const VideoResolution &in, bool interlacedChoice)
{
    const u32 inRate = in.u32ResFrameRate;
    if (rate > inRate) return false;
    if ((inRate == 60 || inRate == 30) && !oneOf(rate, {60, 59, 30, 29, 15, 10, 5})) return false;
    if ((inRate == 50 || inRate == 25) && !oneOf(rate, {50, 25, 12, 10, 5})) return false;
    // A 24 input allows only 24 and 12; an input with no family rule, such as 59, is limited only
    // by rate <= input and by the interlaced rule.
    if (inRate == 24 && !oneOf(rate, {24, 12})) return false;
    if (interlacedChoice) {
        if ((inRate == 60 || inRate == 59) && !oneOf(rate, {29, 30})) return false;
        if (inRate == 50 && !oneOf(rate, {25, 24})) return false;
    }
    return true;
}

}  // namespace

// ---- shared with the other files ----

bool Encode_IsHdmiCard() { return FPGA_GetBoardType() == ENCODE_BOARD_HDMI; }
bool Encode_IsSdiCard() { return FPGA_GetBoardType() == ENCODE_BOARD_SDI; }

void Encode_Alarm(u32 event, u32 active, u32 channel)
{
    // The alarm numbers channels from 1, so channel 0 is reported as 1.
    ZKALM_Trigger(event, active, ZKALM_LOCATION_ENCODER, Status_GetSlotID(), ZKALM_NONE, channel + 1, 0,
                  emAlmExtDataTypeNone, nullptr);
}

// Gives 0 for a channel past the range instead of reading out of bounds.
u32 Encode_RateSampleCount(u32 channel) { return channel <= kMaxChannel ? s_rateSamples[channel].load() : 0; }

TsPid Encode_PidsOf(u32 channel)
{
    // Copied under s_statusMutex, so a concurrent Encode_SetTsParams is never seen half written;
    // an out-of-range channel reads channel 1.
    std::lock_guard<std::mutex> lock(s_statusMutex);
    return s_stEncodeParams[channel > kMaxChannel ? kMaxChannel : channel].stTsPid;
}

// ---- records ----

int Encode_InitParams()
{
    log_printf(LOG_INFO, "ENCODE", "[%s:%d] Encode Init Params...\n", __FUNCTION__, __LINE__);
    const Encoder_Parameter &live = *Parameter_GetParamsHandle();
    // Each channel's status is reset to no video with a valid output flag. The event descriptor is
    // created only once, so calling this again keeps the one Encode_WaitEncode may be polling.
    for (u32 ch = 0; ch < ENCODE_CHANNEL_NUM; ++ch) {
        {
            std::lock_guard<std::mutex> lock(s_statusMutex);
            EncodeParams &r = s_stEncodeParams[ch];
            copyPids(r.stTsPid, live, ch);
            EncodeStatus &s = r.stEncodeStatus;
            // Zeroes every rate and text before the chosen starting values are set.
            memset(&s, 0, sizeof s);
            s.u32VideoInputResolution = ENCODE_NO_VIDEO;
            s.u8OutputResValidFlag = 1;
            s.u32InputVideoWidth = kInitialWidth;
            setText(s.OutputResDescriptor, "No_Video");
            s.u8InputAudioFormat = kAudioFormatUnknown;
            r.Q40ConfigStartTime = 0;
        }
        // Outside the lock, because only the atomic descriptor is touched.
        if (s_encodeEventFd[ch].load() < 0) s_encodeEventFd[ch] = Event_CreateFd();
    }
    return 0;
}

int Encode_SetTsParams(u32 channel, const Encoder_Parameter *parameters)
{
    // A null parameter set and a channel past 1 both return 1 and change nothing.
    if (parameters == nullptr) {
        log_printf(LOG_ERROR, "ENCODE", "[%s:%d] Param = NULL\n", __FUNCTION__, __LINE__);
        return 1;
    }
    if (badChannel(channel, "Channel is Over The Max Channel Num")) return 1;
    log_printf(LOG_INFO, "ENCODE", "[%s:%d] Encode Set Params...\n", __FUNCTION__, __LINE__);
    TsPid pids;
    // The PIDs are gathered before the lock and stored in one assignment, which keeps the lock
    // short.
    copyPids(pids, *parameters, channel);
    {
        std::lock_guard<std::mutex> lock(s_statusMutex);
        s_stEncodeParams[channel].stTsPid = pids;
    }
    const int c = (int)channel;
    ZK_LOG(LOG_DEBUG, "ENCODE", "PMT PID[%d]: %u\n", c, pids.u32PMTPid);
    ZK_LOG(LOG_DEBUG, "ENCODE", "PCR PID[%d]: %u\n", c, pids.u32PCRPid);
    ZK_LOG(LOG_DEBUG, "ENCODE", "Video PID[%d]: %u\n", c, pids.u32VideoPid);
    ZK_LOG(LOG_DEBUG, "ENCODE", "HW_Audio PID[%d]: %u\n", c, pids.u32HW_AudioPid);
    ZK_LOG(LOG_DEBUG, "ENCODE", "HW_Audio2 PID[%d]: %u\n", c, pids.u32HW_Audio2Pid);
    ZK_LOG(LOG_DEBUG, "ENCODE", "SW_Audio PID[%d]: %u\n", c, pids.u32SW_AudioPid);
    // The logic learns the PIDs from the module's stream; nothing is written here.
    ZK_LOG(LOG_INFO, "ENCODE", "Set PID to FPGA...\n");
    return 0;
}

// Hands out a raw pointer to the record without holding a lock, so callers touch its fields
// outside s_statusMutex; an out-of-range channel gets channel 1's record.
EncodeParams *Encode_GetEncodeParams(u32 channel) { return &s_stEncodeParams[channel > kMaxChannel ? kMaxChannel : channel]; }

int Encode_GetEncodeStatusParams(u32 channel, EncodeStatus *status)
{
    if (status == nullptr) {
        log_printf(LOG_ERROR, "ENCODE", "[%s:%d] Error: Param = NULL\n", __FUNCTION__, __LINE__);
        return 4;
    }
    if (badChannel(channel, "Channel is Over The Max Channel Num")) return 4;
    // The descriptor is rebuilt on every read from the board's table, so the input text follows
    // the card type: QN21 for HDMI, QN20 otherwise.
    const TextTable &table = Encode_IsHdmiCard() ? s_ResolutionDescriptor_QN21 : s_ResolutionDescriptor_QN20;
    std::lock_guard<std::mutex> lock(s_statusMutex);
    EncodeStatus &s = s_stEncodeParams[channel].stEncodeStatus;
    // Written into the shared record before the copy, so the record and the returned copy carry
    // the same text.
    setText(s.ResolutionDescriptor, formatText(table, s.u32VideoInputResolution));
    *status = s;
    return 0;
}

// ---- rates ----

int Encode_RefleshEncodeStatus(u32 channel)
{
    // The meters are read under s_EncoderMutex, then the results are stored under s_statusMutex;
    // the two locks are never held together.
    if (badChannel(channel, "Channel is Over The Max Channel Num")) return 4;
    const TsPid pids = Encode_PidsOf(channel);
    // The second audio meter is read only when audio 2 is enabled; otherwise its rate stays 0.
    const bool audio2 = Parameter_GetAudio2Enable(channel);
    u32 total = 0, effective = 0, video = 0, audio = 0, audio2Rate = 0;
    {
        std::lock_guard<std::mutex> meters(s_EncoderMutex);
        FPGA_GetChannelBiteRate(channel, &total, &effective);
        FPGA_GetPIDBitInfo(channel, pids.u32VideoPid, &video, 0);
        FPGA_GetPIDBitInfo(channel, pids.u32HW_AudioPid, &audio, 1);
        if (audio2) FPGA_GetPIDBitInfo(channel, pids.u32HW_Audio2Pid, &audio2Rate, 1);
    }
    // The meter's own effective rate counts null packets the module pads
    // with; the sum of the channel's PIDs is what it really carries.
    const u32 sum = sumRates(video, audio, audio2Rate);
    {
        std::lock_guard<std::mutex> lock(s_statusMutex);
        EncodeStatus &s = s_stEncodeParams[channel].stEncodeStatus;
        s.u32VideoRate = video;
        s.u32HW_AudioRate = audio;
        s.u32HW_Audio2Rate = audio2Rate;
        // The software audio rate is not metered and is always reported as 0.
        s.u32SW_AudioRate = 0;
        // For example, video 3000, audio 192 and audio2 0 store an effective rate of 3192, while
        // total keeps the meter's own figure.
        s.u32EffetiveRate = sum;
        s.u32TotalRate = total;
    }
    // Incremented only after the store, so a reader that sees the new count finds the new rates in
    // the record.
    ++s_rateSamples[channel];
    ZK_LOG(LOG_DEBUG, "ENCODE", "Channel[%d] Video(0x%x):%d Audio(0x%x):%d Audio2(0x%x):%d Effect:%d Total:%d\n",
           (int)channel, pids.u32VideoPid, (int)video, pids.u32HW_AudioPid, (int)audio, pids.u32HW_Audio2Pid,
           (int)audio2Rate, (int)sum, (int)total);
    return 0;
}

int Encode_RecordEncodeRateChanged(u32 channel)
{
    // Returns -1 for a channel past 1; otherwise returns 0 after the comparison.
    if (channel > kMaxChannel) {
        ZK_LOG(LOG_ERROR, "ENCODE", "u32Index(%d) is Over The Max Channel Num\n", (int)channel);
        return -1;
    }
    EncodeStatus now;
    {
        std::lock_guard<std::mutex> lock(s_statusMutex);
        now = s_stEncodeParams[channel].stEncodeStatus;
    }
    PreviousRates &before = s_previous[channel];
    // Only a jump across the whole band counts. 300 to 2500 is logged and 300 to 1500 is not;
    // because 1500 then becomes the previous value, a later 2500 is not logged either.
    const bool rose = before.effective < 500 && now.u32EffetiveRate > 2000;
    const bool fell = before.effective > 2000 && now.u32EffetiveRate < 500;
    if (rose || fell) {
        const TsPid pids = Encode_PidsOf(channel);
        ZK_LOG(LOG_INFO, "ENCODE", "###### Channel%d Detect Rate Changed! #####\n", (int)channel);
        ZK_LOG(LOG_INFO, "ENCODE", "Channel[%d] Video(0x%x):%d Audio(0x%x):%d Audio2(0x%x):%d Effect:%d Total:%d\n",
               (int)channel, pids.u32VideoPid, (int)now.u32VideoRate, pids.u32HW_AudioPid, (int)now.u32HW_AudioRate,
               pids.u32HW_Audio2Pid, (int)now.u32HW_Audio2Rate, (int)now.u32EffetiveRate, (int)now.u32TotalRate);
    }
    // Stored on every pass, whether or not anything was logged.
    before = {now.u32EffetiveRate, now.u32TotalRate, now.u32VideoRate, now.u32HW_AudioRate, now.u32HW_Audio2Rate};
    return 0;
}

u32 Encode_GetRefleshEncodeStatusFlag() { return s_refreshFlag.load(); }
void Encode_SetRefleshEncodeStatusFlag(u32 flag) { s_refreshFlag = flag; }

u32 Encode_GetChannelTotalRate(u32 channel)
{
    // 0 for a channel past 1, which cannot be told apart from a measured 0.
    if (channel > kMaxChannel) return 0;
    std::lock_guard<std::mutex> lock(s_statusMutex);
    return s_stEncodeParams[channel].stEncodeStatus.u32TotalRate;
}

u32 Encode_GetChannelEffetiveRate(u32 channel)
{
    if (channel > kMaxChannel) return 0;
    std::lock_guard<std::mutex> lock(s_statusMutex);
    return s_stEncodeParams[channel].stEncodeStatus.u32EffetiveRate;
}

// Lets other files hold the meter lock across their own meter accesses, so these do not interleave
// with the reads in Encode_RefleshEncodeStatus; each lock must be unlocked on the same thread.
void Encode_MutexLock() { s_EncoderMutex.lock(); }
void Encode_MutexUnlock() { s_EncoderMutex.unlock(); }

// ---- format texts ----

bool Encode_RefleshResInfoToEncodeStatus(u32 channel)
{
    if (badChannel(channel, "Channel is Over The Max Channel Num")) return false;
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    if (live == nullptr || Oxbin_Gethandler() == nullptr) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Input Params Is NULL\n");
        return false;
    }
    const u32 input = Encode_Cell(live->VID_InputResolution[channel]);
    char text[ENCODE_RES_TEXT_LEN] = {0};
    u8 valid = 1;
    bool followsInput = false;
    // Three outcomes: no video; an output the user chose, whose text may be marked invalid; or an
    // output that follows the input.
    if (input == ENCODE_NO_VIDEO) {
        setText(text, "No_Video");
    } else if (Encode_Cell(live->VID_StandardMode[channel]) != 0) {
        const VideoResolution want = {Encode_Cell(live->OutputVideoResWidth[channel]),
                                      Encode_Cell(live->OutputVideoResHeighth[channel]),
                                      Encode_Cell(live->OutputVideoResFrameRate[channel]),
                                      Encode_Cell(live->OutputVideoResScanType[channel])};
        chosenFormatText(text, want);
        valid = chosenFormatValid(*live, channel, input, want) ? 1 : 0;
    } else {
        followedFormatText(text, *live, channel, input);
        followsInput = true;
    }
    // The width is the number the text starts with: 1920x1080_50i gives 1920, while No_Video or an
    // empty text gives 0.
    const u32 width = (u32)strtoul(text, nullptr, 10);
    {
        std::lock_guard<std::mutex> lock(s_statusMutex);
        EncodeStatus &s = s_stEncodeParams[channel].stEncodeStatus;
        s.u32VideoInputResolution = input;
        setText(s.OutputResDescriptor, text);
        s.u8OutputResValidFlag = valid;
        // The input width is taken only from a followed format; a chosen or no-video output leaves
        // the previous width.
        if (followsInput) s.u32InputVideoWidth = width;
    }
    // The level the page and the image show is the one the channel can run
    // with the picture it now has.
    const bool levelFitted = input != ENCODE_NO_VIDEO && Encode_KeepH264LevelFit(channel);

    // Only on SDI cards, and only on a change: the alarm is sent when validity flips, not on every
    // refresh.
    if (Encode_IsSdiCard()) {
        const bool raise = valid == 0;
        if (raise != s_wrongFormatRaised[channel]) {
            s_wrongFormatRaised[channel] = raise;
            Encode_Alarm(ZKALM_EVENT_SDI_WRONG_FORMAT, raise ? 1 : 0, channel);
        }
    }
    // The level fit is not called when there is no video, so the result is false in that case.
    return levelFitted;
}

// ---- output choices ----

void Encode_InitVideoResInfo()
{
    // Every channel starts from a 1920x1080 input at 30, with every candidate marked valid until
    // Encode_InputOutputAllRes_Check narrows them.
    for (VideoResolutionInfo &info : stVideoResolutionInfo) {
        info.InputResolution = {1920, 1080, 30, 0};
        info.u32ResWidthValidNum = fillChoices(info.OutputResWidth, kWidths);
        info.u32ResHeighthValidNum = fillChoices(info.OutputResHeighth, kHeights);
        info.u32ResFrameRateValidNum = fillChoices(info.OutputResFrameRate, kRates);
        info.u32ResScanTypeValidNum = fillChoices(info.OutputResScanType, kScans);
    }
}

VideoResolutionInfo *Encode_GetVideoResInfoHandle(u32 channel)
{
    // Null for a channel past 1; otherwise a pointer to shared state that holds no lock.
    if (badChannel(channel, "Channel is Over The Max Channel Num")) return nullptr;
    return &stVideoResolutionInfo[channel];
}

int Encode_InputOutputAllRes_Check(u32 channel, const VideoResolution *input)
{
    // Returns -1 on a null input or a bad channel and changes nothing.
    if (input == nullptr || channel > kMaxChannel) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Input Params Is Error\n");
        return -1;
    }
    VideoResolutionInfo &info = stVideoResolutionInfo[channel];
    // Stored as the new input that the choices are judged against.
    info.InputResolution = *input;
    // The web edits its copy; the choice it is making is what matters here.
    const bool interlaced =
        Encode_Cell(Parameter_GetParamsHandle_Web()->OutputVideoResScanType[channel]) == ENCODER_Oxbin_SCAN_Interlace;
    // Each loop is also bounded by the table size. Scan types are never re-marked and keep their
    // initial validity.
    for (u32 i = 0; i < info.u32ResWidthValidNum && i < ENCODE_RES_CHOICES; ++i)
        info.OutputResWidth[i].u32ResValid = info.OutputResWidth[i].u32ResValue <= input->u32ResWidth ? 1 : 0;
    for (u32 i = 0; i < info.u32ResHeighthValidNum && i < ENCODE_RES_CHOICES; ++i)
        info.OutputResHeighth[i].u32ResValid = heightAllowed(info.OutputResHeighth[i].u32ResValue, *input) ? 1 : 0;
    for (u32 i = 0; i < info.u32ResFrameRateValidNum && i < ENCODE_RES_CHOICES; ++i)
        info.OutputResFrameRate[i].u32ResValid =
            rateAllowed(info.OutputResFrameRate[i].u32ResValue, *input, interlaced) ? 1 : 0;
    return 0;
}

// ---- output-rate estimate ----

u32 Encode_GetOutputBitrate(u32 channel)
{
    // Returns 1, not 0, on a bad channel.
    if (channel > kMaxChannel) {
        ZK_LOG(LOG_ERROR, "ENCODE", "pstEncodTParam Param Is Error\n");
        return 1;
    }
    const Encoder_Parameter &web = *Parameter_GetParamsHandle_Web();
    // 64-bit steps: the same values as the module's 32-bit formula wherever
    // that does not overflow, and no wrapped rate where it would.
    s64 v = (s64)Encode_Cell(web.VID_EncodeRate[channel]) * 180 / 188;
    s64 m = 0;
    // The correction m depends on the scaled value: +200 above 2000 up to 2476, -200 above 2476 up
    // to 3999, and 0 otherwise.
    if (v > 2000 && v <= 2476)
        m = 200;
    else if (v > 2476 && v <= 3999)
        m = -200;
    // Continuing the example, 3829 loses 3829/14 = 273 and then 300, giving 3256.
    v = v > 2000 ? v - v / 14 - 300 : v - v / 14 - 200;
    const s64 a1 = Encode_GetAudioRate(channel, Encode_Cell(web.HW_AudioEncoderRate[channel]));
    const s64 a2 =
        Parameter_GetAudio2Enable(channel) ? Encode_GetAudioRate(channel, Encode_Cell(web.HW_Audio2EncoderRate[channel])) : 0;
    // If the first audio rate is 128 and there is no second audio, (3256+52+128)*1.022 truncates
    // to 3511; adding 1000 (v is above 2000) and m's -200 gives 4311.
    s64 t = (s64)((double)(v + 52 + a1 + a2) * 1.022);
    t += v > 2000 ? 1000 : 500;
    t += m;
    // Adds one extra 500 per whole 10000, then 10000 more above 100000; 4311 gets neither and
    // becomes 4311000 after the multiply.
    t += (t / 10000) * 500;
    if (t > 100000) t += 10000;
    t *= 1000;
    // A 32-bit rate, and never one the oscillator cannot divide by.
    if (t > 0x7FFFFFFF) t = 0x7FFFFFFF;
    if (t < 1) t = 1;

    // The logic's rate oscillator divides a fixed reference; only rates it
    // can produce are worth asking the remux for.
    const u64 reference = 150400000000ull;
    // Continuing, 150400000000/4311000 gives nco 34887, and dividing back gives 4311061. The floor
    // in the first division means the returned rate is never below t. Because t is at most
    // 0x7FFFFFFF, nco is at least 70, so the second division is never by zero.
    u64 nco = reference / (u64)t;
    if (nco > kU32Max) nco = kU32Max;
    u64 modified = reference / nco;
    if (modified > kU32Max) modified = kU32Max;
    ZK_LOG(LOG_DEBUG, "ENCODE", "totalbitrate [%d] => s32NCO [%d]\n", (int)t, (int)nco);
    ZK_LOG(LOG_DEBUG, "ENCODE", "s32NCO [%d] => modifybitrate [%d]\n", (int)nco, (int)modified);
    ZK_LOG(LOG_DEBUG, "ENCODE", "totalbitrate [%d] => modifybitrate [%d]\n", (int)t, (int)modified);
    return (u32)modified;
}

// ---- events of the Q40 configuration ----

int Encode_NotifyEncode(u32 channel)
{
    // Returns -1 for a bad channel, a descriptor not yet created or a failed write, and 0 once the
    // event is signalled.
    if (channel > kMaxChannel) return -1;
    const int fd = s_encodeEventFd[channel].load();
    return fd >= 0 && Event_Write(fd) == 0 ? 0 : -1;
}

u32 Encode_WaitEncode()
{
    // Blocks with no timeout until some channel's descriptor is readable; poll skips negative
    // descriptors, so a channel not yet initialized is never reported.
    struct pollfd fds[ENCODE_CHANNEL_NUM];
    for (u32 ch = 0; ch < ENCODE_CHANNEL_NUM; ++ch) fds[ch] = {s_encodeEventFd[ch].load(), POLLIN, 0};
    const int ret = poll(fds, ENCODE_CHANNEL_NUM, -1);
    u32 message = 0;
    for (u32 ch = 0; ch < ENCODE_CHANNEL_NUM; ++ch) {
        // Each channel that is readable and drained sets its bit: channel 0 gives 0x1, channel 1
        // gives 0x2, both give 0x3. The return value of poll is only logged.
        if (fds[ch].fd >= 0 && (fds[ch].revents & POLLIN) != 0 && Event_Read(fds[ch].fd) == 0) message |= 1u << ch;
    }
    ZK_LOG(LOG_DEBUG, "ENCODE", "ret[0x%x] -- Recieve Msg[0x%x] for Reconfig Q40...\n", (unsigned)ret, message);
    return message;
}

// ---- carried ----

void Encode_GetEncodeStatus()
{
    // Runs forever, refreshing both channels every OS_Sleep(2) period and skipping the refresh
    // while g_isUpgrading is nonzero.
    for (;;) {
        if (g_isUpgrading.load() == 0) {
            Encode_RefleshEncodeStatus(0);
            Encode_RefleshEncodeStatus(1);
        }
        OS_Sleep(2);
    }
}

void Encode_PrintParamsInfo()
{
    // Logs the live parameters straight from their cells without taking any lock; nothing is
    // changed.
    const Encoder_Parameter &live = *Parameter_GetParamsHandle();
    ZK_LOG(LOG_INFO, "ENCODE", "HDCP_SWITCH: %u\n", Encode_Cell(live.HDCP_SWITCH));
    for (u32 ch = 0; ch < ENCODE_CHANNEL_NUM; ++ch) {
        ZK_LOG(LOG_INFO, "ENCODE", "Channel[%u] HW_Audio1_Source: %u HW_Audio2_Source: %u\n", ch,
               Encode_Cell(live.HW_Audio1_Source[ch]), Encode_Cell(live.HW_Audio2_Source[ch]));
        ZK_LOG(LOG_INFO, "ENCODE", "Channel[%u] PMT: %u PCR: %u Video: %u Audio: %u Audio2: %u\n", ch,
               Encode_Cell(live.TS_PMT_PID[ch]), Encode_Cell(live.TS_PCR_PID[ch]), Encode_Cell(live.TS_Video_PID[ch]),
               Encode_Cell(live.TS_HW_Audio_PID[ch]), Encode_Cell(live.TS_HW_Audio2_PID[ch]));
        ZK_LOG(LOG_INFO, "ENCODE", "Channel[%u] VideoType: %u AudioType: %u Audio2Type: %u\n", ch,
               Encode_Cell(live.VID_EncoderType[ch]), Encode_Cell(live.HW_AudioEncoderType[ch]),
               Encode_Cell(live.HW_Audio2EncoderType[ch]));
        ZK_LOG(LOG_INFO, "ENCODE", "Channel[%u] VideoRate: %u AudioRate: %u Audio2Rate: %u\n", ch,
               Encode_Cell(live.VID_EncodeRate[ch]), Encode_Cell(live.HW_AudioEncoderRate[ch]),
               Encode_Cell(live.HW_Audio2EncoderRate[ch]));
        ZK_LOG(LOG_INFO, "ENCODE", "Channel[%u] AudioVolume: %u Audio2Volume: %u VID_GOP_Size: %u\n", ch,
               Encode_Cell(live.HW_AudioVolume[ch]), Encode_Cell(live.HW_Audio2Volume[ch]),
               Encode_Cell(live.VID_GOP_Size[ch]));
    }
}
