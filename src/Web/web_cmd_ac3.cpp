// The AC-3 passthrough choice of the card: whether an AC-3 input is passed
// through in preference to being encoded again.
#include "ADDecode/edid.h"
#include "CommonModules/Log/log.h"
#include "Encoder/Oxbin/oxbin.h"
#include "OS/zk_platform.h"
#include "Web/web_adapter_params.h"
#include "Web/web_internal.h"
#include "Web/web_params_table.h"

// The reply holds one number under the table field's JSON name, read from that field's cell for
// channel 0 and converted from the stored value to the page's number.
zkErrCode web_processGetAC3PassthroughPriority(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    Encoder_Parameter params;
    rc = web_GetSubboardParams(&params);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetSubboardParams return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    const WebParamField *field = web_FindParamField("isAC3PassthroughPriority", WEB_PARAM_AC3);
    cJSON *data = cJSON_CreateObject();
    const u32 value = web_ParamFieldCell(&params, *field, 0)->value;
    cJSON_AddNumberToObject(data, field->jsonName, web_ParamFieldFromCell(*field, value));
    return web_ReplyData(b, data);
}

zkErrCode web_processSetAC3PassthroughPriority(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    const WebParamField *field = web_FindParamField("isAC3PassthroughPriority", WEB_PARAM_AC3);
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(req.Root(), field->jsonName);
    const bool present = cJSON_IsNumber(item);
    u32 priority = 0;
    // An absent or non-numeric member leaves priority unset, and the audio reset below still runs.
    // A number the field refuses for this hardware ends the request before the guard is taken, so
    // nothing changes.
    if (present && !web_ParamFieldToCell(*field, item->valuedouble, Param_Hardware(), &priority)) return ZK_ERR_WEB_POST_PARAM;

    {
        ParameterWebGuard guard;
        // What the reset gives is checked first: a refusal leaves the
        // parameters, the stored EDID and the modules as they were.
        Encoder_Parameter candidate = *Parameter_GetParamsHandle();
        // The candidate starts from the live parameters, not from the web copy; only its audio
        // cells are put to their defaults, and the new priority is laid over them.
        Parameter_DefaultAudioCells(&candidate);
        if (present) web_ParamFieldCell(&candidate, *field, 0)->value = priority;
        rc = web_CheckSubboardParams(&candidate);
        if (rc != ZK_SUCCESS) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_SetAC3PassthroughPriority return 0x%x!\n", __FUNCTION__,
                       __LINE__, rc);
            return rc;
        }

        // Only after the check passes does the real audio reset run. The same priority is then
        // written into the web copy, which is what web_SetSubboardParams commits, and the stored
        // EDID file is removed through the shell.
        Parameter_InitAudioParams();
        Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
        if (present) web_ParamFieldCell(web, *field, 0)->value = priority;
        ZK_ShellF("rm %s", EDID_FILE);
        log_printf(LOG_INFO, "WEB", "[%s:%d] WEB: Settings > click Apply button!(web_SetAC3PassthroughPriority)\r\n",
                   __FUNCTION__, __LINE__);
        rc = web_SetSubboardParams(web);
        if (rc != ZK_SUCCESS) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_SetAC3PassthroughPriority return 0x%x!\n", __FUNCTION__,
                       __LINE__, rc);
            return rc;
        }
    }
    // These resets run after the guard's scope has closed, and only when the commit succeeded; a
    // failed commit returns above without them.
    Oxbin_ResetAll();
    Encode_AllEncodeChannelReset();
    Parameter_RefreshAllTsParams();
    return web_processSuccess(b);
}
