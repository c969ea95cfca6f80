// The Ethernet PHY over the simulated MDIO controller, and the interface
// routines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Driver/logic_access.h"
#include "Driver/phy.h"
#include "StatusProcess/status.h"
#include "zk_test.h"

namespace {

// Same start-time setting of ZK_TIME_SCALE as the other driver tests.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

int s_resets = 0;
// Installed as the block's Phy_Reset so tests can count reset calls.
void countReset() { ++s_resets; }

// The registers of PHY `address`: 32 little-endian 16-bit words.
void setPhy(u32 address, const std::vector<std::pair<u32, u16>> &registers)
{
    // A 64-byte image, 32 registers of 2 bytes; unlisted registers are 0. For {2, 0x0141}, byte 4
    // is 0x41 and byte 5 is 0x01. The file is replaced whole.
    std::string regs(64, '\0');
    for (const auto &r : registers) {
        regs[r.first * 2] = (char)(r.second & 0xFF);
        regs[r.first * 2 + 1] = (char)(r.second >> 8);
    }
    zktest::WriteFile(zktest::RootPath("/sim/mdio/phy" + std::to_string(address) + ".regs"), regs);
}

u16 phyRegister(u32 address, u32 reg)
{
    std::string regs = zktest::ReadFile(zktest::RootPath("/sim/mdio/phy" + std::to_string(address) + ".regs"));
    // Register reg sits at byte offset reg × 2, low byte first.
    return (u16)((u8)regs[reg * 2] | (u8)regs[reg * 2 + 1] << 8);
}

std::vector<std::string> mdioJournal() { return zktest::ReadLines(zktest::RootPath("/sim/mdio.journal")); }

void writeConfig(const std::string &json) { zktest::WriteFile(zktest::RootPath("/zelkor_app/bin/phyconfig.json"), json); }

class Phy : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Works on a copy, so the reset counter and chip type never change the shared PHY0 block.
        block = *Phy_GetPhy0Params();
        block.Phy_Reset = countReset;
        s_resets = 0;
        ASSERT_EQ(block.Phy_Map(&block), 0);
        unlink(zktest::RootPath("/sim/mdio.journal").c_str());
        // Removing the controller file and writing an empty config make every test start with a
        // responsive controller and no register list.
        unlink(zktest::RootPath("/sim/mdio/controller").c_str());
        writeConfig("{}");
    }
    PhyParams_st block;
};

}  // namespace

TEST_F(Phy, Eth0Block)
{
    const PhyParams_st *phy = Phy_GetPhy0Params();
    EXPECT_EQ(phy->offset, 0xE000B000);
    EXPECT_EQ(phy->length, 0x1FFFu);
    EXPECT_STREQ(phy->phyConfigFile, "/zelkor_app/bin/phyconfig.json");
    EXPECT_NE(phy->Phy_Reset, nullptr);
    EXPECT_NE(phy->Phy_Map, nullptr);
    EXPECT_NE(phy->Phy_init, nullptr);
    // The host build's mapping is the simulated controller, never /dev/mem.
    EXPECT_EQ(block.fd, -1);
    EXPECT_NE(block.s_pLogicAddress, nullptr);
}

TEST_F(Phy, Identification)
{
    struct Case {
        u32 id;
        PhyChipType_t type;
    } cases[] = {
        {0x01410DD1u, Phy88E1510}, {0x01410CC2u, Phy88E1111}, {0x001CC816u, PhyRTl8201F}, {0x0000011Au, PhyYT8521},
        {0x00000128u, PhyYT8512B}, {0x00000000u, UnKnow},     {0xFFFFFFFFu, UnKnow},      {0x01410DD0u, UnKnow},
    };
    // The ID is register 2 (high half) and register 3 (low half); 0x01410DD1 gives 0x0141 and
    // 0x0DD1. The preset Phy88E1111 shows init overwrites the type even with UnKnow, and
    // 0x01410DD0, one bit from 88E1510, is not recognised.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        setPhy(0, {{2, (u16)(c.id >> 16)}, {3, (u16)c.id}});
        block.chipType = Phy88E1111;
        EXPECT_EQ(block.Phy_init(&block), c.type != UnKnow);
        EXPECT_EQ(block.chipType, c.type);
    }
    // Each of the eight init calls resets once, whatever the ID.
    EXPECT_EQ(s_resets, 8);
    // Without a PHY answering nothing but the two ID reads happens.
    unlink(zktest::RootPath("/sim/mdio.journal").c_str());
    // With no register file every read returns 0xffff, so the chip is unknown and the YT8521 entry
    // is never applied.
    unlink(zktest::RootPath("/sim/mdio/phy0.regs").c_str());
    writeConfig(R"({"PhyConfig":{"YT8521":[{"phyAddr":0,"addr":16,"mask":"0000","value":"0001"}]}})");
    EXPECT_FALSE(block.Phy_init(&block));
    EXPECT_EQ(mdioJournal(), (std::vector<std::string>{"R 0 2 0xffff", "R 0 3 0xffff"}));
}

// The paging example: an entry on the page register only sets the page;
// the next entry writes the page, then (old AND mask) OR value.
TEST_F(Phy, RegisterPaging)
{
    // IDs 0x0000 and 0x011A give YT8521; register 16 starts at 0xABCD.
    setPhy(0, {{2, 0x0000}, {3, 0x011A}, {16, 0xABCD}});
    writeConfig(R"({"PhyConfig":{
        "88E1510":[{"phyAddr":0,"addr":16,"mask":"0000","value":"ffff"}],
        "YT8521":[{"phyAddr":0,"addr":30,"mask":"0000","value":"0001"},
                  {"phyAddr":0,"addr":16,"mask":"FF00","value":"0012"}]}})");
    ASSERT_TRUE(block.Phy_init(&block));
    EXPECT_EQ(block.chipType, PhyYT8521);
    EXPECT_EQ(block.phyListNum, 2);
    // Only the YT8521 list is loaded. Register 30 is written with no read first; register 16 is
    // read, then (0xABCD AND 0xFF00) OR 0x0012 = 0xAB12 is written and read back.
    EXPECT_EQ(mdioJournal(), (std::vector<std::string>{"R 0 2 0x0000", "R 0 3 0x011a", "W 0 30 0x0001",
                                                       "R 0 16 0xabcd", "W 0 16 0xab12", "R 0 16 0xab12"}));
    EXPECT_EQ(phyRegister(0, 30), 0x0001);
    EXPECT_EQ(phyRegister(0, 16), 0xAB12);

    // Other chips page through register 22, starting at page 0.
    setPhy(1, {{5, 0x1234}});
    setPhy(0, {{2, 0x0141}, {3, 0x0DD1}});
    writeConfig(R"({"PhyConfig":{"88E1510":[{"phyAddr":1,"addr":5,"mask":"00ff","value":"AB00"}]}})");
    unlink(zktest::RootPath("/sim/mdio.journal").c_str());
    ASSERT_TRUE(block.Phy_init(&block));
    std::vector<std::string> lines = mdioJournal();
    // Two ID reads, page 0 written to register 22 of PHY 1, then register 5 read, (0x1234 AND
    // 0x00FF) OR 0xAB00 = 0xAB34 written, and read back.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "W 1 22 0x0000");
    EXPECT_EQ(lines[4], "W 1 5 0xab34");
}

// Malformed entries are left out with a log line; the good ones stay.
TEST_F(Phy, MalformedEntriesAreSkipped)
{
    setPhy(0, {{2, 0x0000}, {3, 0x011A}});
    // Seven entries fail: a 3-digit mask, a 5-digit mask, a non-hex digit, addr as a string,
    // phyAddr 40, a fractional addr and a bare number; the last two are kept.
    writeConfig(R"({"PhyConfig":{"YT8521":[
        {"phyAddr":0,"addr":16,"mask":"FF0","value":"0012"},
        {"phyAddr":0,"addr":16,"mask":"FF000","value":"0012"},
        {"phyAddr":0,"addr":16,"mask":"FF00","value":"00G2"},
        {"phyAddr":0,"addr":"16","mask":"FF00","value":"0012"},
        {"phyAddr":40,"addr":16,"mask":"FF00","value":"0012"},
        {"phyAddr":0,"addr":16.5,"mask":"FF00","value":"0012"},
        17,
        {"phyAddr":0,"addr":17,"mask":"ff00","value":"0034"},
        {"addr":18,"value":"0056"}]}})");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(block.Phy_init(&block));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(block.phyListNum, 2);
    EXPECT_EQ(block.stPhyList[0].addr, 17);
    EXPECT_EQ(block.stPhyList[0].mask, 0xFF00);
    EXPECT_EQ(block.stPhyList[0].value, 0x34);
    // Absent fields stay 0.
    EXPECT_EQ(block.stPhyList[1].addr, 18);
    EXPECT_EQ(block.stPhyList[1].mask, 0);
    EXPECT_EQ(block.stPhyList[1].value, 0x56);
    size_t skipped = 0;
    for (size_t at = out.find("skipped"); at != std::string::npos; at = out.find("skipped", at + 1)) ++skipped;
    EXPECT_EQ(skipped, 7u);
}

TEST_F(Phy, MissingOrBrokenConfig)
{
    setPhy(0, {{2, 0x0000}, {3, 0x011A}});
    unlink(zktest::RootPath("/zelkor_app/bin/phyconfig.json").c_str());
    EXPECT_TRUE(block.Phy_init(&block));
    // Phy_ParamsInit returns 0 for a missing file, broken JSON or an unknown chip, and 1 for valid
    // JSON without PhyConfig, leaving no entries.
    EXPECT_EQ(Phy_ParamsInit(&block), 0);
    writeConfig("{\"PhyConfig\": [");
    EXPECT_EQ(Phy_ParamsInit(&block), 0);
    writeConfig(R"({"Other":{}})");
    EXPECT_EQ(Phy_ParamsInit(&block), 1);
    EXPECT_EQ(block.phyListNum, 0);
    block.chipType = UnKnow;
    EXPECT_EQ(Phy_ParamsInit(&block), 0);
    EXPECT_EQ(Char2Hex('a'), 10);
    EXPECT_EQ(Char2Hex('F'), 15);
    // Any character that is not a hex digit gives 0xFF.
    EXPECT_EQ(Char2Hex('g'), 0xFF);
}

// No mapping: no PHY access at all; a busy or stuck controller gives the
// busy code, and the wait for it is bounded.
TEST_F(Phy, AccessFailures)
{
    setPhy(0, {{2, 0x0000}, {3, 0x011A}});
    // This copy is never mapped: reads and writes return 1, init still resets once, fails with
    // UnKnow, and leaves no MDIO journal.
    PhyParams_st unmapped = *Phy_GetPhy0Params();
    unmapped.Phy_Reset = countReset;
    u16 value = 0;
    EXPECT_EQ(Phy_Read(&unmapped, 0, 2, &value), 1);
    EXPECT_EQ(Phy_Write(&unmapped, 0, 2, 1), 1);
    EXPECT_EQ(Phy_Read(nullptr, 0, 2, &value), 1);
    EXPECT_FALSE(unmapped.Phy_init(&unmapped));
    EXPECT_EQ(unmapped.chipType, UnKnow);
    EXPECT_EQ(s_resets, 1);
    EXPECT_TRUE(mdioJournal().empty());
    PhyParams_st noReset = block;
    noReset.Phy_Reset = nullptr;
    EXPECT_FALSE(Phy_init(&noReset));
    EXPECT_EQ(Phy_Map(nullptr), -1);

    // The controller file sets its behaviour: busy fails before any journal line; hang fails both
    // writes and reads, and with it init.
    zktest::WriteFile(zktest::RootPath("/sim/mdio/controller"), "busy\n");
    EXPECT_EQ(Phy_Read(&block, 0, 2, &value), PHY_ERR_MDIO_BUSY);
    EXPECT_TRUE(mdioJournal().empty());
    zktest::WriteFile(zktest::RootPath("/sim/mdio/controller"), "hang\n");
    EXPECT_EQ(Phy_Write(&block, 0, 4, 0x1234), PHY_ERR_MDIO_BUSY);
    EXPECT_EQ(Phy_Read(&block, 0, 2, &value), PHY_ERR_MDIO_BUSY);
    EXPECT_FALSE(block.Phy_init(&block));
}

TEST(PhyInterface, ShellRoutines)
{
    ASSERT_EQ(FPGA_Init(), 0);
    zktest::ClearJournal();
    zktest::MakeDirs(zktest::RootPath("/etc"));
    EXPECT_EQ(IPconfig_SetIP(0xC0000205u), 0);
    EXPECT_EQ(IPconfig_SetLocalMask(0xFFFFFF00u), 0);
    EXPECT_EQ(IPconfig_SetDefaultGate(0xC0000201u), 0);
    EXPECT_EQ(IPconfig_Set_DNS(0xC0000235u), 0);
    EXPECT_EQ(zktest::JournalLines(),
              (std::vector<std::string>{"ifconfig eth0 192.0.2.5 netmask 255.255.255.0",
                                        "ifconfig eth0 netmask 255.255.255.0", "route del default",
                                        "route add default gw 192.0.2.1"}));
    EXPECT_EQ(REG_Read(358), 0xC0000201u);
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/etc/resolv.conf")), "nameserver  192.0.2.53\n");

    const u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    zktest::ClearJournal();
    // The MAC is set between interface down and up; registers 265 and 266 each take three bytes,
    // high byte first, and a null MAC returns 4.
    EXPECT_EQ(IP_SetLocalMac(mac), 0);
    EXPECT_EQ(zktest::JournalLines(),
              (std::vector<std::string>{"ifconfig eth0 down", "ifconfig eth0 hw ether 02:11:22:33:44:55",
                                        "ifconfig eth0 up"}));
    EXPECT_EQ(REG_Read(265), 0x021122u);
    EXPECT_EQ(REG_Read(266), 0x334455u);
    EXPECT_EQ(memcmp(Resource_getSelfHandle()->u8MACAddress, mac, 6), 0);
    EXPECT_EQ(IP_SetLocalMac(nullptr), 4);
}

TEST(PhyInterface, SlotAddresses)
{
    struct Case {
        u32 backboard;
        u32 slot;
        u32 expected;
    } cases[] = {
        {0xC000020Au, 3, 0xC000020Eu},   // .10 + 4
        {0xC00002C8u, 3, 0xC00002C4u},   // .200 - 4
        {0xC000027Eu, 15, 0xC000028Eu},  // .126 + 16
        {0xC000027Fu, 0, 0xC000027Eu},   // .127 - 1
        {0xC00002C8u, 16, 0xC00002C8u},  // the back board itself
        {0xC000020Au, 255, 0xC000020Au}, // unknown slot: stays in the subnet
        {0xC00002F0u, 200, 0xC00002F0u},
    };
    // The result depends on the slot and the back board's last octet: slot 3 gives +4 from .10 but
    // −4 from .200, slot 16 gives the back board itself, and slots 255 and 200 leave the address
    // unchanged.
    for (const auto &c : cases) EXPECT_EQ(IPconfig_GetFreeIP(c.backboard, c.slot, 0), c.expected) << c.slot;
}
