#include "Driver/pin_event.h"

#include "OS/zk_platform.h"

// Pin events of the SDI card; the watcher idles until the pins are wired.
void *PinInternet_TaskStart(void *)
{
    for (;;) OS_Sleep(1);
    return nullptr;
}
