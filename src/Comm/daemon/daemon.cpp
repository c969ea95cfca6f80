#include "Comm/daemon/daemon.h"

#include "Common/Led/led.h"
#include "Driver/fpga.h"
#include "OS/zk_platform.h"

int Daemon_Start() { return 0; }

// Temperature supervision; on the SDI/composite card it also ends the
// start-up blink of the status LED.
void *Encode_AlarmDetection(void *)
{
    if (FPGA_GetBoardType() != 1) PIN_LEDfresh_Stop();
    for (;;) OS_Sleep(1);
    return nullptr;
}
