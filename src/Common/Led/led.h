// The status LED: its colours, the start-up blink and, on the HDMI card, the
// supervision thread that follows the channels' state and reports it to the
// chassis back board.
//
// The SDI/composite card's LED is two GPIO elements (pins 26 and 17); the
// HDMI card's front LED is logic register 24 (1 red, 2 green).
#pragma once

#include <atomic>

#include "Common/zk_types.h"

// LED status bytes sent to the back board.
enum { LED_STATUS_GREEN = 1, LED_STATUS_RED = 2 };

constexpr u32 LED1_PIN = 26;
constexpr u32 LED2_PIN = 17;

// 1 while a blink thread runs.
extern std::atomic<u8> g_LEDfresh_flag;

void PIN_LEDRedLight();
void PIN_LEDGreenLight();
void PIN_LEDOut(u32 pin);
// Ends the start-up blink (one that has not started yet ends after its
// first cycle), then waits 2 s so the blink's last cycle is over before the
// caller sets a colour.
void PIN_LEDfresh_Stop();
void *PIN_LEDRedfresh(void *argument);
void *PIN_LEDGreenfresh(void *argument);
void *Led_Control(void *argument);

// The channels' state for the LED: 1 normal, 2 fault, 4 no status record.
int Encode_Status();
// One period of the LED supervision: computes the state and, when it differs
// from `previous`, sets the front LED and tells the back board. Returns the
// state to remember.
int Led_ControlPass(int previous);
