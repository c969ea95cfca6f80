/*
 * Drives ADV7611 HDMI receivers over the application's I2C buses, one register map at a time: an
 * index picks the bus, the IO map's address and the offset added to every other map's base. Init
 * wakes the chip, checks its identity and writes into IO registers the addresses at which the
 * other maps answer; only after that does it write through the EDID and KSV maps. Setup programmes
 * an output, measures the incoming timing and programmes the output again for what it found.
 * Measurement also stores the result and the signal type into the encoder status and both
 * parameter sets. The remaining functions read status bits or set hot-plug control through the
 * same read and write helpers.
 */
#include "ADDecode/adv7611.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "ADDecode/edid.h"
#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "Driver/i2c.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"

namespace {

// IO map addresses: one for index 0 and one for every other index, chosen by ADV7611_GetChipAddr.
constexpr u8 kIoAddrIndex0 = 0x9A;
constexpr u8 kIoAddrIndex1 = 0x98;
// Reset pin of index 0; every other index uses the next pin, 45.
constexpr u32 kResetPinIndex0 = 44;
// fgets takes at most 1023 characters per call, so a longer line arrives in pieces, and a piece
// not starting with 'reg:' ends the file read below.
constexpr u32 kEqLineMax = 1024;

struct RegValue {
    u8 reg;
    u8 value;
};

u8 ioAddr(u32 index) { return ADV7611_GetChipAddr(index); }
// Example: the HDMI map base 0x68 becomes 0x6A for index 0 and stays 0x68 for index 1 or any other
// index.
u8 mapAddr(u32 index, u8 base) { return (u8)(base + ADV7611_GetI2COffset(index)); }

void writeIo(u32 index, u8 reg, u8 value)
{
    ADV7611_WriteOneReg(ADV7611_GetI2CPort(index), ioAddr(index), reg, value);
}

void writeMap(u32 index, u8 base, u8 reg, u8 value)
{
    ADV7611_WriteOneReg(ADV7611_GetI2CPort(index), mapAddr(index, base), reg, value);
}

void writeIoList(u32 index, std::initializer_list<RegValue> list)
{
    for (const RegValue &r : list) writeIo(index, r.reg, r.value);
}

u8 readIo(u32 index, u8 reg)
{
    u8 value = 0;
    ADV7611_ReadOneReg(ADV7611_GetI2CPort(index), ioAddr(index), reg, &value);
    return value;
}

u8 readMap(u32 index, u8 base, u8 reg)
{
    u8 value = 0;
    ADV7611_ReadOneReg(ADV7611_GetI2CPort(index), mapAddr(index, base), reg, &value);
    return value;
}

void setMapBits(u32 index, u8 base, u8 reg, u8 bits, bool on)
{
    u8 value = readMap(index, base, reg);
    // Bits outside the mask keep the value just read; for example, 0x05 with bits 0x80 turned on
    // becomes 0x85.
    writeMap(index, base, reg, on ? (u8)(value | bits) : (u8)(value & ~bits));
}

// Registers of the HDMI map from the equaliser file, after the fixed
// programme.
void applyEqualiserFile(u32 index)
{
    const std::string path = ZK_Path(ADV7611_EQ_FILE);
    // A missing file is silent; only an existing file that fails to open is logged.
    if (access(path.c_str(), F_OK) != 0) return;
    ZK_LOG(LOG_INFO, "HW", "ch-%d eq config file is existing\n", (int)index);
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        ZK_LOG(LOG_ERROR, "HW", "can't open %s\n", ADV7611_EQ_FILE);
        return;
    }
    char line[kEqLineMax];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned reg = 0, value = 0;
        int fields = sscanf(line, "reg:0x%x value:0x%x", &reg, &value);
        // sscanf returns 0 for a line that does not start with the 'reg:0x' pattern (a blank line
        // included) and EOF on empty input, so the first such line stops the whole file and
        // nothing after it is applied.
        if (fields <= 0) {
            ZK_LOG(LOG_ERROR, "HW", "sscanf error!\n");
            break;
        }
        // A line with a register but no value names nothing to write.
        if (fields < 2) {
            ZK_LOG(LOG_ERROR, "HW", "eq config line without value: %s\n", line);
            continue;
        }
        ZK_LOG(LOG_INFO, "HW", "addr 0x%x  value 0x%x\n", reg, value);
        // Values are cut to 8 bits: 'reg:0x1A value:0x18A' writes 0x8A to HDMI-map register 0x1A.
        writeMap(index, ADV7611_MAP_HDMI, (u8)reg, (u8)value);
    }
    fclose(f);
}

}  // namespace

const AD_Decode AD_ADV7611 = {
    AD_ID_ADV7611,
    2,
    1,
    {PE_INPUT_AV, PE_INPUT_NULL, PE_INPUT_NULL, PE_INPUT_NULL, PE_INPUT_NULL},
    ADV7611_Reset,
    ADV7611_Init,
    ADV7611_Setup,
    ADV7611_GetHDMIInputResolution,
    ADV7611_GetAudioSampleRate,
    ADV7611_IsStreamEncrypt,
    nullptr,
};

// Indexes 0 and 1 share bus 0; the chip address and map offset tell them apart.
u32 ADV7611_GetI2CPort(u32 index) { return index <= 1 ? 0 : 2; }
u8 ADV7611_GetChipAddr(u32 index) { return index == 0 ? kIoAddrIndex0 : kIoAddrIndex1; }
u8 ADV7611_GetI2COffset(u32 index) { return index == 0 ? 2 : 0; }

int ADV7611_WriteOneReg(u32 bus, u8 chip, u8 reg, u8 value) { return ZK_I2C_WRITE_REG(bus, chip, reg, value); }

int ADV7611_ReadOneReg(u32 bus, u8 chip, u8 reg, u8 *value) { return ZK_I2C_READ_REG(bus, chip, reg, value); }

int ADV7611_WriteRegWithCheck(u32 bus, u8 chip, u8 reg, u8 value)
{
    int result = ADV7611_WriteOneReg(bus, chip, reg, value);
    u8 readBack = 0;
    ADV7611_ReadOneReg(bus, chip, reg, &readBack);
    return result;
}

int ADV7611_Init_I2C() { return ZK_I2C_Init(); }

void ADV7611_DelayMS(u32 ms) { OS_SleepMs(ms); }

void ADV7611_Reset(u32 index)
{
    // Any index other than 0 uses pin 45. Each level is held one second, so one reset takes two
    // seconds and leaves the pin high.
    u32 pin = kResetPinIndex0 + (index == 0 ? 0 : 1);
    GPIO_SetGpio(pin, 1);
    ADV7611_DelayMS(1000);
    GPIO_SetGpio(pin, 0);
    ADV7611_DelayMS(1000);
    GPIO_SetGpio(pin, 1);
}

int ADV7611_EnableEDID(u32 index)
{
    // Success is judged only by bit 0 of KSV-map register 0x76, read straight after the write with
    // no wait.
    setMapBits(index, ADV7611_MAP_KSV, 0x74, 0x01, true);
    if (readMap(index, ADV7611_MAP_KSV, 0x76) & 0x01) {
        ZK_LOG(LOG_INFO, "HW", "Port -- %u, Enable EDID Successful..\n", index);
        return 0;
    }
    ZK_LOG(LOG_ERROR, "HW", "ERROR:Port -- %u, Enable EDID Failed..\n", index);
    return -1;
}

int ADV7611_Init(u32 index)
{
    const u32 bus = ADV7611_GetI2CPort(index);
    ZK_LOG(LOG_INFO, "HW", "Init ADVHDMI[%d]...\n", (int)index);
    // Before index 0 is touched, register 0x1B of the chip at 0x98 on the same bus is set to 1;
    // index 1 sets its own 0x1B at the end of its init instead.
    if (ioAddr(index) == kIoAddrIndex0) ADV7611_WriteOneReg(bus, kIoAddrIndex1, 0x1B, 1);
    writeIo(index, 0xFF, 0x80);
    ADV7611_DelayMS(100);

    bool identified = false;
    // Up to five reads of 0xEA/0xEB, expecting 0x20 then 0x51. The 200 ms wait follows every
    // attempt, a successful one too, so identification costs between 200 ms and 1 s.
    for (int attempt = 0; attempt < 5 && !identified; ++attempt) {
        u8 high = readIo(index, 0xEA);
        u8 low = readIo(index, 0xEB);
        identified = high == 0x20 && low == 0x51;
        if (identified)
            ZK_LOG(LOG_INFO, "HW", "Checking ID ok. ID:0x%02X%0xX.\n", high, low);
        else
            ZK_LOG(LOG_ERROR, "HW", "Checking ID failure. ID:0x%02X%0xX.\n", high, low);
        ADV7611_DelayMS(200);
    }
    // Without the identity nothing else is written: the map addresses are not programmed and the
    // EDID is not loaded.
    if (!identified) {
        ZK_LOG(LOG_ERROR, "HW", "Error: ADVHDMI[%u] is not working!!!\n", index);
        return -1;
    }

    // Each pair holds an IO register and a map base, and the IO register receives the
    // offset-adjusted base; for example, for 0xF4 index 0 writes 0x82 and index 1 writes 0x80.
    for (const RegValue &r : {RegValue{0xF4, ADV7611_MAP_CEC}, RegValue{0xF5, ADV7611_MAP_INFOFRAME},
                              RegValue{0xF8, ADV7611_MAP_DPLL}, RegValue{0xF9, ADV7611_MAP_KSV},
                              RegValue{0xFA, ADV7611_MAP_EDID}, RegValue{0xFB, ADV7611_MAP_HDMI},
                              RegValue{0xFD, ADV7611_MAP_CP}})
        ADV7611_WriteRegWithCheck(bus, ioAddr(index), r.reg, mapAddr(index, r.value));

    u8 edid[EDID_SIZE];
    // The EDID is written only when EDID_PrepareStoredFile reports success. EDID enabling follows
    // either way, and its result does not change Init's return of 0.
    if (EDID_PrepareStoredFile(u8EDIDTable_bak, edid)) {
        for (u32 offset = 0; offset < EDID_SIZE; ++offset)
            ADV7611_WriteRegWithCheck(bus, mapAddr(index, ADV7611_MAP_EDID), (u8)offset, edid[offset]);
    }
    ADV7611_EnableEDID(index);

    writeIo(index, 0x04, 0x72);
    writeMap(index, ADV7611_MAP_HDMI, 0x6C, 0x18);
    if (ioAddr(index) == kIoAddrIndex1) writeIo(index, 0x1B, 1);
    return 0;
}

void ADV7611_SetInitRegisters(u32 index)
{
    for (const RegValue &r : {RegValue{0x9B, 0x03}}) writeMap(index, ADV7611_MAP_HDMI, r.reg, r.value);
    // Registers 0xC1 to 0xCC, twelve in all, are each set to 1.
    for (u8 reg = 0xC1; reg <= 0xCC; ++reg) writeMap(index, ADV7611_MAP_HDMI, reg, 0x01);
    // Written in order: 0x03 appears twice and ends at 0x98, and 0x6C replaces the 0x18 that Init
    // left there with 0xA3.
    for (const RegValue &r :
         {RegValue{0x01, 0x01}, RegValue{0x03, 0x10}, RegValue{0x39, 0x02}, RegValue{0x3A, 0xD0},
          RegValue{0x00, 0x00}, RegValue{0x83, 0xFE}, RegValue{0x6F, 0x0C}, RegValue{0x85, 0x1F},
          RegValue{0x87, 0x70}, RegValue{0x8D, 0x04}, RegValue{0x8E, 0x1E}, RegValue{0x1A, 0x8A},
          RegValue{0x57, 0xDA}, RegValue{0x58, 0x01}, RegValue{0x03, 0x98}, RegValue{0x75, 0x10},
          RegValue{0x6C, 0xA3}})
        writeMap(index, ADV7611_MAP_HDMI, r.reg, r.value);
    // The equaliser file comes last, so its entries override any value written above for the same
    // register.
    applyEqualiserFile(index);
}

void ADV7611_SetOutputResolution(u32 index, u32 resolution)
{
    struct Mode {
        u8 io01, io00;
    };
    Mode mode = {0x05, 0x00};
    // resolution is compared with plain numbers 1 to 11; any other value, such as 0, keeps the
    // default pair 0x05/0x00.
    switch (resolution) {
    case 1: mode = {0x05, 0x14}; break;
    case 2: mode = {0x15, 0x14}; break;
    case 3: mode = {0x05, 0x13}; break;
    case 4: mode = {0x15, 0x13}; break;
    case 7: mode = {0x05, 0x1E}; break;
    case 8: mode = {0x15, 0x1E}; break;
    case 9: mode = {0x45, 0x16}; break;
    case 10: mode = {0x35, 0x16}; break;
    case 11: mode = {0x25, 0x1E}; break;
    case 5:
    case 6: mode = {0x15, 0x01}; break;
    default: break;
    }
    // Values 5 and 6 write 0x00 to IO 0x03 and set 0x19 to 0xC3 plus 0x33 to 0x40; other values
    // write 0x80 and 0x83. Example: 2 writes 0x15 to 0x01, 0x14 to 0x00 and 0x80 to 0x03.
    bool sd = resolution == 5 || resolution == 6;
    writeIoList(index, {{0x01, mode.io01}, {0x00, mode.io00}, {0x03, (u8)(sd ? 0x00 : 0x80)}, {0x06, 0xE6},
                        {0x07, 0xFD}, {0x0C, 0x40}, {0x15, 0x80}});
    if (!sd) {
        writeIo(index, 0x19, 0x83);
        ZK_LOG(LOG_INFO, "HW", "set LLC for HD\n");
    } else {
        writeIo(index, 0x19, 0xC3);
        writeIo(index, 0x33, 0x40);
        ZK_LOG(LOG_INFO, "HW", "set LLC for SD\n");
    }
    writeIoList(index, {{0x02, 0xF4}, {0xE0, 0x80}, {0x14, 0x7F}});
    // Every output change ends by rewriting the HDMI-map programme and rereading the equaliser
    // file.
    ADV7611_SetInitRegisters(index);
}

ENCODER_HDHDMI_InputVideoResolution ADV7611_GetResolution(u32 index, u8 blockLength, u8 lcvs, u32 lcf)
{
    auto in = [](u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; };
    ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_No_Video;
    const char *name = nullptr;
    // Branches are tried in order, so lcvs 4 or 5 with lcf 257 to 267 counts as 480i before the 4
    // to 6 branch is reached. A measurement that matches no branch gives No_Video.
    if (in(lcvs, 2, 5) && in(lcf, 257, 267)) {
        result = ENCODER_HDHDMI_RES720x480_60i, name = "720x480i60";
    } else if (in(lcvs, 2, 5) && in(lcf, 307, 317)) {
        result = ENCODER_HDHDMI_RES720x576_50i, name = "720x576i50";
    } else if (in(lcvs, 4, 6)) {
        if (in(lcf, 514, 534)) {
            result = ENCODER_HDHDMI_RES720x480_60p, name = "720x480p60";
        } else if (in(lcf, 614, 634)) {
            result = ENCODER_HDHDMI_RES720x576_50p, name = "720x576p50";
        } else if (in(lcf, 745, 755)) {
            // Example: lcvs 5, lcf 750 and blockLength 212 give 1280x720p50; blockLength 180 gives
            // p60, because anything outside the 50 range counts as 60.
            bool fifty = in(blockLength, 208, 216);
            result = fifty ? ENCODER_HDHDMI_RES1280x720_50p : ENCODER_HDHDMI_RES1280x720_60p;
            name = fifty ? "1280x720p50" : "1280x720p60";
        } else if (in(lcf, 557, 567)) {
            bool fifty = in(blockLength, 197, 205);
            result = fifty ? ENCODER_HDHDMI_RES1920x1080_50i : ENCODER_HDHDMI_RES1920x1080_60i;
            name = fifty ? "1920x1080i50" : "1920x1080i60";
        } else if (in(lcf, 1114, 1134)) {
            // Checked in this order; a blockLength in none of the ranges, such as 100, falls
            // through to 1920x1080p60.
            if (blockLength <= 32)
                result = ENCODER_HDHDMI_RES1920x1080_24p, name = "1920x1080p24";
            else if (in(blockLength, 197, 205))
                result = ENCODER_HDHDMI_RES1920x1080_25p, name = "1920x1080p25";
            else if (in(blockLength, 118, 128))
                result = ENCODER_HDHDMI_RES1920x1080_30p, name = "1920x1080p30";
            else if (in(blockLength, 220, 230))
                result = ENCODER_HDHDMI_RES1920x1080_50p, name = "1920x1080p50";
            else
                result = ENCODER_HDHDMI_RES1920x1080_60p, name = "1920x1080p60";
        }
    }
    if (name != nullptr)
        ZK_LOG(LOG_INFO, "HW", "[port - %d] The input video is %s\n", (int)index, name);
    else
        ZK_LOG(LOG_INFO, "HW", "[port - %d] The input video unknown....\n", (int)index);
    return result;
}

int ADV7611_GetHDMIInputResolution(u32 index, ENCODER_HDHDMI_InputVideoResolution *resolution)
{
    if (resolution == nullptr) {
        ZK_LOG(LOG_ERROR, "HW", "Error: Param = NULL\n");
        return -1;
    }
    // The first read's value is unused. CP register 0x86 is then written with 0x0B and, 100 ms
    // later, with 0x0F before measuring.
    readMap(index, ADV7611_MAP_CP, 0x86);
    writeMap(index, ADV7611_MAP_CP, 0x86, 0x0B);
    ADV7611_DelayMS(100);
    writeMap(index, ADV7611_MAP_CP, 0x86, 0x0F);

    ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_No_Video;
    // Two tries, 50 ms apart, for bit 7 of CP 0xB1. Once the bit is set, the loop ends after the
    // inner reads whether they matched or not.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ADV7611_DelayMS(50);
        if ((readMap(index, ADV7611_MAP_CP, 0xB1) & 0x80) == 0) continue;
        // Up to 12 fresh measurements, stopping at the first known format; each GetResolution call
        // logs its result.
        for (int pass = 0; pass < 12 && result == ENCODER_HDHDMI_No_Video; ++pass) {
            u8 bl = readMap(index, ADV7611_MAP_CP, 0xB2);
            u8 lcvs = (u8)(readMap(index, ADV7611_MAP_CP, 0xB3) >> 3);
            // lcf is 12 bits from two registers: a low nibble of 0x2 in 0xA3 and 0xEE in 0xA4 give
            // 0x2EE, which is 750.
            u32 lcf = (u32)(readMap(index, ADV7611_MAP_CP, 0xA3) & 0x0F) << 8 | readMap(index, ADV7611_MAP_CP, 0xA4);
            result = ADV7611_GetResolution(index, bl, lcvs, lcf);
        }
        break;
    }
    *resolution = result;
    // Indexes above 1 are stored in port 1's slots.
    u32 port = index <= 1 ? index : 1;
    Encode_GetEncodeParams(port)->stEncodeStatus.u32VideoInputResolution = result;
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    web->VID_InputResolution[port].value = result;
    // The signal type follows the HDMI bit alone, so it can read HDMI while the resolution is
    // No_Video; the function returns 0 either way.
    u32 type = ADV7611_IsHDMISignal(index) ? AD_SIGNAL_HDMI : AD_SIGNAL_NONE;
    web->InputHDMISignalType[port].value = type;
    live->InputHDMISignalType[port].value = type;
    return 0;
}

int ADV7611_Setup(u32 index, EN_INPUTSOURCE)
{
    // The output is programmed with the 1080i50 value before measuring, then again with the
    // detected value. A detected No_Video falls to SetOutputResolution's default unless its number
    // matches a case.
    ADV7611_SetOutputResolution(index, ENCODER_HDHDMI_RES1920x1080_50i);
    ENCODER_HDHDMI_InputVideoResolution detected = ENCODER_HDHDMI_No_Video;
    ADV7611_GetHDMIInputResolution(index, &detected);
    ADV7611_SetOutputResolution(index, detected);
    // Always lists index 0's registers, whichever index was set up.
    ADV7611_ListReg(0);
    return 0;
}

int ADV7611_GetAudioSampleRate(u32 index, ENCODER_HDHDMI_Audio_Sample *rate)
{
    if (rate == nullptr) {
        ZK_LOG(LOG_ERROR, "HW", "param = NULL\n");
        return -1;
    }
    // Only codes 0, 2 and 3 are mapped; any other code leaves *rate as the caller set it and still
    // returns 0.
    switch (readMap(index, ADV7611_MAP_HDMI, 0x39) & 0x0F) {
    case 2: *rate = ENCODER_HDMI_Sample_48KHZ; break;
    case 3: *rate = ENCODER_HDMI_Sample_32KHZ; break;
    case 0: *rate = ENCODER_HDMI_Sample_44_1_KHZ; break;
    default: break;
    }
    return 0;
}

AUDIO_SAMPLE ADV7611_GetAudioSampleRate2(u32 index)
{
    // Example: code 8 gives AUDIO_SAMPLE_88_2KHZ; an unmapped code such as 1 is logged and
    // reported as 44.1 kHz.
    u8 code = readMap(index, ADV7611_MAP_HDMI, 0x39) & 0x0F;
    switch (code) {
    case 0: return AUDIO_SAMPLE_44_1KHZ;
    case 2: return AUDIO_SAMPLE_48KHZ;
    case 3: return AUDIO_SAMPLE_32KHZ;
    case 8: return AUDIO_SAMPLE_88_2KHZ;
    case 9: return AUDIO_SAMPLE_768KHZ;
    case 10: return AUDIO_SAMPLE_96KHZ;
    case 12: return AUDIO_SAMPLE_176KHZ;
    case 14: return AUDIO_SAMPLE_192KHZ;
    default:
        ZK_LOG(LOG_ERROR, "HW", "[port - %d] Error: AudioSampleRate = %u\n", (int)index, code);
        return AUDIO_SAMPLE_44_1KHZ;
    }
}

bool ADV7611_IsStreamEncrypt(u32 index)
{
    // Bit 6 of HDMI 0x05 alone decides the answer; bit 4 of 0x04 only picks the log line, so a
    // failed decrypt still returns true.
    if ((readMap(index, ADV7611_MAP_HDMI, 0x05) & 0x40) == 0) return false;
    if (readMap(index, ADV7611_MAP_HDMI, 0x04) & 0x10)
        ZK_LOG(LOG_ERROR, "HW", "PORT[%u]--Stream is encrypt, but decrypt failed!!\n", index);
    else
        ZK_LOG(LOG_INFO, "HW", "PORT[%u]--Stream is encrypt..\n", index);
    return true;
}

bool ADV7611_IsHDMISignal(u32 index) { return (readMap(index, ADV7611_MAP_HDMI, 0x05) & 0x80) != 0; }

bool ADV7611_IsCableDetect(u32 index)
{
    bool cable = (readIo(index, 0x6F) & 0x01) != 0;
    if (cable)
        ZK_LOG(LOG_INFO, "HW", "PORT[%u]--The HDMI Cable is existed  ..\n", index);
    else
        ZK_LOG(LOG_INFO, "HW", "PORT[%u]--The HDMI Cable is not existed..\n", index);
    return cable;
}

bool ADV7611_IsTMDSClockLock(u32 index) { return (readIo(index, 0x6A) & 0x10) != 0; }

bool ADV7611_IsTMDSPLLLock(u32 index) { return (readMap(index, ADV7611_MAP_HDMI, 0x04) & 0x02) != 0; }

bool ADV7611_IsDERegenerationFilterLock(u32 index) { return (readMap(index, ADV7611_MAP_HDMI, 0x07) & 0x02) != 0; }

void ADV7611_HotPlugOn(u32 index) { setMapBits(index, ADV7611_MAP_HDMI, 0x20, 0x80, true); }

void ADV7611_HotPlugOff(u32 index) { setMapBits(index, ADV7611_MAP_HDMI, 0x20, 0x80, false); }

void ADV7611_DisCableDesReset(u32 index) { setMapBits(index, ADV7611_MAP_HDMI, 0x48, 0x40, true); }

bool ADV7611_IsReadHDCPKeys(u32 index)
{
    u8 value = readMap(index, ADV7611_MAP_HDMI, 0x04);
    // Bit 5 takes precedence over bit 4: with both set, the keys count as read.
    if (value & 0x20) {
        ZK_LOG(LOG_INFO, "HW", "Port--%u, HDCP Keys read...\n", index);
        return true;
    }
    if (value & 0x10)
        ZK_LOG(LOG_ERROR, "HW", "Port--%u, HDCP Keys read error...\n", index);
    else
        ZK_LOG(LOG_INFO, "HW", "Port--%u, HDCP Keys not yet read...\n", index);
    return false;
}

void ADV7611_ListReg(u32 index)
{
    for (u8 reg : {0xEA, 0xEB, 0x19, 0x33, 0x01, 0x00, 0x06, 0x07})
        printf("ADVHDMI[%u] IO[0x%02X] = 0x%02X\n", index, reg, readIo(index, reg));
}

void ADV7611_PrintReg(u32 index) { ADV7611_ListReg(index); }

void ADV7611_ResetAll()
{
    // Resets indexes 0 and 1 one after the other, about 4.1 s in all.
    for (u32 index = 0; index < 2; ++index) {
        ADV7611_Reset(index);
        ADV7611_DelayMS(50);
    }
}

void ADV7611_InitAll()
{
    // Return values are dropped, and no reset comes before either init.
    ADV7611_Init(0);
    ADV7611_Init(1);
}
