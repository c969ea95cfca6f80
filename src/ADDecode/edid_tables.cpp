// The built-in EDID images.
//
// EDID 1.3 base block: digital input, preferred timing 1920x1080p60 at
// 148.5 MHz, a second timing 1280x720p60, range limits and the monitor name;
// one extension. CTA-861 revision 3 extension: underscan, basic audio,
// YCbCr 4:4:4 and 4:2:2, one native format; video data block (VIC 16
// native, 4, 5, 3, 32, 34), one 2-channel audio descriptor at 32/44.1/48
// kHz, front left/right speakers, video capability, colorimetry, HDMI
// vendor block (physical address 1.0.0.0, 225 MHz TMDS), and the timings
// 1280x720p60, 1920x1080i60 and 720x480p59.94.
//
// The AC-3 descriptor advertises 640 kbit/s, the highest rate of AC-3
// sources: a lower maximum makes sources fall back to stereo PCM.
#include "ADDecode/edid.h"

namespace {

constexpr bool blockSumsToZero(const u8 *block)
{
    u32 sum = 0;
    for (u32 i = 0; i < EDID_BLOCK_SIZE; ++i) sum += block[i];
    return (sum & 0xFF) == 0;
}

}  // namespace

#define EDID_BASE_BLOCK                                                                                     \
    /* header */                                                                                             \
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,                                                          \
    /* manufacturer "ZLK", product 0x7842, no serial, week 1 of 2020, EDID 1.3 */                            \
    0x69, 0x8B, 0x42, 0x78, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1E, 0x01, 0x03,                                  \
    /* digital input, 100 x 56 cm, gamma 2.2, sRGB, RGB colour, preferred timing first */                    \
    0x80, 0x64, 0x38, 0x78, 0x0E,                                                                            \
    /* chromaticity (sRGB) */                                                                                \
    0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54,                                              \
    /* established timings: 640x480@60, 800x600@60, 1024x768@60 */                                           \
    0x21, 0x08, 0x00,                                                                                        \
    /* standard timings: 1280x720@60, 1920x1080@60, six unused */                                            \
    0x81, 0xC0, 0xD1, 0xC0, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,          \
    /* 1920x1080p60, 148.5 MHz, 1000 x 563 mm */                                                             \
    0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0xE8, 0x33, 0x32, 0x00, 0x00,    \
    0x1E,                                                                                                    \
    /* 1280x720p60, 74.25 MHz */                                                                             \
    0x01, 0x1D, 0x00, 0x72, 0x51, 0xD0, 0x1E, 0x20, 0x6E, 0x28, 0x55, 0x00, 0xE8, 0x33, 0x32, 0x00, 0x00,    \
    0x1E,                                                                                                    \
    /* range limits: 23-61 Hz, 15-68 kHz, 150 MHz */                                                         \
    0x00, 0x00, 0x00, 0xFD, 0x00, 0x17, 0x3D, 0x0F, 0x44, 0x0F, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20,    \
    0x20,                                                                                                    \
    /* monitor name "ZK ENCODER" */                                                                          \
    0x00, 0x00, 0x00, 0xFC, 0x00, 0x5A, 0x4B, 0x20, 0x45, 0x4E, 0x43, 0x4F, 0x44, 0x45, 0x52, 0x0A, 0x20,    \
    0x20,                                                                                                    \
    /* one extension, checksum */                                                                            \
    0x01, 0x6C

// The extension up to its audio descriptor's first byte.
#define EDID_EXTENSION_HEAD                                                                                 \
    /* CTA-861 rev 3, timings at 34, underscan, basic audio, YCbCr 4:4:4 and 4:2:2, one native */            \
    0x02, 0x03, 0x22, 0xF1,                                                                                  \
    /* video data block: VIC 16 (native), 4, 5, 3, 32, 34 */                                                 \
    0x46, 0x90, 0x04, 0x05, 0x03, 0x20, 0x22,                                                                \
    /* audio data block, one descriptor: format and 2 channels, */                                           \
    0x23

// The extension after the audio descriptor's last byte.
#define EDID_EXTENSION_TAIL                                                                                  \
    /* speaker allocation: front left/right */                                                               \
    0x83, 0x01, 0x00, 0x00,                                                                                  \
    /* video capability: selectable quantisation, IT and CE underscanned */                                  \
    0xE2, 0x00, 0xCA,                                                                                        \
    /* colorimetry: xvYCC601, xvYCC709 */                                                                    \
    0xE3, 0x05, 0x03, 0x00,                                                                                  \
    /* HDMI vendor block: physical address 1.0.0.0, 225 MHz */                                               \
    0x67, 0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 0x2D,                                                          \
    /* 1280x720p60 */                                                                                        \
    0x01, 0x1D, 0x00, 0x72, 0x51, 0xD0, 0x1E, 0x20, 0x6E, 0x28, 0x55, 0x00, 0xE8, 0x33, 0x32, 0x00, 0x00,    \
    0x1E,                                                                                                    \
    /* 1920x1080i60 */                                                                                       \
    0x01, 0x1D, 0x80, 0x18, 0x71, 0x1C, 0x16, 0x20, 0x58, 0x2C, 0x25, 0x00, 0xE8, 0x33, 0x32, 0x00, 0x00,    \
    0x9E,                                                                                                    \
    /* 720x480p59.94, 27 MHz */                                                                              \
    0x8C, 0x0A, 0xD0, 0x8A, 0x20, 0xE0, 0x2D, 0x10, 0x10, 0x3E, 0x96, 0x00, 0xE8, 0x33, 0x32, 0x00, 0x00,    \
    0x18,                                                                                                    \
    /* padding */                                                                                            \
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    \
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    \
    0x00, 0x00, 0x00, 0x00, 0x00

constexpr u8 u8EDIDTable[EDID_SIZE] = {
    EDID_BASE_BLOCK, EDID_EXTENSION_HEAD,
    /* AC-3, 2 channels; 32/44.1/48 kHz; at most 640 kbit/s */
    0x11, 0x07, 0x50, EDID_EXTENSION_TAIL,
    /* checksum */
    0xA3};

constexpr u8 u8EDIDTable_PcmDef[EDID_SIZE] = {
    EDID_BASE_BLOCK, EDID_EXTENSION_HEAD,
    /* linear PCM, 2 channels; 32/44.1/48 kHz; 16, 20 and 24 bit */
    0x09, 0x07, 0x07, EDID_EXTENSION_TAIL,
    /* checksum */
    0xF4};

// The ADV7611 boards offer the PCM image when they have no file.
const u8 (&u8EDIDTable_bak)[EDID_SIZE] = u8EDIDTable_PcmDef;

static_assert(blockSumsToZero(u8EDIDTable) && blockSumsToZero(u8EDIDTable + EDID_BLOCK_SIZE),
              "AC-3 image: both checksums");
static_assert(blockSumsToZero(u8EDIDTable_PcmDef) && blockSumsToZero(u8EDIDTable_PcmDef + EDID_BLOCK_SIZE),
              "PCM image: both checksums");
static_assert(u8EDIDTable[EDID_BLOCK_SIZE - 1] != 0x85, "the images never look like the old image");
