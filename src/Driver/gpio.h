// The card's discrete signals: Zynq GPIO pins through the sysfs GPIO tree,
// and the board pins read from them (hardware version, chassis slot).
//
// Pin numbers are Zynq GPIO numbers (MIO and EMIO together), 0..128; the
// kernel knows pin p as gpio(p + 906). Every path goes through ZK_Path, so
// the host build works on $ZK_ROOT/sys/class/gpio, where the simulated
// board keeps one directory per exported pin (direction, edge, value) and a
// test drives an input by writing its value file.
#pragma once

#include <sys/types.h>

#include <string>

#include "Common/zk_types.h"

enum GPIODirectionType { GPIO_OUT = 0, GPIO_IN = 1 };

constexpr u32 GPIO_PIN_MAX = 128;
constexpr u32 GPIO_LINUX_BASE = 906;
#define GPIO_SYSFS_DIR "/sys/class/gpio"

// Linux number of a pin, or 0 for an invalid pin.
u32 GPIO_GetLinuxGPIONum(u32 pin);
// Exports the pin: 0; 1 invalid pin; 9 the pin's directory did not appear.
int GPIO_CreateGPIOController(u32 pin);
// 0; 1 invalid pin; 2 direction file not openable; 3 short write;
// 4 direction neither GPIO_OUT nor GPIO_IN.
int GPIO_SetGPIODirection(u32 pin, u32 direction);
// Drives the pin as an output: 0; 1 invalid pin; 9 export failed;
// 5 direction failed; 6 value file not openable; 7 short write.
int GPIO_SetGpio(u32 pin, u32 value);
// Reads the pin as an input: 0; 1 invalid pin; 9 export failed; 5 direction
// failed; 6 value file not openable; 8 read of other than 2 bytes (the
// output is then left as it was).
int GPIO_GetGpio(u32 pin, u32 *value);

// Exports the pin without logging: true when its directory is there.
bool GPIO_ExportPin(u32 pin);
// One write of `word` to an attribute file of the pin ("direction",
// "edge", "value"): 0, or -1 when the file is missing or refused the word.
int GPIO_WriteAttr(u32 pin, const char *attribute, const char *word);

// Sysfs paths of a pin ("" for an invalid pin), as this machine reaches them.
std::string GPIO_PinDir(u32 pin);
std::string GPIO_PinFile(u32 pin, const char *attribute);

// 3-bit hardware version from pins 16, 32, 24 (bits 0, 1, 2), read from
// the pins at the first call and kept for the life of the process.
u32 PIN_GetHWVerSion();
// The next PIN_GetHWVerSion reads the pins again (for tests that change the
// straps).
void PIN_ForgetHWVerSion();
// 4-bit chassis slot from pins 40..43 (bits 0..3).
u8 PIN_GetSlot();
// Pulses the reset of the second module kind on pin 33 (port 0) or 41.
void PIN_ResetQ48_5147(u32 port);

// ---- the sysfs seam ----
// The card writes the kernel's files; the host build's simulated tree
// creates a pin's directory on export and behaves like the kernel on
// attribute writes ("high"/"low" to direction drive the level, a value
// written to an input is refused, "out" starts low).
struct GpioSysfsOps {
    const char *name;
    // Exports Linux GPIO `linuxNum`; the caller checks the directory after.
    void (*exportPin)(u32 linuxNum);
    // One write of `buffer` to an attribute file: -1 when the file cannot be
    // opened, else 0 with the write's result in *written.
    int (*writeAttr)(const std::string &path, const void *buffer, size_t length, ssize_t *written);
};

extern const GpioSysfsOps g_GpioCardOps;
extern const GpioSysfsOps g_GpioSimOps;

// Host build: journal every attribute write of the simulated tree to
// $ZK_ROOT/sim/gpio.journal as "<monotonic us> gpio<N> <attribute> <word>"
// (also switched on by ZK_GPIO_JOURNAL=1).
void GPIO_SimSetJournal(bool on);
