// The service adapters: one flat layer through which the web commands, the
// SNMP agent's device MIB and parts of the application core reach the
// parameter store, the TS processing, the slot records, the log module and
// the board. No adapter checks user rights: a caller that needs the
// board-level modify right checks it first.
//
// This header holds the adapters every family shares and those of the
// system, register, EDID and log commands; the encoder-parameter adapters
// are in web_adapter_params.h, the transport-stream ones in web_adapter_ts.h.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"

// The text of an error code in the current language; null when it has none.
const char *web_GetErrCodeString(u32 code);

// Slot numbers: the hardware slot of a slot the pages show for a chassis
// type, and back.
u8 Web_GetRealSlot(u32 chassisType, u32 webSlot);
u8 Web_GetWebSlot(u32 chassisType, u32 hardwareSlot);
// The chassis type the pages last named.
u32 Web_SetHXPType(u8 chassisType);
u8 Web_GetHXPType();
