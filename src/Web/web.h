// Start-up of the web side.
#pragma once

#include "Common/zk_types.h"

int Web_Start();
int Web_WaitServerWorking(u32 seconds);
