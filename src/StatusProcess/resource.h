// Slot resource records: one 1024-byte record per chassis slot (0..15) and
// one for the back board (16). The card fills its own at start-up, sends it
// to the back board, and keeps every record the back board or another card
// pushes. The back board's record carries chassis-wide settings (TS
// standard, VLAN tags, SSH switch, language of the error texts) that are
// applied when it arrives.
#pragma once

#include <cstddef>

#include "Common/err.h"
#include "Common/zk_types.h"

constexpr u32 RESOURCE_RECORD_SIZE = 1024;
constexpr u32 RESOURCE_SLOT_NUM = SLOT_BB + 1;

struct TUserInfo {
    u8 userName[20];
    u8 password[20];
    u32 u32Level;
};
static_assert(sizeof(TUserInfo) == 44, "TUserInfo is 44 bytes");

// The record as it lies in memory; on the wire it is the same bytes,
// little-endian (see Resource_ToWire / Resource_FromWire).
struct TResource_TS {
    u32 u32Version;
    u32 u8UserNum;  // a 32-bit field despite its name
    TUserInfo User[6];
    u8 u8SlotID;
    u8 u8BoardType;
    u8 u8MACAddress[6];
    u32 u32SoftVersion;
    u32 u32LogicVersion;
    u32 u32HardVersion;
    u32 u32IPAddress;
    u8 u8BoardDescriptor[20];
    u8 u8ChangeStatus;
    u8 u8OldBoardType;
    u8 u8OldMACAddress[6];
    u32 u32OldSoftVersion;
    u32 u32OldLogicVersion;
    u32 u32OldHardVersion;
    u32 u32OldIPAddress;
    u8 u8PortNum;
    u8 u8Res0;
    u8 u8BoardFunctionType;
    u8 u8Standard;
    u16 u16InputChannelNum;
    u16 u16OutputChannelNum;
    u8 u8OutputChannelStatus[256];
    u32 u32UpgradeTime;
    u8 u8Language;
    u8 u8FTPUpgrade;
    u8 u8RebootEnable;
    u8 u8MuxPIDEnable;
    u8 u8NTPZone;
    u8 u8DayLightFlag;
    u16 u16GPSOffset;
    u8 u8Res3[10];
    u8 u8VlanEnable;
    u8 u8DisableSSH;
    u8 u8HeartBeatEnable;
    u8 u8SNMPEnable;
    u8 u8EncodingMode;
    u8 u8isProxy;
    u32 u32SoftBuildVersion;
    u32 aru32ChipId[2];
    u16 u16EnableTrap1;
    u16 u16EnableTrap2;
    u32 u32TrapIPAdd1;
    u32 u32TrapIPAdd2;
    u8 u8EitEnable;
    u8 u8isDelChannelProg;
    u8 u8Res1[65];
    u8 u8SoftVersionTag[20];
    u8 u8SoftBuildVersionTag[20];
    u8 u8Res2[261];
};
static_assert(sizeof(TResource_TS) == RESOURCE_RECORD_SIZE, "TResource_TS is 1024 bytes");
static_assert(offsetof(TResource_TS, User) == 8, "layout");
static_assert(offsetof(TResource_TS, u8SlotID) == 272, "layout");
static_assert(offsetof(TResource_TS, u8BoardType) == 273, "layout");
static_assert(offsetof(TResource_TS, u8MACAddress) == 274, "layout");
static_assert(offsetof(TResource_TS, u32SoftVersion) == 280, "layout");
static_assert(offsetof(TResource_TS, u32LogicVersion) == 284, "layout");
static_assert(offsetof(TResource_TS, u32HardVersion) == 288, "layout");
static_assert(offsetof(TResource_TS, u32IPAddress) == 292, "layout");
static_assert(offsetof(TResource_TS, u8BoardDescriptor) == 296, "layout");
static_assert(offsetof(TResource_TS, u8ChangeStatus) == 316, "layout");
static_assert(offsetof(TResource_TS, u8OldMACAddress) == 318, "layout");
static_assert(offsetof(TResource_TS, u32OldSoftVersion) == 324, "layout");
static_assert(offsetof(TResource_TS, u32OldIPAddress) == 336, "layout");
static_assert(offsetof(TResource_TS, u8PortNum) == 340, "layout");
static_assert(offsetof(TResource_TS, u8BoardFunctionType) == 342, "layout");
static_assert(offsetof(TResource_TS, u8Standard) == 343, "layout");
static_assert(offsetof(TResource_TS, u16InputChannelNum) == 344, "layout");
static_assert(offsetof(TResource_TS, u16OutputChannelNum) == 346, "layout");
static_assert(offsetof(TResource_TS, u8OutputChannelStatus) == 348, "layout");
static_assert(offsetof(TResource_TS, u32UpgradeTime) == 604, "layout");
static_assert(offsetof(TResource_TS, u8Language) == 608, "layout");
static_assert(offsetof(TResource_TS, u8FTPUpgrade) == 609, "layout");
static_assert(offsetof(TResource_TS, u8RebootEnable) == 610, "layout");
static_assert(offsetof(TResource_TS, u16GPSOffset) == 614, "layout");
static_assert(offsetof(TResource_TS, u8VlanEnable) == 626, "layout");
static_assert(offsetof(TResource_TS, u8DisableSSH) == 627, "layout");
static_assert(offsetof(TResource_TS, u8isProxy) == 631, "layout");
static_assert(offsetof(TResource_TS, u32SoftBuildVersion) == 632, "layout");
static_assert(offsetof(TResource_TS, aru32ChipId) == 636, "layout");
static_assert(offsetof(TResource_TS, u16EnableTrap1) == 644, "layout");
static_assert(offsetof(TResource_TS, u32TrapIPAdd1) == 648, "layout");
static_assert(offsetof(TResource_TS, u8EitEnable) == 656, "layout");
static_assert(offsetof(TResource_TS, u8isDelChannelProg) == 657, "layout");
static_assert(offsetof(TResource_TS, u8Res1) == 658, "layout");
static_assert(offsetof(TResource_TS, u8SoftVersionTag) == 723, "layout");
static_assert(offsetof(TResource_TS, u8SoftBuildVersionTag) == 743, "layout");
static_assert(offsetof(TResource_TS, u8Res2) == 763, "layout");

// Board type codes of the record.
enum { RESOURCE_BOARD_HDMI = 55, RESOURCE_BOARD_SDI = 56 };

#define RESOURCE_SHIPPED_VERSION_FILE "/zelkor_app/bin/upgrade.json"
#define RESOURCE_INSTALLED_VERSION_FILE "/zelkor_data/upgradeVersion.json"
// Used when no version file gives the application's version.
constexpr u32 RESOURCE_DEFAULT_SOFT_VERSION = 0x140714;

// The record's wire image (1024 bytes, little-endian) and back.
void Resource_ToWire(const TResource_TS &record, u8 (&wire)[RESOURCE_RECORD_SIZE]);
// false (record untouched) when fewer than 1024 bytes are given.
bool Resource_FromWire(const u8 *wire, size_t length, TResource_TS *record);

u32 Resource_Init();
void Resource_SetSlotResource(u32 u32slot, const u8 *u8Data);
void Resource_Refresh();

TResource_TS *Resource_GetHandle(u8 u8Slot);
TResource_TS *Resource_getSelfHandle();
// A consistent copy of a slot's record (taken under the records' lock);
// false for a slot above 16.
bool Resource_CopyRecord(u8 u8Slot, TResource_TS *out);

u32 Resource_getBoardType(u8 u8Slot);
u32 Resource_getBoardIPAddress(u32 u32Slot);
u32 Resource_getBoardPortNum(u8 u8Slot);
u32 Resource_getInputChannelNum(u8 u8Slot);
u32 Resource_getOutputChannelNum(u8 u8Slot);
u32 Resource_getOutputChannelStatus(u8 u8Slot, u8 u8channel);
u32 Resource_getMACAddress(u8 u8Slot, u8 *u8MacAddr);
u32 Resource_getBoardDescriptor(u8 u8Slot, u8 *u8Discroption);
void Resource_getBoardName(u8 *u8BoardNamePtr, u32 u32BoardSize);
u32 Resource_IsOutputBoard(u8 u8Slot);
u8 Resource_getBBTSStandard();

void Resource_SetSelfMac(const u8 *u8MacAddr);
void Resource_SetSelfIpAddr(u32 u32Ipaddr);
void Resource_SetBackBoardIpAddr(u32 u32Ipaddr);

void Resource_SetErrorCodeLanguage();
void Resource_SetOutputVlanTagId(const TResource_TS *pstResource);
void Resource_SetConnectService(const TResource_TS *pstResource);

// Each gives 1 when it produced a value, else 0.
u32 Resource_GetSoftVersion(u32 *pu32SoftVersion);
u32 Resource_GetSoftBuildVersion(u32 *pu32SoftBuildVersion);
u32 Resource_GetSoftVersionTag(u8 *pu8SoftVersionTag);
u32 Resource_GetSoftBuildVersionTag(u8 *pu8SoftVersionTag);
// The board type of the shipped version file: 0 for "BoardType" 56 (the
// SDI/composite card) or no readable file, 1 for any other number.
u32 Resource_GetFWVersion();

// Keeps port 0 or 1's module version (major << 16 | middle << 8 | minor) the
// first time a non-zero one is learnt; other ports are ignored.
void Resource_SetOxbinVersion(u8 u8Port, u32 u32VersionHex);
// The kept version, 0 while unknown or for a port above 1.
u32 Resource_GetOxbinVersion(u8 u8Port);
u32 Resource_UpdateFWVersionToBackBoard();

void Resource_PrintInfo(const TResource_TS *pstSrc);
void Resource_Print(u8 u8slot);

// Kernel information text of each encoder module (64 bytes per port).
extern u8 g_u8OxbinKernelInfo[2][64];
