#include "Web/web.h"

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

namespace {
// Whether the HTTP server answers; set once the server is wired in.
bool serverWorking() { return false; }
}

int Web_Start() { return 0; }

int Web_WaitServerWorking(u32 seconds)
{
    bool working = false;
    for (u32 i = 0; i < seconds; ++i) {
        working = serverWorking();
        if (working) break;
        OS_Sleep(1);
    }
    if (!working) log_printf(LOG_ERROR, "WEB", "[%s:%d] Web Server is not working!\n\n", __FUNCTION__, __LINE__);
    return working ? 1 : 0;
}

u32 web_SetProviderName(u32 channel, const u8 *name)
{
    if (name == nullptr) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Input Parame Is NULL\n", __FUNCTION__, __LINE__);
        return 4;
    }
    return Parameter_SetProviderName(channel, name);
}


// Chassis type 0 shows hardware slots as they are.
u32 Web_GetWebSlot(u32, u32 slot) { return slot; }
