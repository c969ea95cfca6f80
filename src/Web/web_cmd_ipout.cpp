// The IP output page: the data port's address and each channel's
// TS-over-IP destination, read from and set into the web copy of the
// TS-over-IP settings.
#include <stdio.h>
#include <string.h>

#include "CommonModules/Log/log.h"
#include "Web/web_adapter.h"
#include "Web/web_adapter_params.h"
#include "Web/web_internal.h"
#include "Web/web_params_json.h"

namespace {

// A member of the request and the field it sets: at `offset` for the card,
// at `offset` + channel * width for a channel.
struct TsipField {
    // The member name looked up in the request; addChannel writes channel values back under the
    // same names, except the MAC.
    const char *name;
    // The byte offset inside TsipOutput_Params. For a channel field it is the offset of the
    // array's first element.
    size_t offset;
    // storeField picks its copy size from this; any width other than 1 or 2 is written as 4 bytes.
    u8 width;  // bytes of one element: 1, 2 or 4
    // Passed to web_ReadU32 as the upper bound, with 0 as the lower bound. A value of 1 makes the
    // member a 0/1 switch.
    u32 hi;    // largest value the field takes
};

// Gives the array's offset and the size of one element, so offset + channel * width reaches
// element [channel]. For example, u16SourcePort of channel 1 is at its offset + 2.
#define TSIP(member) offsetof(TsipOutput_Params, member), (u8)sizeof(TsipOutput_Params::member[0])
// Takes the size of the whole member, for scalar card-wide fields that are always stored at index
// 0.
#define TSIP_CARD(member) offsetof(TsipOutput_Params, member), (u8)sizeof(TsipOutput_Params::member)

// Read from the root of the set request, before the portlist.
const TsipField kCardFields[] = {
    {"networkenable", TSIP_CARD(u8NetWorkCardEnable), 1},
    {"ipaddress", TSIP_CARD(u32SourceIp), 0xFFFFFFFFu},
    {"netmask", TSIP_CARD(u32MaskIP), 0xFFFFFFFFu},
    {"gateway", TSIP_CARD(u32GateIp), 0xFFFFFFFFu},
};

// Read from each portlist element by readChannel, at the channel index web_ForEachChannel passes.
const TsipField kChannelFields[] = {
    {"enable", TSIP(u8EnableChannel), 1},
    {"sport", TSIP(u16SourcePort), 0xFFFF},
    {"ip", TSIP(u32DestIP), 0xFFFFFFFFu},
    {"dport", TSIP(u16DestPort), 0xFFFF},
    {"protocol", TSIP(u8Protocal), 0xFF},
    {"TSPN", TSIP(u16EncapNumTSPackets), 0xFFFF},
    {"rate", TSIP(u16ConstantRate), 0xFFFF},
    {"ENMac", TSIP(u8DestMACEnable), 1},
    {"mac1", TSIP(u32DestMAC0), 0xFFFFFFFFu},
    {"mac2", TSIP(u32DestMAC1), 0xFFFF},
};

#undef TSIP
#undef TSIP_CARD

// The value has already been checked against field.hi, so narrowing it to the width keeps it whole
// when hi fits that width. memcpy puts no alignment demand on the computed address.
void storeField(TsipOutput_Params *params, const TsipField &field, u32 index, u32 value)
{
    // For example, u32DestIP of channel 2 is at its offset + 8.
    u8 *at = reinterpret_cast<u8 *>(params) + field.offset + index * field.width;
    if (field.width == 1) {
        u8 v = (u8)value;
        memcpy(at, &v, 1);
    } else if (field.width == 2) {
        u16 v = (u16)value;
        memcpy(at, &v, 2);
    } else {
        memcpy(at, &value, 4);
    }
}

// Fields are read in table order. The first bad member returns its code, and fields stored before
// it stay in params. An absent member leaves its field as it was.
template <size_t N>
zkErrCode readFields(const cJSON *object, const TsipField (&fields)[N], TsipOutput_Params *params, u32 index)
{
    for (const TsipField &field : fields) {
        u32 value = 0;
        bool present = false;
        zkErrCode rc = web_ReadU32(object, field.name, 0, field.hi, &value, &present);
        if (rc != ZK_SUCCESS) return rc;
        if (present) storeField(params, field, index, value);
    }
    return ZK_SUCCESS;
}

// Callback for web_ForEachChannel: context is the scratch copy, and real is the channel to write.
zkErrCode readChannel(const cJSON *element, u32 real, void *context)
{
    return readFields(element, kChannelFields, static_cast<TsipOutput_Params *>(context), real);
}

void addMac(cJSON *object, const char *member, const u8 mac[6])
{
    char text[24];
    // Six bytes as 17 characters plus the terminator, which fits in 24.
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    cJSON_AddStringToObject(object, member, text);
}

// Callback for web_AddPortList. The destination IP is sent as dotted text and the two MAC words as
// one "mac" string, not as the numbers the set request takes.
void addChannel(cJSON *channellist, u32 ch, const void *context)
{
    const TsipOutput_Params &p = *static_cast<const TsipOutput_Params *>(context);
    cJSON *object = web_AddChannelObject(channellist, ch);
    cJSON_AddNumberToObject(object, "enable", p.u8EnableChannel[ch]);
    cJSON_AddNumberToObject(object, "sport", p.u16SourcePort[ch]);
    char ip[16];
    const u32 dest = p.u32DestIP[ch];
    snprintf(ip, sizeof ip, "%u.%u.%u.%u", dest >> 24, (dest >> 16) & 0xFF, (dest >> 8) & 0xFF, dest & 0xFF);
    cJSON_AddStringToObject(object, "ip", ip);
    cJSON_AddNumberToObject(object, "dport", p.u16DestPort[ch]);
    cJSON_AddNumberToObject(object, "protocol", p.u8Protocal[ch]);
    cJSON_AddNumberToObject(object, "TSPN", p.u16EncapNumTSPackets[ch]);
    cJSON_AddNumberToObject(object, "rate", p.u16ConstantRate[ch]);
    cJSON_AddNumberToObject(object, "ENMac", p.u8DestMACEnable[ch]);
    const u32 high = p.u32DestMAC0[ch], low = p.u32DestMAC1[ch];
    // The four bytes of the high word come first, then the low two bytes of the low word. For
    // example, 0x00112233 and 0x4455 give 00:11:22:33:44:55.
    const u8 mac[6] = {(u8)(high >> 24), (u8)(high >> 16), (u8)(high >> 8), (u8)high, (u8)(low >> 8), (u8)low};
    addMac(object, "mac", mac);
}

}  // namespace

// Card addresses are sent as raw u32 numbers, unlike a channel's dotted "ip".
zkErrCode web_processGetIPOutputSettings(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    TsipOutput_Params params;
    rc = web_GetTsipOutputParams(&params);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] GetOutTSIP_Handle return NULL!\n", __FUNCTION__, __LINE__);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "networkenable", params.u8NetWorkCardEnable);
    cJSON_AddNumberToObject(data, "ipaddress", params.u32SourceIp);
    cJSON_AddNumberToObject(data, "netmask", params.u32MaskIP);
    cJSON_AddNumberToObject(data, "gateway", params.u32GateIp);
    const TResource_TS *own = Web_GetResourceHandle();
    const u8 none[6] = {0, 0, 0, 0, 0, 0};
    // Without a resource handle the card MAC is reported as all zeros.
    addMac(data, "mac", own != nullptr ? own->u8MACAddress : none);
    web_AddPortList(data, addChannel, &params);
    return web_ReplyData(b, data);
}

// Overlays the request on a copy of the current settings and stores the copy only after every card
// and channel field has been read. Any earlier return leaves the stored settings unchanged.
zkErrCode web_processSetIPOutputSetting(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *root = req.Root();

    ParameterWebGuard guard;
    TsipOutput_Params scratch;
    web_GetTsipOutputParams(&scratch);
    rc = readFields(root, kCardFields, &scratch, 0);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *portlist = nullptr;
    bool hasPortlist = false;
    web_ReadArray(root, "portlist", &portlist, &hasPortlist);
    // A request without "portlist" is refused even when its card fields were valid.
    if (!hasPortlist) return ZK_ERR_PARAMS;
    rc = web_ForEachChannel(portlist, readChannel, &scratch);
    if (rc != ZK_SUCCESS) return rc;

    log_printf(LOG_INFO, "WEB", "[%s:%d] WEB: IP Output > click Apply button!(web_SetTsipOutputParams)\r\n",
               __FUNCTION__, __LINE__);
    rc = web_SetTsipOutputParams(&scratch);
    if (rc != ZK_SUCCESS) return rc;
    return web_processSuccess(b);
}
