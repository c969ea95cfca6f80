#include "Web/web.h"

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "Web/httpd/httpd.h"
#include "Web/web_internal.h"

int Web_Start()
{
    httpd_SetRequestHooks(web_ProcessData, web_ProcessIsLargeData);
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
