#include "Comm/UartComm/UartComm.h"

// Until the back-board protocol lands the card asks for nothing and keeps
// its defaults.
int UartComm_init() { return 0; }
int UartComm_GetTime() { return 0; }
int UartComm_GetSlotMap() { return 0; }
int UartComm_GetResource() { return 0; }
int UartComm_GetIpAddr(u8) { return 0; }
