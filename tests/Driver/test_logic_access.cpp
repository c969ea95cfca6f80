#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Driver/logic_access.h"
#include "zk_test.h"

namespace {

std::string regsPath() { return zktest::RootPath("/sim/logic.regs"); }

u32 wordInFile(u32 index)
{
    int fd = open(regsPath().c_str(), O_RDONLY);
    u8 b[4] = {0};
    EXPECT_EQ(pread(fd, b, 4, (off_t)index * 4), 4);
    close(fd);
    return (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24;
}

void setWordInFile(u32 index, u32 value)
{
    int fd = open(regsPath().c_str(), O_WRONLY);
    u8 b[4] = {(u8)value, (u8)(value >> 8), (u8)(value >> 16), (u8)(value >> 24)};
    EXPECT_EQ(pwrite(fd, b, 4, (off_t)index * 4), 4);
    close(fd);
}

std::vector<std::pair<u32, u32>> s_hooked;
void hook(u32 index, u32 value) { s_hooked.emplace_back(index, value); }

}  // namespace

// Before the device is open every read yields all ones and writes are skipped.
TEST(LogicAccess, ClosedDeviceReadsAllOnes)
{
    logic_CloseDevice();
    u32 v = 0;
    FPGA_REG_Read(14, &v);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(logic_WriteReg(14, 1), -1);
}

TEST(LogicAccess, RegisterFileIsTheBoard)
{
    ASSERT_EQ(FPGA_Init(), 0);
    EXPECT_GT(g_LogicDevice, 2);
    // A write lands little-endian at word index x 4 of the file.
    FPGA_REG_Write(14, 1);
    FPGA_REG_Write(65535, 0xA1B2C3D4u);
    EXPECT_EQ(wordInFile(14), 1u);
    EXPECT_EQ(wordInFile(65535), 0xA1B2C3D4u);
    // A register the logic drives is set by writing its word in the file.
    setWordInFile(19, 0x55AA);
    u32 v = 0;
    FPGA_REG_Read(19, &v);
    EXPECT_EQ(v, 0x55AAu);
    EXPECT_EQ(REG_Read(14), 1u);
    // Beyond the window nothing is touched and the read fails as all ones.
    EXPECT_NE(REG_Write(65536, 7), 0);
    EXPECT_EQ(REG_Read(65536), 0xFFFFFFFFu);
    EXPECT_EQ(REG_Read(0xFFFFFFFFu), 0xFFFFFFFFu);
    logic_CloseDevice();
    EXPECT_EQ(g_LogicDevice, -1);
}

TEST(LogicAccess, WriteHookAndJournal)
{
    ASSERT_EQ(FPGA_Init(), 0);
    s_hooked.clear();
    Logic_SimSetWriteHook(hook);
    Logic_SimSetJournal(true);
    FPGA_REG_Write(768, 0);
    FPGA_REG_Write(768, 1);
    u32 v;
    FPGA_REG_Read(768, &v);
    Logic_SimSetJournal(false);
    Logic_SimSetWriteHook(nullptr);
    ASSERT_EQ(s_hooked.size(), 2u);
    EXPECT_EQ(s_hooked[1], std::make_pair(768u, 1u));
    auto lines = zktest::ReadLines(zktest::RootPath("/sim/logic.journal"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "W 768 0x00000000");
    EXPECT_EQ(lines[2], "R 768 0x00000001");
    logic_CloseDevice();
}

// The card-only requests fail on the simulated board instead of reaching
// an ioctl on a file that is not the device.
TEST(LogicAccess, CardOnlyRequestsFailOnTheHost)
{
    ASSERT_EQ(FPGA_Init(), 0);
    u32 v = 0;
    EXPECT_EQ(logic_SetGPIO(39, 1, EMIO), -1);
    EXPECT_EQ(logic_GetGPIO(39, &v, EMIO), -1);
    EXPECT_EQ(logic_GetPCM(0, 16, nullptr), -1);
    EXPECT_EQ(logic_GetPCMPacketNumber(17), -1);
    logic_CloseDevice();
}
