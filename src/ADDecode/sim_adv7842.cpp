/*
 * Models the host build's ADV7842 receivers as files, with one 256-byte register file per register
 * map of each port's chip and a companion file giving the chip's reset pin. Create makes the files
 * and sets the one nonzero register, and Remove deletes them. Reg and SetReg read and write single
 * bytes through SimBoard, opening the file on every access. SetInput turns a SimHdmiInput into the
 * timing-measurement registers, the status bits, the audio code and the logic's audio power.
 * Create has to come first: without the files, Reg returns 0 and SetReg writes nothing.
 */
#include "ADDecode/sim_adv7842.h"

#include <stdio.h>
#include <unistd.h>

#include "ADDecode/adv7842.h"
#include "ADDecode/sim_board.h"
#include "OS/zk_platform.h"

namespace {

// Size of every map file and of the EDID RAM copy, so any u8 register index falls inside the file.
constexpr u32 kRegisters = 256;

// Create and Remove both walk all twelve maps, so each map has a register file and a reset file.
const u8 kMaps[] = {ADV7842_MAP_IO,  ADV7842_MAP_SDP,  ADV7842_MAP_SDPIO, ADV7842_MAP_AVLINK,
                    ADV7842_MAP_CEC, ADV7842_MAP_INFOFRAME, ADV7842_MAP_AFE, ADV7842_MAP_KSV,
                    ADV7842_MAP_EDID, ADV7842_MAP_HDMI, ADV7842_MAP_CP, ADV7842_MAP_VDP};

// The file name carries the 7-bit bus address, which is the 8-bit map address shifted right by
// one. For example, port 1 with map 0x40 gives "/sim/i2c-1/0x20.regs" before ZK_Path. snprintf
// truncates rather than overruns if the name exceeds 32 bytes.
std::string chipFile(u32 port, u8 map, const char *suffix)
{
    char name[32];
    snprintf(name, sizeof name, "/sim/i2c-%u/0x%02x.%s", port, map >> 1, suffix);
    return ZK_Path(name);
}

// What this receiver measures for each format: block length (crystal
// clocks in 8 lines), lines in vertical sync, lines per field.
struct Timing {
    ENCODER_HDHDMI_InputVideoResolution format;
    u32 blockLength;
    u8 lcvs;
    u32 lcf;
};

const Timing kTimings[] = {
    {ENCODER_HDHDMI_RES1920x1080_60i, 0x1A84, 5, 562}, {ENCODER_HDHDMI_RES1920x1080_50i, 0x1FC9, 5, 562},
    {ENCODER_HDHDMI_RES1280x720_60p, 0x13E3, 5, 750},  {ENCODER_HDHDMI_RES1280x720_50p, 0x17D4, 5, 750},
    {ENCODER_HDHDMI_RES720x480_60i, 0x1BB0, 3, 262},   {ENCODER_HDHDMI_RES720x576_50i, 0x1BE0, 3, 312},
    {ENCODER_HDHDMI_RES1920x1080_60p, 0x0D42, 5, 1125}, {ENCODER_HDHDMI_RES1920x1080_50p, 0x0FE0, 5, 1125},
    {ENCODER_HDHDMI_RES1920x1080_24p, 0x1A14, 5, 1125}, {ENCODER_HDHDMI_RES1920x1080_25p, 0x1FC9, 5, 1125},
    {ENCODER_HDHDMI_RES1920x1080_30p, 0x1A84, 5, 1125}, {ENCODER_HDHDMI_RES720x480_60p, 0x0DD8, 6, 525},
    {ENCODER_HDHDMI_RES720x576_50p, 0x0DE0, 5, 625},
};

// Read-modify-write of the bits in the mask `bit`, leaving the other bits as they were, so two
// calls on the same register (HDMI 0x05) keep each other's bit.
void setBit(u32 port, u8 map, u8 reg, u8 bit, bool on)
{
    u8 value = SimAdv7842_Reg(port, map, reg);
    value = on ? (u8)(value | bit) : (u8)(value & ~bit);
    SimAdv7842_SetReg(port, map, reg, value);
}

}  // namespace

std::string SimAdv7842_MapPath(u32 port, u8 map) { return chipFile(port, map, "regs"); }

void SimAdv7842_Create(u32 port)
{
    for (u8 map : kMaps) {
        SimBoard_CreateRegisterFile(SimAdv7842_MapPath(port, map), kRegisters);
        // The reset file holds the pin number ADV7842_RESET_PIN_PORT0 + port as decimal text. If
        // the open fails, that map simply has no reset file.
        FILE *f = fopen(chipFile(port, map, "reset").c_str(), "we");
        if (f != nullptr) {
            fprintf(f, "%u\n", ADV7842_RESET_PIN_PORT0 + port);
            fclose(f);
        }
    }
    // This must follow the loop, because creating the register files zeroes them. Writing 0x0C
    // sets bits 2 and 3.
    SimAdv7842_SetReg(port, ADV7842_MAP_KSV, 0x7D, 0x0C);
}

void SimAdv7842_Remove(u32 port)
{
    for (u8 map : kMaps) {
        // unlink errors are ignored, so removing a port that was never created does nothing.
        unlink(SimAdv7842_MapPath(port, map).c_str());
        unlink(chipFile(port, map, "reset").c_str());
    }
}

u8 SimAdv7842_Reg(u32 port, u8 map, u8 reg)
{
    u8 value = 0;
    SimBoard_ReadByte(SimAdv7842_MapPath(port, map), reg, &value);
    return value;
}

void SimAdv7842_SetReg(u32 port, u8 map, u8 reg, u8 value)
{
    SimBoard_WriteByte(SimAdv7842_MapPath(port, map), reg, value);
}

std::vector<u8> SimAdv7842_EdidRam(u32 port)
{
    std::vector<u8> edid(kRegisters);
    // Reads the 256 EDID bytes one register at a time; each read opens the file again.
    for (u32 i = 0; i < kRegisters; ++i) edid[i] = SimAdv7842_Reg(port, ADV7842_MAP_EDID, (u8)i);
    return edid;
}

void SimAdv7842_SetStdi(u32 port, bool valid, u32 blockLength, u8 lcvs, u32 lcf)
{
    // Packs the measurement. Bit 7 of 0xB1 is the valid flag and its low 6 bits are block-length
    // bits 13..8. 0xB3 holds lcvs in bits 7..3 and lcf bits 10..8. For 1080p60 (0x0D42, 5, 1125 =
    // 0x465) the registers become B1 0x8D, B2 0x42, B3 0x2C, B4 0x65.
    SimAdv7842_SetReg(port, ADV7842_MAP_CP, 0xB1, (u8)((valid ? 0x80 : 0x00) | ((blockLength >> 8) & 0x3F)));
    SimAdv7842_SetReg(port, ADV7842_MAP_CP, 0xB2, (u8)blockLength);
    SimAdv7842_SetReg(port, ADV7842_MAP_CP, 0xB3, (u8)((lcvs & 0x1F) << 3 | ((lcf >> 8) & 0x07)));
    SimAdv7842_SetReg(port, ADV7842_MAP_CP, 0xB4, (u8)lcf);
}

void SimAdv7842_SetInput(u32 port, const SimHdmiInput &input)
{
    // Linear search, in which the last match wins. A format missing from the table, such as
    // No_Video, leaves nullptr, and the measurement is then written as invalid and all zero.
    const Timing *timing = nullptr;
    for (const Timing &t : kTimings)
        if (t.format == input.format) timing = &t;
    if (input.cable && timing != nullptr)
        SimAdv7842_SetStdi(port, true, timing->blockLength, timing->lcvs, timing->lcf);
    else
        SimAdv7842_SetStdi(port, false, 0, 0, 0);
    // Each flag is ANDed with cable, so an unplugged input clears the HDMI, encryption and audio
    // bits whatever the other fields say.
    setBit(port, ADV7842_MAP_IO, 0x6F, 0x02, input.cable);
    setBit(port, ADV7842_MAP_HDMI, 0x05, 0x80, input.cable && input.hdmi);
    setBit(port, ADV7842_MAP_HDMI, 0x05, 0x40, input.cable && input.encrypted);
    setBit(port, ADV7842_MAP_HDMI, 0x18, 0x01, input.cable && input.audio);
    // Only the low nibble of HDMI 0x39 changes and the upper nibble is kept. The code is written
    // even with no cable.
    SimAdv7842_SetReg(port, ADV7842_MAP_HDMI, 0x39,
                      (u8)((SimAdv7842_Reg(port, ADV7842_MAP_HDMI, 0x39) & 0xF0) | (input.audioCode & 0x0F)));
    // Audio power reads 0 unless a cable is present and audio is on.
    SimBoard_SetAudioPower(port, input.cable && input.audio ? input.audioPower : 0);
}
