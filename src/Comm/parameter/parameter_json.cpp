/*
 * Writes the parameter store's JSON recovery file and reads it back. Saving builds three sections,
 * "encoderparameter", "TsipOutputParams" and "RtmpParams", each holding a "portlist" of {port,
 * channellist: [{channel: 0, ...}]} objects, then prints the tree and writes it with
 * PARAMS_WriteFileAtomic. Recovery parses the file and walks the same shape. The encoder and
 * TS-over-IP readers fill the web copies and then copy each web copy whole over its live copy,
 * while the RTMP reader writes into its handle directly. A key that is missing or out of range
 * leaves its field as it was, so a partial file restores only the values it holds.
 */
#include "Comm/parameter/parameter_json.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_cells.h"
#include "Comm/parameter/parameter_rules.h"
#include "Comm/parameter/parameter_store.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "StatusProcess/status.h"
#include "Web/web.h"
#include "Web/web_adapter.h"
#include "Web/web_convert.h"

namespace {

// Keys of a channel object of "encoderparameter", in file order. The names
// are those of the record's members; the two names are strings.
const char *const kEncoderKeys[] = {
    "Status_EncoderSwitch", "Status_SW_AudioSwitch", "Status_EncodeCheckRateSwitch", "TransportStreamID",
    "TS_ProgramNumber", "TS_PMT_PID", "TS_PCR_PID", "TS_Video_PID", "TS_HW_Audio_PID", "TS_SW_Audio_PID",
    "TS_ProviderName", "TS_ProgramName", "VID_GOP_Struct", "VID_GOP_Size", "VID_GOP_Close", "VID_EncoderType",
    "VID_EncoderMode", "VID_EncodeRate", "VID_EncodeMaxRate", "VID_EncodeMinRate", "VID_StandardMode",
    "VID_FrameRate", "VID_VLCMode", "VID_H264_Profile", "VID_H264_LEVEL", "AspectRatio", "EIA_708_Switch",
    "HW_AudioEncoderType", "HW_AC3_Mode", "HW_AudioEncoderRate", "HW_AudioSampleRate", "HW_AudioVolume",
    "HW_AudioDelay", "HW_AUD_AAC_FORMAT_1", "HW_AUD_AAC_PROFILE_1", "SW_AudioEncoderType", "SW_AC3_Mode",
    "SW_AudioEncoderRate", "SW_AudioSampleRate", "SW_AudioVolume", "SW_AudioDelay", "VID_InputResolution",
    "AUD_FWType", "PCR_Follow_VideoPID", "InputHDMISignalType", "InputHDMISignalEncrypt", "InputSourceType",
    "Status_HW_CCSwitch", "VID_GOP_NUM_PFrame", "HW_Audio1_Source", "HW_Audio2_Source", "TS_HW_Audio2_PID",
    "HW_Audio2EncoderType", "HW_Audio2EncoderRate", "HW_Audio2Volume", "HW_AUD_AAC_FORMAT_2",
    "HW_AUD_AAC_PROFILE_2", "Comb_Dot_Crawl_Detect", "Comb_Luma_Motion", "Comb_Chroma_Motion", "Comb_Response",
    "Temporal_Loma_Motion", "Temporal_Chroma_Motion", "Spatial_Luma_Edge", "Spatial_Chroma_Edge",
    "Spatial_Strength", "Filters", "TBCEnableInput", "MbDCTtype", "Low_Latency", "Dvo_Delay", "Dts_Delay_From_Pcr",
    "MaxVideoPESSize", "PCR_Output_Interval", "InsertNullPackets", "PeakToAverage", "HighQualityPvr",
    "EnableDynamicVideoOutput", "AvcHrdBitRate", "AvcSpsInsertionMode", "AvcDTSDelayOffset", "BRefPattern",
    "OutputSmoothing_Mode", "CombFilter", "NullPacket_Output_Interval", "Scaling_Detail_Level", "Sharpness",
    "LowModeSwitch", "Avc_CpbSize", "Avc_QualityIndex", "PvrMode", "Agc_Switch", "Agc_MaxSampleValue",
    "TelecineDetect", "OutputFlowCtrlThrottle", "AVCCtrlHighToAvePresent", "AVCCtrlHighToAve",
    "AVCOutMVOptimization", "OutputVideoResWidth", "OutputVideoResHeighth", "OutputVideoResFrameRate",
    "OutputVideoResScanType", "PSI_Output_Interval", "DelVideoNullPacket", "OutputBitrateFlag", "ReservedArray",
};

// These three keys of kEncoderKeys are not looked up in the cell table. The two names travel as
// UTF-8 text built from eight cells, and ReservedArray travels as one number, the value of its
// first cell only.
const char kProviderKey[] = "TS_ProviderName";
const char kProgramKey[] = "TS_ProgramName";
const char kReservedKey[] = "ReservedArray";

bool isKey(const char *a, const char *b) { return strcmp(a, b) == 0; }

// A JSON number as a value of a field `max` wide. Values that do not fit
// (negative, fractional, too large) are skipped with a log line rather than
// cut to something the user never set.
bool numberOf(const cJSON *object, const char *key, u32 max, u32 *out)
{
    // A missing key or a non-number returns false without a log line. Only a number that fails the
    // range test is logged.
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsNumber(item)) return false;
    double d = item->valuedouble;
    // The test is negated so that NaN, which fails every comparison, is rejected as well. With max
    // 255: 255.0 passes, while 256, 3.5 and -1 are all skipped.
    if (!(d >= 0.0 && d <= (double)max && d == floor(d))) {
        ZK_LOG(LOG_ERROR, "SYS", "%s value %.17g out of range, skipped\n", key, d);
        return false;
    }
    *out = (u32)d;
    return true;
}

// The bound is the all-ones value of T, for example 255 for u8, 65535 for u16 and 0xFFFFFFFF for
// u32. This lets one template guard fields of any width. On a failed read the field keeps its old
// value.
template <typename T>
void readField(const cJSON *object, const char *key, T &field)
{
    u32 v;
    if (numberOf(object, key, (u32)(T)~(T)0, &v)) field = (T)v;
}

// Returns null when the key is missing or its value is not a string, and callers then leave the
// field alone.
const char *stringOf(const cJSON *object, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : nullptr;
}

void addNumber(cJSON *object, const char *key, u32 value) { cJSON_AddItemToObject(object, key, cJSON_CreateNumber(value)); }

void addMac(cJSON *object, const char *key, const u8 *mac)
{
    // Six bytes print as upper-case hex pairs joined by colons, 17 characters plus the terminator,
    // which fits in 24.
    char text[24];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    cJSON_AddStringToObject(object, key, text);
}

// A text field as a string, also when it fills the field without a terminator.
void addField(cJSON *object, const char *key, const u8 *field, size_t size)
{
    // strnlen stops at `size`, so a field that has no terminator is never read past its end.
    std::string text(reinterpret_cast<const char *>(field), strnlen(reinterpret_cast<const char *>(field), size));
    cJSON_AddStringToObject(object, key, text.c_str());
}

void readText(const cJSON *object, const char *key, u8 *field, size_t size)
{
    // Does nothing when the key is absent. Otherwise it clears the whole field, so a shorter text
    // leaves no tail of the old one. It copies at most size - 1 bytes, so the last byte stays zero
    // and longer text is cut.
    const char *text = stringOf(object, key);
    if (text == nullptr) return;
    memset(field, 0, size);
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
}

// {"port": p, "channellist": [channel object]}; returns the channel object.
cJSON *addPort(cJSON *portlist, u32 port)
{
    // The channel object always carries channel 0. Save passes port = ch, so on reading back port
    // + channel gives the same index.
    cJSON *portObject = cJSON_CreateObject();
    addNumber(portObject, "port", port);
    cJSON *channels = cJSON_CreateArray();
    cJSON_AddItemToObject(portObject, "channellist", channels);
    cJSON *channel = cJSON_CreateObject();
    addNumber(channel, "channel", 0);
    cJSON_AddItemToArray(channels, channel);
    cJSON_AddItemToArray(portlist, portObject);
    return channel;
}

// Calls `apply(channelObject, index)` for every channel object of the
// portlist whose port + channel is 0 or 1; `maxPorts` bounds the ports read.
template <typename Apply>
void forEachChannel(const cJSON *portlist, int maxPorts, Apply apply)
{
    // A maxPorts of 0 means no bound on the ports read. With 2, the third port object ends the
    // loop.
    int ports = 0;
    const cJSON *portObject = nullptr;
    cJSON_ArrayForEach(portObject, portlist)
    {
        if (maxPorts > 0 && ports++ >= maxPorts) break;
        u32 port;
        const cJSON *channels = cJSON_GetObjectItemCaseSensitive(portObject, "channellist");
        // A port object whose "port" is not a whole number, or whose "channellist" is not an
        // array, is skipped entirely.
        if (!numberOf(portObject, "port", 0xFFFFFFFFu, &port) || !cJSON_IsArray(channels)) continue;
        const cJSON *channelObject = nullptr;
        cJSON_ArrayForEach(channelObject, channels)
        {
            u32 channel;
            if (!numberOf(channelObject, "channel", 0xFFFFFFFFu, &channel)) continue;
            // The sum is taken in 64 bits so it cannot wrap. For example, port 0xFFFFFFFF with
            // channel 1 gives 0x100000000 and is skipped rather than wrapping to 0. Port 1 with
            // channel 0 and port 0 with channel 1 both give index 1, and the later object
            // overwrites the earlier one.
            u64 index = (u64)port + channel;
            if (index > 1) continue;
            apply(channelObject, (u32)index);
        }
    }
}

// Reads the whole file as text; empty on failure (logged).
bool readFileText(const char *cardPath, std::string &text)
{
    // Appends to `text` rather than replacing it. It reads in 4096-byte chunks and retries reads
    // interrupted by signals. A read error closes the descriptor and returns false.
    int fd = open(ZK_Path(cardPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "SYS", "open file: %s failed\n", cardPath);
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ZK_LOG(LOG_ERROR, "SYS", "open file: %s failed\n", cardPath);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, (size_t)n);
    }
    close(fd);
    return true;
}

}  // namespace

// ---- save ----

void DATA_Save_EncodeParameter(cJSON *root)
{
    // Numbers come from the live copy, but both names come from the web copy, so a name edited and
    // not yet taken over is saved already.
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    const Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    cJSON *section = cJSON_CreateObject();
    addNumber(section, "HDCP_SWITCH", live->HDCP_SWITCH.value);
    addNumber(section, "Through_Switch", live->Through_Switch.value);
    addNumber(section, "isAC3PassthroughPriority", live->IsAC3PassthroughPriority.value);
    cJSON *portlist = cJSON_CreateArray();
    cJSON_AddItemToObject(section, "portlist", portlist);
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        cJSON *channel = addPort(portlist, ch);
        for (const char *key : kEncoderKeys) {
            u8 name[PARAM_NAME_BYTES];
            if (isKey(key, kProviderKey) || isKey(key, kProgramKey)) {
                const auto &cells = isKey(key, kProviderKey) ? web->TS_ProviderName[ch] : web->TS_ProgramName[ch];
                // Each name cell gives the 4 bytes of its value in memory order, so the eight
                // cells make the 32-byte name that is converted to UTF-8.
                for (u32 i = 0; i < PARAM_NAME_CELLS; ++i) memcpy(name + 4 * i, &cells[i].value, 4);
                char text[WEB_NAME_UTF8_SIZE];
                cJSON_AddStringToObject(channel, key,
                                        web_StringConvertToUTF8(name, PARAM_NAME_BYTES, text, sizeof text));
            } else if (isKey(key, kReservedKey)) {
                addNumber(channel, key, live->ReservedArray[0].value);
            } else {
                const ParamCellDef *def = Param_FindCellDef(key);
                // A key with no cell definition writes nothing, so the file holds only keys the
                // table knows.
                if (def != nullptr) addNumber(channel, key, Param_Cell(live, *def, ch)->value);
            }
        }
    }
    cJSON_AddItemToObject(root, "encoderparameter", section);
}

void DATA_Save_TsipOutputParams(cJSON *root)
{
    // The values come from the live TS-over-IP record. The section's MAC is the card's own, or all
    // zeros when there is no resource handle.
    const TsipOutput_Params *t = Parameter_GetTsipParamsHandle();
    cJSON *section = cJSON_CreateObject();
    addNumber(section, "networkenable", t->u8NetWorkCardEnable);
    addNumber(section, "ipaddress", t->u32SourceIp);
    addNumber(section, "netmask", t->u32MaskIP);
    addNumber(section, "gateway", t->u32GateIp);
    const TResource_TS *own = Web_GetResourceHandle();
    const u8 noMac[6] = {0, 0, 0, 0, 0, 0};
    addMac(section, "mac", own != nullptr ? own->u8MACAddress : noMac);
    cJSON *portlist = cJSON_CreateArray();
    cJSON_AddItemToObject(section, "portlist", portlist);
    for (u32 ch = 0; ch < 2; ++ch) {
        cJSON *channel = addPort(portlist, ch);
        addNumber(channel, "enable", t->u8EnableChannel[ch]);
        addNumber(channel, "sport", t->u16SourcePort[ch]);
        u32 ip = t->u32DestIP[ch];
        char text[20];
        snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
        cJSON_AddStringToObject(channel, "ip_decribe", text);
        addNumber(channel, "ip", ip);
        addNumber(channel, "dport", t->u16DestPort[ch]);
        addNumber(channel, "protocol", t->u8Protocal[ch]);
        addNumber(channel, "TSPN", t->u16EncapNumTSPackets[ch]);
        addNumber(channel, "rate", t->u16ConstantRate[ch]);
        addNumber(channel, "ENMac", t->u8DestMACEnable[ch]);
        u32 m0 = t->u32DestMAC0[ch];
        u32 m1 = t->u32DestMAC1[ch];
        // MAC0 holds the first four bytes, most significant first, and MAC1 the last two in its
        // low 16 bits. For example, m0 0x00112233 with m1 0x4455 gives 00:11:22:33:44:55. Recovery
        // reads back "mac_1" and "mac_2", not the text.
        const u8 mac[6] = {(u8)(m0 >> 24), (u8)(m0 >> 16), (u8)(m0 >> 8), (u8)m0, (u8)(m1 >> 8), (u8)m1};
        addMac(channel, "mac", mac);
        addNumber(channel, "mac_1", m0);
        addNumber(channel, "mac_2", m1);
    }
    cJSON_AddItemToObject(root, "TsipOutputParams", section);
}

void DATA_Save_RtmpParams(cJSON *root)
{
    // The values come from the RTMP handle. Text fields go through addField, so a full field with
    // no terminator is still written whole.
    const Rtmp_Params *r = Parameter_GetRtmpParamsHandle();
    cJSON *section = cJSON_CreateObject();
    cJSON *portlist = cJSON_CreateArray();
    cJSON_AddItemToObject(section, "portlist", portlist);
    for (u32 ch = 0; ch < 2; ++ch) {
        cJSON *channel = addPort(portlist, ch);
        addNumber(channel, "u8Enable", r->u8Enable[ch]);
        addField(channel, "u8FMSURL", r->u8FMSURL[ch], RTMP_URL_LEN);
        addField(channel, "u8StreamName", r->u8StreamName[ch], RTMP_URL_LEN);
        addNumber(channel, "u16Port", r->u16Port[ch]);
        addNumber(channel, "u8Encryt", r->u8Encryt[ch]);
        addField(channel, "u8UserName", r->u8UserName[ch], RTMP_USER_LEN);
        addField(channel, "u8Password", r->u8Password[ch], RTMP_USER_LEN);
    }
    cJSON_AddItemToObject(root, "RtmpParams", section);
}

// Hands the save to the store's file routine with the JSON kind. DATA_Write is what builds and
// writes the text.
int DATA_Save() { return Parameter_StoreFile(PARAM_STORE_JSON); }

int DATA_Write()
{
    // Returns 1 on allocation or printing failure. The tree is freed as soon as it is printed,
    // before the write, and a failed atomic write is logged and returns 1.
    cJSON *root = cJSON_CreateObject();
    if (root == nullptr) return 1;
    DATA_Save_EncodeParameter(root);
    DATA_Save_TsipOutputParams(root);
    DATA_Save_RtmpParams(root);
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    if (text == nullptr) return 1;
    int rc = PARAMS_WriteFileAtomic(PARAMS_JSON_FILE, reinterpret_cast<const u8 *>(text), strlen(text));
    cJSON_free(text);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "fopen file:%s fail\n", PARAMS_JSON_FILE);
        return 1;
    }
    return 0;
}

// ---- recovery ----

int DATA_Recovery_EncodeParameter(const cJSON *root)
{
    // A missing section returns 1 before any cell is touched. The three card-wide cells are read
    // into the web copy before the channels.
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(root, "encoderparameter");
    if (!cJSON_IsObject(section)) {
        ZK_LOG(LOG_ERROR, "TSP", "Can't find EncoderParameter\n");
        return 1;
    }
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    readField(section, "HDCP_SWITCH", web->HDCP_SWITCH.value);
    readField(section, "Through_Switch", web->Through_Switch.value);
    readField(section, "isAC3PassthroughPriority", web->IsAC3PassthroughPriority.value);

    const cJSON *portlist = cJSON_GetObjectItemCaseSensitive(section, "portlist");
    if (cJSON_IsArray(portlist)) {
        // No bound on the ports read here. Each accepted channel object fills channel `ch` of the
        // web copy.
        forEachChannel(portlist, 0, [web](const cJSON *channel, u32 ch) {
            for (const char *key : kEncoderKeys) {
                // The channel switches are mirrored but not restored.
                if (isKey(key, "Status_EncoderSwitch") || isKey(key, "Status_SW_AudioSwitch")) continue;
                if (isKey(key, kProviderKey) || isKey(key, kProgramKey)) {
                    const char *text = stringOf(channel, key);
                    // A missing or non-string name leaves that channel's name as it was.
                    if (text == nullptr) continue;
                    // The name cells hold 32 bytes; the buffer keeps it terminated.
                    u8 name[PARAM_NAME_BYTES + 1] = {0};
                    // The UTF-8 text is converted into at most 32 bytes of the name buffer.
                    // Provider and program names then go through different setters.
                    web_UTF8ToServiceName(text, (u32)strlen(text), name, PARAM_NAME_BYTES);
                    if (isKey(key, kProviderKey))
                        web_SetProviderName(ch, name);
                    else
                        Parameter_SetProgramName(ch, name);
                } else if (isKey(key, kReservedKey)) {
                    // Only the first reserved cell is restored, just as only that cell is saved.
                    readField(channel, key, web->ReservedArray[0].value);
                } else {
                    const ParamCellDef *def = Param_FindCellDef(key);
                    // Each value lands in the web cell of channel `ch`. The width check uses the
                    // u32 cell, so any whole number up to 0xFFFFFFFF is taken.
                    if (def != nullptr) readField(channel, key, Param_Cell(web, *def, ch)->value);
                }
            }
        });
    }
    // A file of an older build may hold a GOP the settings no longer take:
    // mended as the image's load mends it.
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) Param_MendChannel(*web, ch);
    *Parameter_GetParamsHandle() = *web;
    // Returns 0 whenever the section exists, however many keys were missing or skipped. By now the
    // mended web copy has been copied whole over the live copy.
    return 0;
}

int DATA_Recovery_TsipOutputParams(const cJSON *root)
{
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(root, "TsipOutputParams");
    if (!cJSON_IsObject(section)) {
        ZK_LOG(LOG_ERROR, "TSP", "Can't find TsipOutputParams\n");
        return 1;
    }
    TsipOutput_Params *web = Parameter_GetTsipParamsHandle_Web();
    // A missing "networkenable" is only logged, and the remaining fields are still read.
    if (cJSON_GetObjectItemCaseSensitive(section, "networkenable") == nullptr)
        ZK_LOG(LOG_ERROR, "TSP", "Can't find networkenable\n");
    readField(section, "networkenable", web->u8NetWorkCardEnable);
    readField(section, "ipaddress", web->u32SourceIp);
    readField(section, "netmask", web->u32MaskIP);
    readField(section, "gateway", web->u32GateIp);
    const cJSON *portlist = cJSON_GetObjectItemCaseSensitive(section, "portlist");
    // The card-wide fields are already in the web copy when this returns 4, yet the live copy is
    // not updated, since the copy over it happens only after the channels.
    if (!cJSON_IsArray(portlist)) {
        ZK_LOG(LOG_ERROR, "TSP", "Can't find portlist\n");
        return 4;
    }
    // At most the first two port objects are read.
    forEachChannel(portlist, 2, [web](const cJSON *channel, u32 ch) {
        readField(channel, "enable", web->u8EnableChannel[ch]);
        readField(channel, "sport", web->u16SourcePort[ch]);
        readField(channel, "ip", web->u32DestIP[ch]);
        readField(channel, "dport", web->u16DestPort[ch]);
        readField(channel, "protocol", web->u8Protocal[ch]);
        readField(channel, "TSPN", web->u16EncapNumTSPackets[ch]);
        readField(channel, "rate", web->u16ConstantRate[ch]);
        readField(channel, "ENMac", web->u8DestMACEnable[ch]);
        readField(channel, "mac_1", web->u32DestMAC0[ch]);
        readField(channel, "mac_2", web->u32DestMAC1[ch]);
    });
    ZK_LOG(LOG_INFO, "TSP", "Read TsipOutput_Params Success\n");
    *Parameter_GetTsipParamsHandle() = *web;
    // Reached once the portlist exists, after the web copy has been copied whole over the live
    // copy.
    return 0;
}

int DATA_Recovery_RtmpParams(const cJSON *root)
{
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(root, "RtmpParams");
    if (!cJSON_IsObject(section)) {
        ZK_LOG(LOG_ERROR, "TSP", "Can't find RtmpParams\n");
        return 1;
    }
    const cJSON *portlist = cJSON_GetObjectItemCaseSensitive(section, "portlist");
    if (!cJSON_IsArray(portlist)) {
        ZK_LOG(LOG_ERROR, "TSP", "Can't find portlist\n");
        return 4;
    }
    // Values go straight into the RTMP handle, with no web copy and no copy step afterwards.
    Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    forEachChannel(portlist, 2, [rtmp](const cJSON *channel, u32 ch) {
        readField(channel, "u8Enable", rtmp->u8Enable[ch]);
        readField(channel, "u16Port", rtmp->u16Port[ch]);
        readField(channel, "u8Encryt", rtmp->u8Encryt[ch]);
        readText(channel, "u8FMSURL", rtmp->u8FMSURL[ch], RTMP_URL_LEN);
        readText(channel, "u8StreamName", rtmp->u8StreamName[ch], RTMP_URL_LEN);
        readText(channel, "u8UserName", rtmp->u8UserName[ch], RTMP_USER_LEN);
        readText(channel, "u8Password", rtmp->u8Password[ch], RTMP_USER_LEN);
    });
    return 0;
}

int DATA_Recovery()
{
    std::string text;
    // Returns 1 when the file cannot be read or is not valid JSON. Otherwise the three sections
    // are restored independently.
    if (!readFileText(PARAMS_JSON_FILE, text)) return 1;
    cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
    if (root == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "root parse failed\n\n");
        return 1;
    }
    // The section return codes are ignored, so a missing section does not stop the others. The
    // result is 0 once the file has been parsed.
    DATA_Recovery_EncodeParameter(root);
    DATA_Recovery_TsipOutputParams(root);
    DATA_Recovery_RtmpParams(root);
    cJSON_Delete(root);
    return 0;
}
