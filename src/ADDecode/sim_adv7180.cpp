/*
 * Implements the host build's ADV7180 register ops, g_adv7180RegSim, on per-chip register files
 * through the SimBoard byte helpers, plus test helpers that create, remove, read and set those
 * files. simOpen returns a descriptor of the sim directory; it only gates accesses, and each
 * access reaches the chip's file by path. SimAdv7180_SetInput also sets the board's audio power
 * and lock pin for the channel.
 */
#include "ADDecode/sim_adv7180.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ADDecode/adv7180.h"
#include "ADDecode/sim_board.h"
#include "OS/zk_platform.h"

namespace {

constexpr u32 kChips = 2;
constexpr u32 kRegisters = 256;

// Whether the decoder acknowledges: present and out of reset.
bool answers(u32 chip)
{
    // A missing file or a chip above 1 fails the same way a chip held in reset does.
    if (chip >= kChips || access(SimAdv7180_RegsPath(chip).c_str(), F_OK) != 0) return false;
    return !SimBoard_PinReadsLow(ADV7180_RESET_PIN_PORT0 + chip);
}

int simOpen()
{
    // mkdir failures are ignored, including when the directory already exists; if the directory
    // cannot be made, open returns -1 and every access fails.
    mkdir(ZK_Path("/sim").c_str(), 0755);
    mkdir(ZK_Path("/sim/adv7180").c_str(), 0755);
    return open(ZK_Path("/sim/adv7180").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void simClose(int fd)
{
    if (fd >= 0) close(fd);
}

int simWriteReg(int fd, u32 chip, u32 reg, u32 value)
{
    if (fd < 0 || reg >= kRegisters || !answers(chip)) return -1;
    // The decoder's registers are 8 bits wide: the driver keeps the low byte.
    u8 byte = (u8)value;
    return SimBoard_WriteByte(SimAdv7180_RegsPath(chip), reg, byte) ? 0 : -1;
}

int simReadReg(int fd, u32 chip, u32 reg, u32 *value)
{
    // A failed file read leaves *value untouched.
    if (fd < 0 || reg >= kRegisters || value == nullptr || !answers(chip)) return -1;
    u8 byte = 0;
    if (!SimBoard_ReadByte(SimAdv7180_RegsPath(chip), reg, &byte)) return -1;
    *value = byte;
    return 0;
}

}  // namespace

const Adv7180RegOps g_adv7180RegSim = {"adv7180-sim", simOpen, simClose, simWriteReg, simReadReg};

std::string SimAdv7180_RegsPath(u32 chip) { return ZK_Path("/sim/adv7180/" + std::to_string(chip) + ".regs"); }

void SimAdv7180_Create(u32 chip) { SimBoard_CreateRegisterFile(SimAdv7180_RegsPath(chip), kRegisters); }

void SimAdv7180_Remove(u32 chip) { unlink(SimAdv7180_RegsPath(chip).c_str()); }

// Returns 0 when the file cannot be read.
u8 SimAdv7180_Reg(u32 chip, u8 reg)
{
    u8 byte = 0;
    SimBoard_ReadByte(SimAdv7180_RegsPath(chip), reg, &byte);
    return byte;
}

void SimAdv7180_SetReg(u32 chip, u8 reg, u8 value) { SimBoard_WriteByte(SimAdv7180_RegsPath(chip), reg, value); }

void SimAdv7180_SetInput(u32 chip, const SimCvbsInput &input)
{
    // Status 1: bit 0 in lock, bits 6..4 the autodetection result.
    u8 status = (u8)((input.standard & 0x07) << 4 | (input.locked ? 0x01 : 0x00));
    // Worked example: standard 3, locked gives (3 << 4) | 1 = 0x31.
    SimAdv7180_SetReg(chip, 0x10, status);
    SimBoard_SetAudioPower(chip, input.audioPower);
    SimBoard_SetLockPin(chip, input.locked);
}
