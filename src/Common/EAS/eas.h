// Switching the outputs to an emergency-alert stream.
//
// An alert source board multicasts a ready-encoded alert stream and small
// control messages (start, stop, heartbeat). On start the card paves the
// channels its setting names: the logic receives the alert stream, maps its
// PIDs onto the channel's own by multiplex rows of the output table, drops
// the channel's bypass routing, and the card inserts PAT, PMT and SDT for
// the alert. On stop, or when the heartbeats cease, the channels return.
#pragma once

#include <cstddef>

#include "Common/err.h"
#include "Common/zk_types.h"

struct EAS_Params;
struct TSInfo;

enum { EAS_OFF = 0, EAS_CHANNEL0 = 1, EAS_CHANNEL1 = 2, EAS_BOTH = 3 };
enum { ZK_EAS_START = 0, ZK_EAS_STOP = 1, ZK_EAS_HEARTBEAT = 2, MAX_EAS_CMD_NUM = 3 };
enum {
    ENCODER_EAS_OFF = 0,
    ENCODER_EAS_AC3 = 1,
    ENCODER_EAS_MPEG1_Layer2 = 2,
    ENCODER_EAS_MPEG2_AAC = 3,
    ENCODER_EAS_MPEG4_AAC = 4,
    ENCODER_EAS_MPEG2_HE_AAC_V2 = 5,
    ENCODER_EAS_MPEG4_HE_AAC_V2 = 6,
};

constexpr u32 EAS_MSG_HEADER = 0x74747474;
constexpr u32 EAS_MSG_BYTES = 44;
#define EAS_CONFIG_FILE "/zelkor_data/EAS.config"
constexpr u32 EAS_CONFIG_BYTES = 36;

// The alert source's control message (multi-byte fields little-endian on
// the wire).
struct ST_ZK_EAS_CTRL_MSG {
    u32 u32Header;
    u32 u32CMD;
    u16 u16Index;
    u16 reserved;
    u32 VideoEncodeType;  // H.264 0, MPEG-2 1, H.265 2
    u32 AudioStreamType;  // ENCODER_EAS_*
    u32 u32PCRPid;
    u32 u32VideoPid;
    u32 u32AudioPid;
    u32 u32VideoEncodeRate;
    u16 EAS_Event_Id;
    u8 aru8Pad[2];
    u32 u32CRC;
};
static_assert(sizeof(ST_ZK_EAS_CTRL_MSG) == EAS_MSG_BYTES, "the control message is 44 bytes");
static_assert(offsetof(ST_ZK_EAS_CTRL_MSG, u32PCRPid) == 20, "layout");
static_assert(offsetof(ST_ZK_EAS_CTRL_MSG, EAS_Event_Id) == 36, "layout");
static_assert(offsetof(ST_ZK_EAS_CTRL_MSG, u32CRC) == 40, "layout");

// Decodes a datagram; false when it is shorter than a message or carries
// another header.
bool EAS_ParseCtrlMsg(const u8 *data, size_t length, ST_ZK_EAS_CTRL_MSG *msg);

int EAS_init();
void EAS_Param_init();
void EAS_Default();
// Applies the web copy (`web`, or the store's web copy when null).
int EAS_ModfiyParameter(EAS_Params *web = nullptr);
BOOL EAS_IsBoardExist();
BOOL EAS_IsChannelPave(u8 port);
zkErrCode EAS_RestoreEASConfiguration();
// Stores the live settings in the EAS file (written again until it is
// stored, see parameter_store.h); EAS_WriteEASConfiguration writes it once.
zkErrCode EAS_StoreEASConfiguration();
zkErrCode EAS_WriteEASConfiguration();

// Threads started by start-up.
void *task_EASProcess(void *argument);
void *EAS_heartbeatCheckThread(void *argument);

// The control message handlers (the receive thread calls them).
void EAS_start(const ST_ZK_EAS_CTRL_MSG *msg);
void EAS_stop(const ST_ZK_EAS_CTRL_MSG *msg);
void EAS_heartbeat(const ST_ZK_EAS_CTRL_MSG *msg);

// Steps of the switch.
void EAS_InitRecvInput(u32 group, u16 port);
u32 EAS_TSP_WriteOutputLUTInfo(const ST_ZK_EAS_CTRL_MSG *msg, u16 *length, u16 EASEnable);
u32 EAS_TSP_WriteByPassOutputLUTInfo_ByPort(u8 port, u16 EASEnable);
void EAS_SetDDRRate(u16 channel, BOOL bypass, const ST_ZK_EAS_CTRL_MSG *msg);
u32 EAS_Send_SI(const ST_ZK_EAS_CTRL_MSG *msg, u16 EASEnable);
zkErrCode EAS_TSP_SetPIDInfo(u16 programIndex, TSInfo *pstParamTS, const ST_ZK_EAS_CTRL_MSG *msg);

// The PCR PID the alert uses on channel programIndex & 1, from the alert's
// PIDs and the channel's live PIDs.
u16 EAS_GetPCRPID(u16 programIndex, const ST_ZK_EAS_CTRL_MSG *msg);
// The stream types the output boards are to announce for the alert.
u8 EAS_GetViedeoSteamType(u32 videoEncodeType);
u8 EAS_GetAudioSteamType(u32 audioStreamType);
