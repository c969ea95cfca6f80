/*
 * Drives SPI NOR flashes through the Linux spidev interface. SPIDEV_Init opens the device, queries
 * its mode, bit order, word size and maximum clock, keeps that clock for every later transfer and
 * raises the chip-select pins. Each command starts with a four-byte header from putAddress, sent
 * through transferOf. Page program and block erase are each preceded by a write-enable command.
 * All transfers go through g_SpidevFd, so SPIDEV_Init must succeed first.
 */
#include "Driver/spidev.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "OS/zk_platform.h"

int g_SpidevFd = -1;
// Chip-select GPIO pin for each flash index 0..3; SPIDEV_WriteData indexes it by flash.
const u32 GpioMap[4] = {31, 35, 0, 32};

namespace {

// Clock for every transfer, copied from the device's maximum; zero until SPIDEV_Init succeeds.
u32 s_speed = 0;

// Command byte, then the low 24 bits of the address, most significant first: 0x012345 gives cmd,
// 0x01, 0x23, 0x45.
void putAddress(u8 *bytes, u8 command, u32 address)
{
    bytes[0] = command;
    bytes[1] = (u8)(address >> 16);
    bytes[2] = (u8)(address >> 8);
    bytes[3] = (u8)address;
}

// Zeroing first leaves every field not set here at zero; a null tx or rx side gives that direction
// no caller buffer.
struct spi_ioc_transfer transferOf(const void *tx, void *rx, u32 length)
{
    struct spi_ioc_transfer transfer;
    memset(&transfer, 0, sizeof transfer);
    transfer.tx_buf = (unsigned long)tx;
    transfer.rx_buf = (unsigned long)rx;
    transfer.len = length;
    transfer.speed_hz = s_speed;
    transfer.bits_per_word = 8;
    return transfer;
}

}  // namespace

int SPIDEV_Init()
{
    int fd = open(ZK_Path("/dev/spidev0.0").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror("Error:open");
        return -1;
    }
    u8 mode = 0;
    u8 lsbFirst = 0;
    u8 bits = 0;
    u32 speed = 0;
    // The queries stop at the first failure, and perror names the one that failed.
    const char *failed = nullptr;
    if (ioctl(fd, SPI_IOC_RD_MODE, &mode) < 0)
        failed = "SPI rd_mode";
    else if (ioctl(fd, SPI_IOC_RD_LSB_FIRST, &lsbFirst) < 0)
        failed = "SPI rd_lsb_fist";
    else if (ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0)
        failed = "SPI bits_per_word";
    else if (ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) < 0)
        failed = "SPI max_speed_hz";
    if (failed != nullptr) {
        perror(failed);
        close(fd);
        return -1;
    }
    log_printf(LOG_INFO, "HW", "[%s:%d] %s: spi mode %d, %d bits %sper word, %d Hz max\n\n", __FUNCTION__, __LINE__,
               "/dev/spidev0.0", mode, bits, lsbFirst ? "(lsb first) " : "", (int)speed);
    s_speed = speed;
    // Chip selects are active low: they come up deselected.
    for (u32 pin : GpioMap) GPIO_SetGpio(pin, 1);
    // The descriptor is published only after every query succeeded.
    g_SpidevFd = fd;
    return 0;
}

int SPIDEV_Write(u8 command, u32 address, const u8 *data, u32 length)
{
    // A zero length with null data is allowed and sends the bare header, which is how the block
    // erase is issued. At most 256 data bytes, so at most 260 bytes go out.
    if (length > SPI_PAGE_LENGTH || (length > 0 && data == nullptr)) return -1;
    std::vector<u8> bytes(length + 4);
    putAddress(bytes.data(), command, address);
    if (length > 0) memcpy(bytes.data() + 4, data, length);
    struct spi_ioc_transfer transfer = transferOf(bytes.data(), nullptr, (u32)bytes.size());
    if (ioctl(g_SpidevFd, SPI_IOC_MESSAGE(1), &transfer) < 0) {
        perror("SPI_IOC_MESSAGE");
        return -1;
    }
    return 0;
}

int SPIDEV_Read(u8 command, u32 address, u8 *buffer, u32 length)
{
    if (buffer == nullptr || length == 0 || length > SPI_READ_MAX) return -1;
    u8 header[4];
    putAddress(header, command, address);
    // Both transfers go in one message, so the reply is clocked in right after the header.
    struct spi_ioc_transfer transfers[2] = {transferOf(header, nullptr, 4), transferOf(nullptr, buffer, length)};
    if (ioctl(g_SpidevFd, SPI_IOC_MESSAGE(2), transfers) < 0) {
        perror("SPI_IOC_MESSAGE");
        return -1;
    }
    return 0;
}

int SPIDEV_WriteEnable()
{
    u8 command = SPI_CMD_WRITE_ENABLE;
    struct spi_ioc_transfer transfer = transferOf(&command, nullptr, 1);
    if (ioctl(g_SpidevFd, SPI_IOC_MESSAGE(1), &transfer) < 0) {
        perror("SPI_IOC_MESSAGE");
        return 1;
    }
    return 0;
}

// Pulses the pin high, then leaves it low (selected).
void SPIDEV_CS_Enable(u32 pin)
{
    GPIO_SetGpio(pin, 1);
    OS_Sleep(1);
    GPIO_SetGpio(pin, 0);
}

// Pulses the pin low, then leaves it high (deselected).
void SPIDEV_CS_Disable(u32 pin)
{
    GPIO_SetGpio(pin, 0);
    OS_Sleep(1);
    GPIO_SetGpio(pin, 1);
}

int SPIDEV_ReadData(u32 flash, u32 address, u8 *buffer, u32 length)
{
    if (flash >= 4) return -1;
    return SPIDEV_Read(SPI_CMD_READ, address, buffer, length);
}

int SPIDEV_WriteData(u32 flash, u32 address, const u8 *buffer, u32 length)
{
    if (flash >= 4 || length > SPI_PAGE_LENGTH) return -1;
    SPIDEV_CS_Enable(GpioMap[flash]);
    // When write-enable fails the program is skipped and -1 returned, but the wait and deselect
    // below still run.
    int result = SPIDEV_WriteEnable() == 0 ? SPIDEV_Write(SPI_CMD_PAGE_PROGRAM, address, buffer, length) : -1;
    OS_SleepMs(10);
    SPIDEV_CS_Disable(GpioMap[flash]);
    return result;
}

int SPIDEV_EraseBlock(u32 flash, u32 block)
{
    if (flash >= 4) return -1;
    // The erase address is block * 64 KiB: block 3 gives 0x30000.
    int result = SPIDEV_WriteEnable() == 0 ? SPIDEV_Write(SPI_CMD_BLOCK_ERASE, block * 65536u, nullptr, 0) : -1;
    OS_SleepMs(100);
    printf("Erase Block: %u\n", block);
    return result;
}
