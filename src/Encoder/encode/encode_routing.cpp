// The small decisions around a channel's stream that other subsystems ask
// for: where its audio comes from, what fills its empty packets, whether it
// bypasses the caption remux, who builds its tables, and the logic's read
// rate of it.
#include "Common/EAS/eas.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "Encoder/encode/encode_internal.h"
#include "OS/zk_platform.h"
#include "ZelkorCcUdp/cc_udp.h"

namespace {

// Channels 0 and 1 are the only valid ones; every check below rejects anything above 1.
constexpr u32 kMaxChannel = 1;
// Logic channels whose empty packets carry the channel's video PID.
const u32 kEmptyPacketChannel[ENCODE_CHANNEL_NUM] = {0xFE, 0xFF};
// Audio routing registers (audio 1, audio 2) of the channels.
const u32 kAudioSelectorReg[ENCODE_CHANNEL_NUM][2] = {{1024, 1076}, {1025, 1077}};

// Returns true and logs the caller's text for any port above 1. __FUNCTION__ here names badPort,
// not the caller.
bool badPort(u32 port, const char *text)
{
    if (port <= kMaxChannel) return false;
    log_printf(LOG_ERROR, "ENCODE", "[%s:%d] %s\n", __FUNCTION__, __LINE__, text);
    return true;
}

}  // namespace

u32 Encode_GetInputResolution(u32 channel)
{
    // An out-of-range channel reads as no video, so Encode_NeedToConstructTable never builds a
    // table for it.
    if (channel > kMaxChannel) return ENCODE_NO_VIDEO;
    return Encode_Cell(Parameter_GetParamsHandle()->VID_InputResolution[channel]);
}

u32 Encode_IsHDCP_ON()
{
    // Any nonzero switch value counts as on.
    if (Encode_Cell(Parameter_GetParamsHandle()->HDCP_SWITCH) != 0) {
        ZK_LOG(LOG_DEBUG, "ENCODE", "HDCP Switch on...\n");
        return 1;
    }
    ZK_LOG(LOG_DEBUG, "ENCODE", "HDCP Switch off...\n");
    return 0;
}

u32 Encode_IsAC3Passthrough(u32 port)
{
    if (badPort(port, "Input Parameter is Error")) return 0;
    // Only audio encoder type 2 counts as AC3 passthrough; every other value returns 0.
    if (Encode_Cell(Parameter_GetParamsHandle()->HW_AudioEncoderType[port]) != 2) return 0;
    ZK_LOG(LOG_DEBUG, "ENCODE", "AC3 Audio Passthrough\n");
    return 1;
}

// ---- audio routing, empty packets, bypass ----

u32 Encode_GetAudioChannelSelector_RegValue(u32 channel, u32 source)
{
    if (channel > kMaxChannel) return 0;
    // Channel 1's values are channel 0's plus one.
    u32 value = 0;
    // Example: source 5 on channel 1 gives 6 + 1 = 7. Source 0 follows the input: component or AV
    // gives 2, anything else gives 0. An unknown source gives just the channel number.
    switch (source) {
    case 2: value = 2; break;
    case 4: value = 4; break;
    case 5: value = 6; break;
    case 6: value = 8; break;
    case 0: {
        const u32 input = Encode_GetInputSrc(channel);
        value = input == PE_INPUT_COMPONENT || input == PE_INPUT_AV ? 2 : 0;
        break;
    }
    default: value = 0; break;
    }
    return value + channel;
}

void Encode_SetAudioChannelSelector2(u32 channel, u32 audio1Src, u32 audio2Src)
{
    if (channel > kMaxChannel) {
        log_printf(LOG_ERROR, "PARAM", "[%s:%d] Param error! channel(%d) > Max(%d)\n", __FUNCTION__, __LINE__,
                   (int)channel, (int)kMaxChannel);
        return;
    }
    const u32 audio1 = Encode_GetAudioChannelSelector_RegValue(channel, audio1Src);
    // An audio 2 source of 0 copies audio 1's register value rather than resolving source 0 again.
    // For example, audio1Src 6 on channel 0 writes 8 to both registers.
    const u32 audio2 = audio2Src == 0 ? audio1 : Encode_GetAudioChannelSelector_RegValue(channel, audio2Src);
    FPGA_REG_Write(kAudioSelectorReg[channel][0], audio1);
    FPGA_REG_Write(kAudioSelectorReg[channel][1], audio2);
    log_printf(LOG_DEBUG, "PARAM", "[%s:%d] channel=%d, audio1_src=%d, audio1_reg=%d\n", __FUNCTION__, __LINE__,
               (int)channel, (int)audio1Src, (int)audio1);
    log_printf(LOG_DEBUG, "PARAM", "[%s:%d] channel=%d, audio2_src=%d, audio2_reg=%d\n", __FUNCTION__, __LINE__,
               (int)channel, (int)audio2Src, (int)audio2);
}

int Encode_EmptyPacketReplace(u32 port)
{
    if (badPort(port, "Input Param Is Error")) return -1;
    // The PID comes from the web parameter set, not from the main handle.
    const u32 pid = Encode_Cell(Parameter_GetParamsHandle_Web()->TS_Video_PID[port]);
    // Port 0 uses logic channel 0xFE and port 1 uses 0xFF.
    FPGA_EmptyPacketReplaceByVidPacket(kEmptyPacketChannel[port], pid, 1);
    ZK_LOG(LOG_DEBUG, "ENCODE", "logicChannel=0x%x, videoPID=0x%x !\n", kEmptyPacketChannel[port], pid);
    return 0;
}

u32 Encode_GetParamsThroughSwitch(u32 channel)
{
    if (badPort(channel, "Input Param Is Error")) return 0;
    // While RTMP output is on, neither channel bypasses.
    if (Parameter_GetRtmpOutputFlag()) return 0;
    // Otherwise the channel bypasses when its input is SDI or when its caption switch is anything
    // but 1.
    return Encode_GetInputSrc(channel) == PE_INPUT_SDI || zkCCUdp_GetCCSwitch((u8)channel) != 1 ? 1 : 0;
}

u32 Encode_NeedToConstructTable(u32 channel)
{
    // A table is built here only when there is video, the channel bypasses, and the alert stream
    // does not hold the channel.
    if (channel <= kMaxChannel)
        return Encode_GetInputResolution(channel) != ENCODE_NO_VIDEO && Encode_GetParamsThroughSwitch(channel) == 1 &&
                       EAS_IsChannelPave((u8)channel) == 0
                   ? 1
                   : 0;
    // Channels 2 and 3 are channels 0 and 1 while the alert stream holds them.
    if (channel <= kMaxChannel + 2) return EAS_IsChannelPave((u8)(channel - 2)) != 0 ? 1 : 0;
    // Channels above 3 always need a table.
    return 1;
}

void Encode_SetVixsPassthroughDDRRate(u32 port)
{
    if (badPort(port, "Input Param Is Error")) return;
    // Port 0 maps to logic channel 8 and port 1 to 9.
    const u32 logicChannel = port + 8;
    const Parameter_Oxbin &t = *Oxbin_Gethandler();
    if (Encode_GetParamsThroughSwitch(port) == 1 && t.VID_EncoderMode[port].value == VIDEO_Oxbin_MPEG2 &&
        Encode_IsSdiCard()) {
        // Example: a total rate of 8000000 logs 8010000. The sum is used only in the log line.
        const u64 rate = (u64)t.TS_TotalRate[port].value + 10000;
        ZK_LOG(LOG_INFO, "ENCODE", "Vixs Passthrough and MPEG2 Encoder, Need Set DDRRate TS_MuxTotalRate[%d] == %llu\n",
               (int)port, (unsigned long long)rate);
        FPGA_SetDDRRate(logicChannel, true);
        // The extra VIXS rate is set only when the output bitrate flag is exactly 1, and only
        // after a short sleep following the first rate set.
        if (Encode_Cell(Parameter_GetParamsHandle()->OutputBitrateFlag[port]) == 1) {
            OS_Sleep(2);
            FPGA_SetDDRRate_VIXS(logicChannel);
        }
        return;
    }
    // Every other case, including non-SDI cards and non-MPEG2 modes, gets only the default rate
    // set.
    ZK_LOG(LOG_INFO, "ENCODE", "Default Setting DDRRate[%d] 100M\n", (int)port);
    FPGA_SetDDRRate(logicChannel, true);
}
