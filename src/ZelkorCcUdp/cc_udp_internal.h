// The pieces of one remux run, for the thread in cc_udp.cpp and for the
// tests and the benchmark, which run them on their own records.
#pragma once

#include "ZelkorCc/zkcc_context.h"

// Opens a run of `control`: its input URL, the muxer with the channel's
// rate, PIDs, identifiers and names, and its output URL. 0, or -1 with
// everything closed again.
int zkCCInit(CONTROLCONTEXT *control, IOCONTEXT *io);
// The packet loop of an open run, until a stop request, a read stall or a
// fatal stream error; writes the trailer. 0.
int zkCCWriteFrame(CONTROLCONTEXT *control, IOCONTEXT *io);
// Closes what zkCCInit opened. 0.
int zkCCClose(IOCONTEXT *io);

// Body of a channel's remux thread; the argument is the control record.
void *zkCCUdpMainThreadHandle(void *argument);
