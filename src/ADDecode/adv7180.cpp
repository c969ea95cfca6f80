/*
 * Drives the two ADV7180 composite decoders of the SDI/composite card through register ioctls on
 * the caption device. Every register call goes through one shared descriptor, which
 * ADV7180_I2C_Open must store before any register access succeeds. The ioctl layer sits behind an
 * Adv7180RegOps table, chosen on each call: the simulated decoders on the host build, the card's
 * ioctls otherwise. Port-level reads and writes turn a port and device address into a chip index,
 * and the registry operations (reset, init, composite programme, standard detection) are built
 * from them. Standard detection also writes its result into the encoder status and both parameter
 * sets, while caption bytes arrive as whole frames from cc_GetCCFrame.
 */
#include "ADDecode/adv7180.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/i2c.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "ZelkorCc/cc_device.h"

// Atomic so that during a reopen, readers see either the old descriptor or the new one.
std::atomic<int> g_adv7180_i2c_fd{-1};

namespace {

// Bounds every VALID_PORT check: only ports 0 and 1 pass.
constexpr u32 kPorts = 2;
// Board types as FPGA_GetBoardType reports them; decoder addressing differs between the two.
constexpr u32 kBoardSdi = 0;
constexpr u32 kBoardHdmi = 1;

// ---- the card: register ioctls on the caption device ----

// Argument records: 32-bit words, the read's value a 32-bit address of
// the caller's word on the card.
struct adv7180_w_reg_st {
    u32 chipIndex;
    u32 address;
    u32 value;
};
struct adv7180_r_reg_st {
    u32 chipIndex;
    u32 address;
    // A pointer, so the record is three words only where pointers are 32 bits; the static_assert
    // below is checked only on such builds.
    u32 *value;
};
static_assert(sizeof(adv7180_w_reg_st) == 12, "write record is three words");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(adv7180_r_reg_st) == 12, "read record is three words");
#endif

int cardOpen() { return open(ZK_Path(ADV7180_DEV_PATH).c_str(), O_RDWR | O_CLOEXEC); }

void cardClose(int fd)
{
    if (fd >= 0) close(fd);
}

int cardWriteReg(int fd, u32 chipIndex, u32 reg, u32 value)
{
    adv7180_w_reg_st rec = {chipIndex, reg, value};
    // Any nonzero ioctl result collapses to -1, the seam's single failure value.
    return ioctl(fd, ADV7180_IOC_WRITE_REG, &rec) == 0 ? 0 : -1;
}

int cardReadReg(int fd, u32 chipIndex, u32 reg, u32 *value)
{
    adv7180_r_reg_st rec = {chipIndex, reg, value};
    return ioctl(fd, ADV7180_IOC_READ_REG, &rec) == 0 ? 0 : -1;
}

// Chosen on every call, so the descriptor in g_adv7180_i2c_fd must come from the same table's
// open.
const Adv7180RegOps &ops() { return ZK_IsHostBuild() ? g_adv7180RegSim : g_adv7180RegCard; }

struct RegValue {
    u8 reg;
    u8 value;
};

void writeList(u32 port, u32 devAddr, std::initializer_list<RegValue> list)
{
    // Writes in list order; a failed write is only logged by the register layer, so the rest of
    // the list is still written.
    for (const RegValue &r : list) ADV7180_WriteOneReg(port, devAddr, r.reg, r.value);
}

// Logged under the caller's name.
bool validPort(u32 port, const char *function, int line)
{
    if (port < kPorts) return true;
    log_printf(LOG_ERROR, "HW", "[%s:%d] Invalid index %d\n", function, line, (int)port);
    return false;
}
// Passes the caller's function and line, so the log names where the bad port came from.
#define VALID_PORT(port) validPort(port, __FUNCTION__, __LINE__)

// On the SDI card the device address names the chip; elsewhere the port does.
u32 chipIndexFor(u32 port, u32 devAddr)
{
    // Example: on the SDI card, devAddr 0x40 selects chip 1 even for port 0; any other address, or
    // any other board, uses the port as the chip index.
    if (FPGA_GetBoardType() == kBoardSdi) {
        if (devAddr == ADV7180_ADDR_CHIP0) return 0;
        if (devAddr == ADV7180_ADDR_CHIP1) return 1;
    }
    return port;
}

u32 deviceAddressFor(u32 port)
{
    // On the HDMI card every port uses 0x42; elsewhere port 0 gets 0x42 and any other port 0x40.
    return FPGA_GetBoardType() == kBoardHdmi ? ADV7180_ADDR_CHIP0 : ADV7180_GetI2CAddrByIndex(port);
}

void pulseDecoderReset(u32 port, u32 stepMs)
{
    // Reset pins are consecutive, so port 1 uses pin 53; the pin ends high after the high-low-high
    // pulse, each level held stepMs.
    u32 pin = ADV7180_RESET_PIN_PORT0 + port;
    GPIO_SetGpio(pin, 1);
    OS_SleepMs(stepMs);
    GPIO_SetGpio(pin, 0);
    OS_SleepMs(stepMs);
    GPIO_SetGpio(pin, 1);
}

// Caption table operations, in the caption capture's types.
int ccInit(int port)
{
    // The caption table passes int while the decoder functions take u32, so negative ports are
    // refused here before the cast.
    if (port < 0) return -1;
    ADV7180_Reset((u32)port);
    return 0;
}

int ccConfig(int port) { return port < 0 ? -1 : ADV7180_ConfigCVBS((u32)port); }

// ---- the caption debug facility (carried) ----

void *debugCaptionTask(void *)
{
    // Real-time on the card only: a 5 us poll at that priority would take
    // a core of the machine the host build runs on.
    if (!ZK_IsHostBuild()) {
        sched_param param{};
        param.sched_priority = 98;
        // A failure here is ignored and the thread keeps polling under its default policy.
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    // Resets and programmes decoder 0 itself, so starting this thread reprograms channel 0.
    ADV7180_Reset(0);
    ADV7180_ConfigCVBS(0);
    const u32 addr = ADV7180_GetI2CAddrByIndex(0);
    for (;;) {
        u32 status = 0;
        ADV7180_ReadOneReg(0, addr, 0x78, &status);
        // When bit 0 of 0x78 is set, 1 is written back to it, and registers 0x79 and 0x7A are read
        // only if bit 1 is clear.
        if (status & 0x01) {
            ADV7180_WriteOneReg(0, addr, 0x78, 1);
            if ((status & 0x02) == 0) {
                u32 bytes[2] = {0, 0};
                ADV7180_ReadOneReg(0, addr, 0x79, &bytes[0]);
                ADV7180_ReadOneReg(0, addr, 0x7A, &bytes[1]);
                // Opened in append mode and closed again for each pair, so each pair reaches the
                // file before the next poll.
                FILE *out = fopen(ZK_Path("/tmp/debug_write_cc.txt").c_str(), "ae");
                if (out != nullptr) {
                    for (u32 b : bytes) {
                        // Each byte is taken as 7-bit: 0xC1 gives 0x41 and is appended as 'A';
                        // 0x80, and anything below 0x20 after masking, is dropped.
                        u32 c = b & 0x7F;
                        if (b != 0x80 && c >= 0x20) fputc((int)c, out);
                    }
                    fclose(out);
                }
            }
        }
        OS_SleepUs(5);
    }
    return nullptr;
}

}  // namespace

const Adv7180RegOps g_adv7180RegCard = {"adv7180", cardOpen, cardClose, cardWriteReg, cardReadReg};

// The slot where AD_ADV7611 puts its encryption check is null here, and so is the last slot.
const AD_Decode AD_ADV7180 = {
    AD_ID_ADV7180,
    2,
    1,
    {PE_INPUT_AV, PE_INPUT_NULL, PE_INPUT_NULL, PE_INPUT_NULL, PE_INPUT_NULL},
    ADV7180_Reset,
    ADV7180_Init,
    ADV7180_Config,
    ADV7180_GetSDIResolution,
    ADV7180_GetAudioSampleRate,
    nullptr,
    nullptr,
};

// The caption list's source of caption pairs on the SDI/composite card.
extern const CCGetChip CC_ADV7180 = {ccInit, ccConfig, ADV7180_GetCCData};

int ADV7180_I2C_Open()
{
    int fd = ops().open();
    // A descriptor above 0 is stored and any previous one is closed. A descriptor of 0 is closed
    // as well and, like a negative result, leaves -1 stored and returns -1.
    int old = g_adv7180_i2c_fd.exchange(fd > 0 ? fd : -1);
    if (old > 0) ops().close(old);
    if (fd > 0) {
        ZK_LOG(LOG_DEBUG, "HW", "Bus [%s] Open Success !!!!\n", ADV7180_DEV_PATH);
        return 0;
    }
    if (fd == 0) ops().close(fd);
    ZK_LOG(LOG_ERROR, "HW", "Bus [%s] Open Fail !! \n", ADV7180_DEV_PATH);
    return -1;
}

int ADV7180_I2C_WriteReg(u32 chipIndex, u32 reg, u32 value)
{
    int fd = g_adv7180_i2c_fd.load();
    // Refused without an ioctl until ADV7180_I2C_Open has stored a descriptor.
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "HW", " g_adv7180_i2c_fd[%d] < 0\n", fd);
        return -1;
    }
    if (ops().writeReg(fd, chipIndex, reg, value) != 0) {
        ZK_LOG(LOG_DEBUG, "HW", "write error! index=%d, addr=0x%x, value=0x%x!\n", (int)chipIndex, reg, value);
        return -1;
    }
    return 0;
}

int ADV7180_I2C_ReadReg(u32 chipIndex, u32 reg, u32 *value)
{
    int fd = g_adv7180_i2c_fd.load();
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "HW", " g_adv7180_i2c_fd[%d] < 0\n", fd);
        return -1;
    }
    // The word starts at 0 and is copied out even when the read fails, so a failed read leaves
    // *value at 0 rather than unchanged.
    u32 word = 0;
    int result = ops().readReg(fd, chipIndex, reg, &word);
    if (result != 0) ZK_LOG(LOG_DEBUG, "HW", "read error! index=%d, addr=0x%x! \n", (int)chipIndex, reg);
    if (value != nullptr) *value = word;
    return result;
}

u32 ADV7180_GetI2CAddrByIndex(u32 port) { return port == 0 ? ADV7180_ADDR_CHIP0 : ADV7180_ADDR_CHIP1; }

int ADV7180_WriteOneReg(u32 port, u32 devAddr, u32 reg, u32 value)
{
    ADV7180_I2C_WriteReg(chipIndexFor(port, devAddr), reg, value);
    return 0;
}

int ADV7180_ReadOneReg(u32 port, u32 devAddr, u32 reg, u32 *value)
{
    // Because the read result is dropped, a failed read still returns 0, with *value set to 0 by
    // ADV7180_I2C_ReadReg.
    ADV7180_I2C_ReadReg(chipIndexFor(port, devAddr), reg, value);
    return 0;
}

void ADV7180_Reset(u32 port)
{
    if (!VALID_PORT(port)) return;
    // 300 ms per level, about 600 ms in all.
    pulseDecoderReset(port, 300);
}

int ADV7180_Init(u32 port)
{
    // An invalid port still returns 0, so the registry sees success.
    if (!VALID_PORT(port)) return 0;
    ADV7180_Reset(port);
    // The full reset, a 20 ms hold and a 20 ms-per-level pulse make Init take about 660 ms.
    GPIO_SetGpio(ADV7180_SDI_RESET_PIN_PORT0 + port, 0);
    OS_SleepMs(20);
    pulseDecoderReset(port, 20);
    FPGA_DVClock(port, 0);
    FPGA_Buffer(port, 0);
    return 0;
}

int ADV7180_ConfigCVBS(u32 port)
{
    const u32 addr = deviceAddressFor(port);
    // Register 0x0E is written three times in this list (0x80, 0x00, 0x20), so the list order
    // decides that it ends at 0x20.
    writeList(port, addr,
              {{0x0F, 0x00}, {0x00, 0x10}, {0xC4, 0x80}, {0xC3, 0x01}, {0x03, 0x0C}, {0x04, 0x77}, {0x17, 0x41},
               {0x31, 0x02}, {0x3A, 0x17}, {0x3D, 0xA2}, {0x3E, 0x6A}, {0x3F, 0xA0}, {0x0E, 0x80}, {0x55, 0x81},
               {0x0E, 0x00}, {0x0E, 0x20}, {0x50, 0x01}});
    for (u32 reg = 0x10; reg <= 0x13; ++reg) {
        u32 unused = 0;
        ADV7180_ReadOneReg(port, addr, reg, &unused);
    }
    if (FPGA_GetBoardType() == kBoardSdi) {
        u32 value = 0;
        ADV7180_ReadOneReg(port, addr, 0x01, &value);
        // Read-modify-write of 0x01: mask 0xB7 clears bits 6 and 3 and keeps the rest, so 0xC8
        // becomes 0x80. The second read only feeds the log.
        ADV7180_WriteOneReg(port, addr, 0x01, value & 0xB7);
        ADV7180_ReadOneReg(port, addr, 0x01, &value);
        ZK_LOG(LOG_DEBUG, "ENCODE", "###[0x01]=0x%x\n\n", value);
    }
    return 1;
}

int ADV7180_Config(u32 port, EN_INPUTSOURCE) { return ADV7180_ConfigCVBS(port); }

int ADV7180_GetSDIResolution(u32 port, ENCODER_HDHDMI_InputVideoResolution *resolution)
{
    if (resolution == nullptr) {
        ZK_LOG(LOG_ERROR, "HW", "Error: Param = NULL\n");
        return -1;
    }
    // The null check comes first; an invalid port returns -1 with the output left unwritten.
    if (!VALID_PORT(port)) return -1;
    u32 status = 0;
    ADV7180_ReadOneReg(port, deviceAddressFor(port), 0x10, &status);
    ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_No_Video;
    // Example: status 0x45 has bit 0 set and (0x45 >> 4) & 7 = 4, ADV7180_VS_PAL_BGHID, giving
    // 576i; status 0x44 has bit 0 clear and gives No_Video whatever its standard bits.
    if (status & 0x01) {
        // The line count decides: 525-line standards (NTSC, PAL-M, PAL-60,
        // SECAM-525) are 480i, 625-line ones 576i.
        switch ((status >> 4) & 0x07) {
        case ADV7180_VS_PAL_BGHID:
        case ADV7180_VS_SECAM:
        case ADV7180_VS_PAL_N: result = ENCODER_HDHDMI_RES720x576_50i; break;
        default: result = ENCODER_HDHDMI_RES720x480_60i; break;
        }
    }
    *resolution = result;
    // The resolution goes to the encoder status and the web set only; the signal type goes to both
    // sets, composite whenever a standard was detected.
    Encode_GetEncodeParams(port)->stEncodeStatus.u32VideoInputResolution = result;
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    web->VID_InputResolution[port].value = result;
    u32 type = result == ENCODER_HDHDMI_No_Video ? AD_SIGNAL_NONE : AD_SIGNAL_COMPOSITE;
    web->InputHDMISignalType[port].value = type;
    live->InputHDMISignalType[port].value = type;
    return 0;
}

int ADV7180_GetAudioSampleRate(u32, ENCODER_HDHDMI_Audio_Sample *) { return 1; }

int ADV7180_GetCCData(int port, u8 *cc1, u8 *cc2)
{
    // Only the first two CCData bytes are copied; when cc_GetCCFrame fails, cc1 and cc2 are left
    // untouched.
    if (cc1 == nullptr || cc2 == nullptr || port < 0) return -1;
    adv7180_cc_frame_st frame{};
    frame.chipIndex = (u32)port;
    if (cc_GetCCFrame(&frame) < 0) return -1;
    *cc1 = frame.CCData[0];
    *cc2 = frame.CCData[1];
    return 0;
}

// ---- carried, not called ----

int ADV7180_Setup(u32 port, EN_INPUTSOURCE source) { return ADV7180_Config(port, source); }

int ADV7180_ConfigYPrPb(u32 port)
{
    // Always sends device address 0x42, so on the SDI card chip 0 is programmed for either port;
    // on other boards the port picks the chip.
    writeList(port, ADV7180_ADDR_CHIP0,
              {{0x00, 0x09}, {0xC4, 0x80}, {0xC3, 0x01}, {0x03, 0x0C}, {0x04, 0x77}, {0x17, 0x41}, {0x31, 0x02},
               {0x3A, 0x17}, {0x3D, 0xA2}, {0x3E, 0x6A}, {0x3F, 0xA0}, {0x54, 0x4E}, {0x0E, 0x80}, {0x55, 0x81},
               {0x0E, 0x00}, {0x0E, 0x20}, {0x50, 0x01}});
    printf("[%s:%d] ADV7180 config Success ! \n\n", __FUNCTION__, __LINE__);
    return 1;
}

int ADV7180_Init_I2C() { return (int)ZK_I2C_Open(1); }

int adv7180_debug()
{
    const char *name = "adv7180_debug";
    // A return of 0 from Thread_NewDetach is taken as failure here.
    if (Thread_NewDetach(debugCaptionTask, nullptr, name, __FILE__, __LINE__) == 0) return -1;
    ZK_LOG(LOG_INFO, "HW", "[%s] Create %s thread success!!\n", __FUNCTION__, name);
    return 0;
}
