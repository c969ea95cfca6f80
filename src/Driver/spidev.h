// SPI NOR flashes on "/dev/spidev0.0", one chip select (a GPIO pin, active
// low) per flash. Carried for a board variant with these parts; nothing
// calls it.
#pragma once

#include "Common/zk_types.h"

extern int g_SpidevFd;
extern const u32 GpioMap[4];

constexpr u8 SPI_CMD_READ = 0x03;
constexpr u8 SPI_CMD_PAGE_PROGRAM = 0x02;
constexpr u8 SPI_CMD_WRITE_ENABLE = 0x06;
constexpr u8 SPI_CMD_BLOCK_ERASE = 0xD8;
// A page program takes at most one page; a read at most the driver's buffer.
constexpr u32 SPI_PAGE_LENGTH = 256;
constexpr u32 SPI_READ_MAX = 4096;

// 0, or -1 when the device is missing or does not answer.
int SPIDEV_Init();
// 0, or -1 for a bad flash, length or transfer.
int SPIDEV_ReadData(u32 flash, u32 address, u8 *buffer, u32 length);
int SPIDEV_WriteData(u32 flash, u32 address, const u8 *buffer, u32 length);
int SPIDEV_EraseBlock(u32 flash, u32 block);
int SPIDEV_Read(u8 command, u32 address, u8 *buffer, u32 length);
int SPIDEV_Write(u8 command, u32 address, const u8 *data, u32 length);
// 0, or 1 after a failed transfer.
int SPIDEV_WriteEnable();
void SPIDEV_CS_Enable(u32 pin);
void SPIDEV_CS_Disable(u32 pin);
