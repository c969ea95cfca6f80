// Firmware upgrade of the card: the image pushed by the back board or fetched
// by FTP, its installation, and the progress record reported to the back
// board. Only what the chassis link calls is here so far.
#pragma once

#include <atomic>
#include <cstddef>

#include "Common/err.h"
#include "Common/zk_types.h"

#define UPGRADE_FILE "/var/volatile/upgradefile"

// The progress record, sent to the back board as the 40 bytes of command
// 3847 (little-endian, as laid out here).
struct st_ZK_UPGRADE {
    u8 u8SlotID;
    u8 u8Res[2];
    u8 u8Pad0;
    u32 u32TmpVersion;
    u32 u32ErrorCode;
    u16 u16CMD;
    u8 u8CurUpgradeProFlag;
    u8 u8SumUpgradeProFlag;
    u8 u8CommStatusFlag;
    u8 u8UpgradeStatusFlag;
    u8 u8Pad1[2];
    u32 u32BoardSoftVersion;
    u32 u32BoardLogicVersion;
    u32 u32FileSoftVersion;
    u32 u32FileLogicVersion;
    u8 u8BoardType;
    u8 u8Pad2[3];
};
constexpr u32 UPGRADE_PROGRESS_LEN = 40;
static_assert(sizeof(st_ZK_UPGRADE) == UPGRADE_PROGRESS_LEN, "st_ZK_UPGRADE is 40 bytes");
static_assert(offsetof(st_ZK_UPGRADE, u32TmpVersion) == 4, "layout");
static_assert(offsetof(st_ZK_UPGRADE, u16CMD) == 12, "layout");
static_assert(offsetof(st_ZK_UPGRADE, u8CurUpgradeProFlag) == 14, "layout");
static_assert(offsetof(st_ZK_UPGRADE, u8CommStatusFlag) == 16, "layout");
static_assert(offsetof(st_ZK_UPGRADE, u32BoardSoftVersion) == 20, "layout");
static_assert(offsetof(st_ZK_UPGRADE, u32FileLogicVersion) == 32, "layout");
static_assert(offsetof(st_ZK_UPGRADE, u8BoardType) == 36, "layout");

// The step that means finished.
constexpr u8 UPGRADE_STEP_FINISHED = 9;
constexpr u8 UPGRADE_STEP_ERROR = 2;

extern st_ZK_UPGRADE UpgradeProFlag;
// 1 from the start of an FTP download until its progress reached the end.
extern std::atomic<u8> g_isFtpUpgrading;

// The progress record's wire image.
void Upgrade_ProgressToWire(const st_ZK_UPGRADE &record, u8 (&wire)[UPGRADE_PROGRESS_LEN]);

zkErrCode upgrade_UpgradeSystem(const char *u8UpgradeFileName);
zkErrCode upgrade_RecieveFile(const u8 *fileData, u32 u32Datalen);
u32 upgrade_FTPUpgradeMode();
void FTP_UpgradeProfileInit();

// Strips a browser upload's multipart wrapper from the file in place,
// keeping only the uploaded file's bytes: 0; 4 for a null name, 7 on file
// errors, 8 when memory runs out, 10 (ZK_ERR_UPGRADE_CHECK_NET_HEADER) when
// no wrapper is found. Used by the EDID import.
zkErrCode upgrade_DelNetHeader(const char *u8UpgradeFileName);
