// The commands that act on the card as a whole: the page heartbeat, the
// service menu, factory defaults and reboot.
#include <stdio.h>
#include <string.h>

#include "CommonModules/Log/log.h"
#include "StatusProcess/resource.h"
#include "Web/web_adapter.h"
#include "Web/web_internal.h"

// Heartbeat: it makes the request checks without reading any body and answers with an empty data
// object.
zkErrCode web_processBeat(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_NO_BODY);
    if (rc != ZK_SUCCESS) return rc;
    return web_ReplyData(b, cJSON_CreateObject());
}

namespace {

// Both the request's "params" and the reply's "data" have this many words.
constexpr u32 kDebugParamNum = 16;

// The service menu's types.
enum : u32 {
    // Only these five types are acted on below; any other type in 0..255 still gets the normal
    // reply.
    DEBUG_PRINT_LUT = 0,
    DEBUG_BANDWIDTH_TEST = 2,
    DEBUG_SSH = 14,
    DEBUG_SSH_STATUS = 15,
    DEBUG_ERASE_DATA = 19,
};

// Types that change the card: they need the modify right.
bool debugTypeModifies(u32 type)
{
    return type == DEBUG_BANDWIDTH_TEST || type == DEBUG_SSH || type == DEBUG_ERASE_DATA;
}

// The "params" numbers (at most 16; a missing array leaves them 0). Every
// element read must be an integral number a 32-bit word holds.
zkErrCode readDebugParams(const cJSON *root, u32 params[kDebugParamNum])
{
    // An absent "params", or one that is not an array, leaves the caller's zeros and counts as
    // success.
    const cJSON *array = nullptr;
    bool present = false;
    zkErrCode rc = web_ReadArray(root, "params", &array, &present);
    if (rc != ZK_SUCCESS || !present) return rc;
    u32 i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array)
    {
        // Elements past the sixteenth are ignored, not refused.
        if (i == kDebugParamNum) break;
        // One bad element fails the whole request. Words read before it stay written, but the
        // caller returns at once.
        if (!web_NumberInRange(item, 0, 0xFFFFFFFFu)) return ZK_ERR_WEB_POST_PARAM;
        params[i++] = (u32)item->valuedouble;
    }
    return ZK_SUCCESS;
}

void addOxbinVersion(cJSON *root, const char *key, u32 port)
{
    // Unpacks the version from the bits above 16, bits 8 to 15 and bits 0 to 7: 0x010203 becomes
    // "V1.2.3".
    u32 version = Resource_GetOxbinVersion((u8)port);
    char text[20];
    snprintf(text, sizeof text, "V%u.%u.%u", version >> 16, (version >> 8) & 0xFF, version & 0xFF);
    cJSON_AddStringToObject(root, key, text);
}

void addOxbinKernelInfo(cJSON *root, const char *key, u32 port)
{
    char text[64];
    // Takes a fixed 63 bytes and forces the last byte to NUL, so a row without a terminator still
    // gives a string of at most 63 characters.
    memcpy(text, g_u8OxbinKernelInfo[port], sizeof text - 1);
    text[sizeof text - 1] = '\0';
    cJSON_AddStringToObject(root, key, text);
}

}  // namespace

zkErrCode web_processDebug(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    u32 type = 0;
    // "type" is required; an absent or out-of-range type fails before "params" is read.
    rc = web_ReadU32(req.Root(), "type", 0, 0xFF, &type);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] type = %d.\n", __FUNCTION__, __LINE__, (int)type);
    u32 params[kDebugParamNum] = {0};
    rc = readDebugParams(req.Root(), params);
    if (rc != ZK_SUCCESS) return rc;
    // The modify right is checked only for the three changing types, after the parameters have
    // parsed. The second request has WEB_REQ_NO_BODY, so the body is not parsed again.
    if (debugTypeModifies(type)) {
        // Checked after the type is known: only these types change the card.
        WebRequest right;
        rc = right.Begin(b, WEB_REQ_MODIFY | WEB_REQ_NO_BODY);
        if (rc != ZK_SUCCESS) return rc;
    }

    u32 result[kDebugParamNum] = {0};
    switch (type) {
    case DEBUG_PRINT_LUT:
        // Only selectors 0 to 3 print; any other value does nothing and still replies with
        // success.
        if (params[0] < 4) web_DebugPrintLUTInfo(params[0]);
        break;
    case DEBUG_BANDWIDTH_TEST:
        // Only 1 turns the test on; every other value, 0 included, turns it off.
        if (params[0] == 1) {
            rc = web_BindWidthTestOn();
            if (rc != ZK_SUCCESS)
                log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_BindWidthTestOn return 0x%x!\n", __FUNCTION__, __LINE__, (unsigned)rc);
        } else {
            rc = web_BindWidthTestOff();
            if (rc != ZK_SUCCESS)
                log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_BindWidthTestOff return 0x%x!\n", __FUNCTION__, __LINE__, (unsigned)rc);
        }
        // A failed switch returns its code, which becomes the error reply instead of the data
        // below.
        if (rc != ZK_SUCCESS) return rc;
        break;
    case DEBUG_SSH:
        Web_SetConnectService(params[0]);
        break;
    case DEBUG_SSH_STATUS:
        // The only type that fills the reply's words: result[0] carries the connect-service state,
        // and the other 15 stay 0.
        Web_GetConnectService(&result[0]);
        break;
    case DEBUG_ERASE_DATA:
        Web_EraseData();
        break;
    default:
        break;  // other types are accepted and do nothing
    }

    // Built by hand rather than with web_ReplyData, because the Oxbin members sit beside "data" at
    // the top level. "data" always holds all 16 words.
    cJSON *root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "code", ZK_SUCCESS);
    cJSON_AddNullToObject(root, "description");
    cJSON *data = cJSON_AddArrayToObject(root, "data");
    for (u32 value : result) cJSON_AddItemToArray(data, cJSON_CreateNumber(value));
    addOxbinVersion(root, "OxbinVersion1", 0);
    addOxbinVersion(root, "OxbinVersion2", 1);
    addOxbinKernelInfo(root, "OxbinKernelInfo1", 0);
    addOxbinKernelInfo(root, "OxbinKernelInfo2", 1);
    // Returning success tells the caller this reply has already been written.
    _web_addToWriteBuff(root, b);
    return ZK_SUCCESS;
}

zkErrCode web_processDefault(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_INFO, "WEB", "[%s:%d] WEB: System Operation > click Factory Settings button!(web_Default)\r\n",
               __FUNCTION__, __LINE__);
    // On failure the code is returned and becomes the error reply, with no "defaultDelay".
    rc = web_Default();
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_Default return 0x%x!\n", __FUNCTION__, __LINE__, (unsigned)rc);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "defaultDelay", 2);
    return web_ReplyData(b, data);
}

zkErrCode web_processReboot(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_INFO, "WEB", "[%s:%d] WEB: System Operation > click Reboot button!(web_Reboot)\r\n",
               __FUNCTION__, __LINE__);
    // As with defaults, the "delay" reply is written only when the reboot call succeeds.
    rc = web_Reboot();
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Web_Reboot return 0x%x!\n", __FUNCTION__, __LINE__, (unsigned)rc);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "delay", 360);
    return web_ReplyData(b, data);
}
