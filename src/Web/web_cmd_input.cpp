// Input status: each channel's encoder rates, input signal and the programs
// of its input TS, and the PIDs of one program with their measured rates.
#include <string.h>

#include <memory>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Encoder/encode/encode.h"
#include "Web/web_adapter_params.h"
#include "Web/web_adapter_ts.h"
#include "Web/web_internal.h"
#include "Web/web_ts_cmd.h"

namespace {

// A text of the encoder status, which need not end in a NUL.
template <size_t N>
void addStatusText(cJSON *obj, const char *key, const char (&text)[N])
{
    // The copy has one byte more than the text, so a text that fills all N bytes still gets its
    // terminator; strnlen stops at the first NUL or at N.
    char copy[N + 1];
    memcpy(copy, text, N);
    copy[strnlen(text, N)] = '\0';
    cJSON_AddStringToObject(obj, key, copy);
}

// The programs of the channel's input TS; empty when it has none.
cJSON *programList(u32 realChannel, const TSInfo *ts)
{
    // The array is created before the look-ups, so any failure returns it empty rather than null,
    // and the channel still gets a "programlist" member.
    cJSON *list = cJSON_CreateArray();
    // The TS mutex is held only while this list walks the model, and is released at each return.
    WebTSPLock lock;
    u16 tsIndex = 0;
    zkErrCode rc = web_GetInTSIndex(realChannel, ts, &tsIndex);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSIndex return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return list;
    }
    IndexInfoList programs;
    rc = web_GetInTSProgIndexList(tsIndex, ts, &programs);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSProgIndexList return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return list;
    }
    for (u32 i = 0; i < programs.u16IndexListNum; ++i) {
        const Input_TSProgram &prog = ts->pInputProgram[programs.aru16IndexList[i]];
        cJSON *p = cJSON_CreateObject();
        // "program" is the position in this list, not the program's index in the model.
        cJSON_AddNumberToObject(p, "program", i);
        web_AddServiceName(p, prog.aru8ServiceName, prog.u8ServiceNameLen);
        cJSON_AddNumberToObject(p, "serviceid", prog.u16ServiceID);
        cJSON_AddItemToArray(list, p);
    }
    return list;
}

cJSON *channelStatus(u32 channel, u32 real, const Encoder_Parameter &params, const TSInfo *ts)
{
    EncodeStatus status;
    memset(&status, 0, sizeof status);
    zkErrCode rc = web_GetEncodeStatus(real, &status);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetEncodeStatus return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return nullptr;
    }
    cJSON *c = cJSON_CreateObject();
    cJSON_AddNumberToObject(c, "channel", channel);
    cJSON_AddNumberToObject(c, "totalbitrate", status.u32TotalRate);
    cJSON_AddNumberToObject(c, "effectivebitrate", status.u32EffetiveRate);
    cJSON_AddNumberToObject(c, "videobitrate", status.u32VideoRate);
    cJSON_AddNumberToObject(c, "hwaudiobitrate", status.u32HW_AudioRate);
    // The audio2 source, signal type, encryption and encoder type come from the parameters of the
    // real channel; the rates and resolution texts come from the live encode status.
    cJSON_AddNumberToObject(c, "audio2source", params.HW_Audio2_Source[real].value);
    cJSON_AddNumberToObject(c, "hwaudio2bitrate", status.u32HW_Audio2Rate);
    cJSON_AddNumberToObject(c, "swaudiobitrate", status.u32SW_AudioRate);
    cJSON_AddNumberToObject(c, "videoresolutionvalue", status.u32VideoInputResolution);
    addStatusText(c, "videoresolution", status.ResolutionDescriptor);
    addStatusText(c, "videooutresolution", status.OutputResDescriptor);
    cJSON_AddNumberToObject(c, "outresolutionflag", status.u8OutputResValidFlag);
    cJSON_AddNumberToObject(c, "sign-type", params.InputHDMISignalType[real].value);
    cJSON_AddNumberToObject(c, "encryption", params.InputHDMISignalEncrypt[real].value);
    cJSON_AddNumberToObject(c, "videoencodertype", params.VID_EncoderType[real].value);
    cJSON_AddNumberToObject(c, "inputaudioformat", status.u8InputAudioFormat);
    cJSON_AddItemToObject(c, "programlist", programList(real, ts));
    return c;
}

void addPid(cJSON *pids, u32 pid, const char *type)
{
    cJSON *p = cJSON_CreateObject();
    cJSON_AddNumberToObject(p, "pid", pid);
    cJSON_AddStringToObject(p, "type", type);
    // The rate comes from the PID meter, which measures the channel last chosen with
    // web_SetStreamIDBeforeGetPIDBitrate.
    cJSON_AddNumberToObject(p, "bitrate", web_GetPIDBitRate(pid));
    cJSON_AddItemToArray(pids, p);
}

// The ECM PIDs of a list, each typed "ECM".
void addEcmPids(cJSON *pids, const IndexInfoList &list, const TSInfo *ts)
{
    // The list holds indexes into pInputPID, and the PID number is taken from each record.
    for (u32 k = 0; k < list.u16IndexListNum; ++k) addPid(pids, ts->pInputPID[list.aru16IndexList[k]].u16PID, "ECM");
}

// The program's PIDs in the page's order: PCR, PMT, each elementary stream
// followed by its ECMs, then the program's ECMs.
zkErrCode programPids(u16 progIndex, const TSInfo *ts, cJSON *pids)
{
    const Input_TSProgram &prog = ts->pInputProgram[progIndex];
    // PCR and PMT are added without any check against the elementary PIDs, so a PCR PID equal to
    // an elementary PID appears twice.
    addPid(pids, prog.u16PCRPID, "PCR");
    addPid(pids, prog.u16PMTPID, "PMT");
    IndexInfoList es;
    zkErrCode rc = web_GetInProgESPIDIndexList(progIndex, ts, &es);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInProgESPIDIndexList return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    for (u32 i = 0; i < es.u16IndexListNum; ++i) {
        const u16 esIndex = es.aru16IndexList[i];
        const Input_TSPID &pid = ts->pInputPID[esIndex];
        char type[WEB_TYPE_DESC_SIZE];
        // The type text is built from the PID's class and its stream type, into a buffer of
        // WEB_TYPE_DESC_SIZE bytes.
        web_GetPIDTypeDesc(web_GetPIDType(esIndex, ts), pid.u8StreamType, type);
        addPid(pids, pid.u16PID, type);
        IndexInfoList ecm;
        rc = web_GetInPIDESECMPIDIndexList(esIndex, ts, &ecm);
        // On a failure, the PIDs already added stay in the array; the caller deletes the whole
        // reply.
        if (rc != ZK_SUCCESS) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInPIDESECMPIDIndexList return 0x%x!\n", __FUNCTION__,
                       __LINE__, rc);
            return rc;
        }
        addEcmPids(pids, ecm, ts);
    }
    IndexInfoList psecm;
    rc = web_GetInProgPSECMPIDIndexList(progIndex, ts, &psecm);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInProgPSECMPIDIndexList return 0x%x!\n", __FUNCTION__, __LINE__,
                   rc);
        return rc;
    }
    addEcmPids(pids, psecm, ts);
    return ZK_SUCCESS;
}

}  // namespace

zkErrCode web_processGetInputTSStatus(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    Encode_SetRefleshEncodeStatusFlag(1);
    const TSInfo *ts = web_GetPageTSModel();
    // A null TS model refuses the request with ZK_ERR_WEB_BAD_PARAM.
    if (ts == nullptr) return ZK_ERR_WEB_BAD_PARAM;
    // The parameters are held by a unique_ptr, so they are freed on every return path.
    std::unique_ptr<Encoder_Parameter> params(new Encoder_Parameter());
    rc = web_GetSubboardParams(params.get());
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetSubboardParams return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "hdcpstatus", params->HDCP_SWITCH.value);
    cJSON_AddNumberToObject(data, "isAC3PassthroughPriority", params->IsAC3PassthroughPriority.value);
    cJSON_AddNumberToObject(data, "temperature", Web_GetZynqTemperature());
    cJSON_AddNumberToObject(data, "temperatureflag", Web_GetZynqTemperatureFlag());
    const Encoder_Parameter &cells = *params;
    // The lambda is given the page's channel number and the real one. It hands both to
    // channelStatus along with the parameters and the model, which it captures by reference.
    cJSON_AddItemToObject(data, "portlist", web_PortList([&cells, ts](u32 channel, u32 real) {
                              return channelStatus(channel, real, cells, ts);
                          }));
    return web_ReplyData(b, data);
}

zkErrCode web_processGetInputProgramStatus(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *root = req.Root();
    u32 port = 0, channel = 0, serviceId = 0, real = 0;
    if ((rc = web_ReadRealChannel(root, &real)) != ZK_SUCCESS) return rc;
    // The real channel and the service id are required and bounded. The reads of port and channel
    // have their results ignored; those values are only logged and echoed back.
    if ((rc = web_ReadU32(root, "serviceid", 0, 0xFFFF, &serviceId)) != ZK_SUCCESS) return rc;
    web_ReadU32(root, "port", 0, 0xFF, &port);
    web_ReadU32(root, "channel", 0, 0xFF, &channel);
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] Port = %d.\n", __FUNCTION__, __LINE__, (int)port);
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] Channel = %d.\n", __FUNCTION__, __LINE__, (int)channel);
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] Serviceid = %d.\n", __FUNCTION__, __LINE__, (int)serviceId);
    const TSInfo *ts = web_GetPageTSModel();
    if (ts == nullptr) return ZK_ERR_WEB_BAD_PARAM;

    // The meter stays on this channel until the reply is built.
    WebEncodeLock encodeLock;
    web_SetStreamIDBeforeGetPIDBitrate(real);
    // The TS mutex is taken after the encoder lock, the order the locks require. Both are released
    // in reverse order when the function returns, after the reply has been built.
    WebTSPLock tsLock;
    u16 tsIndex = 0, progIndex = 0;
    rc = web_GetInTSIndex(real, ts, &tsIndex);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSIndex return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    // The service id is looked up only among the programs of this channel's input TS.
    rc = web_GetInProgIndex(tsIndex, serviceId, ts, &progIndex);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInProgIndex return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "port", port);
    cJSON_AddNumberToObject(data, "channel", channel);
    const Input_TSProgram &prog = ts->pInputProgram[progIndex];
    web_AddServiceName(data, prog.aru8ServiceName, prog.u8ServiceNameLen);
    rc = programPids(progIndex, ts, cJSON_AddArrayToObject(data, "pids"));
    if (rc != ZK_SUCCESS) {
        // The partly filled reply is deleted, so no reply data goes out on this error.
        cJSON_Delete(data);
        return rc;
    }
    return web_ReplyData(b, data);
}
