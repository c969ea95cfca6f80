// Switching the outputs to an emergency-alert stream.
#pragma once

int EAS_init();
void *task_EASProcess(void *argument);
void *EAS_heartbeatCheckThread(void *argument);
