// The device MIB: the status table, the basic and advanced encoder settings,
// the IP outputs, the HDCP test switch and the reboot scalar, registered with
// the SNMP agent's net-snmp library.
#pragma once

#include "Common/zk_types.h"

// The enterprise arc of the device MIB: 1.3.6.1.4.1.32473 (the number kept
// for examples and documentation, as the card has none of its own).
constexpr u32 MIB_ENTERPRISE = 32473;

// Registers the scalars and the four tables with their rows 1 and 2
// (encoder channels 0 and 1). Called once by the agent thread, after the
// agent library is up and before the standard groups.
extern "C" void init_qn21QN20(void);

// Called by the agent loop once a request's reply has left: runs a reboot
// that a SET of the reboot scalar asked for.
void mib_RunPendingWork();
