/*
 * Drives each channel's SDI receiver through that channel's encoder module: every register access
 * is a relayed command, sent inside a Receiver that holds the module lines for one exchange and
 * turns every access after the first failed command into a silent failure. GS2971_Work writes the
 * receiver's audio and output setup with read-back checks, then runs detection. GS2971_GetRes
 * reads the rate and the VD_STD code, maps the code through kStandards and sets the logic's 10- or
 * 20-bit bus for the result. AD_GS2971 hands these operations to the registry, and
 * GS2971_GetSDIInputResolution also publishes the result into the encoder status and both
 * parameter copies.
 */
#include "ADDecode/gs2971.h"

#include <stdio.h>

#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"

namespace {

// Channel count; VALID_PORT rejects any port at or above it.
constexpr u32 kPorts = 2;
// Detection gives up and reports No_Video after this many passes without a result.
constexpr u32 kDetectPasses = 4;
constexpr u32 kVerifiedWrites = 6;
// The receiver-reset pins the encoder control pulses, and the logic's
// video buffer select, as the older receiver's reset used them.
constexpr u32 kEncoderResetPin[kPorts] = {22, 23};
constexpr u32 kRegVideoBuffer = 23;

// The port's receiver through its module. The whole exchange holds the
// module lines, so no other thread moves the line selection to the other
// module in the middle. A command that fails means the module is not
// answering (every command has already been retried by the link): the
// first failure ends the exchange, since each further command would cost
// the link's full retry budget and stall the supervision.
class Receiver {
public:
    // `user`: the operation the exchange belongs to, for its log lines.
    Receiver(u32 port, const char *user) : m_dialogue((int)port), m_port(port), m_user(user) {}

    // Stays false after the first failure for the rest of the object's life, so a fresh exchange
    // needs a new Receiver.
    bool ok() const { return m_ok; }

    bool read(u16 reg, u16 *value)
    {
        // After a failure no command is sent and *value is left as the caller set it.
        if (m_ok && oxbin_ReadGs2970Reg(reg, value) != 0) fail();
        return m_ok;
    }
    bool write(u16 reg, u16 value)
    {
        if (m_ok && oxbin_WriteGs2970Reg(reg, value) != 0) fail();
        return m_ok;
    }
    // The module's own state and rate records; only logged by the link.
    bool readModuleStatus()
    {
        // A failed first read skips the second one.
        if (m_ok && oxbin_ReadVixsInfo(m_port) != 0) fail();
        if (m_ok && oxbin_ReadVixsBitrate(m_port) != 0) fail();
        return m_ok;
    }

private:
    // Only reached while m_ok is true, so each exchange logs at most one "does not answer" line.
    void fail()
    {
        m_ok = false;
        log_printf(LOG_ERROR, "HW", "[%s:%d] port%d, SDI receiver's module does not answer\n", m_user, __LINE__,
                   (int)m_port);
    }
    // Declared first so the module lines are taken before any other member is set up and are held
    // while the Receiver lives.
    OxbinDialogue m_dialogue;
    u32 m_port;
    const char *m_user;
    bool m_ok = true;
};

// Write, read back, again while the value read differs; the sixth write is
// the last and is not read back.
void verifiedWrite(Receiver &rx, u16 reg, u16 value, const char *level, const char *failText, const char *user)
{
    // Traced: a value that reads back equal on the first attempt costs one write and one read; a
    // value that never matches is written six times and read back five times, then failText is
    // logged. A module failure returns without this log, since the Receiver has already logged it.
    for (u32 attempt = 1; attempt <= kVerifiedWrites; ++attempt) {
        if (!rx.write(reg, value)) return;
        if (attempt == kVerifiedWrites) break;
        u16 readBack = 0;
        if (!rx.read(reg, &readBack)) return;
        if (readBack == value) return;
    }
    log_printf(level, "HW", "[%s:%d] %s\n", user, __LINE__, failText);
}

// VD_STD codes and the format each stands for; two rows depend on the
// rate (3G carries the progressive formats).
struct StandardRow {
    u8 code;
    ENCODER_HDHDMI_InputVideoResolution result;
    ENCODER_HDHDMI_InputVideoResolution at3G;
};

// Codes are unique, so the first match is the only match. Several formats have two codes differing
// in bit 5, such as 0x0C and 0x2C.
const StandardRow kStandards[] = {
    {0x18, ENCODER_HDHDMI_RES720x576_50i, ENCODER_HDHDMI_RES720x576_50i},
    {0x1A, ENCODER_HDHDMI_RES720x576_50i, ENCODER_HDHDMI_RES720x576_50i},
    {0x16, ENCODER_HDHDMI_RES720x480_60i, ENCODER_HDHDMI_RES720x480_60i},
    {0x17, ENCODER_HDHDMI_RES720x480_60i, ENCODER_HDHDMI_RES720x480_60i},
    {0x19, ENCODER_HDHDMI_RES720x480_60i, ENCODER_HDHDMI_RES720x480_60i},
    {0x1B, ENCODER_HDHDMI_RES720x480_60i, ENCODER_HDHDMI_RES720x480_60i},
    {0x04, ENCODER_HDHDMI_RES1280x720_50p, ENCODER_HDHDMI_RES1280x720_50p},
    {0x24, ENCODER_HDHDMI_RES1280x720_50p, ENCODER_HDHDMI_RES1280x720_50p},
    {0x00, ENCODER_HDHDMI_RES1280x720_60p, ENCODER_HDHDMI_RES1280x720_60p},
    {0x20, ENCODER_HDHDMI_RES1280x720_60p, ENCODER_HDHDMI_RES1280x720_60p},
    {0x0C, ENCODER_HDHDMI_RES1920x1080_50i, ENCODER_HDHDMI_RES1920x1080_50p},
    {0x2C, ENCODER_HDHDMI_RES1920x1080_50i, ENCODER_HDHDMI_RES1920x1080_50p},
    {0x0A, ENCODER_HDHDMI_RES1920x1080_60i, ENCODER_HDHDMI_RES1920x1080_60p},
    {0x2A, ENCODER_HDHDMI_RES1920x1080_60i, ENCODER_HDHDMI_RES1920x1080_60p},
    {0x2B, ENCODER_HDHDMI_RES1920x1080_60p, ENCODER_HDHDMI_RES1920x1080_60p},
    {0x2D, ENCODER_HDHDMI_RES1920x1080_50p, ENCODER_HDHDMI_RES1920x1080_50p},
    {0x0B, ENCODER_HDHDMI_RES1920x1080_30p, ENCODER_HDHDMI_RES1920x1080_30p},
    {0x0D, ENCODER_HDHDMI_RES1920x1080_25p, ENCODER_HDHDMI_RES1920x1080_25p},
    {0x30, ENCODER_HDHDMI_RES1920x1080_24p, ENCODER_HDHDMI_RES1920x1080_24p},
    {0x10, ENCODER_HDHDMI_RES1920x1080_24p, ENCODER_HDHDMI_RES1920x1080_24p},
};

// Linear search; nullptr for a code not in the table, which detectPass treats as no result.
const StandardRow *findStandard(u8 code)
{
    for (const StandardRow &row : kStandards)
        if (row.code == code) return &row;
    return nullptr;
}

// One detection pass: true with *result, or false (no result).
bool detectPass(Receiver &rx, ENCODER_HDHDMI_InputVideoResolution *result)
{
    if (!rx.readModuleStatus()) return false;
    u16 unused = 0, rate = 0;
    if (!rx.read(GS2971_REG_7, &unused) || !rx.read(GS2971_REG_7, &unused) || !rx.read(GS2971_REG_RATE, &rate))
        return false;
    // The top two bits of the rate register. For example, 0x8000 gives 2, which is 3G, so code
    // 0x0C yields 1080p50 instead of 1080i50.
    u16 rateSel = (u16)(rate >> 14 & 0x03);
    GS2971_DelayMS(50);
    u16 word = 0;
    // Each pass waits at least 50 ms before this read, and 100 ms when the first reading is zero.
    if (!rx.read(GS2971_DATA_FORMAT_DS1, &word)) return false;
    if (word == 0) {
        // A zero word is taken again after a pause; the second reading is
        // the one that counts.
        GS2971_DelayMS(50);
        if (!rx.read(GS2971_DATA_FORMAT_DS1, &word)) return false;
    }
    // The whole word is compared before the code is masked out.
    if (word == GS2971_NO_SIGNAL) return false;
    // VD_STD is bits 13..8. For example, word 0x2C40 gives 0x2C, which is 1080i50, or 1080p50 at
    // 3G.
    const StandardRow *row = findStandard((u8)(word >> 8 & 0x3F));
    if (row == nullptr) return false;
    *result = rateSel == GS2971_RATE_3G ? row->at3G : row->result;
    return true;
}

ENCODER_HDHDMI_InputVideoResolution detect(Receiver &rx)
{
    ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_No_Video;
    // Stops early once the module has failed, so a silent module costs at most one pass.
    for (u32 pass = 0; pass < kDetectPasses && rx.ok(); ++pass)
        if (detectPass(rx, &result)) return result;
    return ENCODER_HDHDMI_No_Video;
}

// Logged under the caller's name.
bool validPort(u32 port, const char *function, int line)
{
    if (port < kPorts) return true;
    log_printf(LOG_ERROR, "HW", "[%s:%d] Invalid index %d\n", function, line, (int)port);
    return false;
}
// Passes the caller's function name and line, so the log points at the caller rather than
// validPort.
#define VALID_PORT(port) validPort(port, __FUNCTION__, __LINE__)

// Returns 0 when the read fails; only a successful read is logged.
u16 readLogged(Receiver &rx, u32 port, u16 reg)
{
    u16 value = 0;
    if (rx.read(reg, &value)) ZK_LOG(LOG_DEBUG, "HW", "port%d,[0x%03x] = 0x%x\n", (int)port, reg, value);
    return value;
}

}  // namespace

// The function slots route the registry to this file's operations; the last two slots are null.
const AD_Decode AD_GS2971 = {
    AD_ID_GS2971,
    2,
    1,
    {PE_INPUT_SDI, PE_INPUT_NULL, PE_INPUT_NULL, PE_INPUT_NULL, PE_INPUT_NULL},
    GS2971_Reset,
    GS2971_Init,
    GS2971_Config,
    GS2971_GetSDIInputResolution,
    GS2971_GetAudioSampleRate,
    nullptr,
    nullptr,
};

void GS2971_DelayMS(u32 ms) { OS_SleepMs(ms); }

void GS2971_Reset(u32 port)
{
    if (!VALID_PORT(port)) return;
    // The channel's composite decoder is put in reset first, and stays there while the SDI
    // receiver is in use.
    GPIO_SetGpio(GS2971_ADV7180_RESET_PIN_PORT0 + port, 0);
    GS2971_DelayMS(20);
    u32 pin = GS2971_RESET_PIN_PORT0 + port;
    // Reset pulse: high, low, high, with 100 ms at each step, leaving the receiver out of reset.
    GPIO_SetGpio(pin, 1);
    GS2971_DelayMS(100);
    GPIO_SetGpio(pin, 0);
    GS2971_DelayMS(100);
    GPIO_SetGpio(pin, 1);
    // The receiver's video buffer for this channel only: the other channel
    // may be on its decoder.
    FPGA_Buffer(port, 1);
    ZK_LOG(LOG_INFO, "HW", "Reset success\n");
}

int GS2971_Init(u32 port)
{
    if (!VALID_PORT(port)) return 0;
    // Selects the SDI path in the logic; nothing is sent to the module, so it cannot fail.
    FPGA_DVClock(port, 1);
    FPGA_Buffer(port, 1);
    ZK_LOG(LOG_INFO, "HW", "Init success\n");
    return 0;
}

// The source is ignored; every configuration is the full GS2971_Work sequence.
int GS2971_Config(u32 port, EN_INPUTSOURCE) { return GS2971_Work(port); }

int Config_10_20_bitMode(u32 resolution, u32 port)
{
    // SD formats get the 10-bit bus; everything else, including No_Video, gets the 20-bit bus.
    bool sd = resolution == ENCODER_HDHDMI_RES720x480_60i || resolution == ENCODER_HDHDMI_RES720x576_50i ||
              (resolution >= 22 && resolution <= 28);
    FPGA_10_20_bitMode(port, sd ? 0 : 1);
    return 0;
}

ENCODER_HDHDMI_InputVideoResolution GS2971_GetRes(u32 port)
{
    ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_No_Video;
    {
        // The block ends the exchange before the bus width is set, so the module lines are not
        // held for that logic write.
        Receiver rx(port, __FUNCTION__);
        result = detect(rx);
    }
    Config_10_20_bitMode(result, port);
    return result;
}

int GS2971_Work(u32 port)
{
    if (!VALID_PORT(port)) return -1;
    bool answered = false;
    {
        Receiver rx(port, __FUNCTION__);
        GS2971_DelayMS(50);
        u16 value = 0;
        // Clears bit 8 of register 1, e.g. 0x0300 becomes 0x0200. If the read fails, the write and
        // the read-back below are skipped, because the Receiver has failed.
        if (rx.read(GS2971_REG_1, &value)) {
            GS2971_DelayMS(100);
            ZK_LOG(LOG_DEBUG, "HW", "ch-%d read reg 0x1 value 0x%x\n", (int)port, value);
            value = (u16)(value & ~0x0100);
        }
        if (rx.write(GS2971_REG_1, value)) {
            GS2971_DelayMS(100);
            ZK_LOG(LOG_DEBUG, "HW", "ch-%d write reg 0x1 value 0x%x\n", (int)port, value);
        }
        if (rx.read(GS2971_REG_1, &value)) {
            GS2971_DelayMS(100);
            ZK_LOG(LOG_DEBUG, "HW", "ch-%d read-back reg 0x1 value 0x%x\n", (int)port, value);
        }

        // With AC-3 passthrough on, the receiver gets the 0x0504/0x5500 audio and output setup;
        // otherwise it gets 0x0FF4/0x00FF.
        bool ac3 = Encode_IsAC3Passthrough(port) != 0;
        u16 cfgAud = ac3 ? 0x0504 : 0x0FF4;
        u16 cfgOutput = ac3 ? 0x5500 : 0x00FF;
        ZK_LOG(LOG_DEBUG, "HW", "port%d, u16CfgAud = 0x%x u16CfgOutput = 0x%x\n", (int)port, cfgAud, cfgOutput);
        verifiedWrite(rx, GS2971_CFG_AUD, cfgAud, LOG_DEBUG, "set reg CFG_AUD[0x200]", __FUNCTION__);
        verifiedWrite(rx, GS2971_CFG_OUTPUT, cfgOutput, LOG_DEBUG, "set reg CFG_OUTPUT[0x408]", __FUNCTION__);
        // These reads only log the current values; the values themselves are discarded.
        for (u16 reg : {GS2971_REG_39, GS2971_CFG_AUD, GS2971_REG_208, GS2971_CFG_OUTPUT}) readLogged(rx, port, reg);
        verifiedWrite(rx, GS2971_ANC_DATA_DEL, 7, LOG_ERROR, "Setting ANC_DATA_DEL failed", __FUNCTION__);
        if (rx.read(GS2971_DATA_FORMAT_DS1, &value))
            ZK_LOG(LOG_DEBUG, "HW", "DATA_FORMAT_DS1[0x006] value is 0x%x\n", value);
        // Taken before the block ends, since the Receiver is gone afterwards.
        answered = rx.ok();
    }
    // Detection and the bus width follow even when the module failed: they
    // then report no video quickly.
    ENCODER_HDHDMI_InputVideoResolution resolution = GS2971_GetRes(port);
    ZK_LOG(LOG_DEBUG, "HW", "port%d, SDI res = [%d]\n", (int)port, (int)resolution);
    // The status reflects the configuration exchange only, not whether a signal was found.
    return answered ? 0 : -1;
}

int GS2971_GetSDIInputResolution(u32 port, ENCODER_HDHDMI_InputVideoResolution *resolution)
{
    // A null output is checked before the port, so it is refused even for a valid port.
    if (resolution == nullptr) {
        ZK_LOG(LOG_ERROR, "HW", "Error: Param = NULL\n");
        return -1;
    }
    if (!VALID_PORT(port)) return -1;
    ENCODER_HDHDMI_InputVideoResolution result = GS2971_GetRes(port);
    *resolution = result;
    // The resolution goes to the encoder status and to the web copy, while the signal type goes to
    // both the web and the live copies.
    Encode_GetEncodeParams(port)->stEncodeStatus.u32VideoInputResolution = result;
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    web->VID_InputResolution[port].value = result;
    u32 type = result == ENCODER_HDHDMI_No_Video ? AD_SIGNAL_NONE : AD_SIGNAL_SDI;
    web->InputHDMISignalType[port].value = type;
    live->InputHDMISignalType[port].value = type;
    return 0;
}

int GS2971_GetAudioSampleRate(u32, ENCODER_HDHDMI_Audio_Sample *)
{
    // *rate is never written, so callers keep whatever they had.
    printf("GS2971 AudioSampleRate return \n");
    return 0;
}

// ---- carried, not called ----

void Debug_GS2971_Init()
{
    // Pulses both receivers' reset pins with 20 ms steps, then selects the receivers' video buffer
    // for every channel through one logic register.
    for (u32 pin : {GS2971_RESET_PIN_PORT0, GS2971_RESET_PIN_PORT0 + 1}) {
        GPIO_SetGpio(pin, 1);
        GS2971_DelayMS(20);
        GPIO_SetGpio(pin, 0);
        GS2971_DelayMS(20);
        GPIO_SetGpio(pin, 1);
    }
    FPGA_REG_Write(kRegVideoBuffer, 1);
    ZK_LOG(LOG_INFO, "HW", "gs2971 init success\n");
}

void getResouce_SDI()
{
    // Sets up only channel 0's logic path, then configures both receivers.
    GS2971_Init(0);
    GS2971_Work(0);
    GS2971_Work(1);
    printf("####init sdi success!\n");
}

void config_2971()
{
    // Polls both modules every 800 ms forever. The read's result is ignored, so a failed read
    // prints 0x0.
    for (;;) {
        for (u32 port = 0; port < kPorts; ++port) {
            OxbinDialogue dialogue((int)port);
            u16 value = 0;
            oxbin_ReadGs2970Reg(GS2971_DATA_FORMAT_DS1, &value);
            printf("####Read [0x006]=0x%x\n", value);
        }
        GS2971_DelayMS(800);
    }
}

int PortMap(u32 port)
{
    // Identity map for ports 0 and 1; -1 for any other port.
    static const int g_PortMap[kPorts] = {0, 1};
    return port < kPorts ? g_PortMap[port] : -1;
}

void GS2970_Reset(u32 port)
{
    (void)port;
    // The port is ignored. Both receivers are held in reset, the logic's buffer select is set to
    // 0, and each encoder-control reset pin is pulsed.
    GPIO_SetGpio(GS2971_RESET_PIN_PORT0, 0);
    GS2971_DelayMS(20);
    GPIO_SetGpio(GS2971_RESET_PIN_PORT0 + 1, 0);
    GS2971_DelayMS(20);
    FPGA_REG_Write(kRegVideoBuffer, 0);
    for (u32 pin : kEncoderResetPin) {
        GPIO_SetGpio(pin, 1);
        GS2971_DelayMS(20);
        GPIO_SetGpio(pin, 0);
        GS2971_DelayMS(20);
        GPIO_SetGpio(pin, 1);
    }
}

void GS2970_Work()
{
    GS2971_DelayMS(100);
    // Sent without opening a dialogue, so these writes go to whichever module the lines currently
    // select.
    oxbin_WriteGs2970Reg(GS2971_REG_1, 0x0200);
    oxbin_WriteGs2970Reg(GS2971_CFG_OUTPUT, 0x00FF);
}

ENCODER_HDHDMI_InputVideoResolution GS2970_GetResByUart(u32 port)
{
    int line = PortMap(port);
    if (line < 0) return ENCODER_HDHDMI_No_Video;
    u16 word = 0;
    {
        OxbinDialogue dialogue(line);
        if (oxbin_ReadGs2970Reg(GS2971_DATA_FORMAT_DS1, &word) != 0) return ENCODER_HDHDMI_No_Video;
    }
    if (word == GS2971_NO_SIGNAL) return ENCODER_HDHDMI_No_Video;
    // Only the SD codes are recognised, and they map to the downscale formats; any other code logs
    // an error and gives No_Video.
    switch (word >> 8 & 0x3F) {
    case 0x18:
    case 0x1A: return ENCODER_HDHDMI_DownScale_720x576i;
    case 0x16:
    case 0x17:
    case 0x19:
    case 0x1B: return ENCODER_HDHDMI_DownScale_720x480i;
    default:
        ZK_LOG(LOG_ERROR, "HW", "[Get_Res]Port%d: Unkown SDI Signal!\r\n\n", (int)port);
        return ENCODER_HDHDMI_No_Video;
    }
}

void GS2970_PrintRegitser(u32 port)
{
    int line = PortMap(port);
    if (line < 0) return;
    // Each register gets its own dialogue, so the module lines are released between reads, with a
    // 20 ms pause after each one.
    auto print = [&](u16 first, u16 last) {
        for (u16 reg = first; reg <= last; ++reg) {
            u16 value = 0;
            {
                OxbinDialogue dialogue(line);
                oxbin_ReadGs2970Reg(reg, &value);
            }
            ZK_LOG(LOG_INFO, "HW", "port%d [0x%03x] = 0x%04x\n", (int)port, reg, value);
            GS2971_DelayMS(20);
        }
    };
    // The four register ranges dumped, inclusive.
    print(0x00, 0x26);
    print(0x37, 0x39);
    print(0x6C, 0x6F);
    print(0x85, 0x85);
}

void GS2970_Work_unuse() {}

void GS2970_GetTXT() {}
