// The OS layer's thread naming, which the fuzz targets never need.
#include "OS/os.h"

void Thread_SetName(const char *name)
{
    (void)name;
}
