/*
 * Helpers shared by the transport-stream page commands. web_AddName converts stored name bytes to
 * UTF-8 in a stack buffer and adds them as a string member. web_PortList walks every input port
 * and its channels to build a reply's port array through a caller callback. web_RunPageAction runs
 * a fixed sequence: the modify-request check, a log line, a parameterless action, and the success
 * reply.
 */
#include "Web/web_ts_cmd.h"

#include "CommonModules/Log/log.h"
#include "Web/web_adapter_ts.h"
#include "Web/web_convert.h"
#include "Web/web_internal.h"

void web_AddName(cJSON *obj, const char *key, const u8 *bytes, u32 count)
{
    char text[WEB_NAME_UTF8_SIZE];
    // The converted text lives in the local buffer only for this call; cJSON_AddStringToObject
    // copies the string into the object, so nothing points at the buffer afterwards.
    cJSON_AddStringToObject(obj, key, web_StringConvertToUTF8(bytes, count, text, sizeof text));
}

void web_AddServiceName(cJSON *obj, const u8 (&name)[32], u8 length)
{
    // The length is clamped to the 32-byte field: a stored length of 40 reads only 32 bytes.
    web_AddName(obj, "servicename", name, length < sizeof name ? length : sizeof name);
}

TSInfo *web_GetPageTSModel()
{
    TSInfo *ts = web_GetTSPramaHandle();
    if (ts == nullptr) log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetTSPrama return null!\n", __FUNCTION__, __LINE__);
    return ts;
}

cJSON *web_PortList(const std::function<cJSON *(u32 channel, u32 realChannel)> &channel)
{
    cJSON *ports = cJSON_CreateArray();
    for (u32 port = 0; port < _web_GetInPortNum(); ++port) {
        cJSON *p = cJSON_CreateObject();
        cJSON_AddNumberToObject(p, "port", port);
        cJSON *channels = cJSON_AddArrayToObject(p, "channellist");
        for (u32 c = 0; c < _web_GetInChannelNumByPort(); ++c) {
            // The callback gets the page channel index c and this port's real channel. A null
            // result skips the channel without leaving a gap in the array.
            cJSON *obj = channel(c, _web_GetInRealChannel(port, c));
            if (obj != nullptr) cJSON_AddItemToArray(channels, obj);
        }
        cJSON_AddItemToArray(ports, p);
    }
    return ports;
}

zkErrCode web_RunPageAction(buffer *b, const char *pageLog, zkErrCode (*action)(), const char *failureFormat)
{
    WebRequest req;
    // Begin must succeed before anything is logged or run, and its error code is returned
    // unchanged.
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_INFO, "WEB", pageLog, __FUNCTION__, __LINE__);
    rc = action();
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", failureFormat, __FUNCTION__, __LINE__, rc);
        return rc;
    }
    return web_processSuccess(b);
}
