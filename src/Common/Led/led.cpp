#include "Common/Led/led.h"

#include <atomic>

#include "OS/zk_platform.h"

namespace {
std::atomic<bool> s_blink{true};
}

void PIN_LEDfresh_Stop() { s_blink = false; }

// Start-up blink of the status LED, until the supervision takes the LED over.
void *PIN_LEDRedfresh(void *)
{
    while (s_blink) OS_SleepMs(500);
    return nullptr;
}

void *Led_Control(void *)
{
    PIN_LEDfresh_Stop();
    for (;;) OS_Sleep(1);
    return nullptr;
}
