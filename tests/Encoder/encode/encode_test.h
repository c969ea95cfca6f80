// What the channel-control scenario tests share: a simulated card of a
// board type with the parameters, module registers and status records at
// their start-up state, a manual card clock, a scripted receiver for exact
// sequences of reads, and the simulated GPIO journal.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "ADDecode/ad_decode.h"
#include "Common/zk_types.h"

namespace encodetest {

constexpr u32 kBoardSdi = 0;
constexpr u32 kBoardHdmi = 1;

// A card of `boardType`: logic register file open with the board type, I2C
// buses up, default parameters with both channels on the board's own input
// source, module registers and status records initialised, an empty
// receiver registry, the GPIO journal on and the manual clock installed at
// 1000 s.
void StartCard(u32 boardType);

// Switches the channels' alarms off in the alarm configuration: tests
// without a back board then queue no reports for it.
void SilenceEncoderAlarms();

// The manual card clock.
void SetClockMs(u64 ms);
void AdvanceClockMs(u64 ms);

// What a scripted receiver reports for a port. Reads alternate between
// `format` and `other` while `alternate` is set.
struct ScriptedPort {
    std::atomic<u32> format{ENCODER_HDHDMI_No_Video};
    std::atomic<u32> other{ENCODER_HDHDMI_No_Video};
    std::atomic<bool> alternate{false};
    std::atomic<bool> encrypted{false};
    std::atomic<bool> fatal{false};
    std::atomic<u32> audioSample{ENCODER_HDMI_Sample_48KHZ};
    std::atomic<u32> formatReads{0};
    std::atomic<u32> resets{0};
    std::atomic<u32> inits{0};
    std::atomic<u32> configs{0};
};
ScriptedPort &Scripted(u32 port);
// Registers the scripted receiver for every input source of both channels.
void UseScriptedReceiver();

// Lines of the GPIO journal for a pin ("gpio<N> <attribute> <word>").
std::vector<std::string> PinJournal(u32 pin);
void ClearPinJournal();
// The levels a pin was driven to, in order, repeats merged ("0", "1", "0",
// "1" for an output pulsed high, low, high).
std::vector<std::string> PinLevels(u32 pin);

// Ends the test process at once with the test's verdict, for a test that
// leaves threads running (the supervision thread never ends).
[[noreturn]] void FinishWithThreadsRunning();

}  // namespace encodetest
