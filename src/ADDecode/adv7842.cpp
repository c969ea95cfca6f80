/*
 * Drives the two ADV7842 receivers. A reset pulse and the register-map placement bring a chip up.
 * ADV7842_Work then writes the register programme for the selected source and the format stored by
 * the last detection. Detection reads the chip's timing measurement (HDMI, component) or its SDP
 * status (composite) and classifies it through a fixed table. Every register write goes through
 * ADV7842_Write, which reads the value back and writes it once more on a mismatch.
 * ADV7842_GetInputVideoRes retries HDMI detection while a cable is in; if detection keeps failing
 * it sets a per-port atomic fatal flag, which Init clears.
 */
#include "ADDecode/adv7842.h"

#include <stdio.h>

#include <atomic>
#include <initializer_list>

#include "ADDecode/edid.h"
#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "Driver/i2c.h"
#include "OS/zk_platform.h"

namespace {

// Number of receivers and the bound of adv7842_FatalError. Reset, Work, GetInputVideoRes and the
// fatal-flag accessors reject a port at or above it, while the register helpers pass any port to
// the I2C layer.
constexpr u32 kPorts = 2;

// Set when the driver gave up recognising the input: the supervision then
// resets the channel, and Init clears it.
std::atomic<bool> adv7842_FatalError[kPorts];

// One register write of a programme: the register offset within a map and the byte to store there.
struct RegValue {
    u8 reg;
    u8 value;
};

// Writes the entries in list order, each through ADV7842_Write, so every entry is read back and
// costs at least one 2 ms delay. A register listed twice ends with its later value.
void writeList(u32 port, u8 map, std::initializer_list<RegValue> list)
{
    for (const RegValue &r : list) ADV7842_Write(port, map, r.reg, r.value);
}

// Returns the register, or `fallback` when the read reports failure. Callers pass 0, so a failed
// read looks like every flag clear.
u8 readOr(u32 port, u8 map, u8 reg, u8 fallback)
{
    u8 value = fallback;
    if (ADV7842_Read(port, map, reg, &value) != 0) return fallback;
    return value;
}

// One row of the timing classification: the first row whose three ranges
// hold the measurement gives the format.
struct StdiRow {
    // Inclusive range of lines in vertical sync, taken from the top five bits of CP 0xB3.
    u8 lcvsMin, lcvsMax;
    // Inclusive range of lines per field: an 11-bit value from the low three bits of CP 0xB3 and
    // all eight of CP 0xB4.
    u16 lcfMin, lcfMax;
    // Inclusive range of the block-length low byte from CP 0xB2; 0 to 255 accepts any value.
    u8 blMin, blMax;
    ENCODER_HDHDMI_InputVideoResolution result;
    // Text for the detection log only.
    const char *name;
};

// Row order matters. For the same line ranges, rows with a narrow block-length range come before
// the 0 to 255 row, which would otherwise take every such measurement. 1080p30 is the catch-all
// after the four other 1080p rows.
const StdiRow kStdiRows[] = {
    {2, 5, 257, 267, 0, 255, ENCODER_HDHDMI_RES720x480_60i, "720x480i60"},
    {2, 5, 307, 317, 0, 255, ENCODER_HDHDMI_RES720x576_50i, "720x576i50"},
    {4, 6, 514, 534, 0, 255, ENCODER_HDHDMI_RES720x480_60p, "720x480p60"},
    {4, 6, 614, 634, 0, 255, ENCODER_HDHDMI_RES720x576_50p, "720x576p50"},
    {4, 6, 745, 755, 208, 216, ENCODER_HDHDMI_RES1280x720_50p, "1280x720p50"},
    {4, 6, 745, 755, 0, 255, ENCODER_HDHDMI_RES1280x720_60p, "1280x720p60"},
    {4, 6, 557, 567, 197, 205, ENCODER_HDHDMI_RES1920x1080_50i, "1920x1080i50"},
    {4, 6, 557, 567, 0, 255, ENCODER_HDHDMI_RES1920x1080_60i, "1920x1080i60"},
    {4, 6, 1119, 1129, 0, 32, ENCODER_HDHDMI_RES1920x1080_24p, "1920x1080p24"},
    {4, 6, 1119, 1129, 197, 205, ENCODER_HDHDMI_RES1920x1080_25p, "1920x1080p25"},
    {4, 6, 1119, 1129, 220, 228, ENCODER_HDHDMI_RES1920x1080_50p, "1920x1080p50"},
    {4, 6, 1119, 1129, 48, 69, ENCODER_HDHDMI_RES1920x1080_60p, "1920x1080p60"},
    {4, 6, 1119, 1129, 0, 255, ENCODER_HDHDMI_RES1920x1080_30p, "1920x1080p30"},
};

// Returns the first row whose three inclusive ranges all hold the measurement, or nullptr when
// none does.
const StdiRow *classify(u8 blockLength, u8 lcvs, u32 lcf)
{
    for (const StdiRow &row : kStdiRows) {
        if (lcvs >= row.lcvsMin && lcvs <= row.lcvsMax && lcf >= row.lcfMin && lcf <= row.lcfMax &&
            blockLength >= row.blMin && blockLength <= row.blMax)
            return &row;
    }
    return nullptr;
}

// Primary mode and video standard (IO 0x00) for the last detected format.
void writePrimaryMode(u32 port, EN_INPUTSOURCE source, u32 resolution)
{
    // 0x14 stays for any resolution not listed, including ENCODER_HDHDMI_No_Video, both 1080i
    // formats and 1080p50.
    u8 mode = 0x14;
    switch (resolution) {
    case ENCODER_HDHDMI_RES1280x720_60p:
    case ENCODER_HDHDMI_RES1280x720_50p: mode = 0x13; break;
    case ENCODER_HDHDMI_RES720x480_60i:
    // Only the interlaced SD formats depend on the source: component gets 0x11, HDMI and composite
    // get 0x01.
    case ENCODER_HDHDMI_RES720x576_50i: mode = source == PE_INPUT_COMPONENT ? 0x11 : 0x01; break;
    case ENCODER_HDHDMI_RES1920x1080_60p:
        // IO 0x01 is written here only for 1080p60. The HDMI, component and composite programmes
        // that ADV7842_Work runs next each write IO 0x01 again.
        ADV7842_Write(port, ADV7842_MAP_IO, 0x01, 0x05);
        mode = 0x1E;
        break;
    case ENCODER_HDHDMI_RES1920x1080_24p:
    case ENCODER_HDHDMI_RES1920x1080_25p:
    case ENCODER_HDHDMI_RES1920x1080_30p: mode = 0x16; break;
    case ENCODER_HDHDMI_RES720x480_60p: mode = 0x0C; break;
    case ENCODER_HDHDMI_RES720x576_50p: mode = 0x0D; break;
    default: break;
    }
    ADV7842_Write(port, ADV7842_MAP_IO, 0x00, mode);
}

// HDMI programme; `hd` changes only the IO 0x03 and IO 0x19 values. Its final KSV 0x77 write sets
// the register that ADV7842_EnableEDID later ORs 0x0C into, so Work loads and enables the EDID
// after this.
void writeHdmiProgramme(u32 port, bool hd)
{
    writeList(port, ADV7842_MAP_IO, {{0x01, 0x00}, {0x03, 0x01}, {0x04, 0x62}, {0x0C, 0x40}, {0x15, 0x80}});
    writeList(port, ADV7842_MAP_HDMI, {{0x69, 0x04}});
    writeList(port, ADV7842_MAP_IO,
              {{0x01, 0x05}, {0x02, 0xF4}, {0x03, (u8)(hd ? 0x8D : 0x01)}, {0x05, 0x2C}, {0x06, 0xE6},
               {0x07, 0xFD}, {0x08, 0x3D}});
    writeList(port, ADV7842_MAP_HDMI,
              {{0xC1, 0xFF}, {0xC2, 0xFF}, {0xC3, 0xFF}, {0xC4, 0xFF}, {0xC5, 0x00}, {0xC6, 0x00}, {0xC0, 0xFF}});
    writeList(port, ADV7842_MAP_IO, {{0x0C, 0x40}, {0x15, 0x80}, {0x19, (u8)(hd ? 0x83 : 0xC3)}, {0x33, 0x40}});
    writeList(port, ADV7842_MAP_CP,
              {{0xBA, 0x01}, {0x3E, 0x00}, {0x3C, 0x00}, {0x67, 0x20}, {0x69, 0x10}, {0x6C, 0x00}, {0x73, 0xD0},
               {0x85, 0x1B}, {0xB5, 0x03}, {0x4F, 0x03}, {0x41, 0x1A}});
    writeList(port, ADV7842_MAP_AFE, {{0x00, 0xFF}, {0x01, 0xFE}});
    writeList(port, ADV7842_MAP_SDPIO, {{0xC9, 0x1C}});
    writeList(port, ADV7842_MAP_HDMI, {{0x00, 0x22}, {0x01, 0x58}, {0x01, 0x53}});
    // The chip wants these two read at this point; their values are of no use.
    u8 unused = 0;
    ADV7842_Read(port, ADV7842_MAP_HDMI, 0x02, &unused);
    ADV7842_Read(port, ADV7842_MAP_HDMI, 0x3A, &unused);
    writeList(port, ADV7842_MAP_HDMI,
              {{0xC0, 0x00}, {0x0D, 0x34}, {0x1A, 0x8A}, {0x3D, 0x10}, {0x44, 0x85}, {0x46, 0x1F}, {0x60, 0x88},
               {0x61, 0x88}, {0x6C, 0x18}, {0x57, 0xB6}, {0x58, 0x03}, {0x67, 0x20}, {0x75, 0x10}, {0x85, 0x1F},
               {0x87, 0x70}, {0x89, 0x04}, {0x8A, 0x1E}, {0x93, 0x04}, {0x94, 0x1E}, {0x9D, 0x02}, {0x99, 0xA1},
               {0x9B, 0x09}, {0xC9, 0x01}, {0x8A, 0x1E}, {0x93, 0x04}, {0x94, 0x1E}, {0x9D, 0x02}});
    writeList(port, ADV7842_MAP_KSV, {{0x77, 0x00}});
}

// The standard-definition processor, shared by composite and SD component.
void writeSdpBlock(u32 port)
{
    writeList(port, ADV7842_MAP_SDPIO,
              {{0x7A, 0xA5}, {0x7B, 0x8F}, {0x60, 0x01}, {0x97, 0x00}, {0xAA, 0x05}, {0xB0, 0xCC}, {0xB2, 0x6C}});
    writeList(port, ADV7842_MAP_SDP,
              {{0x00, 0x7F}, {0x01, 0x00}, {0x03, 0xE3}, {0x04, 0xE8}, {0x05, 0xC4}, {0x06, 0x11}, {0x12, 0x01},
               {0xA7, 0x00}});
}

// HD component programme. Only 1080i50 and 720p50 select 0x11 for IO 0x01; every other format,
// 1080p50 included, gets 0x01.
void writeComponentHdProgramme(u32 port, u32 resolution)
{
    bool fiftyHz = resolution == ENCODER_HDHDMI_RES1920x1080_50i || resolution == ENCODER_HDHDMI_RES1280x720_50p;
    writeList(port, ADV7842_MAP_IO,
              {{0x01, (u8)(fiftyHz ? 0x11 : 0x01)}, {0x02, 0x74}, {0x03, 0x8D}, {0x05, 0x2C}, {0x06, 0xA6},
               {0x0C, 0x40}, {0x15, 0xB0}});
    writeList(port, ADV7842_MAP_CP,
              {{0x71, 0x07}, {0x40, 0x5C}, {0x73, 0x10}, {0x74, 0x8A}, {0x75, 0xA2}, {0x76, 0xA8}, {0x85, 0x1B},
               {0xC3, 0x33}, {0xB5, 0x03}, {0x4F, 0x03}, {0x41, 0x1A}, {0x3C, 0x00}, {0x67, 0x20}, {0x69, 0x10},
               {0x3E, 0x80}, {0x3E, 0x84}, {0x3C, 0x00}});
    writeList(port, ADV7842_MAP_AFE,
              {{0x0C, 0x1F}, {0x12, 0x63}, {0x00, 0x80}, {0x02, 0x01}, {0x05, 0x07}, {0x06, 0x20}, {0x07, 0x1F},
               {0x15, 0x5A}});
}

// Differs from the composite programme in the IO 0x02 write and the AFE values; both end with the
// shared SDP block.
void writeComponentSdProgramme(u32 port)
{
    writeList(port, ADV7842_MAP_IO,
              {{0x01, 0x00}, {0x03, 0x01}, {0x04, 0x62}, {0x0C, 0x40}, {0x15, 0x80}, {0x19, 0x83}, {0x33, 0x40},
               {0x02, 0x64}});
    writeList(port, ADV7842_MAP_AFE,
              {{0x0C, 0x1F}, {0x12, 0x63}, {0x00, 0x00}, {0x02, 0x01}, {0x05, 0x0F}, {0x06, 0x20}, {0x07, 0x1F},
               {0x15, 0x5A}});
    writeSdpBlock(port);
}

// Takes no resolution, so ADV7842_Work programmes composite the same way for either SD format.
void writeCompositeProgramme(u32 port)
{
    writeList(port, ADV7842_MAP_IO,
              {{0x01, 0x00}, {0x03, 0x01}, {0x04, 0x62}, {0x0C, 0x40}, {0x15, 0x80}, {0x19, 0x83}, {0x33, 0x40}});
    writeList(port, ADV7842_MAP_AFE, {{0x0C, 0x1F}, {0x12, 0x63}, {0x00, 0xEE}, {0x02, 0x80}, {0x03, 0xB0}});
    writeSdpBlock(port);
}

void logNoStandard(u32 port)
{
    log_printf(LOG_DEBUG, "HW", "[%s]%d:channel[%d] NO digital video standard detected! \n", __FUNCTION__, __LINE__,
               (int)port);
}

// STDI: restart the measurement, wait for it to become valid (four reads,
// 50 ms apart), then classify up to two measurements.
ENCODER_HDHDMI_InputVideoResolution detectDigital(u32 port)
{
    // CP 0x86 is read first and its value dropped. The 0x0B write, the 20 ms wait and the 0x0F
    // write then restart the measurement before the validity poll.
    u8 unused = 0;
    ADV7842_Read(port, ADV7842_MAP_CP, 0x86, &unused);
    ADV7842_Write(port, ADV7842_MAP_CP, 0x86, 0x0B);
    ADV7842_DelayMS(20);
    ADV7842_Write(port, ADV7842_MAP_CP, 0x86, 0x0F);

    constexpr u32 kValidReads = 4;
    // Up to four reads with 50 ms between them. A fourth invalid read returns at once, so the poll
    // waits at most 150 ms.
    for (u32 read = 1;; ++read) {
        // A failed read counts as "not valid yet".
        if (readOr(port, ADV7842_MAP_CP, 0xB1, 0x00) & 0x80) break;
        if (read == kValidReads) {
            logNoStandard(port);
            return ENCODER_HDHDMI_No_Video;
        }
        ADV7842_DelayMS(50);
    }

    constexpr u32 kPasses = 2;
    // Two classification passes, each starting after 200 ms and spending about 240 ms in delays. A
    // signal that never matches therefore costs roughly 650 ms here, besides the I2C time.
    for (u32 pass = 0; pass < kPasses; ++pass) {
        ADV7842_DelayMS(200);
        u8 bl = readOr(port, ADV7842_MAP_CP, 0xB2, 0);
        ADV7842_DelayMS(20);
        u8 b3 = readOr(port, ADV7842_MAP_CP, 0xB3, 0);
        ADV7842_DelayMS(20);
        u8 b4 = readOr(port, ADV7842_MAP_CP, 0xB4, 0);
        // lcvs is the top five bits of CP 0xB3; lcf is its low three bits above the eight of CP
        // 0xB4. Example: 0xB3 = 0x2C and 0xB4 = 0x60 give lcvs 5 and lcf 4 << 8 | 96 = 1120. With
        // block length 50, the 1080p24, p25 and p50 rows fail on block length and the 1080p60 row
        // (48 to 69) matches. Failed reads give lcvs 0, which matches no row.
        const StdiRow *row = classify(bl, (u8)(b3 >> 3), (u32)(b3 & 0x07) << 8 | b4);
        if (row != nullptr) {
            log_printf(LOG_DEBUG, "HW", "[%s]%d:channel[%d] Input Resolution is %s \n", __FUNCTION__, __LINE__,
                       (int)port, row->name);
            return row->result;
        }
        log_printf(LOG_DEBUG, "HW", "[%s]%d:Detecting ...... \n", __FUNCTION__, __LINE__);
    }
    return ENCODER_HDHDMI_No_Video;
}

ENCODER_HDHDMI_InputVideoResolution detectComposite(u32 port)
{
    // When bit 0 of SDP 0x5A is clear there is no input. ADV7842_GetSDPStatus prints the same bit
    // as present or absent.
    if ((readOr(port, ADV7842_MAP_SDP, 0x5A, 0) & 0x01) == 0) {
        logNoStandard(port);
        return ENCODER_HDHDMI_No_Video;
    }
    ADV7842_DelayMS(20);
    // Only the low nibble of SDP 0x52 counts: 7 to 15 give 576i50 and 0 to 6 give 480i60. A failed
    // read gives 0 and so 480i60.
    u8 standard = readOr(port, ADV7842_MAP_SDP, 0x52, 0) & 0x0F;
    return standard > 6 ? ENCODER_HDHDMI_RES720x576_50i : ENCODER_HDHDMI_RES720x480_60i;
}

// Logged under the caller's name.
bool validPort(u32 port, const char *function, int line)
{
    if (port < kPorts) return true;
    log_printf(LOG_ERROR, "ENCODE", "[%s:%d] Invalid index %d\r\n!\n", function, line, (int)port);
    return false;
}
#define VALID_PORT(port) validPort(port, __FUNCTION__, __LINE__)

}  // namespace

const AD_Decode AD_ADV7842 = {
    AD_ID_ADV7842,
    2,
    2,
    {PE_INPUT_HDMI, PE_INPUT_COMPONENT, PE_INPUT_NULL, PE_INPUT_NULL, PE_INPUT_NULL},
    ADV7842_Reset,
    ADV7842_Init,
    ADV7842_Work,
    ADV7842_GetInputVideoRes,
    ADV7842_GetAudioSampleRate,
    ADV7842_IsStreamEncrypt,
    ADV7842_GetFatalError,
};

void ADV7842_DelayMS(u32 ms) { OS_SleepMs(ms); }

// The read-back is tried once, after a 2 ms delay. The repeated write is not checked again, and
// its result replaces the first write's. A failed read-back logs readBack as 0.
int ADV7842_Write(u32 port, u8 map, u8 reg, u8 value)
{
    int result = ZK_I2C_WRITE_REG(port, map, reg, value);
    ADV7842_DelayMS(2);
    u8 readBack = 0;
    // A read that fails proves nothing: it counts as a mismatch.
    if (ZK_I2C_READ_REG(port, map, reg, &readBack) != 0 || readBack != value) {
        log_printf(LOG_ERROR, "ENCODE", "[%s] index(%d) chipaddr:0x%x regaddr:0x%x  writeVal:0x%x != readVal:0x%x\n",
                   "AD_Work", (int)port, map, reg, value, readBack);
        result = ZK_I2C_WRITE_REG(port, map, reg, value);
        ADV7842_DelayMS(2);
    }
    return result;
}

int ADV7842_Read(u32 port, u8 map, u8 reg, u8 *value) { return ZK_I2C_READ_REG(port, map, reg, value); }

// Drives the reset pin high, low, high with 50 ms between steps; port 0 uses pin 44 and port 1 pin
// 45.
void ADV7842_Reset(u32 port)
{
    if (port >= kPorts) {
        log_printf(LOG_ERROR, "HW", "[%s] reset error, index(%d) invalid value!\n", __FUNCTION__, (int)port);
        return;
    }
    u32 pin = ADV7842_RESET_PIN_PORT0 + port;
    GPIO_SetGpio(pin, 1);
    ADV7842_DelayMS(50);
    GPIO_SetGpio(pin, 0);
    ADV7842_DelayMS(50);
    GPIO_SetGpio(pin, 1);
}

// Writes 0x80 to IO 0xFF and waits 100 ms, then gives each other map the address the header
// defines. Every helper reaches SDP, CP, HDMI and the rest at those addresses, so this runs before
// ADV7842_Work and any detection.
void ADV7842_InitI2CAddrMap(u32 port)
{
    ADV7842_Write(port, ADV7842_MAP_IO, 0xFF, 0x80);
    ADV7842_DelayMS(100);
    writeList(port, ADV7842_MAP_IO,
              {{0xF1, ADV7842_MAP_SDP},
               {0xF2, ADV7842_MAP_SDPIO},
               {0xF3, ADV7842_MAP_AVLINK},
               {0xF4, ADV7842_MAP_CEC},
               {0xF5, ADV7842_MAP_INFOFRAME},
               {0xF8, ADV7842_MAP_AFE},
               {0xF9, ADV7842_MAP_KSV},
               {0xFA, ADV7842_MAP_EDID},
               {0xFB, ADV7842_MAP_HDMI},
               {0xFD, ADV7842_MAP_CP},
               {0xFE, ADV7842_MAP_VDP}});
}

// Returns 1 even when map writes fail, since the ADV7842_Write results are not looked at.
int ADV7842_Init(u32 port)
{
    ADV7842_InitI2CAddrMap(port);
    ADV7842_SetFatalError(port, false);
    return 1;
}

// Everything outside the four 720-wide formats counts as HD, including ENCODER_HDHDMI_No_Video and
// unknown values. A port with no detection yet therefore gets the HD programmes.
bool ADV7842_GetHDFlagbyResolution(u32 resolution)
{
    return resolution != ENCODER_HDHDMI_RES720x480_60i && resolution != ENCODER_HDHDMI_RES720x576_50i &&
           resolution != ENCODER_HDHDMI_RES720x480_60p && resolution != ENCODER_HDHDMI_RES720x576_50p;
}

int ADV7842_Work(u32 port, EN_INPUTSOURCE source)
{
    // The resolution is the one the last detection stored in the live parameters, not a fresh
    // measurement.
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    if (live == nullptr || port >= kPorts) {
        log_printf(LOG_ERROR, "HW", "[%s] port%d Input parameter is NULL", __FUNCTION__, (int)port);
        return -1;
    }
    u32 resolution = live->VID_InputResolution[port].value;
    bool hd = ADV7842_GetHDFlagbyResolution(resolution);
    // The primary mode is written first, for every source, before the source programme.
    writePrimaryMode(port, source, resolution);
    switch (source) {
    case PE_INPUT_HDMI:
        log_printf(LOG_INFO, "HW", "[%s] port%d Input source is HDMI! Resolution:%d", __FUNCTION__, (int)port,
                   (int)resolution);
        writeHdmiProgramme(port, hd);
        // The table follows the live AC3 passthrough setting: 1 selects u8EDIDTable, any other
        // value the PCM default. ADV7842_LoadEDID uses the table only when no stored file exists
        // or the stored one has the old-image signature.
        if (live->IsAC3PassthroughPriority.value == 1) {
            log_printf(LOG_INFO, "HW", "[%s] port%d load EDID AC3 Priority!", __FUNCTION__, (int)port);
            ADV7842_LoadEDID(port, u8EDIDTable);
        } else {
            log_printf(LOG_INFO, "HW", "[%s] port%d load EDID PCM Priority!", __FUNCTION__, (int)port);
            ADV7842_LoadEDID(port, u8EDIDTable_PcmDef);
        }
        // Enabling comes after the EDID load and after the programme's write to KSV 0x77.
        ADV7842_EnableEDID(port);
        ADV7842_Write(port, ADV7842_MAP_KSV, 0x76, 0x9E);
        break;
    case PE_INPUT_COMPONENT:
        log_printf(LOG_INFO, "HW", "[%s] port%d Input source is COMPONENT! Resolution:%d", __FUNCTION__, (int)port,
                   (int)resolution);
        if (hd)
            writeComponentHdProgramme(port, resolution);
        else
            writeComponentSdProgramme(port);
        break;
    case PE_INPUT_AV:
        log_printf(LOG_INFO, "HW", "[%s] port%d Input source is AV!", __FUNCTION__, (int)port);
        writeCompositeProgramme(port);
        break;
    // Any other source gets only the primary mode and the final IO 0x14 write.
    default: break;
    }
    // Runs for every source, after the source programme; the result stays 1 whatever the writes
    // returned.
    ADV7842_Write(port, ADV7842_MAP_IO, 0x14, 0x7F);
    return 1;
}

int ADV7842_EnableEDID(u32 port)
{
    // 0x0C is ORed into KSV 0x77; a failed read ORs it into 0. KSV 0x7D then shows each port's
    // enable, 0x08 for port B and 0x04 for port A. The result is 0 either way.
    u8 value = readOr(port, ADV7842_MAP_KSV, 0x77, 0);
    ADV7842_Write(port, ADV7842_MAP_KSV, 0x77, (u8)(value | 0x0C));
    u8 status = readOr(port, ADV7842_MAP_KSV, 0x7D, 0);
    if ((status & 0x08) == 0)
        ZK_LOG(LOG_ERROR, "HW", "#### ERROR:channel%d-portB, Enable EDID Failed!!!\n", (int)port);
    else
        ZK_LOG(LOG_DEBUG, "HW", "channel%d-portB, Enable EDID Successful!\n", (int)port);
    if ((status & 0x04) == 0)
        ZK_LOG(LOG_ERROR, "HW", "#### ERROR:channel%d-portA, Enable EDID Failed!!!\n", (int)port);
    else
        ZK_LOG(LOG_DEBUG, "HW", "channel%d-portA, Enable EDID Successful!\n", (int)port);
    return 0;
}

// Public form of classify, working on the table alone; no register is read and no match gives
// ENCODER_HDHDMI_No_Video.
ENCODER_HDHDMI_InputVideoResolution ADV7842_ClassifyStdi(u8 blockLength, u8 lcvs, u32 lcf)
{
    const StdiRow *row = classify(blockLength, lcvs, lcf);
    return row != nullptr ? row->result : ENCODER_HDHDMI_No_Video;
}

// HDMI and component share the STDI path and composite uses the SDP status. Any other source gives
// ENCODER_HDHDMI_No_Video without reading the chip.
ENCODER_HDHDMI_InputVideoResolution ADV7842_GetResolution(u32 port, u32 source)
{
    switch (source) {
    case PE_INPUT_HDMI:
    case PE_INPUT_COMPONENT: return detectDigital(port);
    case PE_INPUT_AV: return detectComposite(port);
    default: return ENCODER_HDHDMI_No_Video;
    }
}

// Tests bit 0x02 of IO 0x6F, the bit ADV7842_DetectHDMICableSignal prints for port A. A failed
// read is logged and counts as no cable, which also ends the retry loop of
// ADV7842_GetInputVideoRes.
bool ADV7842_CableDetect(u32 port)
{
    u8 value = 0;
    if (ADV7842_Read(port, ADV7842_MAP_IO, 0x6F, &value) != 0) {
        ZK_LOG(LOG_ERROR, "HW", "Port-%d can't read cable status!\n", (int)port);
        return false;
    }
    return (value & 0x02) != 0;
}

int ADV7842_GetInputVideoRes(u32 port, ENCODER_HDHDMI_InputVideoResolution *resolution)
{
    if (resolution == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] [%s]Error: Param = NULL\n", __FUNCTION__, __LINE__, __FUNCTION__);
        return -1;
    }
    if (!VALID_PORT(port)) return -1;
    // The source comes from the web copy of the parameters; the signal type is written to both
    // copies.
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    u32 source = web->InputSourceType[port].value;

    ENCODER_HDHDMI_InputVideoResolution latest = ADV7842_GetResolution(port, source);
    // With a cable in and nothing recognised the receiver may need a moment
    // after the source switched on; 21 failed retries make it a case for a
    // reset by the supervision.
    constexpr u32 kMaxRetries = 20;
    u32 count = 0;
    // The cable is checked before each pass, and the loop stops once detection succeeds. Each pass
    // is a full detection (up to about 650 ms) plus 50 ms, so reaching the fatal flag can take
    // over 14 s.
    while (source == PE_INPUT_HDMI && latest == ENCODER_HDHDMI_No_Video && ADV7842_CableDetect(port)) {
        latest = ADV7842_GetResolution(port, source);
        ADV7842_DelayMS(50);
        ++count;
        ZK_LOG(LOG_DEBUG, "HW", "Port-%d hdmi receiver is abnormal (%d)\n", (int)port, (int)count);
        // count > kMaxRetries first holds on the 21st pass, and the flag is set only if that pass
        // still found nothing.
        if (latest == ENCODER_HDHDMI_No_Video && count > kMaxRetries) {
            ZK_LOG(LOG_ERROR, "HW", "Port-%d hdmi receiver can't recongnize the input resolution, need reset!\n",
                   (int)port);
            ADV7842_SetFatalError(port, true);
            break;
        }
    }
    // The result is the latest detection, the one the signal type below
    // describes: a retry that found the format reports that format.
    *resolution = latest;

    bool write = true;
    u32 type = AD_SIGNAL_NONE;
    // No video writes AD_SIGNAL_NONE for every source, composite included; composite with video
    // leaves the stored type as it was.
    if (latest == ENCODER_HDHDMI_No_Video)
        type = AD_SIGNAL_NONE;
    else if (source == PE_INPUT_HDMI)
        type = ADV7842_IsHDMISignal(port) ? AD_SIGNAL_HDMI : AD_SIGNAL_DVI;
    else if (source == PE_INPUT_COMPONENT)
        type = AD_SIGNAL_COMPONENT;
    else
        write = false;
    if (write) {
        web->InputHDMISignalType[port].value = type;
        live->InputHDMISignalType[port].value = type;
    }
    return 0;
}

int ADV7842_GetAudioSampleRate(u32 port, ENCODER_HDHDMI_Audio_Sample *rate)
{
    if (rate == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] [%s]Error: Param = NULL\n", __FUNCTION__, __LINE__, __FUNCTION__);
        return 0;
    }
    // The rate code is read even when audio is absent. A failed read of HDMI 0x18 counts as no
    // audio.
    u8 code = readOr(port, ADV7842_MAP_HDMI, 0x39, 0) & 0x0F;
    bool present = (readOr(port, ADV7842_MAP_HDMI, 0x18, 0) & 0x01) != 0;
    if (!present) {
        *rate = ENCODER_HDMI_Sample_No_Audio;
        ZK_LOG(LOG_INFO, "HW", "channel[%d]  AudioSampleRate = No_Audio ", (int)port);
        return 0;
    }
    // Code 0 maps to 44.1 kHz, 2 to 48 kHz and 3 to 32 kHz. Any other code is logged as an error
    // and reported as 48 kHz.
    switch (code) {
    case 2:
        *rate = ENCODER_HDMI_Sample_48KHZ;
        ZK_LOG(LOG_INFO, "HW", "channel[%d] Input AudioSampleRate = 48 kHZ ", (int)port);
        break;
    case 3:
        *rate = ENCODER_HDMI_Sample_32KHZ;
        ZK_LOG(LOG_INFO, "HW", "channel[%d] Input AudioSampleRate = 32 kHZ ", (int)port);
        break;
    case 0:
        *rate = ENCODER_HDMI_Sample_44_1_KHZ;
        ZK_LOG(LOG_INFO, "HW", "channel[%d] Input AudioSampleRate = 44.1 kHZ ", (int)port);
        break;
    default:
        ZK_LOG(LOG_ERROR, "HW", "[port - %d] Error: AudioSampleRate = %u", (int)port, code);
        *rate = ENCODER_HDMI_Sample_48KHZ;
        ZK_LOG(LOG_INFO, "HW", "channel[%d] Input AudioSampleRate = 48 kHZ ", (int)port);
        break;
    }
    return 0;
}

// Tests bit 0x40 of HDMI 0x05; a failed read reports an unencrypted stream.
bool ADV7842_IsStreamEncrypt(u32 port) { return (readOr(port, ADV7842_MAP_HDMI, 0x05, 0) & 0x40) != 0; }

// Tests bit 0x80 of the same register; a failed read reports DVI.
bool ADV7842_IsHDMISignal(u32 port) { return (readOr(port, ADV7842_MAP_HDMI, 0x05, 0) & 0x80) != 0; }

bool ADV7842_IsHDMIMode(u32 port) { return ADV7842_IsHDMISignal(port); }

// Out-of-range ports are logged and ignored. The store is atomic, so a reader on another thread
// sees either the old or the new value.
void ADV7842_SetFatalError(u32 port, bool flag)
{
    if (!VALID_PORT(port)) return;
    adv7842_FatalError[port] = flag;
}

// An invalid port reads as no error.
bool ADV7842_GetFatalError(u32 port)
{
    if (!VALID_PORT(port)) return false;
    return adv7842_FatalError[port].load();
}

// ---- carried, not called ----

void ADV7842_POWERUP_HighMIO19() { GPIO_SetGpio(ADV7842_POWERUP_PIN, 1); }

// Drives the power pin high between two 500 ms waits, then places the maps for both ports; there
// is no reset pulse and no source programme.
void ADV7842_InitAll()
{
    ADV7842_DelayMS(500);
    ADV7842_POWERUP_HighMIO19();
    ADV7842_DelayMS(500);
    ADV7842_Init(0);
    ADV7842_Init(1);
}

// Port 0 only: the IO 0xFF write, a 500 ms wait, the map placement (which writes IO 0xFF again)
// and the HDMI programme.
void ADV7842_HP_Detect()
{
    ADV7842_Write(0, ADV7842_MAP_IO, 0xFF, 0x80);
    ADV7842_DelayMS(500);
    ADV7842_InitI2CAddrMap(0);
    ADV7842_Work(0, PE_INPUT_HDMI);
}

// IO 0xEA gives the high byte and IO 0xEB the low: 0x12 and 0x34 give 0x1234. A failed read makes
// its byte 0.
u16 ADV7842_GetChipRevisionID(u32 port)
{
    u16 id = (u16)(readOr(port, ADV7842_MAP_IO, 0xEA, 0) << 8 | readOr(port, ADV7842_MAP_IO, 0xEB, 0));
    log_printf(LOG_INFO, "HW", "[%s] ADV7842 chip[%d] RevID = 0x%04x !\n", __FUNCTION__, (int)port, id);
    return id;
}

// Prints presence from SDP 0x5A bit 0 and the raw SDP 0x54 byte to stdout rather than the log.
void ADV7842_GetSDPStatus(u32 port)
{
    u8 status = readOr(port, ADV7842_MAP_SDP, 0x5A, 0);
    u8 detail = readOr(port, ADV7842_MAP_SDP, 0x54, 0);
    printf("channel[%u] SDP input %s, SDP[0x54] = 0x%02x\n", port, (status & 0x01) ? "present" : "absent", detail);
}

// Bit 0x02 is port A and bit 0x01 port B; a failed read prints both as no.
void ADV7842_DetectHDMICableSignal(u32 port)
{
    u8 value = readOr(port, ADV7842_MAP_IO, 0x6F, 0);
    printf("channel[%u] cable on port A: %s, port B: %s\n", port, (value & 0x02) ? "yes" : "no",
           (value & 0x01) ? "yes" : "no");
}

// Blocks for over 40 s: map placement, the programme for `source`, then 20 detections 2 s apart,
// printed to stdout.
void ADV7842_DebugConfig(u32 port, EN_INPUTSOURCE source)
{
    ADV7842_InitI2CAddrMap(port);
    ADV7842_Work(port, source);
    for (int i = 0; i < 20; ++i) {
        printf("channel[%u] resolution = %u\n", port, (u32)ADV7842_GetResolution(port, source));
        ADV7842_DelayMS(2000);
    }
}
