// CPU, memory and temperature monitors.
#pragma once

int Daemon_Start();
void *Encode_AlarmDetection(void *argument);
