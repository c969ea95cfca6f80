// The management Ethernet port's PHY: reset, identification from its ID
// registers, register fix-ups from "/zelkor_app/bin/phyconfig.json", and the
// shell routines that set the interface's addresses.
//
// The PHY is reached over the Zynq Ethernet controller's MDIO interface. The
// card maps the controller's registers from /dev/mem; the host build never
// opens /dev/mem and talks to a simulated controller instead, whose PHYs are
// the files $ZK_ROOT/sim/mdio/phy<address>.regs (32 registers, 16-bit
// little-endian; a PHY without a file reads 0xFFFF and ignores writes).
// Writing "busy" into $ZK_ROOT/sim/mdio/controller keeps the controller's
// idle bit clear; "hang" lets it start an operation that never completes.
// Every simulated operation is journalled to $ZK_ROOT/sim/mdio.journal as
// "R <phy> <register> 0x<value>" / "W <phy> <register> 0x<value>".
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include "Common/zk_types.h"

struct cJSON;

enum PhyChipType_t {
    UnKnow = 0,
    Phy88E1510 = 1,
    Phy88E1111 = 2,
    PhyRTl8201F = 3,
    PhyYT8521 = 4,
    PhyYT8512B = 5,
};

// One fix-up: register `addr` of PHY `phyAddr` becomes (old AND mask) OR value.
struct PhyList_st {
    int phyAddr;
    int addr;
    int mask;
    int value;
};

constexpr int PHY_LIST_MAX = 100;
// Failure code of an MDIO access while the management interface is busy.
constexpr int PHY_ERR_MDIO_BUSY = 1004;

struct PhyParams_st {
    void *s_pLogicAddress;
    pthread_mutex_t g_reg_mutex;
    bool g_reg_mapped;
    void *addr;
    size_t length;
    int prot;
    int flags;
    int fd;
    off_t offset;
    const char *phyConfigFile;
    PhyChipType_t chipType;
    int phyListNum;
    PhyList_st stPhyList[PHY_LIST_MAX];
    void (*Phy_Reset)();
    int (*Phy_Map)(PhyParams_st *block);
    bool (*Phy_init)(PhyParams_st *block);
};
typedef PhyParams_st PhyParams;

// eth0's block.
PhyParams_st *Phy_GetPhy0Params();
// Maps the controller's registers: 0, or -1.
int Phy_Map(PhyParams_st *block);
// Reset, identification and fix-ups; false when the chip is not known or
// the PHY cannot be reached.
bool Phy_init(PhyParams_st *block);
// 0, 1 (no block or no mapping) or PHY_ERR_MDIO_BUSY.
int Phy_Read(PhyParams_st *block, u32 phyAddress, u32 reg, u16 *value);
int Phy_Write(PhyParams_st *block, u32 phyAddress, u32 reg, u16 value);
int XEmacPs_PhyRead(PhyParams_st *block, u32 phyAddress, u32 reg, u16 *value);
int XEmacPs_PhyWrite(PhyParams_st *block, u32 phyAddress, u32 reg, u16 value);

// The chip type of a PHY ID (register 2 << 16 | register 3).
PhyChipType_t Phy_ChipTypeOfId(u32 id);
// The fix-up file parsed, or null (the caller deletes it).
cJSON *Phy_ReadPhyConfig(PhyParams_st *block);
// Loads the identified chip's fix-ups from the parsed file.
void Phy_RecoveryPhyConfig(const cJSON *root, PhyParams_st *block);
// Applies the fix-ups: 1, or 0 when nothing could be loaded.
int Phy_ParamsInit(PhyParams_st *block);
// A hexadecimal digit's value; 0xFF for any other character.
u8 Char2Hex(char c);

// ---- interface routines (shell commands through the runner) ----
int IPconfig_SetIP(u32 address);
int IPconfig_SetLocalMask(u32 mask);
int IPconfig_SetDefaultGate(u32 gateway);
int IPconfig_Set_DNS(u32 address);
// The address of a chassis slot derived from the back board's.
u32 IPconfig_GetFreeIP(u32 backboardAddress, u32 slot, u32 chassisType);
// 0, or 4 for a null MAC.
int IP_SetLocalMac(const u8 *mac);

// ---- the controller seam ----
struct MdioOps {
    const char *name;
    int (*map)(PhyParams_st *block);
    u32 (*in32)(PhyParams_st *block, u32 offset);
    void (*out32)(PhyParams_st *block, u32 offset, u32 value);
};

extern const MdioOps g_MdioCardOps;
extern const MdioOps g_MdioSimOps;
