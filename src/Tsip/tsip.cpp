#include "Tsip/tsip.h"

#include <string.h>

#include "Comm/parameter/parameter.h"

#include "OS/zk_platform.h"

int TSIP_InitializeParameter() { return 0; }

// One ARP pass over both outputs per second, once the outputs are built.
void *TSIP_UniCastARPRequest_Start(void *)
{
    for (;;) OS_Sleep(1);
    return nullptr;
}

int TSIP_InitDefaultParameter()
{
    TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
    TsipOutput_Params *web = Parameter_GetTsipParamsHandle_Web();
    memset(live, 0, sizeof *live);
    for (u32 ch = 0; ch < 2; ++ch) {
        live->u32DestIP[ch] = 227u << 24 | 10u << 16 | 20u << 8 | 90u;
        live->u16DestPort[ch] = (u16)(1234 + ch);
        live->u16EncapNumTSPackets[ch] = 7;
    }
    live->u32SourceIp = 192u << 24 | 168u << 16 | 131u << 8 | 45u;
    live->u32MaskIP = 0xFFFFFF00u;
    live->u32GateIp = 192u << 24 | 168u << 16 | 131u << 8 | 254u;
    *web = *live;
    return 0;
}


// ---- used by the chassis link (minimal until the TS-over-IP outputs land) ----
// Takes the settings as the live copy; nothing reaches the logic yet.
int TSIP_ModfiyOutputParameter(const TsipOutput_Params *settings)
{
    TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
    if (settings == nullptr || live == nullptr) return 4;
    if (settings != live) *live = *settings;
    return 0;
}
