// Firmware upgrade of the card. The back board either pushes an image in
// packets or lets the card fetch it by FTP; either way it lands in
// UPGRADE_FILE and is installed: header and payload checked, the payload
// (a tar archive) unpacked, the encoder modules upgraded from it, its script
// run, the installed version recorded. A progress record tells the back
// board each step. The module also strips a browser upload's multipart
// wrapper (EDID import).
#pragma once

#include <atomic>
#include <cstddef>

#include "Common/err.h"
#include "Common/zk_types.h"

#define UPGRADE_FILE "/var/volatile/upgradefile"
#define UPGRADE_VERSION_FILE "/zelkor_data/upgradeVersion.json"
// Where the archive is unpacked (a link to UPGRADE_UNPACK_DIR).
#define UPGRADE_DIR "/var/upgrade"
#define UPGRADE_UNPACK_DIR "/var/volatile/upgrade"

// ---- the image ----

constexpr u32 UPGRADE_HEADER_LEN = 256;
constexpr u32 UPGRADE_SYNC_FLAG = 0x99999999;
constexpr u32 UPGRADE_MACHINE_TYPE = 26;
constexpr u32 UPGRADE_VERSION_TEXT_LEN = 20;

// The header in front of the payload; little-endian on the wire, decoded
// field by field (upgrade_ParseHeader).
struct ImageHeader_t {
    u32 SyncFlag;
    u32 HeaderVersion;
    u32 HeaderLength;
    u32 BoardType;
    u32 DataMaxSize;
    u32 DataTimestamp;
    u32 DataLength;
    u32 PlatformType;
    u32 DataCRC32;
    u8 ucFirmwareVersion[UPGRADE_VERSION_TEXT_LEN];
    u32 FirmwareLength;
    u8 ucSoftwareVersion[UPGRADE_VERSION_TEXT_LEN];
    u32 SoftwareLength;
    u32 ucHardwareVersion;
    u32 MachineType;
    u32 u32SWFunction;
    u32 u32OrgSize;
    u8 u8BeginTRVMainboardValid;
    u8 u8BeginKXDMainboardValid;
    u8 aru8Reserved[2];
    u8 aru8BeginTRVMainboardSWVer[UPGRADE_VERSION_TEXT_LEN];
    u8 aru8BeginKXDMainboardSWVer[UPGRADE_VERSION_TEXT_LEN];
    u32 u32OrgFirmSize;
    u32 aru32Reserved[26];
    u32 HeaderCRC32;
};
static_assert(sizeof(ImageHeader_t) == UPGRADE_HEADER_LEN, "ImageHeader_t is 256 bytes");
static_assert(offsetof(ImageHeader_t, BoardType) == 12, "layout");
static_assert(offsetof(ImageHeader_t, DataLength) == 24, "layout");
static_assert(offsetof(ImageHeader_t, DataCRC32) == 32, "layout");
static_assert(offsetof(ImageHeader_t, ucFirmwareVersion) == 36, "layout");
static_assert(offsetof(ImageHeader_t, FirmwareLength) == 56, "layout");
static_assert(offsetof(ImageHeader_t, ucSoftwareVersion) == 60, "layout");
static_assert(offsetof(ImageHeader_t, SoftwareLength) == 80, "layout");
static_assert(offsetof(ImageHeader_t, MachineType) == 88, "layout");
static_assert(offsetof(ImageHeader_t, u8BeginTRVMainboardValid) == 100, "layout");
static_assert(offsetof(ImageHeader_t, aru8BeginTRVMainboardSWVer) == 104, "layout");
static_assert(offsetof(ImageHeader_t, aru8BeginKXDMainboardSWVer) == 124, "layout");
static_assert(offsetof(ImageHeader_t, u32OrgFirmSize) == 144, "layout");
static_assert(offsetof(ImageHeader_t, aru32Reserved) == 148, "layout");
static_assert(offsetof(ImageHeader_t, HeaderCRC32) == 252, "layout");

// Decodes the 256 header bytes; false when fewer are given.
bool upgrade_ParseHeader(const u8 *bytes, size_t length, ImageHeader_t *header);

// The software version of an image, "V<big>.<mid>.<min>[.<tag>]".
struct UpgradeVersion {
    u32 big;
    u32 mid;
    u32 min;
    char tag[UPGRADE_VERSION_TEXT_LEN];  // up to 19 characters, may be empty
};
// Parses a version text (at most 20 characters are looked at): false unless
// it starts with 'V' and three numbers of 0 to 255 separated by points.
bool upgrade_ParseVersionText(const char *text, UpgradeVersion *version);
// The header's version field, copied with a terminator, parsed.
bool upgrade_HeaderVersion(const ImageHeader_t &header, UpgradeVersion *version);

// ---- progress ----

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

// Steps of u8CurUpgradeProFlag.
constexpr u8 UPGRADE_STEP_INIT = 0;
constexpr u8 UPGRADE_STEP_ERROR = 2;
constexpr u8 UPGRADE_STEP_FTP_START = 3;
constexpr u8 UPGRADE_STEP_FTP_DONE = 4;
constexpr u8 UPGRADE_STEP_OPENED = 5;
constexpr u8 UPGRADE_STEP_CHECKED = 6;
constexpr u8 UPGRADE_STEP_UNPACKED = 7;
constexpr u8 UPGRADE_STEP_MODULES = 8;
constexpr u8 UPGRADE_STEP_FINISHED = 9;

extern st_ZK_UPGRADE UpgradeProFlag;
// 1 from the start of an FTP download until its progress reached the end.
extern std::atomic<u8> g_isFtpUpgrading;

// The progress record's wire image.
void Upgrade_ProgressToWire(const st_ZK_UPGRADE &record, u8 (&wire)[UPGRADE_PROGRESS_LEN]);
// Fills the progress record from the own resource record; logs and changes
// nothing when the own record is missing.
void FTP_UpgradeProfileInit();
// Each upgrade starts with a clear error code: the code of an earlier
// failure must not be reported with the steps of the next one.
void upgrade_ClearProgressError();
// The progress sender's pause: returns after `seconds` (scaled), or as soon
// as an FTP upgrade runs and its step differs from `seen`.
void upgrade_WaitStepChange(u8 seen, u32 seconds);

// ---- installation ----

// Installs an image file and removes it: 0 or the code of the check or step
// that failed (also left in the progress record with step 2).
zkErrCode upgrade_UpgradeSystem(const char *u8UpgradeFileName);
// True while upgrade_UpgradeSystem runs.
bool upgrade_IsInstalling();
// Header and payload checks, then the installation itself.
zkErrCode upgrade_CheckUpgrade(const char *UpgradeFileName);
// Header and payload checks only: 0 when both are right.
zkErrCode upgrade_CheckFile(const char *UpgradeFileName);
// 0 when the version text is at least the floor (big << 16 | mid << 8 |
// min); 2568 when lower or unreadable.
zkErrCode upgrade_CheckVersion(const char *ucSoftwareVersion, u32 u32roollbackVer);
// Writes UPGRADE_VERSION_FILE from the header's machine and board type and
// software version.
void storeVersionFromHeader(const ImageHeader_t *stUpgradeHeader);

// Writes the joined packets to UPGRADE_FILE (replacing it): 0; 6 when the
// file cannot be created, 7 when not all of it could be written.
zkErrCode upgrade_RecieveFile(const u8 *fileData, u32 u32Datalen);
// Fetches the image from the back board's FTP server into UPGRADE_FILE, up
// to three attempts, each checked with upgrade_CheckFile; 0.
u32 upgrade_FTPUpgradeMode();
// One download attempt that takes longer than this is ended: the largest
// image crosses the chassis link in well under a minute, and a back board
// that stopped answering must not hold the upgrade for ever.
constexpr u32 UPGRADE_FTP_LIMIT_S = 180;

// ---- the image in packets ----

// A transfer that gets no packet for this long gives up: the upgrade flag,
// which holds the encoders and the remux, is cleared and the buffer freed.
constexpr u32 UPGRADE_TRANSFER_TIMEOUT_S = 30;
// No card image is larger; a packet count asking for more is refused.
constexpr u64 UPGRADE_IMAGE_MAX_LEN = 128ull << 20;

enum class UpgradePacket {
    Refused,  // a packet count of 0: answered with a data error
    Taken,    // answered; more packets follow (or the transfer is dropped)
    Last,     // answered; then upgrade_FinishTransfer
};
// One packet of IPCOMM_SEND_UPGRADE. Packet 0 starts a transfer (and frees
// an unfinished one); a packet out of order drops the transfer, whose
// remaining packets are answered and ignored.
UpgradePacket upgrade_ReceivePacket(u32 index, u32 count, const u8 *data, u32 length);
// After the last packet's answer: writes and installs the image when the
// transfer was received whole; ends the transfer in any case.
void upgrade_FinishTransfer();
// True from a transfer's packet 0 to its last packet or its time-out.
bool upgrade_TransferActive();

// ---- multipart stripping ----

// Strips a browser upload's multipart wrapper from the file in place,
// keeping only the uploaded file's bytes: 0; 4 for a null name, 7 on file
// errors, 8 when memory runs out, 10 (ZK_ERR_UPGRADE_CHECK_NET_HEADER) when
// the wrapper is not found (the file is then left as it was).
zkErrCode upgrade_DelNetHeader(const char *u8UpgradeFileName);
