// I2C register access against the simulated buses.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "Driver/adt7410.h"
#include "Driver/i2c.h"
#include "Driver/spidev.h"
#include "zk_test.h"

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

std::string chipPath(int bus, int address, const char *suffix)
{
    char name[64];
    snprintf(name, sizeof name, "/sim/i2c-%d/0x%02x.%s", bus, address, suffix);
    return zktest::RootPath(name);
}

// A chip that answers at a 7-bit address, with its 256 registers.
void addChip(int bus, int address, const std::vector<std::pair<u8, u8>> &registers = {})
{
    std::string regs(256, '\0');
    for (const auto &r : registers) regs[r.first] = (char)r.second;
    zktest::WriteFile(chipPath(bus, address, "regs"), regs);
}

u8 chipRegister(int bus, int address, u8 reg) { return (u8)zktest::ReadFile(chipPath(bus, address, "regs"))[reg]; }

std::vector<std::string> journal() { return zktest::ReadLines(zktest::RootPath("/sim/i2c.journal")); }

class I2c : public ::testing::Test {
protected:
    void SetUp() override
    {
        I2C_SimSetJournal(true);
        ASSERT_EQ(ZK_I2C_Init(), 0);
        ASSERT_GT(g_i2c_fd[0], 0);
        ASSERT_GT(g_i2c_fd[1], 0);
        unlink(zktest::RootPath("/sim/i2c.journal").c_str());
    }
};

}  // namespace

// One write message {register, value}; a write then a one-byte read with a
// repeated start; the 8-bit address goes on the bus shifted right by one.
TEST_F(I2c, MessageShapesAndAddressShift)
{
    addChip(0, 0x4C, {{0x20, 0x5A}});
    EXPECT_EQ(ZK_I2C_WRITE_REG(0, 0x98, 0x10, 0x22), 0);
    EXPECT_EQ(chipRegister(0, 0x4C, 0x10), 0x22);
    u8 value = 0;
    EXPECT_EQ(ZK_I2C_READ_REG(0, 0x98, 0x20, &value), 0);
    EXPECT_EQ(value, 0x5A);
    addChip(0, 0x4D);
    addChip(1, 0x4D);
    EXPECT_EQ(I2C_CHIP7611_WriteOneReg(1, 0x01, 0x07), 0);  // chip index 1: bus 0, 0x9A
    EXPECT_EQ(chipRegister(0, 0x4D, 0x01), 0x07);
    EXPECT_EQ(chipRegister(1, 0x4D, 0x01), 0x00);
    EXPECT_EQ(journal(), (std::vector<std::string>{"i2c-0 0x4c w:10,22 ok", "i2c-0 0x4c w:20 r:1 ok:5a",
                                                   "i2c-0 0x4d w:01,07 ok"}));
}

// A chip that does not acknowledge: missing, or held in reset by its pin.
TEST_F(I2c, AbsentAndResetChipsDoNotAnswer)
{
    u8 value = 0x77;
    EXPECT_EQ(ZK_I2C_WRITE_REG(0, 0x40, 0x10, 0x22), 1);
    EXPECT_EQ(ZK_I2C_READ_REG(0, 0x40, 0x10, &value), 1);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(journal().back(), "i2c-0 0x20 w:10 r:1 nack");

    addChip(1, 0x20, {{0x00, 0x11}});
    zktest::WriteFile(chipPath(1, 0x20, "reset"), "44\n");
    zktest::WriteFile(zktest::RootPath("/sys/class/gpio/gpio950/value"), "0\n");
    EXPECT_EQ(ZK_I2C_READ_REG(1, 0x40, 0x00, &value), 1);
    EXPECT_EQ(ZK_I2C_WRITE_REG(1, 0x40, 0x00, 0x33), 1);
    zktest::WriteFile(zktest::RootPath("/sys/class/gpio/gpio950/value"), "1\n");
    EXPECT_EQ(ZK_I2C_READ_REG(1, 0x40, 0x00, &value), 0);
    EXPECT_EQ(value, 0x11);

    // Check of a write: a chip that does not take it fails the check.
    EXPECT_EQ(I2C_WriteRegWithCheck(1, 0x40, 0x05, 0x66), 0);
    EXPECT_EQ(chipRegister(1, 0x20, 0x05), 0x66);
    EXPECT_EQ(I2C_WriteRegWithCheck(1, 0x42, 0x05, 0x66), 1);
}

// Refusals that never reach the bus (and leave its lock free).
TEST_F(I2c, RefusedPortsAndArguments)
{
    addChip(0, 0x4C);
    u8 value = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZK_I2C_READ_REG(2, 0x98, 0, &value), 1);
    EXPECT_EQ(ZK_I2C_READ_REG(0, 0x98, 0, nullptr), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("I2C-bus [2] can't open, write refuse!"), std::string::npos);
    EXPECT_NE(out.find("Input Params is NULL"), std::string::npos);
    EXPECT_EQ(ZK_I2C_WRITE_REG(2, 0x98, 0, 1), 1);
    EXPECT_EQ(ZK_I2C_Open(2), 1);
    // A bus whose open failed refuses reads; the other bus works on.
    zktest::RemoveTree(zktest::RootPath("/sim/i2c-1"));
    zktest::WriteFile(zktest::RootPath("/sim/i2c-1"), "not a bus");
    EXPECT_EQ(ZK_I2C_Open(1), 1);
    EXPECT_EQ(g_i2c_fd[1], -1);
    EXPECT_EQ(ZK_I2C_READ_REG(1, 0x98, 0, &value), 1);
    EXPECT_EQ(ZK_I2C_WRITE_REG(0, 0x98, 1, 2), 0);
    EXPECT_EQ(ZK_I2C_READ_REG(0, 0x98, 1, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(I2C_GetI2CPort(0), 0u);
    EXPECT_EQ(I2C_GetI2CPort(1), 0u);
    EXPECT_EQ(I2C_GetI2CPort(2), 2u);
    EXPECT_EQ(I2C_GetI2CPort(3), 2u);
    EXPECT_EQ(I2C_GetChipAddr(2), 0x98);
    EXPECT_EQ(I2C_GetChipAddr(3), 0x9A);
    EXPECT_EQ(I2C_CHIP7611_ReadOneReg(2, 0, &value), 1);
    unlink(zktest::RootPath("/sim/i2c-1").c_str());
    EXPECT_EQ(ZK_I2C_Open(1), 0);
}

// The simulated bus takes only the shapes the card uses.
TEST_F(I2c, OtherShapesFail)
{
    addChip(0, 0x4C);
    u8 a[2] = {1, 2};
    u8 b[2] = {3, 4};
    struct Case {
        const char *name;
        std::vector<struct i2c_msg> messages;
    } cases[] = {
        {"two writes", {{0x4C, 0, 1, a}, {0x4C, 0, 1, b}}},
        {"read then write", {{0x4C, I2C_M_RD, 1, a}, {0x4C, 0, 1, b}}},
        {"empty write", {{0x4C, 0, 0, a}}},
        {"two-byte register write before read", {{0x4C, 0, 2, a}, {0x4C, I2C_M_RD, 1, b}}},
        {"three messages", {{0x4C, 0, 1, a}, {0x4C, I2C_M_RD, 1, b}, {0x4C, I2C_M_RD, 1, b}}},
        {"ten-bit address", {{0x14C, 0, 2, a}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(g_I2cSimOps.transfer(g_i2c_fd[0], c.messages.data(), (u32)c.messages.size()), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    for (const auto &line : journal()) EXPECT_NE(line.find("bad-shape"), std::string::npos) << line;
}

// Every thread's transfers go one at a time; the same transfers without
// the lock are seen colliding on the bus.
TEST_F(I2c, TransfersAreSerialised)
{
    I2C_SimSetJournal(false);
    addChip(0, 0x4C);
    addChip(0, 0x4D);
    u32 before = I2C_SimOverlaps();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            u8 chip = t % 2 == 0 ? 0x98 : 0x9A;
            for (int i = 0; i < 40; ++i) {
                u8 reg = (u8)(t * 50 + i);
                EXPECT_EQ(ZK_I2C_WRITE_REG(0, chip, reg, (u8)i), 0);
                u8 value = 0xFF;
                EXPECT_EQ(ZK_I2C_READ_REG(0, chip, reg, &value), 0);
                EXPECT_EQ(value, (u8)i);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(I2C_SimOverlaps(), before);

    threads.clear();
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 40; ++i) {
                u8 bytes[2] = {(u8)i, 1};
                struct i2c_msg message = {0x4C, 0, 2, bytes};
                g_I2cSimOps.transfer(g_i2c_fd[0], &message, 1);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_GT(I2C_SimOverlaps(), before);
}

// The SMBus-style set: byte data by register, whole messages, and a lock
// that a failure releases.
TEST_F(I2c, SmbusStyleOperations)
{
    addChip(0, 0x4B);
    int fd = i2c_dev_open("/dev/i2c-0", 0x4B);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(i2c_write(fd, 0x04, 0x28), 0);
    EXPECT_EQ(chipRegister(0, 0x4B, 0x04), 0x28);
    u8 value = 0;
    EXPECT_EQ(i2c_read(fd, 0x04, &value), 0);
    EXPECT_EQ(value, 0x28);
    const u8 message[4] = {0x10, 1, 2, 3};
    EXPECT_EQ(i2c_write_msg(fd, 0x4B, message, 4), 0);
    EXPECT_EQ(i2c_write_msg(fd, 0x4B, message, 1), 0);
    u8 back[3] = {0};
    EXPECT_EQ(i2c_receive_msg(fd, 0x4B, back, 3), 0);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(i2c_write_msg(fd, 0x4B, message, 0), 0);
    EXPECT_EQ(i2c_receive_msg(fd, 0x4B, back, 256), -1);
    // A read from a chip that does not answer fails and frees the lock.
    EXPECT_EQ(i2c_set_slave_addr(fd, 0x4A, 0), 0);
    EXPECT_EQ(i2c_read(fd, 0x00, &value), -1);
    EXPECT_EQ(i2c_set_slave_addr(fd, 0x4B, 0), 0);
    EXPECT_EQ(i2c_read(fd, 0x11, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(i2c_dev_close(fd), 0);
    EXPECT_EQ(i2c_dev_open("/dev/i2c-7", 0x4B), -1);
}

// The carried temperature sensor driver over that set.
TEST_F(I2c, TemperatureSensor)
{
    EXPECT_EQ(ADT7410_read(0x0B, nullptr), -1);
    addChip(0, ADT7410_ADDRESS, {{0x0B, 0xCB}, {0x00, 0x0C}, {0x01, 0x80}});
    ASSERT_EQ(ADT7410_OpenBus(), 0);
    ASSERT_GT(g_I2C0Fd, 0);
    EXPECT_EQ(ADT7410_Detect(), AD7410_CHIP_EXIST);
    EXPECT_EQ(chipRegister(0, ADT7410_ADDRESS, 0x04), 0x28);
    EXPECT_EQ(chipRegister(0, ADT7410_ADDRESS, 0x06), 0x85);
    u16 raw = 0;
    float degrees = 0;
    EXPECT_EQ(ADT7410_GetTemperature(&raw, &degrees), 0);
    EXPECT_EQ(raw, 400);
    EXPECT_FLOAT_EQ(degrees, 25.0f);
    addChip(0, ADT7410_ADDRESS, {{0x0B, 0xCB}, {0x00, 0xE0}, {0x01, 0x00}});
    EXPECT_EQ(ADT7410_GetTemperature(&raw, &degrees), 0);
    EXPECT_FLOAT_EQ(degrees, -64.0f);
    EXPECT_EQ(ADT7410_GetTemperature(nullptr, &degrees), 1);
    addChip(0, ADT7410_ADDRESS, {{0x0B, 0x51}});
    EXPECT_EQ(ADT7410_Detect(), AD7410_CHIP_NOEXIST);
    EXPECT_EQ(ADT7410_CloseBus(), 0);
    EXPECT_EQ(g_I2C0Fd, -1);
}

// The carried SPI flash driver refuses what it cannot do.
TEST(Spidev, NoDeviceAndBounds)
{
    EXPECT_EQ(SPIDEV_Init(), -1);
    u8 buffer[8] = {0};
    EXPECT_EQ(SPIDEV_ReadData(4, 0, buffer, sizeof buffer), -1);
    EXPECT_EQ(SPIDEV_WriteData(4, 0, buffer, sizeof buffer), -1);
    EXPECT_EQ(SPIDEV_WriteData(0, 0, buffer, SPI_PAGE_LENGTH + 1), -1);
    EXPECT_EQ(SPIDEV_Read(SPI_CMD_READ, 0, buffer, SPI_READ_MAX + 1), -1);
    EXPECT_EQ(SPIDEV_EraseBlock(9, 0), -1);
}
