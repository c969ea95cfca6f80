// What PMT monitoring needs of the EAS switch before it lands: the alert's
// control message and the alert's PCR PID and stream types. The functions
// are weak and follow the switch's rules; the switch replaces this header
// and its source.
#pragma once

#include <cstddef>

#include "Common/zk_types.h"

// The alert source's control message (multi-byte fields little-endian on
// the wire).
struct ST_ZK_EAS_CTRL_MSG {
    u32 u32Header;
    u32 u32CMD;
    u16 u16Index;
    u16 reserved;
    u32 VideoEncodeType;  // H.264 0, MPEG-2 1, H.265 2
    u32 AudioStreamType;  // ENCODER_EAS_* 0..6
    u32 u32PCRPid;
    u32 u32VideoPid;
    u32 u32AudioPid;
    u32 u32VideoEncodeRate;
    u16 EAS_Event_Id;
    u8 aru8Pad[2];
    u32 u32CRC;
};
static_assert(sizeof(ST_ZK_EAS_CTRL_MSG) == 44, "the control message is 44 bytes");
static_assert(offsetof(ST_ZK_EAS_CTRL_MSG, u32PCRPid) == 20, "layout");

// The PCR PID the alert uses on channel programIndex & 1, from the alert's
// PIDs and the channel's live PIDs.
u16 EAS_GetPCRPID(u16 programIndex, const ST_ZK_EAS_CTRL_MSG *msg);
// The stream types the output boards are to announce for the alert.
u8 EAS_GetViedeoSteamType(u32 videoEncodeType);
u8 EAS_GetAudioSteamType(u32 audioStreamType);
