// The logic's two SPI masters, one per encoder channel, driven through
// logic registers: write one 16-bit word, read one, read a block. Nothing in
// this system calls them; they are kept for the module variants that use
// them.
#pragma once

#include "Common/zk_types.h"

// Logic register numbers of one master.
struct SPIBUS {
    u32 emCtrlReg;    // command: 6 write, 1 read
    u32 emValidReg;   // start strobe: 1 then 0
    u32 emWriteReg;   // address and data word
    u32 emReadReg;    // read data
    u32 emLenReg;     // transfer length
    u32 emRAMOffset;  // index of the read word to fetch
};

// The masters' enable: 0 during a transfer, 1 after it.
constexpr u32 SPI_ENABLE_REG = 1088;
constexpr u32 SPI_CMD_WRITE = 6;
constexpr u32 SPI_CMD_READ = 1;
// Words the block read keeps; longer requests are refused.
constexpr u32 SPI_READ_WORDS_MAX = 200;

// Fills the register map of both masters (whatever the port); 0.
int SPI_Init(u32 port);
// Writes `data` to the 16-bit address `addr`; 0, or -1 for a bad port.
int SPIDataWrite(u16 addr, u16 data, u32 port);
// The 16-bit word at `addr` (0 for a bad port).
u16 SPIDataRead(u16 addr, u32 port);
// Reads `length` bytes from `addr` into `buffer`: the transfer is rounded up
// to whole 32-bit words. 0; -1 for a bad port, no buffer or more than
// 800 bytes.
int SPIDataReadTXT(u32 port, u16 addr, u32 length, u8 *buffer);
