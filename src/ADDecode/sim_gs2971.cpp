/*
 * Sets what the simulated GS2971 SDI receiver reports by editing a per-channel text file of
 * "0xADDR 0xVALUE" lines. Registers parses the whole file into a map, and SetRegisters merges new
 * values into it and writes the result back through a temporary file and rename. SetInput maps a
 * format to its standard code and rate, writes both registers, and then sets the channel's lock
 * pin and audio power through SimBoard.
 */
#include "ADDecode/sim_gs2971.h"

#include <stdio.h>
#include <sys/stat.h>

#include "ADDecode/gs2971.h"
#include "ADDecode/sim_board.h"
#include "OS/zk_platform.h"

namespace {

// The standard code (DATA_FORMAT_DS1 bits 13..8) and rate (register 0x022
// bits 15..14) the receiver reports for each format.
struct Standard {
    ENCODER_HDHDMI_InputVideoResolution format;
    u8 code;
    u8 rate;
};

// Formats absent here, such as 720x480_60p or 720x576_50p, fall back to GS2971_NO_SIGNAL in
// SimGs2971_SetInput.
const Standard kStandards[] = {
    {ENCODER_HDHDMI_RES1920x1080_60i, 0x0A, 1}, {ENCODER_HDHDMI_RES1920x1080_50i, 0x0C, 1},
    {ENCODER_HDHDMI_RES1280x720_60p, 0x20, 1},  {ENCODER_HDHDMI_RES1280x720_50p, 0x24, 1},
    {ENCODER_HDHDMI_RES720x480_60i, 0x16, 0},   {ENCODER_HDHDMI_RES720x576_50i, 0x18, 0},
    {ENCODER_HDHDMI_RES1920x1080_60p, 0x2B, 2}, {ENCODER_HDHDMI_RES1920x1080_50p, 0x2D, 2},
    {ENCODER_HDHDMI_RES1920x1080_24p, 0x10, 1}, {ENCODER_HDHDMI_RES1920x1080_25p, 0x0D, 1},
    {ENCODER_HDHDMI_RES1920x1080_30p, 0x0B, 1},
};

}  // namespace

std::string SimGs2971_RegsPath(u32 port) { return ZK_Path("/sim/oxbin/ch" + std::to_string(port) + "/gs2971.regs"); }

std::map<u16, u16> SimGs2971_Registers(u32 port)
{
    std::map<u16, u16> registers;
    FILE *f = fopen(SimGs2971_RegsPath(port).c_str(), "re");
    if (f == nullptr) return registers;
    unsigned addr = 0, value = 0;
    while (fscanf(f, "%x %x", &addr, &value) == 2) registers[(u16)addr] = (u16)value;
    fclose(f);
    return registers;
}

void SimGs2971_SetRegisters(u32 port, const std::map<u16, u16> &registers)
{
    // Merge: the current registers first, with the given ones overriding them.
    std::map<u16, u16> all = SimGs2971_Registers(port);
    for (const auto &r : registers) all[r.first] = r.second;
    std::string path = SimGs2971_RegsPath(port);
    // Creates each parent directory of the file, ignoring mkdir errors.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    std::string temporary = path + ".set";
    // The full set goes to the ".set" file, and the rename then replaces the real file in one
    // step. If the open fails, the old file stays as it was.
    FILE *f = fopen(temporary.c_str(), "we");
    if (f == nullptr) return;
    // Addresses are written as 3 hex digits and values as 4, so the parse above reads them back.
    for (const auto &r : all) fprintf(f, "0x%03x 0x%04x\n", r.first, r.second);
    fclose(f);
    rename(temporary.c_str(), path.c_str());
}

void SimGs2971_SetInput(u32 port, const SimSdiInput &input)
{
    // No matching format leaves NO_SIGNAL with rate 0. For example, 1080p50 gives code 0x2D, so
    // the word is 0x2D00, and rate 2, so 0x8000 goes in bits 15..14.
    u16 word = GS2971_NO_SIGNAL;
    u16 rate = 0;
    for (const Standard &s : kStandards) {
        if (s.format == input.format) {
            word = (u16)(s.code << 8);
            rate = (u16)(s.rate << 14);
        }
    }
    SimGs2971_SetRegisters(port, {{GS2971_DATA_FORMAT_DS1, word}, {GS2971_REG_RATE, rate}});
    // Lock and audio power are set whatever the format, so an unrecognised standard can still show
    // a locked pin.
    SimBoard_SetLockPin(port, input.locked);
    SimBoard_SetAudioPower(port, input.audioPower);
}
