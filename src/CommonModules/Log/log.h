// The card's log: console, system log and the de-duplicating device log.
#pragma once

#include "Common/zk_types.h"

// Levels and modules are names; a message is written when both are switched on.
#define LOG_ERROR "ERROR"
#define LOG_WARNING "WARNING"
#define LOG_INFO "INFO"
#define LOG_DEBUG "DEBUG"

void log_printf(const char *level, const char *module, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Convenience for the usual "[function:line] " prefix.
#define ZK_LOG(level, module, fmt, ...) \
    log_printf(level, module, "[%s:%d] " fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

void ZKLog_Init();
void ZKLog_DeInit();
void ZKLog_ParamInit();
u32 ZKLog_GetLevelNumber();
u32 ZKLog_GetOutputModeNumber();
u32 ZKLog_GetModuleNumber();
const char *ZKLog_GetModuleName(u32 index);
