// Register window, GPIO pins, SPI ownership and ioctl commands of the core.
#include "fabric_fixture.h"

#include <tuple>


namespace {

// A non-null address that every user copy is expected to refuse with -EFAULT.
u32 *const kBadPtr = reinterpret_cast<u32 *>(16);

TEST_F(FabricCore, RegisterIndexLandsAtSixteenBytesPerSlot)
{
    // Each index maps to index times 16 bytes; 65535 is the last slot, at 0xFFFF0.
    const std::vector<std::pair<uint32_t, size_t>> cases = {
        {0, 0}, {1, 16}, {288, 4608}, {65535, 0xFFFF0},
    };
    for (const auto &[index, offset] : cases) {
        SCOPED_TRACE(index);
        u32 value = 0xC0DE0000u | index;
        logic_reg_info info{index, &value};
        ASSERT_EQ(Cmd(LOGIC_API_SET_REG, &info), 0);
        EXPECT_EQ(Logic(offset), value);
        EXPECT_EQ(Logic(offset + 4), 0u) << "wrote past the 32-bit word";
        if (offset >= 16) {
            // The second word of the previous slot must also stay 0, so the write spilled in
            // neither direction.
            EXPECT_EQ(Logic(offset - 16 + 4), 0u);
        }

        // Writing the window directly and reading through the command confirms that a get reads
        // the same byte as a set.
        SetLogic(offset, 0x5A5A0000u | index);
        u32 out = 0;
        info.value = &out;
        ASSERT_EQ(Cmd(LOGIC_API_GET_REG, &info), 0);
        EXPECT_EQ(out, 0x5A5A0000u | index);
    }
}

TEST_F(FabricCore, IndexBeyondTheWindowIsRefusedAndTouchesNothing)
{
    // Values from just past the last slot up to the top of the 32-bit range are all refused.
    for (uint32_t index : {65536u, 65537u, 0x10000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        u32 value = 0xFFFFFFFFu;
        logic_reg_info info{index, &value};
        EXPECT_EQ(Cmd(LOGIC_API_SET_REG, &info), -EINVAL);
        u32 out = 0x1234;
        info.value = &out;
        EXPECT_EQ(Cmd(LOGIC_API_GET_REG, &info), -EINVAL);
        EXPECT_EQ(out, 0x1234u) << "nothing copied back for a refused index";
    }
    EXPECT_TRUE(WindowIsZero());
}

TEST_F(FabricCore, RegisterAccessWithoutAWindowIsRefused)
{
    // The core is rebuilt with no windows; register access then reports -EINVAL, while GPIO access
    // reports -ENODEV.
    fab_core_destroy(&core_);
    fab_core_init(&core_, nullptr, nullptr, &stats_);
    u32 out = 0;
    EXPECT_EQ(REG_Read(&core_, 0, &out), -EINVAL);
    EXPECT_EQ(REG_Write(&core_, 0, 1), -EINVAL);
    EXPECT_EQ(GPIO_Write_By_PinN(&core_, MIO, 0, 1), -ENODEV);
}

TEST_F(FabricCore, FailedCopiesReturnEfaultAndWriteNothing)
{
    u32 value = 7;
    logic_reg_info good{3, &value};
    logic_reg_info badValue{3, kBadPtr};

    // A null record and a bad value pointer each fail with their own log message, tagged with the
    // field whose copy failed.
    EXPECT_EQ(Cmd(LOGIC_API_SET_REG, nullptr), -EFAULT);
    EXPECT_NE(Log().find("Failed in a copy from user's area.(logic_reg_info)"), std::string::npos);
    EXPECT_EQ(Cmd(LOGIC_API_SET_REG, &badValue), -EFAULT);
    EXPECT_NE(Log().find("Failed in a copy from user's area.(logic_reg_info.value)"), std::string::npos);
    EXPECT_TRUE(WindowIsZero());

    EXPECT_EQ(Cmd(LOGIC_API_GET_REG, &badValue), -EFAULT);
    EXPECT_NE(Log().find("Register [0x3] failed in a copy to user's area."), std::string::npos);

    // The record copies and the value copy fails on its own.
    fab_test_fail_copy_after(2);
    // Only the third copy fails, so the record and index are read, yet the window must stay zero
    // because the value never arrived.
    EXPECT_EQ(Cmd(LOGIC_API_SET_REG, &good), -EFAULT);
    EXPECT_TRUE(WindowIsZero());
}

TEST_F(FabricCore, EveryRecordCopyFailureIsEfault)
{
    // Every command that reads a record is included; a bad record pointer must leave both the
    // logic window and bank 0's direction untouched.
    const unsigned int cmds[] = {
        LOGIC_API_GET_REG, LOGIC_API_SET_REG, LOGIC_API_GET_GPIO, LOGIC_API_SET_GPIO,
        LOGIC_API_SET_PCM, LOGIC_API_GET_PCM, LOGIC_API_GET_PCM_PACKETNUM,
        LOGIC_SET_DEVICE_INDEX, LOGIC_OPEN_PCM_CAPTURE, LOGIC_CLOSE_PCM_CAPTURE,
        LOGIC_SEND_NOTIFY, LOGIC_GET_SPI_LOCK,
    };
    for (unsigned int cmd : cmds) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(Cmd(cmd, kBadPtr), -EFAULT);
    }
    EXPECT_TRUE(WindowIsZero());
    EXPECT_EQ(Gpio(FAB_GPIO_DIRM(0)), 0u);
}

TEST_F(FabricCore, UnknownCommandIsEinvalWithItsMessage)
{
    int dummy = 0;
    // None of these numbers, 0 included, matches a command; the last one's number must appear in
    // the log message.
    for (unsigned int cmd : {0u, 0x4008AD0Du, 0x8008AE01u, 0xC008AD01u}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(Cmd(cmd, &dummy), -EINVAL);
    }
    EXPECT_NE(Log().find("zynq_logic(2):<0>logic_api_command("), std::string::npos);
    EXPECT_NE(Log().find("ioctl(0xc008ad01):Command is not supported!"), std::string::npos);
}

TEST_F(FabricCore, MessageFilterFollowsMsgLvl)
{
    u32 index = 9;
    logic_device_index info{index};
    // Index 9 is above 3, so its error line still appears under the default filter while the
    // information line does not.
    ASSERT_EQ(Cmd(LOGIC_SET_DEVICE_INDEX, &info), 0);
    EXPECT_EQ(Log().find("Device index [9]"), std::string::npos) << "information is off by default";
    EXPECT_NE(Log().find("<0>zynq_logic(5):<0>"), std::string::npos);

    fab_test_reset();
    // With FAB_MSG_INFO set, the valid index 2 logs an information line at level 6.
    msg_lvl = FAB_MSG_INFO;
    info.index = 2;
    ASSERT_EQ(Cmd(LOGIC_SET_DEVICE_INDEX, &info), 0);
    EXPECT_NE(Log().find("<6>zynq_logic(5):<2>"), std::string::npos);
    EXPECT_NE(Log().find("Device index [2]"), std::string::npos);

    fab_test_reset();
    // A filter of 0 silences everything, even the error for the out-of-range index 4.
    msg_lvl = 0;
    info.index = 4;
    ASSERT_EQ(Cmd(LOGIC_SET_DEVICE_INDEX, &info), 0);
    EXPECT_EQ(Log(), "");
}

TEST_F(FabricCore, DeviceIndexAboveThreeIsLoggedAndIgnored)
{
    logic_device_index info{3};
    ASSERT_EQ(Cmd(LOGIC_SET_DEVICE_INDEX, &info), 0);
    // An index above 3 returns 0 but leaves the stored index at its last valid value.
    EXPECT_EQ(core_.g_logic_device_index, 3u);
    info.index = 4;
    EXPECT_EQ(Cmd(LOGIC_SET_DEVICE_INDEX, &info), 0);
    EXPECT_EQ(core_.g_logic_device_index, 3u);
    EXPECT_NE(Log().find("Invalid device index [4]"), std::string::npos);
}

// (pin type, pin) -> (bank, bit)
TEST_F(FabricCore, GpioPinsMapToTheirBankAndBit)
{
    // MIO pins 0 to 31 use bank 0 and 32 to 53 use bank 1; EMIO pins 0 to 31 use bank 2 and 32 to
    // 63 use bank 3. Type 7 maps like MIO, so pin 40 is bank 1, bit 8.
    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> cases = {
        {MIO, 0, 0, 0},   {MIO, 31, 0, 31}, {MIO, 32, 1, 0},   {MIO, 53, 1, 21},
        {EMIO, 0, 2, 0},  {EMIO, 33, 3, 1}, {EMIO, 63, 3, 31}, {7, 40, 1, 8},
    };
    for (const auto &[type, pin, bank, bit] : cases) {
        SCOPED_TRACE(testing::Message() << "type " << type << " pin " << pin);
        // The GPIO window is cleared for each case so the expected words are exactly one bit.
        gpio_.assign(gpio_.size(), 0);
        u32 one = 1;
        logic_gpio_info info{type, pin, &one};
        ASSERT_EQ(Cmd(LOGIC_API_SET_GPIO, &info), 0);
        EXPECT_EQ(Gpio(FAB_GPIO_DIRM(bank)), 1u << bit);
        EXPECT_EQ(Gpio(FAB_GPIO_OEN(bank)), 1u << bit);
        EXPECT_EQ(Gpio(FAB_GPIO_DATA(bank)), 1u << bit);

        // A read makes the pin an input and answers its bit, not 0/1.
        SetGpio(FAB_GPIO_DATA_RO(bank), 0xFFFFFFFFu);
        u32 out = 0;
        info.value = &out;
        ASSERT_EQ(Cmd(LOGIC_API_GET_GPIO, &info), 0);
        EXPECT_EQ(out, 1u << bit);
        EXPECT_EQ(Gpio(FAB_GPIO_DIRM(bank)), 0u);
    }
}

TEST_F(FabricCore, GpioWriteChangesOnlyItsOwnPin)
{
    // Other pins of the bank were set by someone else (the application's
    // sysfs pins share these banks).
    SetGpio(FAB_GPIO_DATA(1), 0x80000101u);
    SetGpio(FAB_GPIO_DIRM(1), 0x00000101u);
    SetGpio(FAB_GPIO_OEN(1), 0x00000100u);

    u32 one = 1, zero = 0;
    logic_gpio_info on{MIO, 32 + 4, &one};
    // Pin 36 is bank 1, bit 4: DATA goes from 0x80000101 to 0x80000111, and DIRM and OEN each gain
    // 0x10 while keeping their other bits.
    ASSERT_EQ(Cmd(LOGIC_API_SET_GPIO, &on), 0);
    EXPECT_EQ(Gpio(FAB_GPIO_DATA(1)), 0x80000111u);
    EXPECT_EQ(Gpio(FAB_GPIO_DIRM(1)), 0x00000111u);
    EXPECT_EQ(Gpio(FAB_GPIO_OEN(1)), 0x00000110u);

    // Pin 40 is bit 8, so clearing it takes DATA from 0x80000111 to 0x80000011, leaving the other
    // pins' bits as they were.
    logic_gpio_info off{MIO, 32 + 8, &zero};
    ASSERT_EQ(Cmd(LOGIC_API_SET_GPIO, &off), 0);
    EXPECT_EQ(Gpio(FAB_GPIO_DATA(1)), 0x80000011u);

    // Only pin 36 reads high, so pin 32's bit is clear and the answer is 0; the read also clears
    // bit 0 of DIRM, taking it from 0x111 to 0x110.
    SetGpio(FAB_GPIO_DATA_RO(1), 0x10u);
    u32 out = 0;
    logic_gpio_info rd{MIO, 32 + 0, &out};
    ASSERT_EQ(Cmd(LOGIC_API_GET_GPIO, &rd), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(Gpio(FAB_GPIO_DIRM(1)), 0x00000110u) << "only pin 32 became an input";
}

TEST_F(FabricCore, RejectedPinsAndValuesAreEinvalAndTouchNothing)
{
    struct Case {
        uint32_t type, pin, value;
        const char *message;
    };
    // Type 9 with pin 54 is refused like MIO, the EMIO message begins with a space, and any value
    // other than 0 or 1 is refused.
    const Case cases[] = {
        {MIO, 54, 1, "Pin 54th parameter error!"},
        {EMIO, 64, 1, " Pin 64th parameter error!"},
        {9, 54, 0, "Pin 54th parameter error!"},
        {MIO, 3, 2, "the parameter 'u32value' error!"},
        {EMIO, 3, 0xFFFFFFFFu, "the parameter 'u32value' error!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        fab_test_reset();
        u32 value = c.value;
        logic_gpio_info info{c.type, c.pin, &value};
        EXPECT_EQ(Cmd(LOGIC_API_SET_GPIO, &info), -EINVAL);
        EXPECT_NE(Log().find(c.message), std::string::npos);
    }
    u32 out = 0xAB;
    logic_gpio_info rd{EMIO, 64, &out};
    EXPECT_EQ(Cmd(LOGIC_API_GET_GPIO, &rd), -EINVAL);
    EXPECT_EQ(out, 0xABu);
    // The refused reads and writes left the first 0x400 bytes of the GPIO window at zero.
    for (size_t off = 0; off < 0x400; off += 4)
        ASSERT_EQ(Gpio(off), 0u) << off;
}

TEST_F(FabricCore, SpiLockHasOneOwnerUntilItReleasesOrCloses)
{
    logic_spi_lock_info take{2, 1};
    logic_spi_lock_info release{2, 0};

    ASSERT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &take, &fileA_), 0);
    EXPECT_EQ(Reg(FAB_REG_SPI_SELECT), 2u);

    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &take, &fileB_), -EBUSY);
    EXPECT_NE(Log().find("Spi lock failed!"), std::string::npos);
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &take, &fileA_), -EBUSY) << "not recursive";
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &release, &fileB_), -EPERM);

    // Releasing on B's close leaves A's lock in place, because only the owning file's release
    // frees it.
    logic_spi_release_owner(&core_, &fileB_);
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &take, &fileB_), -EBUSY) << "B's close freed A's lock";

    logic_spi_release_owner(&core_, &fileA_);
    take.index = 3;
    ASSERT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &take, &fileB_), 0);
    EXPECT_EQ(Reg(FAB_REG_SPI_SELECT), 3u);
    // A lock value of 7 is taken as a release: B's call frees the lock, a second release of the
    // free lock returns 0, and A can then take it.
    logic_spi_lock_info releaseAny{0, 7};
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &releaseAny, &fileB_), 0);
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &releaseAny, &fileA_), 0) << "releasing a free lock is accepted";
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &take, &fileA_), 0);
}

TEST_F(FabricCore, SpiLockIndexAboveThreeIsRefused)
{
    // Index 4 is refused for both take and release; the successful take of index 0 afterwards
    // shows the refused calls left the lock free.
    logic_spi_lock_info take{4, 1};
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &take), -EINVAL);
    logic_spi_lock_info release{4, 0};
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &release), -EINVAL);
    EXPECT_EQ(Reg(FAB_REG_SPI_SELECT), 0u);
    take.index = 0;
    EXPECT_EQ(Cmd(LOGIC_GET_SPI_LOCK, &take), 0) << "the refused calls took nothing";
}

TEST_F(FabricCore, PcmCommandsWhileTheEngineIsOffAnswerEmpty)
{
    // Every command type from 0 to 8 returns 0 while the engine is off; type 8 is also logged as
    // unrecognised, and nothing reaches the window.
    for (uint32_t type = 0; type <= 8; type++) {
        logic_pcm_info set{0, type, 1};
        EXPECT_EQ(Cmd(LOGIC_API_SET_PCM, &set), 0) << type;
    }
    EXPECT_NE(Log().find("Cmdtype [8] can't been recognized!"), std::string::npos);
    EXPECT_TRUE(WindowIsZero());

    // The sentinels show that only the length is written back, as 0, while the data and pts
    // buffers are left alone.
    u32 reallen = 99, pts[2] = {5, 5};
    uint8_t data[16];
    std::memset(data, 0xEE, sizeof(data));
    logic_pcm_data get{0, sizeof(data), &reallen, data, pts};
    ASSERT_EQ(Cmd(LOGIC_API_GET_PCM, &get), 0);
    EXPECT_EQ(reallen, 0u);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(pts[0], 5u);

    u32 packets = 99;
    logic_pcm_number num{0, &packets};
    ASSERT_EQ(Cmd(LOGIC_API_GET_PCM_PACKETNUM, &num), 0);
    EXPECT_EQ(packets, 0u);

    // All three event commands fail with -EINVAL while the engine is off, whatever the descriptor
    // number.
    logic_pcm_capture_event ev{0, 5};
    EXPECT_EQ(Cmd(LOGIC_OPEN_PCM_CAPTURE, &ev), -EINVAL);
    EXPECT_EQ(Cmd(LOGIC_CLOSE_PCM_CAPTURE, &ev), -EINVAL);
    EXPECT_EQ(Cmd(LOGIC_SEND_NOTIFY, &ev), -EINVAL);
    ev.index = 16;
    EXPECT_EQ(Cmd(LOGIC_OPEN_PCM_CAPTURE, &ev), -EINVAL);
}

}  // namespace
