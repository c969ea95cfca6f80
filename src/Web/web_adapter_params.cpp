// The settings adapters: the commit of encoder-parameter edits and the
// reads and applies of the TS-over-IP, RTMP and EAS settings, shared by the
// web commands and the device MIB.
#include "Web/web_adapter_params.h"

#include <string.h>

#include "Common/EAS/eas.h"
#include "CommonModules/Log/log.h"
#include "StatusProcess/resource.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_dest.h"
#include "Tsip/tsip.h"
#include "Web/web_adapter.h"

namespace {

// Logs the caller's function and line, then returns ZK_ERR_PARAMS. The macro below supplies both,
// so each null check is a single return.
zkErrCode nullArgument(const char *function, int line)
{
    log_printf(LOG_ERROR, "WEB", "[%s:%d] Error: Param = NULL\n", function, line);
    return ZK_ERR_PARAMS;
}

#define WEB_NULL_ARGUMENT() nullArgument(__FUNCTION__, __LINE__)

}  // namespace

zkErrCode web_SetSubboardParams(Encoder_Parameter *web)
{
    if (web == nullptr) return WEB_NULL_ARGUMENT();
    ParameterWebGuard guard;
    Encoder_Parameter *store = Parameter_GetParamsHandle_Web();
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    const Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    // The RTMP handle is only tested for presence here; the check fetches its own.
    if (live == nullptr || rtmp == nullptr) return ZK_ERR_PARAMS;
    // The codec check reads the store's web copy.
    if (web != store) *store = *web;

    // The check judges the store's web copy, which now holds the edit.
    zkErrCode rc = web_CheckSubboardParams(store);
    if (rc != ZK_SUCCESS) {
        // The refused edit is discarded: the web copy is the running one again.
        *store = *live;
        if (web != store) *web = *live;
        return rc;
    }
    // Leaving the component input for HDMI takes the HDMI audio with it. Only
    // the web copy changes: the refresh thread sees the new source as a
    // change and applies it with everything else.
    for (u32 port = 0; port < PARAM_CHANNEL_NUM; ++port) {
        // Only a switch from component to HDMI on a port triggers this. An input that was already
        // HDMI, or any other switch, keeps the audio source as edited.
        if (live->InputSourceType[port].value == PE_INPUT_COMPONENT &&
            store->InputSourceType[port].value == PE_INPUT_HDMI) {
            store->HW_Audio1_Source[port].value = 1;
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] ========Audio1_Source[%d].value = %d===========\n", __FUNCTION__,
                       __LINE__, (int)port, 1);
        }
    }
    // The caller's record is refreshed with the adjusted copy so that it matches what was
    // committed.
    if (web != store) *web = *store;
    // The notice comes only after the store holds its final, adjusted value.
    Parameter_NotifyParamsModify_Web();
    return ZK_SUCCESS;
}

zkErrCode web_CheckSubboardParams(const Encoder_Parameter *candidate)
{
    if (candidate == nullptr) return WEB_NULL_ARGUMENT();
    // With the RTMP output off there is nothing to judge, and the guard is not taken.
    if (!Parameter_GetRtmpOutputFlag()) return ZK_SUCCESS;
    const Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    if (rtmp == nullptr) return ZK_ERR_PARAMS;
    ParameterWebGuard guard;
    // The check reads the store's web copy: the candidate stands in for it meanwhile.
    Encoder_Parameter *store = Parameter_GetParamsHandle_Web();
    // The store's own copy is judged in place, with no swap.
    if (candidate == store) return Parameter_AudioEncodeTypeWitchCheck(rtmp);
    // Save, swap, check, restore, all under the guard. The store is put back even when the check
    // refuses, so the call changes nothing.
    const Encoder_Parameter saved = *store;
    *store = *candidate;
    zkErrCode rc = Parameter_AudioEncodeTypeWitchCheck(rtmp);
    *store = saved;
    return rc;
}

zkErrCode web_GetSubboardParams(Encoder_Parameter *out)
{
    if (out == nullptr) return WEB_NULL_ARGUMENT();
    ParameterWebGuard guard;
    *out = *Parameter_GetParamsHandle_Web();
    return ZK_SUCCESS;
}

zkErrCode web_GetSubboardReadyStatus(u32 *out)
{
    if (out == nullptr) return WEB_NULL_ARGUMENT();
    return ZK_SUCCESS;
}

zkErrCode web_GetEncodeStatus(u32 channel, EncodeStatus *out)
{
    if (out == nullptr) return WEB_NULL_ARGUMENT();
    if (channel >= PARAM_CHANNEL_NUM) return ZK_ERR_PARAMS;
    Encode_GetEncodeStatusParams(channel, out);
    // Without an input signal the rates are stale: show none.
    if (Parameter_GetParamsHandle_Web()->InputHDMISignalType[channel].value == 0) {
        out->u32EffetiveRate = 0;
        out->u32TotalRate = 0;
        out->u32VideoRate = 0;
        out->u32HW_AudioRate = 0;
        out->u32HW_Audio2Rate = 0;
    }
    return ZK_SUCCESS;
}

zkErrCode Web_GetResolutionInfo(u32 port, VideoResolutionInfo *out)
{
    if (port >= PARAM_CHANNEL_NUM) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] port is Error\n", __FUNCTION__, __LINE__);
        return ZK_ERR_PARAMS;
    }
    if (out == nullptr) return ZK_ERR_PARAMS;
    VideoResolution size;
    memset(&size, 0, sizeof size);
    // The input resolution comes from the running parameters, not the web copy, before the port's
    // info record is copied out.
    Encode_GetResolutionSize(Parameter_GetParamsHandle()->VID_InputResolution[port].value, &size);
    Encode_InputOutputAllRes_Check(port, &size);
    const VideoResolutionInfo *info = Encode_GetVideoResInfoHandle(port);
    if (info == nullptr) return ZK_ERR_PARAMS;
    *out = *info;
    return ZK_SUCCESS;
}

zkErrCode web_SetProgramName(u32 channel, const u8 *name)
{
    if (name == nullptr) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Input Parame Is NULL\n", __FUNCTION__, __LINE__);
        return ZK_ERR_PARAMS;
    }
    return Parameter_SetProgramName(channel, name);
}

zkErrCode web_SetProviderName(u32 channel, const u8 *name)
{
    if (name == nullptr) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Input Parame Is NULL\n", __FUNCTION__, __LINE__);
        return ZK_ERR_PARAMS;
    }
    return Parameter_SetProviderName(channel, name);
}

u32 Web_GetHardVersion()
{
    const TResource_TS *own = Web_GetResourceHandle();
    if (own == nullptr) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Input Parames is Error\n", __FUNCTION__, __LINE__);
        // Without a record, the error code itself is returned as the u32 result.
        return ZK_ERR_PARAMS;
    }
    // Any nonzero hardware version reads as 1.
    return own->u32HardVersion != 0 ? 1 : 0;
}

// ---- TS over IP ----

zkErrCode web_GetTsipOutputParams(TsipOutput_Params *out)
{
    if (out == nullptr) return WEB_NULL_ARGUMENT();
    ParameterWebGuard guard;
    *out = *Parameter_GetTsipParamsHandle_Web();
    return ZK_SUCCESS;
}

zkErrCode web_CheckTsipOutputParams(const TsipOutput_Params *params, TsipFault *fault)
{
    if (params == nullptr) return WEB_NULL_ARGUMENT();
    // The checker's verdict is kept whole: TSIP_FIELD_NONE means accepted. A card-wide fault logs
    // channel -1.
    const TsipFault found = TSIP_CheckOutputParameter(*params);
    if (fault != nullptr) *fault = found;
    if (found.field == TSIP_FIELD_NONE) return ZK_SUCCESS;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] IP output refused: %s (channel %d)\n", __FUNCTION__, __LINE__,
               TSIP_FieldName(found.field), found.channel == TSIP_CARD_WIDE ? -1 : (int)found.channel);
    return ZK_ERR_WEB_POST_PARAM;
}

zkErrCode web_SetTsipOutputParams(const TsipOutput_Params *params)
{
    // The check runs without a fault record, so only the log names a refused field.
    zkErrCode check = web_CheckTsipOutputParams(params);
    if (check != ZK_SUCCESS) return check;
    // The apply writes back what it applied (automatic MACs, modes).
    TsipOutput_Params applied = *params;
    int rc = TSIP_ModfiyOutputParameter(&applied);
    // A nonzero apply result is passed through as the error code.
    return rc == 0 ? ZK_SUCCESS : (zkErrCode)rc;
}

// ---- RTMP ----

zkErrCode web_GetRtmpStatus(Rtmp_Status *out)
{
    if (out == nullptr) return WEB_NULL_ARGUMENT();
    const Rtmp_Status *status = Parameter_GetRtmpStatusHandle();
    // A missing handle leaves *out as it was and still reports success; the same holds for the
    // RTMP parameters below.
    if (status != nullptr) *out = *status;
    return ZK_SUCCESS;
}

zkErrCode web_GetRtmpParams(Rtmp_Params *out)
{
    if (out == nullptr) return WEB_NULL_ARGUMENT();
    ParameterWebGuard guard;
    const Rtmp_Params *params = Parameter_GetRtmpParamsHandle();
    if (params != nullptr) *out = *params;
    return ZK_SUCCESS;
}

zkErrCode web_SetRtmpParams(const Rtmp_Params *params)
{
    if (params == nullptr) return WEB_NULL_ARGUMENT();
    ParameterWebGuard guard;
    return Parameter_ApplayRtmpParames(params);
}

// ---- EAS ----

zkErrCode web_GetEASParams(EAS_Params *out)
{
    if (out == nullptr) return WEB_NULL_ARGUMENT();
    ParameterWebGuard guard;
    *out = *Parameter_GetEASparamsHandle_Web();
    return ZK_SUCCESS;
}

zkErrCode web_SetEASParams(const EAS_Params *params)
{
    if (params == nullptr) return WEB_NULL_ARGUMENT();
    ParameterWebGuard guard;
    EAS_Params *web = Parameter_GetEASparamsHandle_Web();
    // The caller's record becomes the web copy, and the EAS apply then works on the web copy
    // itself.
    if (params != web) *web = *params;
    // The output VLAN tag is set from the SLOT_BB resource record before the EAS apply.
    Resource_SetOutputVlanTagId(Resource_GetHandle(SLOT_BB));
    return (zkErrCode)EAS_ModfiyParameter(web);
}

zkErrCode web_GetChannelServices(u32 channel, WebService *out, u32 capacity, u32 *count)
{
    if (out == nullptr || count == nullptr) return WEB_NULL_ARGUMENT();
    *count = 0;
    // The TS model lock is held across every lookup and the copy loop, and released once at the
    // end on every path.
    TSP_MutexLock();
    const TSInfo *ts = TSP_GetTSParamHandle();
    u16 tsIndex = 0;
    // A missing TS model maps to ZK_ERR_WEB_BAD_PARAM. Each later step runs only while rc is still
    // success.
    zkErrCode rc = ts == nullptr ? ZK_ERR_WEB_BAD_PARAM : TSP_GetInputTSIndex((u16)channel, ts, &tsIndex);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSIndex return 0x%x!\n", __FUNCTION__, __LINE__, rc);
    } else {
        Dest dest;
        memset(&dest, 0, sizeof dest);
        // dest is not used afterwards, but a failure here stops the listing.
        rc = TSP_GetTSDestInfo(tsIndex, ts, &dest);
        if (rc != ZK_SUCCESS)
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetTSDestInfo return 0x%x!\n", __FUNCTION__, __LINE__, rc);
    }
    IndexInfoList list;
    if (rc == ZK_SUCCESS) {
        memset(&list, 0, sizeof list);
        rc = TSP_GetInTSProgIndexList(tsIndex, ts, &list);
        if (rc != ZK_SUCCESS)
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSProgIndexList return 0x%x!\n", __FUNCTION__, __LINE__,
                       rc);
    }
    if (rc == ZK_SUCCESS) {
        // Three limits stop the loop: the list's count, TSP_INDEX_LIST_MAX and capacity. For
        // example, 40 programs with capacity 32 give 32 services and success.
        for (u32 i = 0; i < list.u16IndexListNum && i < TSP_INDEX_LIST_MAX && *count < capacity; ++i) {
            const Input_TSProgram &program = ts->pInputProgram[list.aru16IndexList[i]];
            WebService &service = out[(*count)++];
            service.u16ServiceID = program.u16ServiceID;
            memcpy(service.aru8ServiceName, program.aru8ServiceName, sizeof service.aru8ServiceName);
            // The name length is clamped to the 32-byte buffer, so a stored length of 40 becomes
            // 32.
            service.u8ServiceNameLen = program.u8ServiceNameLen < sizeof service.aru8ServiceName
                                           ? program.u8ServiceNameLen
                                           : (u8)sizeof service.aru8ServiceName;
        }
    }
    TSP_MutexUnlock();
    return rc;
}
