/*
 * Drives the logic's two SPI masters by writing and reading their register numbers through
 * REG_Write and REG_Read, so it works only once the logic device is open. Each transfer clears the
 * shared enable, loads command, word and length, and pulses the strobe. Reads then fetch words by
 * index before the enable is set again. A single mutex serialises whole transfers across both
 * ports.
 */
#include "Driver/logic_spi.h"

#include <string.h>

#include <mutex>

#include "Driver/logic_access.h"

namespace {

SPIBUS g_stBus[2];
std::once_flag s_mapped;
// One transfer at a time: both masters share the enable register.
std::mutex s_transferMutex;

void fillMap()
{
    g_stBus[0] = {512, 513, 514, 517, 515, 516};
    g_stBus[1] = {518, 519, 520, 523, 521, 522};
}

// Ports above 1 get nullptr. The map is filled on first use, so calling SPI_Init first is not
// required.
const SPIBUS *bus(u32 port)
{
    if (port > 1) return nullptr;
    std::call_once(s_mapped, fillMap);
    return &g_stBus[port];
}

// Command, address word and length, then the start strobe.
void startTransfer(const SPIBUS &b, u32 command, u32 word, u32 length)
{
    REG_Write(SPI_ENABLE_REG, 0);
    REG_Write(b.emCtrlReg, command);
    REG_Write(b.emWriteReg, word);
    REG_Write(b.emLenReg, length);
    REG_Write(b.emValidReg, 1);
    REG_Write(b.emValidReg, 0);
}

// The read address word: the 16-bit address with its top bit set, data 0.
u32 readWord(u16 addr) { return (u32)(addr | 0x8000u) << 16; }

}  // namespace

int SPI_Init(u32)
{
    std::call_once(s_mapped, fillMap);
    return 0;
}

int SPIDataWrite(u16 addr, u16 data, u32 port)
{
    const SPIBUS *b = bus(port);
    if (b == nullptr) return -1;
    std::lock_guard<std::mutex> g(s_transferMutex);
    // Address in the top half, data in the bottom: address 0x0012 with data 0xABCD sends
    // 0x0012ABCD.
    startTransfer(*b, SPI_CMD_WRITE, (u32)addr << 16 | data, 1);
    REG_Write(SPI_ENABLE_REG, 1);
    return 0;
}

u16 SPIDataRead(u16 addr, u32 port)
{
    const SPIBUS *b = bus(port);
    if (b == nullptr) return 0;
    std::lock_guard<std::mutex> g(s_transferMutex);
    startTransfer(*b, SPI_CMD_READ, readWord(addr), 1);
    // A single read fetches read word 0, and only its low 16 bits are returned.
    REG_Write(b->emRAMOffset, 0);
    const u32 value = REG_Read(b->emReadReg);
    REG_Write(SPI_ENABLE_REG, 1);
    return (u16)value;
}

int SPIDataReadTXT(u32 port, u16 addr, u32 length, u8 *buffer)
{
    const SPIBUS *b = bus(port);
    if (b == nullptr || buffer == nullptr || length > SPI_READ_WORDS_MAX * 4) return -1;
    // Rounded up to whole words: a 5-byte request reads 2 words (8 bytes) and copies 5 of them
    // into the buffer.
    const u32 rounded = (length + 3) / 4 * 4;
    u32 scratch[SPI_READ_WORDS_MAX];
    std::lock_guard<std::mutex> g(s_transferMutex);
    startTransfer(*b, SPI_CMD_READ, readWord(addr), rounded);
    for (u32 i = 0; i < rounded / 4; ++i) {
        REG_Write(b->emRAMOffset, i);
        scratch[i] = REG_Read(b->emReadReg);
    }
    memcpy(buffer, scratch, length);
    REG_Write(SPI_ENABLE_REG, 1);
    return 0;
}
