// The chassis link over TCP port 8000.
#pragma once

#include "Common/zk_types.h"

int IPServer_Start();
u32 IPComm_SendResToBackBoard();
