#include "Web/web.h"

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "Web/httpd/httpd.h"

// Until the web application's command set lands, the server answers every
// POST with the stand-in hook's fixed reply; files are served as usual.
int Web_Start()
{
    httpd_SetRequestHooks(nullptr, nullptr);
    return httpd_Start() == 0 ? 0 : 1;
}

int Web_WaitServerWorking(u32 seconds)
{
    int working = 0;
    for (u32 i = 0; i < seconds; ++i) {
        working = httpd_isServerWorking();
        if (working) break;
        OS_Sleep(1);
    }
    if (!working) log_printf(LOG_ERROR, "WEB", "[%s:%d] Web Server is not working!\n\n", __FUNCTION__, __LINE__);
    return working;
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
