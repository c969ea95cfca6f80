/*
 * Reaches the Ethernet PHY through the Ethernet controller's management interface, identifies the
 * chip and applies register fix-ups read from a JSON file. Two MdioOps backends share one path.
 * The card maps the controller's registers from /dev/mem, while the host build simulates the
 * controller, turning each management frame into a two-byte read or write of
 * $ZK_ROOT/sim/mdio/phyN.regs and journalling it. Phy_Map must succeed before Phy_init can do more
 * than reset. Phy_init then reads the identity at PHY address 0 and, for a known chip, applies
 * that chip's fix-ups by read-modify-write. The interface routines set eth0's address, mask,
 * gateway, DNS and MAC through shell commands.
 */
#include "Driver/phy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <mutex>
#include <string>

#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/logic_access.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "Web/web.h"

namespace {

constexpr u32 REG_NET_STATUS = 0x08;
constexpr u32 REG_PHY_MAINTENANCE = 0x34;
constexpr u32 NET_STATUS_MDIO_IDLE = 1u << 2;
// As simOut32 parses these words, bits 31–30 are 01 and bits 17–16 are 10 in both. Bits 29–28 hold
// 1 for a write and 2 for a read, bits 27–23 the PHY address, bits 22–18 the register and bits
// 15–0 the data.
constexpr u32 MAINT_WRITE = 0x50020000u;
constexpr u32 MAINT_READ = 0x60020000u;
// The controller shifts a frame out in about 25 us; a thousand polls 10 us
// apart give up on a controller that never finishes.
constexpr int MDIO_IDLE_POLLS = 1000;
constexpr u32 MDIO_IDLE_POLL_US = 10;
// The eth0 controller's mapping offset; interfaceName treats any other offset as eth1.
constexpr off_t ETH0_CONTROLLER = 0xE000B000;
// The logic register in which IPconfig_SetDefaultGate also stores the gateway.
constexpr u32 REG_TSIP_GATEWAY = 358;
// The identity puts register 2 in the top 16 bits and register 3 in the bottom 16.
constexpr u32 PHY_ID_REG_HIGH = 2;
constexpr u32 PHY_ID_REG_LOW = 3;

// The chips this board may carry: identity, type, the member of the fix-up
// file and the register that selects a register page.
struct PhyChip {
    u32 id;
    PhyChipType_t type;
    const char *configName;
    int pageRegister;
};

// Looked up by identity (Phy_ChipTypeOfId) and by type (chipOfType). The YT8521 selects pages
// through register 30; the others use 22.
const PhyChip kPhyChips[] = {
    {0x01410DD1u, Phy88E1510, "88E1510", 22}, {0x01410CC2u, Phy88E1111, "88E1111", 22},
    {0x001CC816u, PhyRTl8201F, "RTl8201F", 22}, {0x0000011Au, PhyYT8521, "YT8521", 30},
    {0x00000128u, PhyYT8512B, "YT8512B", 22},
};

// nullptr for UnKnow and for any type not in the table.
const PhyChip *chipOfType(PhyChipType_t type)
{
    for (const auto &chip : kPhyChips)
        if (chip.type == type) return &chip;
    return nullptr;
}

const char *interfaceName(const PhyParams_st *block) { return block->offset == ETH0_CONTROLLER ? "eth0" : "eth1"; }

// ---- the card: the controller's registers through /dev/mem ----

int cardMap(PhyParams_st *block)
{
    // On any failure fd ends as -1 and s_pLogicAddress keeps its old value (nullptr in
    // stPhy0Params), so blockUsable goes on refusing PHY accesses.
    block->fd = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (block->fd < 0) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] [%s]Can't open /dev/mem.\n", __FUNCTION__, __LINE__,
                   interfaceName(block));
        return -1;
    }
    // The address hint, length, protection, flags and offset of the mapping all come from the
    // block.
    void *map = mmap(block->addr, block->length, block->prot, block->flags, block->fd, block->offset);
    if (map == MAP_FAILED) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] [%s]Can't map the memory to user space.\n", __FUNCTION__, __LINE__,
                   interfaceName(block));
        close(block->fd);
        block->fd = -1;
        return -1;
    }
    block->s_pLogicAddress = map;
    return 0;
}

u32 cardIn32(PhyParams_st *block, u32 offset)
{
    // The offset is in bytes from the mapped base.
    return Xil_In32(reinterpret_cast<uintptr_t>(block->s_pLogicAddress) + offset);
}

void cardOut32(PhyParams_st *block, u32 offset, u32 value)
{
    Xil_Out32(reinterpret_cast<uintptr_t>(block->s_pLogicAddress) + offset, value);
}

// ---- the host: a simulated controller with PHY register files ----

struct SimController {
    // The last word written to the maintenance register, with read data merged into its low 16
    // bits.
    u32 maintenance = 0;
    // Set when a frame arrives in "hang" mode; it keeps the status non-idle until the mode file
    // says otherwise.
    bool hung = false;
};

// Guards s_sim; every simulated register access takes it.
std::mutex s_simMutex;
SimController s_sim;

// The first word of $ZK_ROOT/sim/mdio/controller, read afresh on every call so that a test can
// change the mode while running. It is empty when the file is missing. A file holding "busy\n"
// gives "busy"; a word with nothing after it is returned whole, up to 15 characters.
std::string simMode()
{
    char text[16] = {0};
    FILE *f = fopen(ZK_Path("/sim/mdio/controller").c_str(), "re");
    if (f == nullptr) return "";
    if (fgets(text, sizeof text, f) == nullptr) text[0] = '\0';
    fclose(f);
    std::string mode(text);
    return mode.substr(0, mode.find_first_of(" \n"));
}

// PHY address 3 maps to $ZK_ROOT/sim/mdio/phy3.regs, which holds two little-endian bytes per
// register.
std::string phyFile(u32 phy) { return ZK_Path("/sim/mdio/phy" + std::to_string(phy) + ".regs"); }

void simJournal(char op, u32 phy, u32 reg, u32 value)
{
    // Opened once per line, so tests can read or clear it between frames. A read from an absent
    // PHY 0, register 2, logs "R 0 2 0xffff".
    int fd = open(ZK_Path("/sim/mdio.journal").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[48];
    int n = snprintf(line, sizeof line, "%c %u %u 0x%04x\n", op, phy, reg, value);
    ssize_t w = write(fd, line, (size_t)n);
    (void)w;
    close(fd);
}

int simMap(PhyParams_st *block)
{
    // The results are ignored, and the PHY register files themselves are not created here.
    mkdir(ZK_Path("/sim").c_str(), 0755);
    mkdir(ZK_Path("/sim/mdio").c_str(), 0755);
    block->fd = -1;
    // There is no descriptor and nothing is mapped; the address only has to be non-null so that
    // blockUsable passes.
    block->s_pLogicAddress = &s_sim;
    return 0;
}

u32 simIn32(PhyParams_st *, u32 offset)
{
    std::lock_guard<std::mutex> lock(s_simMutex);
    // The maintenance register reads back what was last written or merged. Any offset other than
    // it and the status register reads 0.
    if (offset == REG_PHY_MAINTENANCE) return s_sim.maintenance;
    if (offset != REG_NET_STATUS) return 0;
    std::string mode = simMode();
    // A controller that hung recovers once the test stops asking for it.
    if (mode != "hang") s_sim.hung = false;
    // Idle unless a hang is latched or the mode is "busy". In "busy" mode, mdioOperation refuses
    // before writing anything.
    bool idle = !s_sim.hung && mode != "busy";
    return idle ? NET_STATUS_MDIO_IDLE : 0;
}

void simOut32(PhyParams_st *, u32 offset, u32 value)
{
    std::lock_guard<std::mutex> lock(s_simMutex);
    if (offset != REG_PHY_MAINTENANCE) return;
    s_sim.maintenance = value;
    // Only words shaped like MAINT_WRITE or MAINT_READ start a frame; any other word is just
    // latched.
    if ((value >> 30) != 1 || ((value >> 16) & 3) != 2) return;
    if (simMode() == "hang") {
        // The frame is swallowed. The status stays non-idle, so mdioOperation polls until it gives
        // up.
        s_sim.hung = true;
        return;
    }
    u32 operation = (value >> 28) & 3;
    u32 phy = (value >> 23) & 0x1F;
    u32 reg = (value >> 18) & 0x1F;
    std::string path = phyFile(phy);
    if (operation == 1) {
        u8 bytes[2] = {(u8)value, (u8)(value >> 8)};
        // Opened without O_CREAT, so a write to a PHY that has no register file is dropped, though
        // it is still journalled. Register 22 sits at bytes 44 and 45, low byte first.
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t w = pwrite(fd, bytes, 2, (off_t)reg * 2);
            (void)w;
            close(fd);
        }
        simJournal('W', phy, reg, value & 0xFFFF);
    } else if (operation == 2) {
        // Nobody drives the data line for an absent PHY: it reads all ones.
        u32 data = 0xFFFF;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            u8 bytes[2] = {0, 0};
            if (pread(fd, bytes, 2, (off_t)reg * 2) == 2) data = (u32)bytes[0] | (u32)bytes[1] << 8;
            close(fd);
        }
        // The read data replaces the low 16 bits, which XEmacPs_PhyRead takes after the poll. A
        // missing or short file gives 0xFFFF.
        s_sim.maintenance = (value & 0xFFFF0000u) | data;
        simJournal('R', phy, reg, data);
    }
}

// Chosen on each call, so both builds share the same MDIO path.
const MdioOps &ops() { return ZK_IsHostBuild() ? g_MdioSimOps : g_MdioCardOps; }

bool mdioIdle(PhyParams_st *block) { return (ops().in32(block, REG_NET_STATUS) & NET_STATUS_MDIO_IDLE) != 0; }

int mdioOperation(PhyParams_st *block, u32 word)
{
    // A controller still busy with an earlier frame is not touched; the new frame is refused with
    // PHY_ERR_MDIO_BUSY.
    if (!mdioIdle(block)) return PHY_ERR_MDIO_BUSY;
    ops().out32(block, REG_PHY_MAINTENANCE, word);
    // The simulated controller completes inside out32, so there the first poll already sees idle
    // unless it was told to hang.
    for (int poll = 0; poll < MDIO_IDLE_POLLS; ++poll) {
        if (mdioIdle(block)) return 0;
        OS_SleepUs(MDIO_IDLE_POLL_US);
    }
    log_printf(LOG_ERROR, "SYS", "[%s:%d] PHY management operation 0x%x did not complete\n", __FUNCTION__, __LINE__,
               word);
    return PHY_ERR_MDIO_BUSY;
}

// Requires a mapped controller; on the host, simMap always provides one.
bool blockUsable(PhyParams_st *block) { return block != nullptr && block->s_pLogicAddress != nullptr; }

// Bus 0's block: the eth0 controller's registers and the fix-up file's path, with chip type UnKnow
// and an empty fix-up list until Phy_init runs. FPGA_PhyReset, Phy_Map and Phy_init are its hooks.
PhyParams_st stPhy0Params = {
    nullptr,
    PTHREAD_MUTEX_INITIALIZER,
    false,
    nullptr,
    0x1FFF,
    PROT_READ | PROT_WRITE,
    MAP_SHARED,
    -1,
    ETH0_CONTROLLER,
    "/zelkor_app/bin/phyconfig.json",
    UnKnow,
    0,
    {},
    FPGA_PhyReset,
    Phy_Map,
    Phy_init,
};

// A 16-bit field of the fix-up file: exactly four hexadecimal digits.
bool parseHexField(const cJSON *entry, const char *name, int *out, const char **why)
{
    // An absent field is accepted and leaves *out as it was, so the zero set by
    // Phy_RecoveryPhyConfig stands. Both "FF00" and "ff00" give 0xFF00; "0x12" fails on the x.
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(entry, name);
    if (item == nullptr) return true;
    const char *text = cJSON_IsString(item) ? item->valuestring : nullptr;
    if (text == nullptr || strlen(text) != 4) {
        *why = "not four hexadecimal digits";
        return false;
    }
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        u8 digit = Char2Hex(text[i]);
        if (digit == 0xFF) {
            *why = "not four hexadecimal digits";
            return false;
        }
        value = value << 4 | digit;
    }
    *out = value;
    return true;
}

// A PHY address or register number of the fix-up file: 0..31.
bool parseNumberField(const cJSON *entry, const char *name, int *out, const char **why)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(entry, name);
    if (item == nullptr) return true;
    // Comparing valuedouble with valueint refuses fractions such as 3.5. A missing field again
    // leaves *out unchanged.
    if (!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > 31 ||
        item->valuedouble != (double)item->valueint) {
        *why = "not a number from 0 to 31";
        return false;
    }
    *out = item->valueint;
    return true;
}

std::string dotted(u32 address)
{
    // Prints the most significant byte first, each as a decimal number.
    char text[20];
    snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
             address & 0xFF);
    return text;
}

}  // namespace

const MdioOps g_MdioCardOps = {"gem-dev-mem", cardMap, cardIn32, cardOut32};
const MdioOps g_MdioSimOps = {"sim-mdio", simMap, simIn32, simOut32};

// The only block this file defines. Phy_Map, Phy_init and the fix-up loading all change its fields
// in place.
PhyParams_st *Phy_GetPhy0Params() { return &stPhy0Params; }

int Phy_Map(PhyParams_st *block)
{
    if (block == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] Params Error: pstPhyParams = %p\n", __FUNCTION__, __LINE__,
                   (void *)block);
        return -1;
    }
    // The backend fills fd and s_pLogicAddress and returns 0 on success, -1 otherwise.
    return ops().map(block);
}

int XEmacPs_PhyWrite(PhyParams_st *block, u32 phyAddress, u32 reg, u16 value)
{
    // Address and register are cut to 5 bits. PHY 1, register 22 and value 0x0002 give 0x50020000
    // | 0x00800000 | 0x00580000 | 0x0002 = 0x50DA0002.
    return mdioOperation(block, MAINT_WRITE | (phyAddress & 0x1F) << 23 | (reg & 0x1F) << 18 | value);
}

int XEmacPs_PhyRead(PhyParams_st *block, u32 phyAddress, u32 reg, u16 *value)
{
    int result = mdioOperation(block, MAINT_READ | (phyAddress & 0x1F) << 23 | (reg & 0x1F) << 18);
    if (result != 0) return result;
    *value = (u16)(ops().in32(block, REG_PHY_MAINTENANCE) & 0xFFFF);
    return 0;
}

int Phy_Read(PhyParams_st *block, u32 phyAddress, u32 reg, u16 *value)
{
    // Without the controller's registers mapped there is nothing to access.
    if (!blockUsable(block) || value == nullptr) return 1;
    return XEmacPs_PhyRead(block, phyAddress, reg, value);
}

int Phy_Write(PhyParams_st *block, u32 phyAddress, u32 reg, u16 value)
{
    if (!blockUsable(block)) return 1;
    return XEmacPs_PhyWrite(block, phyAddress, reg, value);
}

PhyChipType_t Phy_ChipTypeOfId(u32 id)
{
    // A linear scan in which the first matching identity wins; an unlisted identity gives UnKnow.
    for (const auto &chip : kPhyChips)
        if (chip.id == id) return chip.type;
    return UnKnow;
}

bool Phy_init(PhyParams_st *block)
{
    if (block == nullptr || block->Phy_Reset == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] Params Error: Phy_Reset is not init! pstPhyParams = %p\n",
                   __FUNCTION__, __LINE__, (void *)block);
        return false;
    }
    // The reset runs even when the registers are not mapped, so the PHY is left reset in that case
    // too.
    block->Phy_Reset();
    if (block->s_pLogicAddress == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] [%s]PHY registers are not mapped, PHY left as reset\n", __FUNCTION__,
                   __LINE__, interfaceName(block));
        return false;
    }
    u16 high = 0;
    u16 low = 0;
    // Only PHY address 0 is probed. Register 3 is read only when register 2 succeeded, and either
    // failure is reported through the same result.
    int highResult = Phy_Read(block, 0, PHY_ID_REG_HIGH, &high);
    int lowResult = highResult == 0 ? Phy_Read(block, 0, PHY_ID_REG_LOW, &low) : highResult;
    if (lowResult != 0) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] PHY id not readable, error %d\n", __FUNCTION__, __LINE__, lowResult);
        block->chipType = UnKnow;
        return false;
    }
    // Register 2 reading 0x0141 and register 3 reading 0x0DD1 give 0x01410DD1, which the table
    // maps to Phy88E1510.
    u32 id = (u32)high << 16 | low;
    log_printf(LOG_INFO, "SYS", "[%s:%d] Reg2[%d],reg3[%d]phy chip id = 0x%x\n", __FUNCTION__, __LINE__, high, low,
               id);
    block->chipType = Phy_ChipTypeOfId(id);
    if (block->chipType == UnKnow) return false;
    // A missing or broken fix-up file still returns true: the chip is known, just unadjusted.
    Phy_ParamsInit(block);
    return true;
}

u8 Char2Hex(char c)
{
    // 0xFF marks any character that is not a hexadecimal digit.
    if (c >= '0' && c <= '9') return (u8)(c - '0');
    if (c >= 'a' && c <= 'f') return (u8)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return (u8)(c - 'A' + 10);
    return 0xFF;
}

cJSON *Phy_ReadPhyConfig(PhyParams_st *block)
{
    if (block == nullptr || block->phyConfigFile == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] phyConfigFile is not init! pstPhyParams = %p\n", __FUNCTION__,
                   __LINE__, (void *)block);
        return nullptr;
    }
    // The configured path is resolved through ZK_Path, like the simulated files.
    std::string path = ZK_Path(block->phyConfigFile);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] file: %s is not exist\n", __FUNCTION__, __LINE__, block->phyConfigFile);
        return nullptr;
    }
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] open file: %s failed\n", __FUNCTION__, __LINE__, block->phyConfigFile);
        return nullptr;
    }
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
    cJSON *root = cJSON_Parse(text.c_str());
    if (root == nullptr) log_printf(LOG_ERROR, "SYS", "[%s:%d] root parse failed\n\n", __FUNCTION__, __LINE__);
    return root;
}

void Phy_RecoveryPhyConfig(const cJSON *root, PhyParams_st *block)
{
    if (block == nullptr) return;
    // The list is emptied first, so any failure below leaves no fix-ups rather than stale ones.
    block->phyListNum = 0;
    memset(block->stPhyList, 0, sizeof block->stPhyList);
    const cJSON *config = cJSON_GetObjectItemCaseSensitive(root, "PhyConfig");
    if (config == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] PhyConfig is not exist\n", __FUNCTION__, __LINE__);
        return;
    }
    const PhyChip *chip = chipOfType(block->chipType);
    if (chip == nullptr) return;
    // This chip's list is PhyConfig[configName], an array of objects.
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(config, chip->configName);
    if (!cJSON_IsArray(list)) return;
    int index = 0;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, list)
    {
        // Entries past PHY_LIST_MAX are ignored without a message.
        if (block->phyListNum >= PHY_LIST_MAX) break;
        // Missing fields stay 0: PHY address 0, register 0, mask 0 (no old bits kept) and value 0.
        PhyList_st fixup = {0, 0, 0, 0};
        const char *why = "not an object";
        // A fix-up with a field that does not mean a register, a PHY or 16
        // bits would write something nobody asked for: it is left out.
        bool ok = cJSON_IsObject(entry) && parseNumberField(entry, "phyAddr", &fixup.phyAddr, &why) &&
                  parseNumberField(entry, "addr", &fixup.addr, &why) &&
                  parseHexField(entry, "mask", &fixup.mask, &why) && parseHexField(entry, "value", &fixup.value, &why);
        if (ok)
            block->stPhyList[block->phyListNum++] = fixup;
        else
            log_printf(LOG_ERROR, "SYS", "[%s:%d] %s entry %d skipped: %s\n", __FUNCTION__, __LINE__,
                       chip->configName, index, why);
        // index counts every entry, kept or skipped, so the log names the entry's position in the
        // file.
        ++index;
    }
}

int Phy_ParamsInit(PhyParams_st *block)
{
    if (block == nullptr || block->chipType == UnKnow) return 0;
    cJSON *root = Phy_ReadPhyConfig(block);
    if (root == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] Phy_ReadPhyConfig fail,maybe file is no exit\n", __FUNCTION__,
                   __LINE__);
        return 0;
    }
    Phy_RecoveryPhyConfig(root, block);
    cJSON_Delete(root);
    log_printf(LOG_INFO, "SYS", "[%s:%d] phyListNum = %d\n", __FUNCTION__, __LINE__, block->phyListNum);
    const PhyChip *chip = chipOfType(block->chipType);
    // Falls back to 22 when the chip is not in the table.
    int pageRegister = chip != nullptr ? chip->pageRegister : 22;
    // Page 0 until a fix-up for the page register sets another; that page then applies to every
    // later fix-up.
    u16 page = 0;
    for (int i = 0; i < block->phyListNum; ++i) {
        const PhyList_st &fixup = block->stPhyList[i];
        // A fix-up on the page register is not written itself. Its value becomes the page selected
        // before each later fix-up. The match is on the register alone, whatever the fix-up's PHY
        // address.
        if (fixup.addr == pageRegister) {
            page = (u16)fixup.value;
            continue;
        }
        u16 old = 0;
        // The page is written before every fix-up, even when it is 0.
        if (Phy_Write(block, (u32)fixup.phyAddr, (u32)pageRegister, page) != 0 ||
            Phy_Read(block, (u32)fixup.phyAddr, (u32)fixup.addr, &old) != 0) {
            // Without the old value the kept bits are unknown: no write.
            log_printf(LOG_ERROR, "SYS", "[%s:%d] Reg_addr = %d not reachable, left as it is\n", __FUNCTION__,
                       __LINE__, fixup.addr);
            continue;
        }
        // The mask selects the old bits to keep: old 0x1234 with mask 0xFF00 and value 0x0056
        // gives 0x1256.
        u16 value = (u16)((old & fixup.mask) | fixup.value);
        log_printf(LOG_INFO, "SYS",
                   "[%s:%d] neet to write Reg_addr = %d IndirectRegSetValue = 0x%x mask = 0x%x value = 0x%x PhyValue "
                   "= 0x%x\n",
                   __FUNCTION__, __LINE__, fixup.addr, value, fixup.mask, fixup.value, old);
        Phy_Write(block, (u32)fixup.phyAddr, (u32)fixup.addr, value);
        u16 back = 0;
        // The read-back is only logged. Neither a mismatch nor a failed write stops the loop.
        Phy_Read(block, (u32)fixup.phyAddr, (u32)fixup.addr, &back);
        log_printf(LOG_INFO, "SYS", "[%s:%d] Readback reg_addr = %d PHyBackValue = 0x%x\n", __FUNCTION__, __LINE__,
                   fixup.addr, back);
    }
    // 1 once the list has been processed, whatever the individual fix-ups did; 0 for an unknown
    // chip or no readable file.
    return 1;
}

// ---- interface routines ----

int IPconfig_SetIP(u32 address)
{
    char command[96];
    snprintf(command, sizeof command, "ifconfig eth0 %d.%d.%d.%d netmask 255.255.255.0", (int)(address >> 24),
             (int)((address >> 16) & 0xFF), (int)((address >> 8) & 0xFF), (int)(address & 0xFF));
    log_printf(LOG_DEBUG, "SYS", "[%s:%d] ***** Debug = %s *****\n", __FUNCTION__, __LINE__, command);
    // Returns whatever ZK_Shell returns.
    return ZK_Shell(command);
}

int IPconfig_SetLocalMask(u32 mask) { return ZK_Shell("ifconfig eth0 netmask " + dotted(mask)); }

int IPconfig_SetDefaultGate(u32 gateway)
{
    // Its result is ignored, so having no default route yet does not stop the add.
    ZK_Shell("route del default");
    int result = ZK_Shell("route add default gw " + dotted(gateway));
    // The logic also gets the gateway, whether or not the route was added.
    FPGA_REG_Write(REG_TSIP_GATEWAY, gateway);
    return result;
}

int IPconfig_Set_DNS(u32 address)
{
    char command[96];
    // Overwrites /etc/resolv.conf with this single nameserver.
    snprintf(command, sizeof command, "echo \"nameserver  %d.%d.%d.%d\" >/etc/resolv.conf", (int)(address >> 24),
             (int)((address >> 16) & 0xFF), (int)((address >> 8) & 0xFF), (int)(address & 0xFF));
    return ZK_Shell(command);
}

u32 IPconfig_GetFreeIP(u32 backboardAddress, u32 slot, u32 chassisType)
{
    u32 userSlot = Web_GetWebSlot(chassisType, slot);
    // The back board keeps its own address.
    if (userSlot == SLOT_BB) return backboardAddress;
    if (userSlot > SLOT_BB) {
        // An unknown slot has no address of its own; adding 256 would leave
        // the chassis subnet, so it gets none but the back board's.
        log_printf(LOG_ERROR, "SYS", "[%s:%d] slot %u (chassis type %u) is unknown\n", __FUNCTION__, __LINE__, slot,
                   chassisType);
        return backboardAddress;
    }
    // Slots count away from whichever end of the range is nearer. A last byte of 10 with slot 3
    // gives 14; a last byte of 200 with slot 3 gives 196.
    if ((backboardAddress & 0xFF) < 127) return backboardAddress + userSlot + 1;
    return backboardAddress - userSlot - 1;
}

int IP_SetLocalMac(const u8 *mac)
{
    // Returns 4 for no MAC; otherwise always 0, whatever the shell commands return.
    if (mac == nullptr) return 4;
    char command[64];
    // The interface is taken down for the change and brought up again afterwards.
    ZK_Shell("ifconfig eth0 down");
    snprintf(command, sizeof command, "ifconfig eth0 hw ether %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    ZK_Shell(command);
    ZK_Shell("ifconfig eth0 up");
    // The resource record and the logic both get the same six bytes.
    Resource_SetSelfMac(mac);
    FPGA_SetMacAddr(mac);
    return 0;
}
