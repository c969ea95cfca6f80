/*
 * Backs the simulated hardware with files: register files read and written one byte at an offset,
 * GPIO value files for pins, and logic registers set through Logic_SimPoke. Each call opens and
 * closes its own file, so nothing is held between calls.
 */
#include "ADDecode/sim_board.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"

namespace {

// Indexed by channel; SimBoard_SetLockPin refuses channels above 1.
constexpr u32 kLockPin[2] = {29, 35};
// Audio power registers of channels 0 and 1: HDMI card, other cards.
constexpr u32 kAudioPowerHdmi[2] = {1216, 1217};
constexpr u32 kAudioPowerOther[2] = {1222, 1223};

// Creates each directory prefix of the path. The search starts at index 1 so that a leading slash
// gives no empty prefix. For example, "/a/b/c.regs" makes "/a" and then "/a/b". mkdir errors,
// including an existing directory, are ignored.
void makeParents(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

void writeText(const std::string &path, const char *text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // A short or failed write is ignored, as is a failed open above.
    ssize_t n = write(fd, text, __builtin_strlen(text));
    (void)n;
    close(fd);
}

}  // namespace

void SimBoard_CreateRegisterFile(const std::string &path, u32 size)
{
    makeParents(path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The file was just truncated, so extending it to `size` leaves exactly `size` zero bytes.
    if (ftruncate(fd, (off_t)size) != 0) perror("register file");
    close(fd);
}

bool SimBoard_ReadByte(const std::string &path, u32 offset, u8 *value)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = pread(fd, value, 1, (off_t)offset);
    close(fd);
    // A read at or past the end of the file returns 0 bytes: the value is reported as 0 and the
    // call still succeeds. It fails only when the open or the pread fails.
    if (n == 0) *value = 0;
    return n >= 0;
}

bool SimBoard_WriteByte(const std::string &path, u32 offset, u8 value)
{
    // The open has no O_CREAT, so writing to a file that was never created fails.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = pwrite(fd, &value, 1, (off_t)offset);
    close(fd);
    return n == 1;
}

bool SimBoard_PinReadsLow(u32 pin)
{
    FILE *f = fopen(GPIO_PinFile(pin, "value").c_str(), "re");
    if (f == nullptr) return false;
    int c = fgetc(f);
    fclose(f);
    // A missing value file, meaning the pin is not exported, and any first character other than
    // '0' both count as not low.
    return c == '0';
}

void SimBoard_SetLockPin(u32 channel, bool locked)
{
    if (channel > 1) return;
    u32 pin = kLockPin[channel];
    // The pin is exported only when its directory is missing, and its value file is then written
    // directly.
    if (access(GPIO_PinDir(pin).c_str(), F_OK) != 0) GPIO_ExportPin(pin);
    writeText(GPIO_PinFile(pin, "value"), locked ? "1\n" : "0\n");
}

void SimBoard_SetAudioPower(u32 channel, u32 power)
{
    if (channel > 1) return;
    // Board type 1 selects registers 1216/1217; every other type selects 1222/1223.
    Logic_SimPoke(FPGA_GetBoardType() == 1 ? kAudioPowerHdmi[channel] : kAudioPowerOther[channel], power);
}
