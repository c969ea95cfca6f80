#include "Comm/IPComm/IPComm.h"

// The server and the record to the back board arrive with the chassis link.
int IPServer_Start() { return 0; }
u32 IPComm_SendResToBackBoard() { return 0; }
