// The SI store and its sender on the 50 ms tick.
#pragma once

#include "Common/zk_types.h"

u32 SIP_Init();
void *SIPacket_Service(void *argument);
