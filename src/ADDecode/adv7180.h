// The ADV7180 composite decoders of the SDI/composite card, one per channel.
//
// The decoders are not on the application's I2C buses: a kernel driver owns
// them and offers the caption device "/dev/adv7180", whose ioctls write and
// read decoder registers and hand out the caption bytes the decoders slice
// from the composite signal. Chip index 0 is channel 0's decoder, 1 channel
// 1's.
#pragma once

#include <atomic>

#include "ADDecode/ad_decode.h"
#include "Common/zk_types.h"
#include "Encoder/ClosedCaption/cclist.h"

#define ADV7180_DEV_PATH "/dev/adv7180"

// Register ioctls of the caption device.
#define ADV7180_IOC_WRITE_REG 0x800CAD01u
#define ADV7180_IOC_READ_REG 0x800CAD02u

// Decoder reset pins of channels 0 and 1; the SDI receivers' reset pins,
// held low while a decoder is in use.
constexpr u32 ADV7180_RESET_PIN_PORT0 = 52;
constexpr u32 ADV7180_SDI_RESET_PIN_PORT0 = 44;

// Device addresses of the two decoders on the SDI card.
constexpr u32 ADV7180_ADDR_CHIP0 = 0x42;
constexpr u32 ADV7180_ADDR_CHIP1 = 0x40;

// The decoder's autodetection result (status register 0x10, bits 6..4).
typedef enum {
    ADV7180_VS_NTSM_MorJ = 0,
    ADV7180_VS_NTSC_443 = 1,
    ADV7180_VS_PAL_M = 2,
    ADV7180_VS_PAL_60 = 3,
    ADV7180_VS_PAL_BGHID = 4,
    ADV7180_VS_SECAM = 5,
    ADV7180_VS_PAL_N = 6,
    ADV7180_VS_SECAM_525 = 7,
    ADV7180_VS_UNKOWN = 8,
} enADV7180_VideoStandard;

// The register handle of the caption device (negative until opened).
extern std::atomic<int> g_adv7180_i2c_fd;

// The registry object and the caption source of the SDI/composite card.
extern const AD_Decode AD_ADV7180;
extern const CCGetChip CC_ADV7180;

// (Re)opens the register handle: 0, or -1.
int ADV7180_I2C_Open();

// ---- registry operations ----
void ADV7180_Reset(u32 port);
// Decoder reset with the SDI receiver held in reset, decoder path in the
// logic; 0.
int ADV7180_Init(u32 port);
// The composite programme whatever the source; 1.
int ADV7180_Config(u32 port, EN_INPUTSOURCE source);
// Lock and standard from status register 0x10; 0, or -1 for a null output.
int ADV7180_GetSDIResolution(u32 port, ENCODER_HDHDMI_InputVideoResolution *resolution);
// The decoder carries no audio: 1, nothing written.
int ADV7180_GetAudioSampleRate(u32 port, ENCODER_HDHDMI_Audio_Sample *rate);

// ---- captions ----
// The first two bytes of one caption frame of the channel: 0, or -1 when
// no frame could be read.
int ADV7180_GetCCData(int port, u8 *cc1, u8 *cc2);
// The composite programme; 1.
int ADV7180_ConfigCVBS(u32 port);

// ---- register access (always 0; failures are logged) ----
int ADV7180_WriteOneReg(u32 port, u32 devAddr, u32 reg, u32 value);
int ADV7180_ReadOneReg(u32 port, u32 devAddr, u32 reg, u32 *value);
// One register ioctl each: 0, or -1.
int ADV7180_I2C_WriteReg(u32 chipIndex, u32 reg, u32 value);
int ADV7180_I2C_ReadReg(u32 chipIndex, u32 reg, u32 *value);
// 0x42 for port 0, 0x40 otherwise.
u32 ADV7180_GetI2CAddrByIndex(u32 port);

// ---- carried, not called ----
int ADV7180_Setup(u32 port, EN_INPUTSOURCE source);
int ADV7180_ConfigYPrPb(u32 port);
int ADV7180_Init_I2C();
// Starts the caption debug thread on decoder 0.
int adv7180_debug();

// ---- the register seam ----
// The card's ioctls and the host build's simulated decoders behind one
// table. Every operation answers 0 or -1, open a descriptor or -1.
struct Adv7180RegOps {
    const char *name;
    int (*open)();
    void (*close)(int fd);
    int (*writeReg)(int fd, u32 chipIndex, u32 reg, u32 value);
    int (*readReg)(int fd, u32 chipIndex, u32 reg, u32 *value);
};
extern const Adv7180RegOps g_adv7180RegCard;
extern const Adv7180RegOps g_adv7180RegSim;
