// The encoder settings page: both channels' parameters read from and set
// into the web copy through the table of settings members, and the output
// resolutions a channel offers.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Web/web_adapter_params.h"
#include "Web/web_convert.h"
#include "Web/web_internal.h"
#include "Web/web_params_json.h"
#include "Web/web_params_table.h"

namespace {

// ---- reply ----

void addFields(cJSON *object, const Encoder_Parameter &params, WebParamPlace place, u32 channel)
{
    // The whole settings table is walked, and only the members of the given place are added, each
    // converted from its stored cell value to the page's number.
    size_t count = 0;
    const WebParamField *fields = web_ParamFields(&count);
    for (size_t i = 0; i < count; ++i) {
        const WebParamField &field = fields[i];
        if (field.place != place) continue;
        cJSON_AddNumberToObject(object, field.jsonName,
                                web_ParamFieldFromCell(field, web_ParamFieldCell(&params, field, channel)->value));
    }
}

// The form of the parameter store's name readers: each fills a byte buffer and its length for one
// channel.
typedef zkErrCode (*NameReader)(u32 channel, u8 *buffer, u8 *length);

void addName(cJSON *object, const char *member, NameReader read, u32 channel)
{
    u8 stored[PARAM_NAME_BYTES + 1] = {0};
    u8 length = 0;
    // If the read fails, text stays empty, so the member is still sent, as an empty string.
    char text[WEB_NAME_UTF8_SIZE] = {0};
    if (read(channel, stored, &length) == ZK_SUCCESS)
        web_StringConvertToUTF8(stored, length, text, sizeof text);
    cJSON_AddStringToObject(object, member, text);
}

// A channel is built from the parameters passed as context. Its object is created only after the
// encode status is read, so a channel whose status read fails is left out of the list.
void addChannel(cJSON *channellist, u32 real, const void *context)
{
    const Encoder_Parameter &params = *static_cast<const Encoder_Parameter *>(context);
    EncodeStatus status;
    memset(&status, 0, sizeof status);
    zkErrCode rc = web_GetEncodeStatus(real, &status);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetEncodeStatus return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return;
    }
    cJSON *channel = web_AddChannelObject(channellist, real);
    addFields(channel, params, WEB_PARAM_VIDEO, real);
    cJSON_AddNumberToObject(channel, "inputvideowidth", status.u32InputVideoWidth);
    cJSON_AddNumberToObject(channel, "inputaudioformat", status.u8InputAudioFormat);
    {
        ParameterWebGuard guard;  // the names are read from the web copy itself
        addName(channel, "programname", Parameter_GetProgramName, real);
        addName(channel, "providername", Parameter_GetProviderName, real);
    }
    // The audio encoders go out as a two-element array, AUDIO1 fields first and AUDIO2 second;
    // readChannel reads elements 0 and 1 back in that order.
    cJSON *audio = cJSON_AddArrayToObject(channel, "audioencoder");
    for (WebParamPlace place : {WEB_PARAM_AUDIO1, WEB_PARAM_AUDIO2}) {
        cJSON *element = cJSON_CreateObject();
        addFields(element, params, place, real);
        cJSON_AddItemToArray(audio, element);
    }
    // The tuning fields come last, after the audio array.
    addFields(channel, params, WEB_PARAM_TUNING, real);
}

// ---- request ----

// A request's edit, made on a scratch copy of the web copy; names wait
// until the whole request has passed.
struct SubboardEdit {
    // The hardware description is taken once per request and bounds every value read.
    ParamHardware hw;
    // The scratch starts as the web copy, and the request's numbers are written into it.
    Encoder_Parameter scratch;
    // A flag is set only for a channel whose name fitted; the names are applied only after the
    // whole request passes.
    bool hasProgram[PARAM_CHANNEL_NUM] = {false, false};
    bool hasProvider[PARAM_CHANNEL_NUM] = {false, false};
    u8 program[PARAM_CHANNEL_NUM][PARAM_NAME_BYTES + 1] = {};
    u8 provider[PARAM_CHANNEL_NUM][PARAM_NAME_BYTES + 1] = {};
};

void logField(const WebParamField &field, u32 channel, u32 value)
{
    // A field whose scale is not 1 is logged as a volume, hardware for AUDIO1 and software
    // otherwise. AUDIO2's "aacoutformat" gets its own text so that it can be told from AUDIO1's
    // member of the same name.
    if (field.scale != 1) {
        log_printf(LOG_DEBUG, "WEB", field.place == WEB_PARAM_AUDIO1 ? "[%s:%d] HWaudiovolume[%d] = %d.\n"
                                                                     : "[%s:%d] SWaudiovolume[%d] = %d.\n",
                   __FUNCTION__, __LINE__, (int)channel, (int)value);
    } else if (field.place == WEB_PARAM_AUDIO2 && strcmp(field.jsonName, "aacoutformat") == 0) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] aacoutformat2 = %d.\n", __FUNCTION__, __LINE__, (int)value);
    } else {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] %s = %d.\n", __FUNCTION__, __LINE__, field.jsonName, (int)value);
    }
}

// Every number of the place present in `object`: the wrong JSON type counts
// as absent; a value outside the cell's range refuses the request.
zkErrCode readFields(const cJSON *object, WebParamPlace place, const ParamHardware &hw, Encoder_Parameter *scratch,
                     u32 channel)
{
    // A missing or non-object element adds nothing and passes. This covers a short audioencoder
    // array, where cJSON_GetArrayItem gives null.
    if (!cJSON_IsObject(object)) return ZK_SUCCESS;
    size_t count = 0;
    const WebParamField *fields = web_ParamFields(&count);
    for (size_t i = 0; i < count; ++i) {
        const WebParamField &field = fields[i];
        if (field.place != place) continue;
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, field.jsonName);
        if (!cJSON_IsNumber(item)) continue;
        u32 value = 0;
        Parameter_Common *cell = web_ParamFieldCell(scratch, field, channel);
        // The edit is given the cell's current value as well as the new number, and it yields the
        // value to store. A refusal ends the request; fields already read went only into the
        // scratch.
        if (!web_ParamFieldEdit(field, item->valuedouble, hw, cell->value, &value)) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] %s = %f is out of range.\n", __FUNCTION__, __LINE__,
                       field.jsonName, item->valuedouble);
            return ZK_ERR_WEB_POST_PARAM;
        }
        cell->value = value;
        logField(field, channel, value);
    }
    return ZK_SUCCESS;
}

// A name member: at most 32 bytes of UTF-8, its DVB form whole in the 32
// bytes of the cells; a longer one refuses the request. A name that converts to nothing is left as it is.
zkErrCode readName(const cJSON *object, const char *member, const char *nothing, bool *has, u8 *out)
{
    const char *text = nullptr;
    bool present = false;
    web_ReadString(object, member, &text, &present);
    if (!present) return ZK_SUCCESS;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] %s = %s\n", __FUNCTION__, __LINE__, member, text);
    // The DVB form is written into out. When it fits, the flag is set. When the name converts to
    // nothing, the `nothing` text is printed to stdout and the flag is left alone, so the stored
    // name stays. Any other result refuses the request.
    switch (web_ServiceNameFits(text, (u32)strlen(text), out, PARAM_NAME_BYTES)) {
    case WEB_NAME_FITS: *has = true; return ZK_SUCCESS;
    case WEB_NAME_EMPTY: printf("%s\n", nothing); return ZK_SUCCESS;
    default:
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] %s is longer than %d bytes.\n", __FUNCTION__, __LINE__, member,
                   (int)PARAM_NAME_BYTES);
        return ZK_ERR_WEB_POST_PARAM;
    }
}

// Fields are read in this order: video, tuning, the first and second audioencoder elements, then
// both names. The first failure stops the rest. The names and flags are indexed by the real
// channel, so it must be below PARAM_CHANNEL_NUM.
zkErrCode readChannel(const cJSON *element, u32 real, void *context)
{
    SubboardEdit &edit = *static_cast<SubboardEdit *>(context);
    zkErrCode rc = readFields(element, WEB_PARAM_VIDEO, edit.hw, &edit.scratch, real);
    if (rc == ZK_SUCCESS) rc = readFields(element, WEB_PARAM_TUNING, edit.hw, &edit.scratch, real);
    const cJSON *audio = nullptr;
    bool hasAudio = false;
    web_ReadArray(element, "audioencoder", &audio, &hasAudio);
    if (rc == ZK_SUCCESS && hasAudio) {
        rc = readFields(cJSON_GetArrayItem(audio, 0), WEB_PARAM_AUDIO1, edit.hw, &edit.scratch, real);
        if (rc == ZK_SUCCESS)
            rc = readFields(cJSON_GetArrayItem(audio, 1), WEB_PARAM_AUDIO2, edit.hw, &edit.scratch, real);
    }
    if (rc != ZK_SUCCESS) return rc;
    rc = readName(element, "programname", "Program name = NULL", &edit.hasProgram[real], edit.program[real]);
    if (rc != ZK_SUCCESS) return rc;
    return readName(element, "providername", "Provider name = NULL", &edit.hasProvider[real], edit.provider[real]);
}

// The channels as the request leaves them keep the parameter store's rules,
// which the image's load would otherwise mend behind the page's back.
zkErrCode checkChannelRules(const Encoder_Parameter &scratch)
{
    // Every channel of the scratch is checked, and the first broken rule found is logged with its
    // text and refuses the request.
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        const ParamChannelRule *broken = Param_BrokenRule(scratch, ch);
        if (broken == nullptr) continue;
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] channel %d: %s.\n", __FUNCTION__, __LINE__, (int)ch, broken->text);
        return ZK_ERR_WEB_POST_PARAM;
    }
    return ZK_SUCCESS;
}

}  // namespace

zkErrCode web_processGetSubboardParam(buffer *b)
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
    cJSON *data = cJSON_CreateObject();
    // The card-wide fields sit at the top level and are read from channel 0's cells.
    addFields(data, params, WEB_PARAM_CARD, 0);
    // "hardflag" is sent only when the board type is 0, and it is 1 only when the hard version is
    // exactly 1.
    if (FPGA_GetBoardType() == 0) cJSON_AddNumberToObject(data, "hardflag", Web_GetHardVersion() == 1 ? 1 : 0);
    web_AddPortList(data, addChannel, &params);
    return web_ReplyData(b, data);
}

zkErrCode web_processSetSubboardParam(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *root = req.Root();

    // The guard is held until return. `before` keeps the web copy as it was, so that a failed
    // commit can be undone.
    ParameterWebGuard guard;
    SubboardEdit edit;
    edit.hw = Param_Hardware();
    web_GetSubboardParams(&edit.scratch);
    const Encoder_Parameter before = edit.scratch;

    // The card fields come from the root object and go into channel 0's cells.
    rc = readFields(root, WEB_PARAM_CARD, edit.hw, &edit.scratch, 0);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *portlist = nullptr;
    // A failure of this read, of any channel or of the rule check returns before the web copy is
    // touched.
    rc = web_ReadArray(root, "portlist", &portlist);
    if (rc == ZK_SUCCESS) rc = web_ForEachChannel(portlist, readChannel, &edit);
    if (rc == ZK_SUCCESS) rc = checkChannelRules(edit.scratch);
    if (rc != ZK_SUCCESS) return rc;

    // The whole request is valid: it becomes the web copy and is committed.
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    *web = edit.scratch;
    // The names are set after the web copy has been replaced, and only for channels whose name
    // fitted.
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        if (edit.hasProgram[ch]) web_SetProgramName(ch, edit.program[ch]);
        if (edit.hasProvider[ch]) web_SetProviderName(ch, edit.provider[ch]);
    }
    log_printf(LOG_INFO, "WEB", "[%s:%d] WEB: Settings > click Apply button!(web_SetSubboardParams)\r\n",
               __FUNCTION__, __LINE__);
    // If the commit fails, the web copy's parameters are put back to `before`.
    rc = web_SetSubboardParams(web);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_SetSubboardParams return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        *web = before;
        return rc;
    }
    return web_processSuccess(b);
}

zkErrCode web_processGetVideoResParams(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    u32 port = 0;
    bool present = false;
    // A port outside the input ports refuses the request.
    rc = web_ReadU32(req.Root(), "port", 0, _web_GetInPortNum() - 1, &port, &present);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_INFO, "WEB", "[%s:%d] port = %d\r\n", __FUNCTION__, __LINE__, (int)port);

    VideoResolutionInfo info;
    // Zeroing first means that if nothing is filled in, every count is 0 and the three arrays go
    // out empty.
    memset(&info, 0, sizeof info);
    Web_GetResolutionInfo(port, &info);
    struct List {
        const char *name;
        const VideoResCommon *entries;
        u32 count;
    };
    const List lists[] = {{"width", info.OutputResWidth, info.u32ResWidthValidNum},
                          {"height", info.OutputResHeighth, info.u32ResHeighthValidNum},
                          {"framerate", info.OutputResFrameRate, info.u32ResFrameRateValidNum}};
    cJSON *data = cJSON_CreateObject();
    for (const List &list : lists) {
        cJSON *values = cJSON_AddArrayToObject(data, list.name);
        // Each list is cut at both its reported count and ENCODE_RES_CHOICES, and entries whose
        // valid flag is 0 are skipped. For example, a count of 4 with entry 2 invalid gives three
        // values.
        for (u32 i = 0; i < list.count && i < ENCODE_RES_CHOICES; ++i)
            if (list.entries[i].u32ResValid != 0)
                cJSON_AddItemToArray(values, cJSON_CreateNumber(list.entries[i].u32ResValue));
    }
    return web_ReplyData(b, data);
}
