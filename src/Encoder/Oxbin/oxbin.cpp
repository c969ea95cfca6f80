/*
 * Keeps the encoder module's parameter table, one address/value cell per parameter and channel,
 * and sends it to a channel's module over the module link. Oxbin_ConfigEncoder holds the port's
 * dialogue and sends a start, then the cells in fixed groups, then an end and a reset. The
 * null-packet adjustment rewrites the rate cells just before they go. PARAMS_Oxbin_Init_ENCODER
 * fills the table with defaults before any configuration. Reset and Reconfig pulse a channel's
 * reset pin and poll the firmware version, and the upgrade flag makes configuration refuse while
 * firmware is written.
 */
#include "Encoder/Oxbin/oxbin.h"

#include <string.h>

#include <atomic>

#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"

namespace {

// ---- hostapp's side of the module link ----

void hostappLog(const char *level, const char *module, const char *text) { log_printf(level, module, "%s", text); }
// The port is narrowed to u8 for the chassis resources.
void hostappVersion(u32 port, u32 versionHex) { Resource_SetOxbinVersion((u8)port, versionHex); }

// hostapp's messages go to its log, versions to the chassis resources, and
// replies are polled on hostapp's schedule.
const bool s_linkSetUp = [] {
    // Runs during this file's static initialisation, so no caller has to set the link up.
    oxbin_LinkSetup({OXBIN_POLL_HOSTAPP, hostappLog, hostappVersion});
    return true;
}();

// ---- state ----

Parameter_Oxbin OxbinEncoderParam;
// A channel has had its first configuration since start-up (set under the
// dialogue lock).
u8 u8OxbinIsInit[OXBIN_CHANNEL_NUM] = {0, 0};
// While this is non-zero, Oxbin_ConfigEncoder refuses to configure; oxbin_upgrade_flag_set keeps
// g_isUpgrading in step with it.
std::atomic<int> oxbin_upgrade_flag{0};

constexpr u32 kResolution480i = 5;
constexpr u32 kResolution576i = 6;
constexpr u32 kBoardTypeSdi = 0;
// Version probes that Oxbin_Reconfig makes, 3 s apart, before it gives up.
constexpr u32 kRecoveryProbes = 20;

// Points at one member array of the table, so a step names a parameter and picks its channel's
// cell only at send time.
typedef Parameter_Common (Parameter_Oxbin::*OxbinMember)[OXBIN_CHANNEL_NUM];

struct SendStep {
    OxbinMember member;
    const char *name;
};

// Pairs the member pointer with its name as text, which the named failure log prints.
#define STEP(m) {&Parameter_Oxbin::m, #m}

// Sent in this order; a failure logs "send para error".
const SendStep kHeadPairs[] = {STEP(TS_ProgramNumber), STEP(TS_PMTPID), STEP(TS_VIDPID),
                               STEP(TS_AUDPID),        STEP(TS_PCRPID), STEP(TS_PCRValue)};
// After the null-packet adjustment.
const SendStep kRatePairs[] = {
    STEP(TS_TotalRate),           STEP(VID_EncodeRate),           STEP(VID_EncoderMode),
    STEP(VID_VideoBitrateMode),   STEP(VID_VideoProfile),         STEP(VID_OutputVideoResWidth),
    STEP(VID_OutputVideoResHeighth), STEP(VID_OutputVideoResFrameRate), STEP(VID_OutputVideoResScanType),
    STEP(VID_VideoLevel),         STEP(VID_InputResolution),      STEP(VID_OutputResolution),
    STEP(AUD_Mode),               STEP(AUD_FLAG),                 STEP(AUD_EncodeRate),
    STEP(AUD_SampleRate),         STEP(AUD2_Enable)};
// Only with the second audio on.
const SendStep kAudio2Pairs[] = {STEP(AUD2_Mode), STEP(AUD2_FLAG), STEP(AUD2_EncodeRate), STEP(AUD2_SampleRate),
                                 STEP(TS_AUDPID2)};
const SendStep kGopPairs[] = {STEP(GOP_Struct), STEP(GOP_Size), STEP(GOP_Close)};
const SendStep kCaptionPairs[] = {STEP(EIA_708_SWITCH), STEP(AspectRatio)};
// The module tuning values; a failure names the member.
const SendStep kTuningPairs[] = {
    STEP(Comb_Dot_Crawl_Detect), STEP(Comb_Luma_Motion),       STEP(Comb_Chroma_Motion),
    STEP(Comb_Response),         STEP(Temporal_Loma_Motion),   STEP(Temporal_Chroma_Motion),
    STEP(Spatial_Luma_Edge),     STEP(Spatial_Chroma_Edge),    STEP(Spatial_Strength),
    STEP(Filters),               STEP(TBCEnableInput),         STEP(MbDCTtype),
    STEP(Low_Latency),           STEP(Dvo_Delay),              STEP(Dts_Delay_From_Pcr),
    STEP(MaxVideoPESSize),       STEP(PCR_Output_Interval),    STEP(PSI_Output_Interval),
    STEP(InsertNullPackets),     STEP(PeakToAverage),          STEP(HighQualityPvr),
    STEP(EnableDynamicVideoOutput), STEP(AvcHrdBitRate),       STEP(AvcSpsInsertionMode),
    STEP(AvcDTSDelayOffset),     STEP(BRefPattern),            STEP(OutputSmoothing_Mode),
    STEP(CombFilter),            STEP(NullPacket_Output_Interval), STEP(Scaling_Detail_Level),
    STEP(Sharpness),             STEP(LowModeSwitch),          STEP(Avc_CpbSize),
    STEP(Avc_QualityIndex),      STEP(PvrMode),                STEP(Agc_Switch),
    STEP(Agc_MaxSampleValue),    STEP(TelecineDetect),         STEP(OutputFlowCtrlThrottle),
    STEP(AVCCtrlHighToAvePresent), STEP(AVCCtrlHighToAve),     STEP(AVCOutMVOptimization),
    STEP(Standard)};

#undef STEP

// Sends the pairs of `steps`; on the first failure logs it (naming the
// member when `named`) and returns -1.
template <size_t N>
int sendPairs(const SendStep (&steps)[N], u32 port, bool named)
{
    for (const SendStep &s : steps) {
        // The cell is read when it is sent, so values changed earlier in the configuration (rate
        // adjustment, caption mode) are the ones that go out.
        const Parameter_Common &cell = (OxbinEncoderParam.*s.member)[port];
        if (oxbin_SendEncodePara(cell.address, cell.value) == 0) continue;
        if (named)
            ZK_LOG(LOG_ERROR, "SYS", "send %s error port = %hu", s.name, (u16)port);
        else
            ZK_LOG(LOG_ERROR, "SYS", "send para error port = %hu", (u16)port);
        // The rest of the group is not sent, and the caller abandons the configuration.
        return -1;
    }
    return 0;
}

// What the channel's captions ask of the module on the SDI/composite card.
u32 sdiCaptionMode(u32 port)
{
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    // Captions stay off unless the hardware caption switch is 1 and the input is SDI; any other
    // input source gives EIA_NONE.
    if (live->Status_HW_CCSwitch[port].value != 1 || live->InputSourceType[port].value != PE_INPUT_SDI) return EIA_NONE;
    ZK_LOG(LOG_INFO, "SYS", "Port[%u]CC SDI Start", port);
    const u32 resolution = live->VID_InputResolution[port].value;
    // Standard-definition inputs carry line-21 captions.
    return resolution == kResolution480i || resolution == kResolution576i ? EIA_608_L21 : EIA_708;
}

bool badPort(u32 port, const char *function, int line)
{
    if (port < OXBIN_CHANNEL_NUM) return false;
    // Function and line come from the caller through BAD_PORT.
    log_printf(LOG_ERROR, "SYS", "[%s:%d] Param error! port(%u) > Max(%u)", function, line, port, OXBIN_CHANNEL_NUM - 1);
    return true;
}
#define BAD_PORT(port) badPort(port, __FUNCTION__, __LINE__)

}  // namespace

// ---- the table ----

int PARAMS_Oxbin_Init_ENCODER()
{
    // Zeroing first leaves any cell that the table macro does not list at address 0 and value 0.
    memset(&OxbinEncoderParam, 0, sizeof OxbinEncoderParam);
    for (u32 ch = 0; ch < OXBIN_CHANNEL_NUM; ++ch) {
// Each entry of OXBIN_PARAMETER_TABLE sets this channel's cell to its register address and default
// value.
#define OXBIN_DEFAULT(name, reg, def) OxbinEncoderParam.name[ch] = {reg, (u32)(def)};
        OXBIN_PARAMETER_TABLE(OXBIN_DEFAULT)
#undef OXBIN_DEFAULT
        OxbinEncoderParam.ReservedArray[0][ch] = {OXBIN_END_MARKER, OXBIN_END_MARKER};
    }
    return 0;
}

Parameter_Oxbin *Oxbin_Gethandler() { return &OxbinEncoderParam; }

u32 Param_Oxbin_GetAudio2Enable(u32 port)
{
    return port < OXBIN_CHANNEL_NUM ? OxbinEncoderParam.AUD2_Enable[port].value : 0;
}

// ---- configuration ----

int Oxbin_VideoNullPacketAdjust(const Encoder_Parameter *parameters, Parameter_Oxbin *table, u32 port)
{
    if (parameters == nullptr || table == nullptr || port >= OXBIN_CHANNEL_NUM) {
        ZK_LOG(LOG_ERROR, "SYS", "Param Err...!");
        return -1;
    }
    // Truncates to whole kbit/s: 6,000,500 bit/s gives v = 6000 and V = 6,000,000.
    const u32 v = table->VID_EncodeRate[port].value / 1000;  // kbit/s
    const u32 V = v * 1000;
    // The module encodes video at 90 % of the request, less a further
    // 500 kbit/s at high rates; the transport rate gets the headroom back.
    u32 offset = 0;
    bool lowered = false;
    // With null packets deleted and 6,000,000 bit/s asked, v = 6000 falls in 5000..7699, so
    // TS_TotalRate becomes 6,430,000 and VID_EncodeRate 5,400,000. At 11,000,000 bit/s the
    // transport rate becomes 11,560,000 and video 9,900,000 − 500,000 = 9,400,000.
    if (parameters->DelVideoNullPacket[port].value == 1) {
        if (v >= 1001 && v <= 3999)
            offset = 260000;
        else if (v >= 4000 && v <= 4999)
            offset = 330000;
        else if (v >= 5000 && v <= 7699)
            offset = 430000;
        else if (v >= 7700 && v <= 10000)
            offset = 530000;
        else if (v >= 10001 && v <= 12000)
            offset = 560000, lowered = true;
        else if (v > 12000)
            offset = 260000, lowered = true;
    } else {
        if (v >= 800 && v <= 4999)
            offset = 760000;
        else if (v >= 5000 && v <= 10000)
            offset = 360000;
        else if (v > 10000)
            offset = 360000, lowered = true;
    }
    // Below the first band (under 1001 kbit/s with deletion, under 800 without) the transport rate
    // keeps its value, but the video rate is still scaled to 90 %.
    if (offset != 0) table->TS_TotalRate[port].value = V + offset;
    table->VID_EncodeRate[port].value = v * 900 - (lowered ? 500000 : 0);
    return 0;
}

int Oxbin_DisableCloseCaption(u32 port)
{
    if (BAD_PORT(port)) return -1;
    // Holds the channel's dialogue until return, so the four messages go out together.
    OxbinDialogue dialogue((int)port);
    // The switch goes out as 0; the table keeps the value the channel's
    // parameters gave it, which the configuration sends next.
    if (oxbin_SendEncodeStart() != 0) return -1;
    if (oxbin_SendEncodePara(OxbinEncoderParam.EIA_708_SWITCH[port].address, EIA_NONE) != 0) return -1;
    if (oxbin_SendEncodeEnd() != 0) return -1;
    if (oxbin_SendEncodeReset() != 0) return -1;
    return 0;
}

int Oxbin_ConfigEncoder(u32 port)
{
    if (BAD_PORT(port)) return -1;
    if (oxbin_upgrade_flag_get() != 0) {
        ZK_LOG(LOG_INFO, "SYS", "oxbin is upgrading, not config encoder!");
        return -2;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "Oxbin Config Encoder port = %hu *****", (u16)port);
    OxbinDialogue dialogue((int)port);

    // Runs at most once per channel after start-up, whatever its result, so captions are switched
    // off before the first full configuration.
    if (u8OxbinIsInit[port] == 0) {
        Oxbin_DisableCloseCaption(port);
        u8OxbinIsInit[port] = 1;
    }

    // From here any failed send returns -1 without sending the end or the reset.
    if (oxbin_SendEncodeStart() != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "start error port = %hu", (u16)port);
        return -1;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "start right port = %hu", (u16)port);

    if (sendPairs(kHeadPairs, port, false) != 0) return -1;
    // Rewrites TS_TotalRate and VID_EncodeRate in the table itself, so the rate group sends the
    // adjusted values.
    Oxbin_VideoNullPacketAdjust(Parameter_GetParamsHandle(), &OxbinEncoderParam, port);
    if (sendPairs(kRatePairs, port, false) != 0) return -1;
    // The second-audio group goes out only when AUD2_Enable, already sent in the rate group, is
    // non-zero.
    if (OxbinEncoderParam.AUD2_Enable[port].value != 0 && sendPairs(kAudio2Pairs, port, false) != 0) return -1;
    if (sendPairs(kGopPairs, port, false) != 0) return -1;

    // The HDMI card keeps the caption value its parameters gave.
    if (FPGA_GetBoardType() == kBoardTypeSdi) OxbinEncoderParam.EIA_708_SWITCH[port].value = sdiCaptionMode(port);
    if (sendPairs(kCaptionPairs, port, false) != 0) return -1;
    // Forced to 1 in the table and sent on its own, whatever default the table held.
    OxbinEncoderParam.CC_Field_Flag[port].value = 1;
    if (oxbin_SendEncodePara(OxbinEncoderParam.CC_Field_Flag[port].address, 1) != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "send CC_Field_Flag error port = %hu", (u16)port);
        return -1;
    }
    if (sendPairs(kTuningPairs, port, true) != 0) return -1;

    if (oxbin_SendEncodeEnd() != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "End error port = %hu", (u16)port);
        return -1;
    }
    ZK_LOG(LOG_INFO, "SYS", "End right port = %hu", (u16)port);
    if (oxbin_SendEncodeReset() != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "Reset Oxbin Failed port = %hu", (u16)port);
        return -1;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "Oxbin Config Encoder port = %hu end", (u16)port);
    return 0;
}

// ---- reset and recovery ----

int Oxbin_Reset(u32 port)
{
    if (BAD_PORT(port)) return -1;
    // Any valid port other than 0 uses channel 1's pin.
    const u32 pin = port == 0 ? OXBIN_RESET_PIN_CH0 : OXBIN_RESET_PIN_CH1;
    // Nobody talks to the module while it restarts.
    OxbinDialogue dialogue;
    // Drives the pin high, holds it low for 100 ms, then drives it high again and waits 300 ms, so
    // each call takes about 500 ms.
    GPIO_SetGPIODirection(pin, GPIO_OUT);
    GPIO_SetGpio(pin, 1);
    OS_SleepMs(100);
    GPIO_SetGpio(pin, 0);
    OS_SleepMs(100);
    GPIO_SetGpio(pin, 1);
    OS_SleepMs(300);
    return 0;
}

int Oxbin_ResetAll()
{
    // Both results are ignored, so this always returns 0.
    Oxbin_Reset(0);
    Oxbin_Reset(1);
    return 0;
}

int Oxbin_Reconfig(u32 port)
{
    if (BAD_PORT(port)) return -1;
    // Returns 0 once the module answers a version read after the reset; returns -1 for a bad port
    // or no answer.
    Oxbin_Reset(port);
    // Probes are counted before each check. The version is read after 3, 6, … 60 s, and the 21st
    // wait ends in failure at about 63 s.
    for (u32 probes = 0;;) {
        ZK_LOG(LOG_DEBUG, "SYS", "Port-%u is reset ...(%u)", port, probes);
        OS_Sleep(3);
        if (++probes > kRecoveryProbes) {
            ZK_LOG(LOG_ERROR, "SYS", "Port-%u reconfiguration failed", port);
            return -1;
        }
        u32 version = 0;
        if (Oxbin_GetCurFirmVersion(port, &version) == 0) {
            ZK_LOG(LOG_INFO, "SYS", "Port-%u reconfiguration successfully", port);
            return 0;
        }
    }
}

// ---- module upgrade flag ----

void oxbin_upgrade_flag_set(int value)
{
    // g_isUpgrading becomes 1 for any non-zero value, 0 otherwise.
    oxbin_upgrade_flag = value;
    g_isUpgrading = value != 0 ? 1 : 0;
}

int oxbin_upgrade_flag_get() { return oxbin_upgrade_flag; }

void oxbin_UpgradeFile()
{
    // The flag stays up for the whole of oxbin_Upgrade, so Oxbin_ConfigEncoder returns -2
    // meanwhile. The flag is cleared afterwards whatever the upgrade did.
    oxbin_upgrade_flag_set(1);
    oxbin_Upgrade();
    oxbin_upgrade_flag_set(0);
}
