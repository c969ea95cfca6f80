// The simulated programmable logic behind the host build's register file.
//
// Plain registers are the words of $ZK_ROOT/sim/logic.regs: they read back
// what was written, and a test sets a register the logic drives (board type
// read-back, slot, reset request, audio format...) by writing its word.
// On top of that the logic latches the strobed windows on the strobe's 0->1
// edge and keeps what it latched as tables, readable here in-process and as
// text files under $ZK_ROOT/sim/logic/:
//
//   input_lut.txt           committed input look-up table: "flag <channel>
//                           high=0x.. low=0x.." and "pid <row> high=0x..
//                           low=0x.. word=0x.." (word = high << 8 | low)
//   input_lut.pending.txt   PID rows written since the last commit strobe
//   output_lut.txt          committed output table: "bypass <row> high low"
//                           and "mux <row> high low"
//   output_lut.pending.txt  rows written since the last commit strobe
//   tsip_cpu.txt            address entries of IP engine 0: "0x<entry>
//                           high=0x.. low=0x.."
//   ip1_recv.txt            receive entries: "<channel> port=<n> ip=0x.."
//   ddr_rate.txt            "<channel> 0x<rate word>"
//   empty_packet.txt        "<stream channel> 0x<PID and enable word>"
//   vlan.txt                "<entry> 0x<data>"
//   si_<channel>.ts         the TS packets of the SI packets, per logic
//                           channel (254, 255), in the order received
//
// The input table's PID rows and the output table's rows reach their files
// at the commit strobe (their pending files then too); the other tables on
// every latch. Tables start empty when the register file is opened.
//
// Meters follow the selected channel and PID: the words of
// $ZK_ROOT/sim/logic/meters.txt ("channel <logic channel> <total>
// <effective>" and "pid <logic channel> <PID> <packets>", packets counted
// per measurement) are put in the count registers when a selection register
// is written; without a line the count registers are left as they are.
//
// The window check (on by default; ZK_LOGIC_WINDOW_CHECK=0 turns it off)
// notes every write into a strobed window by a thread other than the one
// that opened it with its first data write, until the window's closing
// strobe (or a read-back read) ends the sequence: one line per violation in
// $ZK_ROOT/sim/logic/window_violations.txt and an error on standard error.
#pragma once

#include <map>
#include <vector>

#include "Common/zk_types.h"

// Installed by the host build's register file when it opens and closes.
void SimLogic_Attach();
void SimLogic_Detach();
// Called by the register file for every access, after it took effect.
void SimLogic_OnWrite(u32 index, u32 value);
void SimLogic_OnRead(u32 index);

struct SimLogicRow {
    u32 high;
    u32 low;
    bool operator==(const SimLogicRow &other) const { return high == other.high && low == other.low; }
};

enum SimLutState { SIM_LUT_PENDING, SIM_LUT_COMMITTED };

// Input look-up table by row address: flag rows at the logic channel
// (0..255, effective at once: pending and committed alike), PID rows at
// 0x100 + n. Empty rows are absent.
std::map<u32, SimLogicRow> SimLogic_InputLut(SimLutState state);
// Output look-up table by row address: bypass rows 0..255, multiplex rows
// 0x100 | n.
std::map<u32, SimLogicRow> SimLogic_OutputLut(SimLutState state);
// IP engine 0 address entries (0x200 + n IP, 0x300 + n MAC/port).
std::map<u32, SimLogicRow> SimLogic_TsipCpuEntries();
// IP engine 1 receive entries by channel: high = port, low = address.
std::map<u32, SimLogicRow> SimLogic_RecvEntries();
std::map<u32, u32> SimLogic_DDRRates();
std::map<u32, u32> SimLogic_EmptyPacketEntries();
std::map<u32, u32> SimLogic_VlanEntries();
// The SI packets latched, oldest first (the last 4096), 4 bytes per word,
// first byte the word's most significant.
std::vector<std::vector<u8>> SimLogic_SIPackets();
// Empties every table and forgets the SI packets (not the capture files).
void SimLogic_ResetTables();

// Writes a meter line into meters.txt (replacing that channel's / PID's).
void SimLogic_SetChannelMeter(u32 logicChannel, u32 total, u32 effective);
void SimLogic_SetPidMeter(u32 logicChannel, u32 pid, u32 packets);

void SimLogic_SetWindowCheck(bool on);
u32 SimLogic_WindowViolations();

// For tests: told of every write after the logic took it (with the logic's
// own lock not held).
typedef void (*SimLogicTap)(u32 index, u32 value);
void SimLogic_SetTap(SimLogicTap tap);
