#include "CommonModules/Log/log.h"

#include <stdarg.h>
#include <stdio.h>

// Until the log module proper lands: every message goes to standard output.
void log_printf(const char *level, const char *module, const char *format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    printf("[%s][%s]%s", level ? level : "", module ? module : "", text);
}

void ZKLog_Init() {}
void ZKLog_DeInit() {}
void ZKLog_ParamInit() {}
u32 ZKLog_GetLevelNumber() { return 4; }
u32 ZKLog_GetOutputModeNumber() { return 4; }
u32 ZKLog_GetModuleNumber() { return 0; }
const char *ZKLog_GetModuleName(u32) { return "Unknown"; }
