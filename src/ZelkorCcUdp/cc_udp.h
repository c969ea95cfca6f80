// The per-channel remux of the encoded streams.
//
// With captions on (or the RTMP output on), the logic sends a channel's
// encoded TS to the processor as an internal multicast stream; one remux
// thread per channel reads it with the FFmpeg libraries, inserts the caption
// pairs into the video, remultiplexes it at the channel's constant mux rate
// with the channel's PIDs and identifiers, and sends it back to the logic as
// another internal multicast stream, which the logic forwards to the
// channel's TS-over-IP output.
//
//   channel  logic output entry  read from                write to                 logic receive entry
//   0        0                   udp://227.10.20.31:1234  udp://227.10.20.66:6666  252
//   1        1                   udp://227.10.20.31:1235  udp://227.10.20.77:7777  253
//
// A remux thread never restarts itself: after any failure only
// zkCCUDP_Reset (or the recovery after an upgrade) starts it again. Start,
// stop and reset of one channel are serialised.
#pragma once

#include "Common/zk_types.h"
#include "ZelkorCc/zkcc_context.h"

// Results of zkCCUDP_Reset.
#define ZKCCUDP_RESET_DONE 1
#define ZKCCUDP_RESET_NO_CHANNEL 0
// The old thread did not end within 10 s: nothing was changed.
#define ZKCCUDP_RESET_NOT_STOPPED (-1)

// Points the logic's receive entries 252 and 253 at the streams the remux
// threads write (227.10.20.66:6666, 227.10.20.77:7777). 0.
int zkUdp_IPConfigure();

// Makes the logic send channel 0's (1's) encoded TS to 227.10.20.31:1234
// (1235) through its output entry 0 (1); other channels are logged.
void zkCCUDP_SetOutputIP(u8 channel);
// Writes output entry `lutIndex` (0 or 1) of the logic: IPv4 address and
// port (host order) and the destination MAC (high 32 bits, low 16 bits).
// 0, or -1 for another index.
int zkCCUdpSetOutputIpMac(u8 lutIndex, u32 ip, u16 port, u32 macHigh, u32 macLow);

// The caption switch of a channel for the remux: 0 for an SDI input, else
// the channel's caption switch parameter.
int zkCCUdp_GetCCSwitch(u8 channel);

// Starts the remux thread of a control record unless one runs: 0, or -1 for
// a null record or a thread that already runs. Waits 1 s after the start.
int zkCCUdpStart(CONTROLCONTEXT *control);
// Asks the channel's thread to stop (it ends within about a second). 0 for
// an unknown channel, else 1.
int zkCCUDP_StopFlag(int channel);
// zkCCUDP_StopFlag, then stops the channel's caption capture. 1.
int zkCCUDP_Stop(int channel);
// Rebuilds the channel's output path: stops the running thread and waits
// for it to end, returns the channel's output look-up entries to bypass
// (unless an alert holds the channel), then either leaves the channel
// through (through mode or alert: captions stopped), hands it to the RTMP
// push (RTMP output on), or restarts captions and the remux thread.
// ZKCCUDP_RESET_DONE, ZKCCUDP_RESET_NO_CHANNEL, or ZKCCUDP_RESET_NOT_STOPPED
// when the old thread would not end.
int zkCCUDP_Reset(int channel);

// Main loop, while an upgrade runs: stops the running threads and marks
// them for recovery.
void zkCCUDP_StopByUpgrade();
// Main loop, otherwise: restarts (zkCCUDP_Reset) the marked channels whose
// thread has ended, and clears their marks.
void zkCCUDP_RecoverByUpgrade();

// The control record of a channel, or null.
CONTROLCONTEXT *zkCCUDP_FindHandler(int channel);
// Whole frames per second of the channel's input video (0 before the first
// video packet, and for an unknown channel).
int zkCCUDP_GetInputFrameRate(int channel);
// Logs the channel's thread state.
void zkCCUDP_get_udp_status(int channel);
