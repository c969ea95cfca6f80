// Start-up of the web side.
#pragma once

#include "Common/zk_types.h"

int Web_Start();
int Web_WaitServerWorking(u32 seconds);

// The web's provider-name setter: forwards to Parameter_SetProviderName;
// 4 for a null name.
u32 web_SetProviderName(u32 channel, const u8 *name);

// ---- used by the board hardware access (minimal until the web lands) ----
// The slot number shown to users for a hardware slot of a chassis type.
u32 Web_GetWebSlot(u32 chassisType, u32 slot);
