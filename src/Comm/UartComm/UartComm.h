// The serial link with the chassis back board.
#pragma once

#include "Common/zk_types.h"

int UartComm_init();
int UartComm_GetTime();
int UartComm_GetSlotMap();
int UartComm_GetResource();
int UartComm_GetIpAddr(u8 slot);
