// The log, which the fuzz targets do not link: a missing iconv table is
// reported there.
#include <stdarg.h>
#include <stdio.h>

#include "CommonModules/Log/log.h"

void log_printf(const char *level, const char *module, const char *format, ...)
{
    fprintf(stderr, "%s %s ", level, module);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}
