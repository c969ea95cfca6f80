// The CPU and memory monitor, and the temperature and status supervision of
// the SDI/composite card (temperature alarms and reports, status LED, the
// per-channel input alarm checks).
#pragma once

#include <atomic>

#include "Common/zk_types.h"

// The last chip temperature read, in degrees Celsius.
extern std::atomic<u32> g_u32Temperature;
// 1 while the last temperature read was 70 or more.
extern std::atomic<u32> g_u32TemperatureFlag;

int Daemon_Start();
void *Daemon_MonitorMemCpu(void *arg);
// Carried: an older form of the monitor.
void *Daemon_Server_Service(void *arg);
void *Encode_AlarmDetection(void *argument);
u32 Encode_GetZynqTemperature();
u32 Encode_GetZynqTemperatureFlag();
