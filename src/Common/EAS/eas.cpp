#include "Common/EAS/eas.h"

#include "OS/zk_platform.h"

int EAS_init() { return 0; }

void *task_EASProcess(void *)
{
    for (;;) OS_Sleep(1);
    return nullptr;
}

void *EAS_heartbeatCheckThread(void *)
{
    for (;;) OS_Sleep(10);
    return nullptr;
}

// ---- placeholder for the channel start (until EAS switching lands) ----
BOOL EAS_IsChannelPave(u8) { return FALSE; }
