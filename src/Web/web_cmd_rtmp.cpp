// The RTMP page: each channel's push settings and its run state.
#include <string.h>

#include <string>
#include <vector>

#include "CommonModules/Log/log.h"
#include "Rtmp/rtmp.h"
#include "Web/web_adapter_params.h"
#include "Web/web_internal.h"
#include "Web/web_params_json.h"

namespace {

// A text field of the record as a string, whatever the field holds.
std::string fieldString(const u8 *field, size_t size)
{
    // strnlen stops at size, so a field with no terminator still gives at most size characters.
    return std::string(reinterpret_cast<const char *>(field), strnlen(reinterpret_cast<const char *>(field), size));
}

// The request's edit of the record, and the channels whose push it touches.
struct RtmpEdit {
    // Starts as the current settings; readChannel overlays the request on it.
    Rtmp_Params scratch;
    // True for a channel where at least one member was present. Only these channels are checked by
    // checkPushes.
    bool touched[PARAM_CHANNEL_NUM] = {false, false};
};

// A string member copied into its field, cut to the field less its
// terminator; false when absent.
bool readText(const cJSON *element, const char *member, u8 *field, size_t size)
{
    const char *text = nullptr;
    bool present = false;
    web_ReadString(element, member, &text, &present);
    if (!present) return false;
    // Leaves room for the terminator. The memset below clears everything past the copied text.
    size_t n = strnlen(text, size - 1);
    // A cut falls on a character boundary, so the field stays UTF-8.
    while (n > 0 && text[n] != '\0' && (static_cast<u8>(text[n]) & 0xC0) == 0x80) --n;
    memset(field, 0, size);
    memcpy(field, text, n);
    return true;
}

// All three numbers are read before anything is written. A bad number returns before any field of
// this element changes, while earlier channels keep their edits in scratch.
zkErrCode readChannel(const cJSON *element, u32 ch, void *context)
{
    RtmpEdit &edit = *static_cast<RtmpEdit *>(context);
    Rtmp_Params &p = edit.scratch;
    u32 enable = 0, port = 0, encrypt = 0;
    bool hasEnable = false, hasPort = false, hasEncrypt = false;
    zkErrCode rc = web_ReadU32(element, "enable", 0, 1, &enable, &hasEnable);
    if (rc == ZK_SUCCESS) rc = web_ReadU32(element, "sport", 0, 0xFFFF, &port, &hasPort);
    if (rc == ZK_SUCCESS) rc = web_ReadU32(element, "encrypt", 0, 1, &encrypt, &hasEncrypt);
    if (rc != ZK_SUCCESS) return rc;

    // Set by any present member, numeric or text, so a channel with only a new URL is still
    // checked.
    bool any = false;
    if (hasEnable) {
        p.u8Enable[ch] = (u8)enable;
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel[%d] enable = %d\n", __FUNCTION__, __LINE__, (int)ch, (int)enable);
        any = true;
    }
    if (readText(element, "fmsurl", p.u8FMSURL[ch], RTMP_URL_LEN)) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel[%d] fmsurl = %s\n", __FUNCTION__, __LINE__, (int)ch,
                   fieldString(p.u8FMSURL[ch], RTMP_URL_LEN).c_str());
        any = true;
    }
    if (readText(element, "streamname", p.u8StreamName[ch], RTMP_URL_LEN)) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel[%d] streamname = %s\n", __FUNCTION__, __LINE__, (int)ch,
                   fieldString(p.u8StreamName[ch], RTMP_URL_LEN).c_str());
        any = true;
    }
    if (hasPort) {
        p.u16Port[ch] = (u16)port;
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel[%d] port = %d\n", __FUNCTION__, __LINE__, (int)ch, (int)port);
        any = true;
    }
    if (hasEncrypt) {
        p.u8Encryt[ch] = (u8)encrypt;
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel[%d] encryt = %d\n", __FUNCTION__, __LINE__, (int)ch,
                   (int)encrypt);
        any = true;
    }
    if (readText(element, "username", p.u8UserName[ch], RTMP_USER_LEN)) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel[%d] username = %s\n", __FUNCTION__, __LINE__, (int)ch,
                   fieldString(p.u8UserName[ch], RTMP_USER_LEN).c_str());
        any = true;
    }
    // A password never reaches a log line.
    if (readText(element, "password", p.u8Password[ch], RTMP_USER_LEN)) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel[%d] password = %s\n", __FUNCTION__, __LINE__, (int)ch, "******");
        any = true;
    }
    // Channels that no element touched keep their stored settings and skip the push check.
    if (any) edit.touched[ch] = true;
    return ZK_SUCCESS;
}

// Settings the push would refuse to start with are refused now, not
// stored to fail later.
zkErrCode checkPushes(const RtmpEdit &edit)
{
    // Builds the push command for each touched channel from scratch and discards the argument
    // list. The first channel refused returns ZK_ERR_WEB_POST_PARAM.
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        if (!edit.touched[ch]) continue;
        std::vector<std::string> argv;
        if (zkRtmp_BuildPushCommand((u8)ch, &edit.scratch, &argv) != ZK_RTMP_SUCESS) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel[%d] push settings refused\n", __FUNCTION__, __LINE__,
                       (int)ch);
            return ZK_ERR_WEB_POST_PARAM;
        }
    }
    return ZK_SUCCESS;
}

// Callback for web_AddPortList: writes the same member names readChannel accepts.
void addSettings(cJSON *channellist, u32 ch, const void *context)
{
    const Rtmp_Params &p = *static_cast<const Rtmp_Params *>(context);
    cJSON *object = web_AddChannelObject(channellist, ch);
    cJSON_AddNumberToObject(object, "enable", p.u8Enable[ch]);
    cJSON_AddStringToObject(object, "fmsurl", fieldString(p.u8FMSURL[ch], RTMP_URL_LEN).c_str());
    cJSON_AddStringToObject(object, "streamname", fieldString(p.u8StreamName[ch], RTMP_URL_LEN).c_str());
    cJSON_AddNumberToObject(object, "sport", p.u16Port[ch]);
    cJSON_AddNumberToObject(object, "encrypt", p.u8Encryt[ch]);
    cJSON_AddStringToObject(object, "username", fieldString(p.u8UserName[ch], RTMP_USER_LEN).c_str());
    cJSON_AddStringToObject(object, "password", fieldString(p.u8Password[ch], RTMP_USER_LEN).c_str());
}

// Shared by the settings page and the status page, which lists only enabled channels.
zkErrCode readSettings(Rtmp_Params *p)
{
    zkErrCode rc = web_GetRtmpParams(p);
    if (rc != ZK_SUCCESS)
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetRtmpParams return NULL!\n", __FUNCTION__, __LINE__);
    return rc;
}

// Bundles both records behind the single context pointer web_AddPortList passes on.
struct RtmpState {
    const Rtmp_Status *status;
    const Rtmp_Params *params;
};

// Only channels whose push is on are listed.
void addState(cJSON *channellist, u32 ch, const void *context)
{
    const RtmpState &state = *static_cast<const RtmpState *>(context);
    // Whether a channel is listed comes from its stored enable setting, not from its run state.
    if (state.params->u8Enable[ch] == 0) return;
    cJSON *object = web_AddChannelObject(channellist, ch);
    cJSON_AddNumberToObject(object, "status", state.status->u8RunState[ch]);
    cJSON_AddStringToObject(object, "url", fieldString(state.status->u8RtmpUrl[ch], RTMP_URL_LEN).c_str());
}

}  // namespace

zkErrCode web_processGetRtmpParameters(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    Rtmp_Params p;
    rc = readSettings(&p);
    if (rc != ZK_SUCCESS) return rc;
    cJSON *data = cJSON_CreateObject();
    web_AddPortList(data, addSettings, &p);
    return web_ReplyData(b, data);
}

// Edits a copy of the current settings and stores it only after every channel is read and every
// touched push passes checkPushes. Any failure returns before web_SetRtmpParams, leaving the
// stored settings unchanged.
zkErrCode web_processSetRtmpParameters(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;

    ParameterWebGuard guard;
    RtmpEdit edit;
    rc = web_GetRtmpParams(&edit.scratch);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *portlist = nullptr;
    bool hasPortlist = false;
    web_ReadArray(req.Root(), "portlist", &portlist, &hasPortlist);
    if (!hasPortlist) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] get port list error !\n", __FUNCTION__, __LINE__);
        return ZK_ERR_PARAMS;
    }
    rc = web_ForEachChannel(portlist, readChannel, &edit);
    // Runs only after the whole list is read, so a channel is judged with every member of the
    // request applied.
    if (rc == ZK_SUCCESS) rc = checkPushes(edit);
    if (rc != ZK_SUCCESS) return rc;

    log_printf(LOG_INFO, "WEB", "[%s:%d] WEB: IP Output > click Apply button!(web_SetRtmpParams)\r\n", __FUNCTION__,
               __LINE__);
    rc = web_SetRtmpParams(&edit.scratch);
    if (rc != ZK_SUCCESS) return rc;
    return web_processSuccess(b);
}

// Reads the run state first, then the settings. Either failure returns its code without a reply
// body.
zkErrCode web_processGetRtmpStatus(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    Rtmp_Status status;
    rc = web_GetRtmpStatus(&status);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d]  web_GetRtmpStatus return NULL!\n", __FUNCTION__, __LINE__);
        return rc;
    }
    Rtmp_Params p;
    rc = readSettings(&p);
    if (rc != ZK_SUCCESS) return rc;
    const RtmpState state = {&status, &p};
    cJSON *data = cJSON_CreateObject();
    web_AddPortList(data, addState, &state);
    return web_ReplyData(b, data);
}
