// What every part of the card may ask of the channel control without
// pulling in its supervision: pending restarts, fatal flags, the gate and
// the module kind.
#include <atomic>
#include <mutex>

#include "CommonModules/Log/log.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/encode/encode.h"
#include "Encoder/encode/encode_internal.h"

namespace {

constexpr u32 kMaxChannel = 1;
constexpr s32 kMaxPendingResets = 5;

s32 g_s32EncoderNeedResetTime[ENCODE_CHANNEL_NUM];
std::mutex s_ResetEncoderMutex[ENCODE_CHANNEL_NUM];
std::atomic<u8> g_isFatalErr[ENCODE_CHANNEL_NUM];
std::atomic<u8> isRunningResetEncoder[ENCODE_CHANNEL_NUM];

}  // namespace

// This build always drives Oxbin modules.
u32 Encode_GetSubboard() { return SUBBOARD_OXBIN; }

// ---- pending restarts ----

void Encode_ResetEncoderMutexLock(u32 channel)
{
    if (channel <= kMaxChannel) s_ResetEncoderMutex[channel].lock();
}

void Encode_ResetEncoderMutexUnLock(u32 channel)
{
    if (channel <= kMaxChannel) s_ResetEncoderMutex[channel].unlock();
}

void Encode_SetEncodeChannelReset(u32 channel, u32 isReset)
{
    if (channel > kMaxChannel) return;
    // The lowering's line tells the count it came to before the floor: a
    // lowering with nothing pending shows -1.
    s32 now = 0;
    {
        std::lock_guard<std::mutex> lock(s_ResetEncoderMutex[channel]);
        s32 &count = g_s32EncoderNeedResetTime[channel];
        if (isReset != 0) {
            if (count < kMaxPendingResets) ++count;
            now = count;
        } else {
            now = count - 1;
            if (count > 0) --count;
        }
    }
    if (isReset != 0)
        ZK_LOG(LOG_INFO, "ENCODE", "port-%d need reset %d times!\n", (int)channel, (int)now);
    else
        ZK_LOG(LOG_INFO, "ENCODE", "port-%d still need reset %d times!\n", (int)channel, (int)now);
}

u32 Encode_IsEncodeChannelNeedReset(u32 channel)
{
    if (channel > kMaxChannel) return 0;
    std::lock_guard<std::mutex> lock(s_ResetEncoderMutex[channel]);
    return g_s32EncoderNeedResetTime[channel] > 0 ? 1 : 0;
}


void Encode_SetChannelFatalErr(u32 channel, u32 flag)
{
    if (channel > kMaxChannel) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Error port(%d) !\n", (int)channel);
        return;
    }
    g_isFatalErr[channel] = flag != 0 ? 1 : 0;
}

u32 Encode_GetChannelFatalErr(u32 channel)
{
    if (channel > kMaxChannel) {
        ZK_LOG(LOG_ERROR, "ENCODE", "Error port(%d) !\n", (int)channel);
        return 0;
    }
    return g_isFatalErr[channel].load();
}

u32 Encode_GetRunningResetEncoderFlag(u32 channel) { return channel <= kMaxChannel ? isRunningResetEncoder[channel].load() : 0; }

void Encode_SetRunningResetEncoderFlag(u32 channel, u32 flag)
{
    if (channel <= kMaxChannel) isRunningResetEncoder[channel] = flag != 0 ? 1 : 0;
}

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
