#include "Tsip/tsip.h"

#include "OS/zk_platform.h"

int TSIP_InitializeParameter() { return 0; }

// One ARP pass over both outputs per second, once the outputs are built.
void *TSIP_UniCastARPRequest_Start(void *)
{
    for (;;) OS_Sleep(1);
    return nullptr;
}
