// The chassis link over TCP port 8000.
#pragma once

#include "Common/zk_types.h"

int IPServer_Start();
u32 IPComm_SendResToBackBoard();

// ---- used by the board hardware access (minimal until the chassis link lands) ----
enum { IPCOMM_SEND_INDSTATUS = 515 };
// Sends `length` bytes to a chassis slot as frames of `command`; 4 for null
// data, else 0. Until the link lands the host build only notes each call as
// a line of $ZK_ROOT/sim/ipcomm.sent: "slot=<n> cmd=<n> len=<n> data=<hex>".
u32 IPComm_SendData2Slot(u32 slot, u32 command, void *data, u32 length);
