// Telling the output boards that receive a channel's program about the PCR
// PID and stream types an emergency alert changes on the wire (and changes
// back at its end), one PID at a time, so that their copies of the PMT
// follow.
#pragma once

#include "Common/zk_types.h"
#include "Common/EAS/eas.h"
#include "TSProcess/tsp_dest.h"

// For channel u16Channel (0 or 1) after its paved flag was set or cleared:
// every legal slot of the destination-slot record and every output channel
// there that receives the channel's TS or program gets a record per PID
// whose PCR PID or stream type differs from the alert's; a slot gets a
// re-multiplex (command 271) once a PCR record went out in the run. 0, or
// the error of the first failing step (2055 for a channel without TS, 2050
// for bad input).
u32 TSP_Process_monitorPMT(u16 u16Channel, const ST_ZK_EAS_CTRL_MSG *msg, const BOOL *cIsPaved);

// Prints a record's fields, one per line (carried, for debugging).
void debug_print_monitorPMT(const MonitorPID_t *record);
