// Weak stand-ins for the EAS switch (see the header).
#include "SIprocess/sip_eas_placeholder.h"

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"

__attribute__((weak)) u16 EAS_GetPCRPID(u16 programIndex, const ST_ZK_EAS_CTRL_MSG *msg)
{
    const u32 c = programIndex & 1;
    const Encoder_Parameter *p = Parameter_GetParamsHandle();
    const u32 video = p->TS_Video_PID[c].value;
    const u32 pcr = p->TS_PCR_PID[c].value;
    if (msg == nullptr) return (u16)pcr;
    // The alert carries its PCR on its video PID: so does the channel.
    if (msg->u32PCRPid == msg->u32VideoPid) {
        if (pcr != video) ZK_LOG(LOG_DEBUG, "TSP", "EAS SAME PID AND HDMI DIFFERENT PID\n");
        return (u16)video;
    }
    if (pcr != video) return (u16)pcr;
    // The alert's PCR has a PID of its own and the channel has none to give:
    // 51, or 52 when 51 is taken.
    ZK_LOG(LOG_DEBUG, "TSP", "EAS DIFFERENT PID AND HDMI SAME PID\n");
    const bool taken = msg->u32VideoPid == 51 || p->TS_HW_Audio_PID[c].value == 51 || p->TS_PMT_PID[c].value == 51;
    ZK_LOG(LOG_DEBUG, "TSP", "EAS PCR PID MODIFY SUCCESS\n");
    return taken ? 52 : 51;
}

__attribute__((weak)) u8 EAS_GetViedeoSteamType(u32 videoEncodeType)
{
    switch (videoEncodeType) {
    case 0:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_VIDEO_TYPE = H264\n");
        return 27;
    case 1:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_VIDEO_TYPE = MPEG2\n");
        return 2;
    case 2:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_VIDEO_TYPE = H265\n");
        return 36;
    default:
        ZK_LOG(LOG_ERROR, "ENCODE", "CANT GET EAS_VIDEO_TYPE\n");
        return 2;
    }
}

__attribute__((weak)) u8 EAS_GetAudioSteamType(u32 audioStreamType)
{
    switch (audioStreamType) {
    case 2:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG1_Layer2\n");
        return 3;
    case 3:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG2_AAC\n");
        return 15;
    case 4:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG4_AAC\n");
        return 17;
    default:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_AUDIO_TYPE = ENCODER_EAS_AC3\n");
        return 129;
    }
}
