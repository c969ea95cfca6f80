// Pin events of the SDI/composite card: the logic raises one input pin per
// channel when the channel's input signal lock changes; a thread waits for
// rising edges on these pins and, once repeated readings confirm the
// change, asks the encoder control to restart the channel.
//
// On the card the wait is poll() with POLLPRI on the sysfs value files. The
// host build watches the simulated tree's value files instead and reports
// an edge (as the pin's edge file asks) when a test changes a value file.
#pragma once

#include <poll.h>

#include "Common/zk_types.h"

enum EnEventType { EN_KEYRESET_EVENT = 0, EN_SIGNALLOCK_EVENT = 1 };

constexpr int PIN_EVENT_MAX = 5;

struct PinInfo {
    int pin;
    EnEventType enEventType;
    char direction[20];
    char interruptMode[20];
};

struct PinEvent;
typedef PinEvent *PinEventPoint;

struct PinEvent {
    int pinNum;
    PinInfo stPinInfo[PIN_EVENT_MAX];
    int pinEventfd[PIN_EVENT_MAX];
    struct pollfd stPollfd[PIN_EVENT_MAX];
    int isRunningResetEncoderCnt[PIN_EVENT_MAX];
    int (*createGpioController)(int pin);
    int (*setGpioDirection)(int pin, const char *word);
    int (*setGpioInterruptMode)(int pin, const char *word);
    int (*openGpioEventfd)(PinEventPoint table);
    int (*closeGpioEventfd)(PinEventPoint table);
    int (*waitGpioEvent)(PinEventPoint table);
    int (*clearGpioEvent)(PinEventPoint table, int index);
    int (*handleGpioEvent)(PinEventPoint table, int index);
};

// The signal-lock pins: entry 0 pin 29 (channel 0), entry 1 pin 35.
extern PinEvent stPinEvent;

void *PinInternet_TaskStart(void *argument);
int registerGpioEvent(PinEventPoint table);
int HandlerSignalLockEvent(PinEventPoint table, int index);

// The table operations of stPinEvent.
int PinEvent_CreateGpioController(int pin);
int PinEvent_SetGpioDirection(int pin, const char *word);
int PinEvent_SetGpioInterruptMode(int pin, const char *word);
int PinEvent_OpenGpioEventfd(PinEventPoint table);
int PinEvent_CloseGpioEventfd(PinEventPoint table);
int PinEvent_WaitGpioEvent(PinEventPoint table);
int PinEvent_ClearGpioEvent(PinEventPoint table, int index);
int PinEvent_HandleGpioEvent(PinEventPoint table, int index);

// Readings that confirm a lock change, and their spacing.
constexpr int PIN_EVENT_READINGS = 6;
constexpr int PIN_EVENT_CONFIRMATIONS = 3;
constexpr u32 PIN_EVENT_SETTLE_MS = 100;
constexpr u32 PIN_EVENT_READING_GAP_MS = 20;

// The waits of the handler go through this (OS_SleepMs by default); tests
// step a manual clock with it.
typedef void (*PinEventSleep)(u32 milliseconds);
void PinEvent_SetSleep(PinEventSleep sleep);

// ---- the wait seam ----
struct PinPollOps {
    const char *name;
    // Waits without a time limit for a priority event on any descriptor.
    int (*poll)(struct pollfd *fds, nfds_t count);
};
extern const PinPollOps g_PinPollCardOps;
extern const PinPollOps g_PinPollSimOps;
