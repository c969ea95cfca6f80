// Channel start and the supervision thread: every 150 ms
// it checks both channels (input format, receiver health, bit rate, HDMI
// encryption and audio format), recovers modules in fatal error and performs
// the pending restarts. Also the input and rate alarms of the channels.
#include "Encoder/encode/encode.h"

#include <atomic>
#include <mutex>

#include "ADDecode/ad_decode.h"
#include "CommonModules/Alarm/alarm.h"
#include "CommonModules/Log/log.h"
#include "Common/EAS/eas.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/Q40/q40.h"
#include "Encoder/encode/encode_internal.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "ZelkorCcUdp/cc_udp.h"

namespace {

constexpr u32 kMaxChannel = 1;

// Supervision pacing.
constexpr u32 kPassPeriodMs = 150;
constexpr u32 kUpgradePollSeconds = 2;
constexpr u32 kFormatReadGapMs = 200;
constexpr u32 kEncryptReads = 5;
constexpr u32 kEncryptReadGapMs = 100;
// Bit-rate watchdog.
constexpr u32 kLowRateKbps = 99;
constexpr u32 kLowRateChecks = 10;
constexpr u32 kWatchdogRestarts = 3;
constexpr u32 kVersionProbes = 3;
constexpr u32 kVersionProbeGapMs = 200;
// Recovery of a module in fatal error: a probe every 3 s, at most 20.
constexpr u64 kRecoveryProbeGapMs = 3000;
constexpr u32 kRecoveryProbes = 20;
// HDMI input audio format: a change counts once per 3 s and is taken at
// its second count.
constexpr u64 kAudioFormatStepMs = 3000;
constexpr u8 kAudioFormatCounts = 1;

// Receiver reset pins of the channels, and the module reset pins.
const u32 kReceiverResetPin[ENCODE_CHANNEL_NUM] = {22, 23};
const u32 kModuleResetPin[ENCODE_CHANNEL_NUM] = {OXBIN_RESET_PIN_CH0, OXBIN_RESET_PIN_CH1};

// ---- what the checks keep between passes (supervision thread only) ----

struct CheckState {
    u32 errorCount = 0;
    u32 restartCount = 0;
    u32 lastSample = 0;
    u32 stableFormat = ENCODE_NO_VIDEO;
    u32 encrypt = 0;
    u8 inputPresent = 0;
    u64 audioTimeMs = 0;
    u8 audioCount = 0;
    u32 sampleRate = 0;
    // Recovery of the module, a step per pass.
    bool recovering = false;
    u32 probes = 0;
    u64 nextProbeMs = 0;
    // The module did not answer its last probe: the version report, which
    // would wait for it again, is held back until it answers.
    bool moduleSilent = false;
    // A stable format has been read since start-up.
    bool formatRead = false;
    // Whether the channel had video when its tables were last rebuilt
    // here; -1 before the first stable format.
    int tablesForVideo = -1;
    // The H.264 level code the module was last configured with; -1 while
    // it runs no configuration of the channel's start.
    s64 moduleLevel = -1;
};
CheckState s_check[ENCODE_CHANNEL_NUM];

// ---- what the alarm checks keep (alarm-detection thread) ----

struct AlarmState {
    bool locked = false;
    bool encrypted = false;
    bool sdiLocked = false;
    bool videoHealthy = false;
    bool audioHealthy = false;
    bool noAudioRaised = false;
};
AlarmState s_alarm[ENCODE_CHANNEL_NUM];
std::mutex s_alarmMutex;

std::atomic<EncodeClock> s_clock{nullptr};

bool badPort(u32 port, const char *text)
{
    if (port <= kMaxChannel) return false;
    log_printf(LOG_ERROR, "ENCODE", "[%s:%d] %s\n", __FUNCTION__, __LINE__, text);
    return true;
}

u64 defaultClock() { return (u64)((double)OS_MonotonicUs() / 1000.0 / ZK_TimeScale()); }

const AD_Decode *receiverOf(u32 port, const char *function)
{
    const AD_Decode *ad = ad_get_object(port);
    if (ad == nullptr) log_printf(LOG_ERROR, "ENCODE", "[%s:%d] no find valid ad object! \n", function, __LINE__);
    return ad;
}

// Holds the gate for one check, if nobody else holds it.
class CheckGate {
public:
    CheckGate() : m_held(Encode_GetCheckSwitch() == 1 && oxbin_DialogueTryLock(0) == 0) {}
    ~CheckGate()
    {
        if (m_held) oxbin_DialogueUnlock();
    }
    CheckGate(const CheckGate &) = delete;
    CheckGate &operator=(const CheckGate &) = delete;
    bool Held() const { return m_held; }

private:
    bool m_held;
};

// ---- the steps of a check ----

// Two reads 200 ms apart must agree before a format counts.
bool checkVideoResolution(u32 ch)
{
    const AD_Decode *ad = receiverOf(ch, __FUNCTION__);
    if (ad == nullptr) return false;
    if (ad->get_video_res == nullptr) {
        ZK_LOG(LOG_ERROR, "ENCODE", "[%s]ad.get_video_res = NULL! \n", __FUNCTION__);
        return false;
    }
    ENCODER_HDHDMI_InputVideoResolution first = ENCODER_HDHDMI_No_Video, second = ENCODER_HDHDMI_No_Video;
    const int r1 = ad->get_video_res(ch, &first);
    OS_SleepMs(kFormatReadGapMs);
    const int r2 = ad->get_video_res(ch, &second);
    if (r1 != 0 || r2 != 0) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Port-%d input format not read\n", (int)ch);
        return false;
    }
    if (first != second) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Error: Input Signal[%d] is unstable, [%d] -> [%d]\n", (int)ch, (int)first,
               (int)second);
        return false;
    }
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    Encode_SetCell(live->VID_InputResolution[ch], second);
    Encode_SetCell(Parameter_GetParamsHandle_Web()->VID_InputResolution[ch], second);
    const u32 levelBefore = Encode_Cell(live->VID_H264_LEVEL[ch]);
    const bool levelFitted = Encode_RefleshResInfoToEncodeStatus(ch);
    CheckState &c = s_check[ch];
    c.formatRead = true;
    // The level the module runs no longer carries the picture: the fitted
    // one reaches it by a restart. A level edited since the last start, and
    // any pending restart, bring a start of their own, which fits as well.
    const bool levelStale =
        levelFitted && c.moduleLevel == (s64)levelBefore && Encode_IsEncodeChannelNeedReset(ch) == 0;
    if (levelStale)
        ZK_LOG(LOG_INFO, "ENCODE", "Port-%d module runs H.264 level code %u, too low for its picture: restart\n",
               (int)ch, levelBefore);
    if (second == c.stableFormat) return levelStale;
    ZK_LOG(LOG_INFO, "ENCODE", "Input Resolution[%d] Modify, [%u] -> [%u]\n", (int)ch, c.stableFormat, (u32)second);
    c.stableFormat = second;
    return true;
}

bool checkReceiverHealth(u32 ch)
{
    const AD_Decode *ad = ad_get_object(ch);
    if (ad == nullptr || ad->isFatalError == nullptr || !ad->isFatalError(ch)) return false;
    ZK_LOG(LOG_ERROR, "ENCODE", "Port-%d ad is abnormal, need reset!\n", (int)ch);
    return true;
}

bool probeModule(u32 ch)
{
    for (u32 i = 0; i < kVersionProbes; ++i) {
        u32 version = 0;
        if (Oxbin_GetCurFirmVersion(ch, &version) == 0) {
            s_check[ch].moduleSilent = false;
            return true;
        }
        OS_SleepMs(kVersionProbeGapMs);
    }
    s_check[ch].moduleSilent = true;
    return false;
}

// A present input without rate restarts the channel. Only a rate sample the
// main loop took since the last check is judged: without the back board, or
// with the refresh paused, the rate never changes and says nothing.
bool checkBitRate(u32 ch)
{
    CheckState &c = s_check[ch];
    const u32 samples = Encode_RateSampleCount(ch);
    const bool fresh = samples != c.lastSample;
    c.lastSample = samples;
    if (Encode_GetInputResolution(ch) == ENCODE_NO_VIDEO) {
        c.errorCount = 0;
        c.restartCount = 0;
        return false;
    }
    if (!fresh) return false;
    if (Encode_GetChannelEffetiveRate(ch) > kLowRateKbps) {
        c.errorCount = 0;
        c.restartCount = 0;
        return false;
    }
    ++c.errorCount;
    ZK_LOG(LOG_ERROR, "ENCODE", "Port-%d work is abnormal, error count (%d)!\n", (int)ch, (int)c.errorCount);
    if (c.errorCount <= kLowRateChecks) return false;

    ++c.restartCount;
    ZK_LOG(LOG_ERROR, "ENCODE", "Port-%d work is abnormal, need reset!\n", (int)ch);
    if (!probeModule(ch)) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Port-%d encoder is abnormal, need reset!\n", (int)ch);
        Encode_SetChannelFatalErr(ch, 1);
    }
    if (c.restartCount > kWatchdogRestarts) {
        ZK_LOG(LOG_ERROR, "ENCODE",
               "Port-%d Code reconfiguration multiple time,serror count (%d), need to reboot the coding chip!\n",
               (int)ch, (int)c.restartCount);
        c.restartCount = 0;
        Encode_SetChannelFatalErr(ch, 1);
    }
    c.errorCount = 0;
    return true;
}

// The chassis learns the module versions; a module that is being recovered
// or did not answer its last probe would make every report wait out its
// time-outs, so the report waits for it to answer.
void reportVersions()
{
    for (u32 port = 0; port < ENCODE_CHANNEL_NUM; ++port) {
        const CheckState &c = s_check[port];
        if (Resource_GetOxbinVersion((u8)port) == 0 && (c.recovering || c.moduleSilent)) return;
    }
    Resource_UpdateFWVersionToBackBoard();
}

bool checkStreamEncrypt(u32 ch)
{
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    if (Encode_GetInputSrc(ch) != PE_INPUT_HDMI || Encode_GetInputResolution(ch) == ENCODE_NO_VIDEO) {
        Encode_SetCell(live->InputHDMISignalEncrypt[ch], 0);
        Encode_SetCell(web->InputHDMISignalEncrypt[ch], 0);
        return false;
    }
    const AD_Decode *ad = receiverOf(ch, __FUNCTION__);
    if (ad == nullptr) return false;
    if (ad->get_stream_encrypt == nullptr) {
        ZK_LOG(LOG_ERROR, "ENCODE", "[%s]ad.get_stream_encrypt = NULL! \n", __FUNCTION__);
        return false;
    }
    CheckState &c = s_check[ch];
    u32 state = 0;
    for (u32 i = 0; i < kEncryptReads; ++i) {
        if (i > 0) OS_SleepMs(kEncryptReadGapMs);
        state = ad->get_stream_encrypt(ch) ? 1 : 0;
        if (state == c.encrypt) break;
        ZK_LOG(LOG_DEBUG, "ENCODE", "Error: StreamEncryptStatus -- Input Signal[%d] is unstable, [%d] -> [%d]\n",
               (int)ch, (int)c.encrypt, (int)state);
    }
    Encode_SetCell(live->InputHDMISignalEncrypt[ch], state);
    Encode_SetCell(web->InputHDMISignalEncrypt[ch], state);
    if (state == c.encrypt) return false;
    ZK_LOG(LOG_INFO, "ENCODE", "StreamEncryptStatus -- Input [%d] Modify, [%u] -> [%u]\n", (int)ch, c.encrypt, state);
    c.encrypt = state;
    return true;
}

// "Input not present" follows the no-video format alone; a restart asked
// for another reason says nothing about the input's presence. The audio
// format a changed input reports is only taken once it held for two counts.
bool checkInputAudio(u32 ch, bool restartMarked)
{
    CheckState &c = s_check[ch];
    const u32 format = FPGA_GetInputAudioFormat(ch);
    u64 now = Encode_CardNowMs();
    const bool noVideo = Encode_GetInputResolution(ch) == ENCODE_NO_VIDEO;

    if (noVideo && c.inputPresent == 1) {
        c.inputPresent = 0;
        Encode_Alarm(ZKALM_EVENT_HDMI_NOT_PRESENT, 1, ch);
    } else if (!noVideo && c.inputPresent == 0) {
        c.inputPresent = 1;
        Encode_Alarm(ZKALM_EVENT_HDMI_NOT_PRESENT, 0, ch);
    }
    if (restartMarked || noVideo) {
        c.audioTimeMs = now;
        c.audioCount = 0;
        return false;
    }
    EncodeStatus &status = Encode_GetEncodeParams(ch)->stEncodeStatus;
    const u32 current = __atomic_load_n(&status.u8InputAudioFormat, __ATOMIC_RELAXED);
    if (format == current) {
        c.audioTimeMs = now;
        c.audioCount = 0;
        return false;
    }
    if (now < c.audioTimeMs) c.audioTimeMs = now;
    if (now - c.audioTimeMs >= kAudioFormatStepMs) {
        c.audioTimeMs = now;
        ++c.audioCount;
    }
    ZK_LOG(LOG_DEBUG, "ENCODE", "Channel[%d] InputAudioFormat change count:%d, but no need todo:%d => %d\n", (int)ch,
           (int)c.audioCount, (int)current, (int)format);
    if (c.audioCount <= kAudioFormatCounts) return false;
    c.audioCount = 0;
    FPGA_SetOutAudioFormat(ch, format);
    ZK_LOG(LOG_INFO, "ENCODE", "Channel[%d] InputAudioFormat:%d => %d\n", (int)ch, (int)current, (int)format);
    __atomic_store_n(&status.u8InputAudioFormat, (u8)format, __ATOMIC_RELAXED);
    if (Encode_Cell(Parameter_GetParamsHandle()->IsAC3PassthroughPriority) != 1) return false;
    Parameter_ModifyInputAudioFormat(ch, format);
    return true;
}

// The card builds a channel's SDT only while the channel has video: when
// its video appears or goes, the tables are rebuilt at once, as a change of
// its TS parameters does, rather than whenever something else next rebuilds
// them (the start-up rebuild of a card whose inputs come later left their
// streams without an SDT). Also once at the first stable format, which may
// differ from the one the card started with.
void rebuildTablesOnVideoChange(u32 ch)
{
    CheckState &c = s_check[ch];
    const int video = c.stableFormat != ENCODE_NO_VIDEO ? 1 : 0;
    if (!c.formatRead || c.tablesForVideo == video) return;
    c.tablesForVideo = video;
    ZK_LOG(LOG_INFO, "ENCODE", "Port-%d video %s, rebuild tables\n", (int)ch, video ? "present" : "gone");
    TSP_MutexLock();
    TSP_MuxOutputBypassSI(TSP_GetTSParamHandle());
    TSP_MutexUnlock();
}

void pulsePin(u32 pin, u32 stepMs)
{
    GPIO_SetGPIODirection(pin, GPIO_OUT);
    GPIO_SetGpio(pin, 1);
    OS_SleepMs(stepMs);
    GPIO_SetGpio(pin, 0);
    OS_SleepMs(stepMs);
    GPIO_SetGpio(pin, 1);
    OS_SleepMs(stepMs);
}

void sendOnChange(bool now, bool &remembered, u32 event, bool raiseWhenTrue, u32 ch)
{
    if (now == remembered) return;
    remembered = now;
    Encode_Alarm(event, now == raiseWhenTrue ? 1 : 0, ch);
}

}  // namespace

// ---- clock ----

u64 Encode_CardNowMs()
{
    EncodeClock clock = s_clock.load();
    return clock != nullptr ? clock() : defaultClock();
}

void Encode_SetClock(EncodeClock clock) { s_clock = clock; }

// ---- the module kind's configuration and recovery ----

int Encode_ConfigEncodeChip(u32 port)
{
    if (Encode_GetSubboard() == SUBBOARD_Q40) return Q40_ConfigEncoder(port);
    const int result = Oxbin_ConfigEncoder(port);
    if (result == 0 && port <= kMaxChannel) s_check[port].moduleSilent = false;
    return result;
}

int Encoder_ReconfigEncoder(u32 port)
{
    if (port > kMaxChannel || Encode_GetSubboard() == SUBBOARD_Q40) return 0;
    CheckState &c = s_check[port];
    if (!c.recovering) {
        Oxbin_Reset(port);
        c.moduleLevel = -1;
        c.recovering = true;
        c.probes = 0;
        c.nextProbeMs = Encode_CardNowMs() + kRecoveryProbeGapMs;
        ZK_LOG(LOG_DEBUG, "SYS", "Port-%d is reset ...(%d)\n", (int)port, 0);
        return 1;
    }
    if (Encode_CardNowMs() < c.nextProbeMs) return 1;
    if (++c.probes > kRecoveryProbes) {
        ZK_LOG(LOG_ERROR, "SYS", "Port-%d reconfiguration failed\n", (int)port);
        c.recovering = false;
        c.moduleSilent = true;
        return 0;
    }
    u32 version = 0;
    if (Oxbin_GetCurFirmVersion(port, &version) == 0) {
        ZK_LOG(LOG_INFO, "SYS", "Port-%d reconfiguration successfully\n", (int)port);
        c.recovering = false;
        c.moduleSilent = false;
        return 0;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "Port-%d is reset ...(%d)\n", (int)port, (int)c.probes);
    c.nextProbeMs = Encode_CardNowMs() + kRecoveryProbeGapMs;
    return 1;
}

bool Encode_IsRecovering(u32 channel) { return channel <= kMaxChannel && s_check[channel].recovering; }

// ---- restarts of both channels ----

void Encode_AllEncodeChannelReset()
{
    for (u32 ch = 0; ch < ENCODE_CHANNEL_NUM; ++ch) {
        Encode_RestartADChip(ch);
        Encode_SetEncodeChannelReset(ch, 1);
    }
}

// ---- receivers ----

int Encode_Reset(u32 port)
{
    ZK_LOG(LOG_INFO, "ENCODE", "Port [%u] reset receive chip  ...\n", port);
    const AD_Decode *ad = receiverOf(port, __FUNCTION__);
    if (ad == nullptr || port > kMaxChannel) return 1;
    if (ad->reset != nullptr) ad->reset(port);
    pulsePin(kReceiverResetPin[port], 2);
    return 0;
}

int Encode_RestartADChip(u32 port)
{
    const int result = Encode_Reset(port);
    if (result != 0) return result;
    OS_SleepMs(500);
    const AD_Decode *ad = ad_get_object(port);
    if (ad == nullptr) return 1;
    if (ad->init != nullptr) ad->init(port);
    if (ad->config != nullptr) ad->config(port, (EN_INPUTSOURCE)Encode_GetInputSrc(port));
    return 0;
}

int Encode_InitAD()
{
    for (u32 ch = 0; ch < ENCODE_CHANNEL_NUM; ++ch) {
        const AD_Decode *ad = receiverOf(ch, __FUNCTION__);
        if (ad == nullptr) return 1;
        if (ad->init != nullptr) ad->init(ch);
        if (ad->config != nullptr) ad->config(ch, (EN_INPUTSOURCE)Encode_GetInputSrc(ch));
    }
    return 0;
}

// ---- start ----

int Encode_Start(u32 port)
{
    if (port > kMaxChannel) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Input Params Is NULL\n");
        return 4;
    }
    // Until this start configures the module, it runs nothing of the
    // channel's settings that a later fit could be compared with.
    s_check[port].moduleLevel = -1;
    if (EAS_IsChannelPave((u8)port) == 1) {
        ZK_LOG(LOG_INFO, "ENCODE", "EAS(%d) Processing ......!\n", (int)port);
        return -1;
    }
    ZK_LOG(LOG_INFO, "ENCODE", "Configurate Encode[%u] Start...\n", port);
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    if (live == nullptr || web == nullptr) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Input Params Is NULL\n");
        return 4;
    }
    Encode_SetAudioChannelSelector2(port, Encode_Cell(web->HW_Audio1_Source[port]), Encode_Cell(web->HW_Audio2_Source[port]));
    Encode_EmptyPacketReplace(port);
    Encode_RestartADChip(port);

    const u32 format = Encode_Cell(live->VID_InputResolution[port]);
    ZK_LOG(LOG_INFO, "ENCODE", "Port - [%u]: Video Resolution = %u\n", port, format);
    if (format == ENCODE_NO_VIDEO) {
        // Rate without input comes from a module still sending its last
        // stream: restart it.
        if (Encode_IsHdmiCard() && Encode_GetChannelEffetiveRate(port) != 0) {
            ZK_LOG(LOG_INFO, "ENCODE",
                   "HD streaming without input source the Bitrate information is wrong,Port [%u] reset encode Oxbin "
                   "chip  ...\n",
                   port);
            Oxbin_Reset(port);
        }
        zkCCUDP_Stop(port);
    } else {
        if (Encode_IsHdmiCard() && Encode_GetInputSrc(port) == PE_INPUT_HDMI &&
            Encode_Cell(live->InputHDMISignalEncrypt[port]) == 1 && Encode_IsHDCP_ON() == 0) {
            ZK_LOG(LOG_ERROR, "ENCODE", "HDCP is not Auth and The stream is encrypt...\n");
            zkCCUDP_Stop(port);
            return 1;
        }
        zkCCUDP_StopFlag(port);
        // The level a change of the settings or of the input left unfit for
        // the picture is fitted, stored and shown before the module gets it.
        Encode_KeepH264LevelFit(port);
        const u32 level = Encode_Cell(live->VID_H264_LEVEL[port]);
        Encode_SetEncoderParms(port, live);
        Encode_ConfigEncodeChip(port);
        s_check[port].moduleLevel = level;
        Encode_SetVixsPassthroughDDRRate(port);
        zkCCUDP_Reset(port);
    }
    ZK_LOG(LOG_INFO, "ENCODE", "Configurate Encode[%u] end...\n", port);
    return 0;
}

// ---- the checks and the supervision ----

void Encode_Check(u32 channel)
{
    if (channel > kMaxChannel || s_check[channel].recovering) return;
    CheckGate gate;
    if (!gate.Held()) return;

    bool restart = checkVideoResolution(channel);
    // At once, not after the slower steps below.
    rebuildTablesOnVideoChange(channel);
    restart = checkReceiverHealth(channel) || restart;
    restart = checkBitRate(channel) || restart;
    reportVersions();
    if (Encode_IsHdmiCard()) {
        restart = checkStreamEncrypt(channel) || restart;
        restart = checkInputAudio(channel, restart) || restart;
    }
    if (restart) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "port-%d need reset!\n", (int)channel);
        Encode_SetEncodeChannelReset(channel, 1);
    }
}

void Encode_CheckTask()
{
    Encode_Check(0);
    Encode_Check(1);
}

void Encode_SupervisionPass()
{
    Encode_Check(0);
    Encode_Check(1);
    for (u32 ch = 0; ch < ENCODE_CHANNEL_NUM; ++ch) {
        if (Encode_GetChannelFatalErr(ch) == 1) {
            if (!s_check[ch].recovering)
                ZK_LOG(LOG_ERROR, "ENCODE", "port-%d reset encoder-chip because fatal error!!\n", (int)ch);
            // One step per pass, so the other channel keeps being checked
            // while a dead module is probed.
            if (Encoder_ReconfigEncoder(ch) == 0) Encode_SetChannelFatalErr(ch, 0);
        }
        // The channel starts once its module is back.
        if (s_check[ch].recovering) continue;
        if (Encode_IsEncodeChannelNeedReset(ch) != 0) {
            ZK_LOG(LOG_INFO, "ENCODE", "port-%d reset!\n", (int)ch);
            Encode_Start(ch);
            Encode_SetEncodeChannelReset(ch, 0);
        }
    }
}

void *Encode_StartCheckTask(void *)
{
    ZK_LOG(LOG_INFO, "ENCODE", "Start Check Task...\n");
    Encode_InitAD();
    for (;;) {
        while (g_isUpgrading.load() == 1) OS_Sleep(kUpgradePollSeconds);
        Encode_SupervisionPass();
        OS_SleepMs(kPassPeriodMs);
    }
    return nullptr;
}

// ---- alarms ----

void Encode_SignalStatusAlarmReport(u32 channel)
{
    if (badPort(channel, "Input Param Is Error")) return;
    const Encoder_Parameter &live = *Parameter_GetParamsHandle();
    const bool locked = Encode_Cell(live.InputHDMISignalType[channel]) != 0;
    std::lock_guard<std::mutex> lock(s_alarmMutex);
    AlarmState &a = s_alarm[channel];
    if (Encode_IsHdmiCard()) {
        sendOnChange(locked, a.locked, ZKALM_EVENT_HDMI_LOCK_LOSS, false, channel);
        sendOnChange(Encode_Cell(live.InputHDMISignalEncrypt[channel]) != 0, a.encrypted, ZKALM_EVENT_HDCP, true,
                     channel);
    } else if (Encode_IsSdiCard()) {
        sendOnChange(locked, a.sdiLocked, ZKALM_EVENT_SDI_NO_LOCK, false, channel);
    }
}

void Encode_InputAudioAndVedioStatusDetected(u32 channel)
{
    if (badPort(channel, "Input Param Is Error")) return;
    const TsPid pids = Encode_PidsOf(channel);
    const bool audio2On = Parameter_GetAudio2Enable(channel);
    u32 video = 0, audio = 0, audio2 = 0;
    {
        Encode_MutexLock();
        FPGA_GetPIDBitInfo(channel, pids.u32VideoPid, &video, 0);
        FPGA_GetPIDBitInfo(channel, pids.u32HW_AudioPid, &audio, 1);
        if (audio2On) FPGA_GetPIDBitInfo(channel, pids.u32HW_Audio2Pid, &audio2, 1);
        Encode_MutexUnlock();
    }
    const bool present = Encode_GetInputResolution(channel) != ENCODE_NO_VIDEO;
    const u64 audioSum = (u64)audio + audio2;

    bool noAudio = false;
    if (present && (u64)video + audioSum != 0) {
        if (Encode_GetInputSrc(channel) == PE_INPUT_HDMI) {
            const AD_Decode *ad = ad_get_object(channel);
            ENCODER_HDHDMI_Audio_Sample sample = ENCODER_HDMI_Sample_48KHZ;
            if (ad != nullptr && ad->get_audio_sample != nullptr) {
                ad->get_audio_sample(channel, &sample);
                noAudio = sample == ENCODER_HDMI_Sample_No_Audio;
            }
        } else {
            u32 power = 1;
            if (FPGA_GetAudioPower(channel, &power) == 0) noAudio = power == 0;
        }
    }
    {
        std::lock_guard<std::mutex> lock(s_alarmMutex);
        AlarmState &a = s_alarm[channel];
        sendOnChange(present && video != 0, a.videoHealthy, ZKALM_EVENT_NO_VIDEO, false, channel);
        sendOnChange(present && audioSum != 0, a.audioHealthy, ZKALM_EVENT_NO_AUDIO_ENCODED, false, channel);
        sendOnChange(noAudio, a.noAudioRaised, ZKALM_EVENT_NO_AUDIO_RECEIVED, true, channel);
    }
    ZK_LOG(LOG_DEBUG, "ENCODE", "Channel[%d] Video(0x%x):%d Audio(0x%x):%d Audio2(0x%x):%d Effect:%d\n", (int)channel,
           pids.u32VideoPid, (int)video, pids.u32HW_AudioPid, (int)audio, pids.u32HW_Audio2Pid, (int)audio2,
           (int)(video + audioSum));
}

// ---- carried ----

int Encode_ResetEncodeChip(u32 port)
{
    if (badPort(port, "Input Param Is Error")) return -1;
    pulsePin(kModuleResetPin[port], 1000);
    return 0;
}

void Encode_UpdateStatusSignalDisplay(u32 port)
{
    if (badPort(port, "Input Param Is Error")) return;
    const u32 source = Encode_Cell(Parameter_GetParamsHandle_Web()->InputSourceType[port]);
    const u32 type = source >= PE_INPUT_HDMI && source <= PE_INPUT_SDI ? source : 0;
    Encode_SetCell(Parameter_GetParamsHandle()->InputHDMISignalType[port], type);
    Encode_SetCell(Parameter_GetParamsHandle_Web()->InputHDMISignalType[port], type);
}

void Encode_InitEncryptStatus()
{
    for (CheckState &c : s_check) c.encrypt = 0;
}

void Encode_InitSampleRate()
{
    for (CheckState &c : s_check) c.sampleRate = 0;
}

int Encode_CheckAudioSampleRate(u32 port)
{
    if (badPort(port, "Input Param Is Error")) return 0;
    const AD_Decode *ad = receiverOf(port, __FUNCTION__);
    if (ad == nullptr || ad->get_audio_sample == nullptr) return 0;
    for (u32 i = 0; i < 5; ++i) {
        ENCODER_HDHDMI_Audio_Sample first = ENCODER_HDMI_Sample_48KHZ, second = ENCODER_HDMI_Sample_48KHZ;
        ad->get_audio_sample(port, &first);
        OS_SleepMs(100);
        ad->get_audio_sample(port, &second);
        if (first != second) continue;
        CheckState &c = s_check[port];
        if ((u32)second == c.sampleRate) return 0;
        ZK_LOG(LOG_INFO, "ENCODE", "Input AudioSampleRate [%d] Modify, [%u] -> [%u]\n", (int)port, c.sampleRate,
               (u32)second);
        c.sampleRate = second;
        return 1;
    }
    return 0;
}

int Encode_CheckQ40Status(u32 port) { return Q40_IsStatusError(port) != 0 ? (int)ZK_ERR_ENCODER_STATUS_ERR : 0; }

int Encode_DisableResolution(u32 port)
{
    if (badPort(port, "Input Param Is Error")) return 0;
    ZK_LOG(LOG_INFO, "ENCODE", "Channel[%u] VID_EncoderType: %u\n", port,
           Encode_Cell(Parameter_GetParamsHandle()->VID_EncoderType[port]));
    return 0;
}
