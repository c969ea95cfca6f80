// Switching the outputs to an emergency-alert stream.
#pragma once

int EAS_init();
void *task_EASProcess(void *argument);
void *EAS_heartbeatCheckThread(void *argument);

#include "Common/zk_types.h"

// Placeholder for the channel start until EAS switching lands: 1 while the
// alert stream holds channel 0 or 1; nothing holds one yet.
BOOL EAS_IsChannelPave(u8 port);
