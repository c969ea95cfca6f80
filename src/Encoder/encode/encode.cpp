#include "Encoder/encode/encode.h"

#include <atomic>

#include "CommonModules/Log/log.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "OS/zk_platform.h"

namespace {
std::atomic<u32> s_refreshFlag{0};
}

// This build always drives Oxbin modules.
u32 Encode_GetSubboard() { return SUBBOARD_OXBIN; }

void Encode_InitParams() {}
void Encode_InitVideoResInfo() {}

// Channel supervision: idles at its period until channel control lands.
void *Encode_StartCheckTask(void *)
{
    for (;;) OS_SleepMs(150);
    return nullptr;
}

u32 Encode_GetRefleshEncodeStatusFlag() { return s_refreshFlag; }
void Encode_SetRefleshEncodeStatusFlag(u32 flag) { s_refreshFlag = flag; }
int Encode_RefleshEncodeStatus(u32) { return 0; }
int Encode_RecordEncodeRateChanged(u32) { return 0; }

// ---- restart requests and TS identifiers (minimal until channel control lands) ----

namespace {
constexpr u32 kMaxPendingResets = 5;
std::atomic<u32> s_pendingResets[2];
}  // namespace

void Encode_SetEncodeChannelReset(u32 channel, u32 isReset)
{
    if (channel > 1) return;
    u32 now = s_pendingResets[channel].load();
    if (isReset != 0) {
        if (now < kMaxPendingResets) ++now;
        log_printf(LOG_INFO, "ENCODE", "port-%u need reset %u times!\n", channel, now);
    } else {
        if (now > 0) --now;
        log_printf(LOG_INFO, "ENCODE", "port-%u still need reset %u times!\n", channel, now);
    }
    s_pendingResets[channel] = now;
}

u32 Encode_IsEncodeChannelNeedReset(u32 channel) { return channel <= 1 && s_pendingResets[channel] > 0 ? 1 : 0; }

void Encode_AllEncodeChannelReset()
{
    Encode_SetEncodeChannelReset(0, 1);
    Encode_SetEncodeChannelReset(1, 1);
}

int Encode_SetTsParams(u32, const Encoder_Parameter *parameters)
{
    if (parameters == nullptr) {
        log_printf(LOG_ERROR, "ENCODE", "[%s:%d] Param = NULL\n", __FUNCTION__, __LINE__);
        return 1;
    }
    return 0;
}

namespace {
// As the start-up initialisation leaves them: no video, no rates.
EncodeParams s_stEncodeParams[2] = {
    {{}, {0, 0, 0, 0, 0, 0, 12, "", "No_Video", 1, 1280, 255}, 0},
    {{}, {0, 0, 0, 0, 0, 0, 12, "", "No_Video", 1, 1280, 255}, 0},
};
}

EncodeParams *Encode_GetEncodeParams(u32 channel) { return &s_stEncodeParams[channel > 1 ? 1 : channel]; }

// ---- the supervision gate ----

namespace {
// How long a user of the modules waits for the gate: 400 x 10 ms.
constexpr u32 kCheckSwitchWaitMs = 400 * 10;
}  // namespace

u32 Encode_GetCheckSwitch() { return oxbin_DialogueIsHeld() ? 0 : 1; }

int Encode_SetCheckSwitch(u32 value)
{
    if (value == 0) return oxbin_DialogueTryLock(kCheckSwitchWaitMs);
    return oxbin_DialogueUnlock();
}

int Encode_NotifyEncode(u32) { return 0; }

// ---- used by the chassis link and the temperature supervision (minimal
// until encode status lands) ----
void Encode_SetChannelFatalErr(u32, u32) {}

int Encode_GetEncodeStatusParams(u32 channel, EncodeStatus *status)
{
    if (status == nullptr) return 4;
    *status = Encode_GetEncodeParams(channel)->stEncodeStatus;
    return 0;
}

void Encode_SignalStatusAlarmReport(u32) {}
void Encode_InputAudioAndVedioStatusDetected(u32) {}

// ---- used by the SDI receiver (minimal until channel configuration lands) ----
#include "Comm/parameter/parameter.h"

u32 Encode_IsAC3Passthrough(u32 port)
{
    if (port > 1) {
        log_printf(LOG_ERROR, "ENCODE", "[%s:%d] Input Parameter is Error\n", __FUNCTION__, __LINE__);
        return 0;
    }
    if (Parameter_GetParamsHandle()->HW_AudioEncoderType[port].value != 2) return 0;
    log_printf(LOG_DEBUG, "ENCODE", "[%s:%d] AC3 Audio Passthrough\n", __FUNCTION__, __LINE__);
    return 1;
}
