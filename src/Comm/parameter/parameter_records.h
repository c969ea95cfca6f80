// The store's smaller records: TS-over-IP outputs and EAS settings (a live
// and a web copy each) and the RTMP settings with their run status.
//
// The TS-over-IP and RTMP records are parts of the parameter image file, so
// their layouts are file formats (little-endian, zero padding).
#pragma once

#include <cstddef>

#include "Comm/parameter/parameter.h"
#include "Common/err.h"
#include "Common/zk_types.h"

// Two-element arrays are indexed by output channel 0 and 1. The static_asserts below pin every
// offset, so moving, resizing or inserting a field stops the build.
struct TsipOutput_Params {
    u8 u8EnableChannel[2];
    u16 u16SourcePort[2];
    u32 u32DestIP[2];
    u16 u16DestPort[2];
    u8 u8Protocal[2];
    u16 u16EncapNumTSPackets[2];
    u16 u16ConstantRate[2];
    u8 u8DestMACEnable[2];
    u32 u32DestMAC0[2];
    u32 u32DestMAC1[2];
    u16 u16PSIInterval;
    u8 u8CommMode[2];
    u8 U8UniCastFlag[2];
    u8 u8NetWorkCardEnable;
    u32 u32SourceIp;
    u32 u32MaskIP;
    u32 u32GateIp;
    // Fields end at 68 + 81 = 149 bytes; the u32 members give the struct 4-byte alignment, so
    // three bytes of tail padding make it 152.
    u8 u8Res[81];
};
constexpr u32 TSIP_PARAMS_SIZE = 152;
static_assert(sizeof(TsipOutput_Params) == TSIP_PARAMS_SIZE, "TsipOutput_Params is 152 bytes");
static_assert(offsetof(TsipOutput_Params, u16SourcePort) == 2, "layout");
static_assert(offsetof(TsipOutput_Params, u32DestIP) == 8, "layout");
static_assert(offsetof(TsipOutput_Params, u16DestPort) == 16, "layout");
static_assert(offsetof(TsipOutput_Params, u8Protocal) == 20, "layout");
static_assert(offsetof(TsipOutput_Params, u16EncapNumTSPackets) == 22, "layout");
static_assert(offsetof(TsipOutput_Params, u16ConstantRate) == 26, "layout");
static_assert(offsetof(TsipOutput_Params, u8DestMACEnable) == 30, "layout");
static_assert(offsetof(TsipOutput_Params, u32DestMAC0) == 32, "layout");
static_assert(offsetof(TsipOutput_Params, u32DestMAC1) == 40, "layout");
static_assert(offsetof(TsipOutput_Params, u16PSIInterval) == 48, "layout");
static_assert(offsetof(TsipOutput_Params, u8CommMode) == 50, "layout");
static_assert(offsetof(TsipOutput_Params, U8UniCastFlag) == 52, "layout");
static_assert(offsetof(TsipOutput_Params, u8NetWorkCardEnable) == 54, "layout");
static_assert(offsetof(TsipOutput_Params, u32SourceIp) == 56, "layout");
static_assert(offsetof(TsipOutput_Params, u32MaskIP) == 60, "layout");
static_assert(offsetof(TsipOutput_Params, u32GateIp) == 64, "layout");
static_assert(offsetof(TsipOutput_Params, u8Res) == 68, "layout");

// Four Parameter_Common cells; the 32-byte assert holds only while each cell takes 8 bytes.
struct EAS_Params {
    Parameter_Common EASSourceIp;
    Parameter_Common EasCommandPort;
    Parameter_Common EasDataPort;
    Parameter_Common EASEnable;
};
static_assert(sizeof(EAS_Params) == 32, "four cells");

// Lengths of the RTMP text fields; changing either moves the later offsets and the asserted size,
// and so the image file format.
constexpr u32 RTMP_URL_LEN = 1024;
constexpr u32 RTMP_USER_LEN = 200;

// Per channel: a 1024-byte server URL and stream name, port, encryption flag, and 200-byte user
// name and password. A text field may fill its whole length with no terminator.
struct Rtmp_Params {
    u8 u8Enable[2];
    u8 u8FMSURL[2][RTMP_URL_LEN];
    u8 u8StreamName[2][RTMP_URL_LEN];
    u16 u16Port[2];
    u8 u8Encryt[2];
    u8 u8UserName[2][RTMP_USER_LEN];
    u8 u8Password[2][RTMP_USER_LEN];
    u8 u8Res[100];
};
// 2 + 2048 + 2048 + 4 + 2 + 400 + 400 + 100 = 5004; the widest member is u16, so no padding is
// added.
constexpr u32 RTMP_PARAMS_SIZE = 5004;
static_assert(sizeof(Rtmp_Params) == RTMP_PARAMS_SIZE, "Rtmp_Params is 5004 bytes");
static_assert(offsetof(Rtmp_Params, u8FMSURL) == 2, "layout");
static_assert(offsetof(Rtmp_Params, u8StreamName) == 2050, "layout");
static_assert(offsetof(Rtmp_Params, u16Port) == 4098, "layout");
static_assert(offsetof(Rtmp_Params, u8Encryt) == 4102, "layout");
static_assert(offsetof(Rtmp_Params, u8UserName) == 4104, "layout");
static_assert(offsetof(Rtmp_Params, u8Password) == 4504, "layout");
static_assert(offsetof(Rtmp_Params, u8Res) == 4904, "layout");

// Per channel run state and URL in use; only the total size is pinned: 2 + 2048 + 100 = 2150.
struct Rtmp_Status {
    u8 u8RunState[2];
    u8 u8RtmpUrl[2][RTMP_URL_LEN];
    u8 u8Res[100];
};
static_assert(sizeof(Rtmp_Status) == 2150, "Rtmp_Status is 2150 bytes");

TsipOutput_Params *Parameter_GetTsipParamsHandle();
TsipOutput_Params *Parameter_GetTsipParamsHandle_Web();
EAS_Params *Parameter_GetEASparamsHandle();
EAS_Params *Parameter_GetEASparamsHandle_Web();
Rtmp_Params *Parameter_GetRtmpParamsHandle();
Rtmp_Status *Parameter_GetRtmpStatusHandle();

// The RTMP output switch; off from start.
bool Parameter_GetRtmpOutputFlag();
// Turns the switch on or off (service and test use; start-up turns it off).
void Parameter_SetRtmpOutputFlag(bool on);

void Parameter_DefaultRtmpParameter();
// Always returns 0; the change test's results are not checked.
int Parameter_InitRtmpParameter();
zkErrCode Parameter_isModifyRtmpParames(u32 channel, const Rtmp_Params *record);
zkErrCode Parameter_ApplayRtmpParames(const Rtmp_Params *record);
zkErrCode Parameter_AudioEncodeTypeWitchCheck(const Rtmp_Params *record);
