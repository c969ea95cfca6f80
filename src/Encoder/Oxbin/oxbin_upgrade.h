// Firmware of the encoder modules: the upgrade pass over both modules from
// the package that a card upgrade unpacks, and the version and kernel text
// reads that the supervision and the chassis resources use.
//
// Shared with the stand-alone module upgrade tool; messages go through the
// link's log hook, and a version learnt is told through its version hook.
#pragma once

#include "Common/zk_types.h"

#define OXBIN_UPGRADE_PACKAGE "/var/upgrade/vixs_upgrade.tar.bz2"
#define OXBIN_UPGRADE_DIR "/var/upgrade/vixs_upgrade"
#define OXBIN_UPGRADE_VERSION_FILE "/var/upgrade/vixs_upgrade/vixs_upgrade_version.json"
#define OXBIN_UPGRADE_FIRMWARE "/var/upgrade/vixs_upgrade/updata.tar.gz"
#define OXBIN_UPGRADE_DONE "/var/upgrade/vixs_upgrade_app_done"
// The largest firmware file the modules take.
constexpr u32 OXBIN_FIRMWARE_MAX_LEN = 0x800000;
// Bytes of the version file that are read.
constexpr u32 OXBIN_VERSION_FILE_MAX = 1024;

// Unpacks the package, then sends the firmware to each module whose running
// version differs from the package's; marks the pass done in every case.
void oxbin_Upgrade();
// Sends the firmware file to the channel's module; 0 or -1.
int oxbin_UpgradeFirmFile(u32 channel);

// Module version as major * 1000000 + middle * 1000 + minor; 0, or -1 (the
// output then 0).
int Oxbin_GetCurFirmVersion(u32 port, u32 *version);
// Module version as major << 16 | middle << 8 | minor; 0 or -1.
int Oxbin_GetCurFirmVersionHEX(u32 port, u32 *version);
// The module's 32-byte kernel text into `text` (at least 33 bytes); 0 or -1.
int Oxbin_GetCurKernelInfo(u32 port, u8 *text);
// The package's version (as the module version above); 0 or -1.
int Oxbin_GetUpgradeFirmVersion(u32 *version);
void Oxbin_GetAllCurFirmVersion();
