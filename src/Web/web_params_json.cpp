/*
 * Builds and walks the "portlist" shape. Replies get one port object per port, each with a
 * "channellist" that a callback fills channel by channel. Requests are walked channel by channel,
 * each element's port and channel turned into a real channel with the same numbering.
 */
#include "Web/web_params_json.h"

#include "Web/web_internal.h"

// The returned list belongs to the new port object, which `portlist` now owns.
cJSON *web_AddPortObject(cJSON *portlist, u32 port)
{
    cJSON *object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "port", port);
    cJSON *channels = cJSON_AddArrayToObject(object, "channellist");
    cJSON_AddItemToArray(portlist, object);
    return channels;
}

void web_AddPortList(cJSON *data, WebChannelFill fill, const void *context)
{
    cJSON *portlist = cJSON_AddArrayToObject(data, "portlist");
    for (u32 port = 0; port < _web_GetInPortNum(); ++port) {
        cJSON *channels = web_AddPortObject(portlist, port);
        // Ports run outer and channels inner, so `fill` sees real channels in ascending order.
        for (u32 channel = 0; channel < _web_GetInChannelNumByPort(); ++channel)
            fill(channels, _web_GetInRealChannel(port, channel), context);
    }
}

cJSON *web_AddChannelObject(cJSON *channellist, u32 real)
{
    u32 port = 0, channel = 0;
    _web_GetInPortAndChannelByRealChannel(real, &port, &channel);
    cJSON *object = cJSON_CreateObject();
    cJSON_AddNumberToObject(object, "channel", channel);
    cJSON_AddItemToArray(channellist, object);
    return object;
}

zkErrCode web_ForEachChannel(const cJSON *portlist, WebChannelVisit visit, void *context)
{
    const cJSON *portElement = nullptr;
    cJSON_ArrayForEach(portElement, portlist)
    {
        u32 port = 0;
        bool hasPort = false, hasChannels = false;
        const cJSON *channels = nullptr;
        // A missing or non-number port skips the element, but a number out of range refuses the
        // whole walk.
        zkErrCode rc = web_ReadU32(portElement, "port", 0, _web_GetInPortNum() - 1, &port, &hasPort);
        if (rc != ZK_SUCCESS) return rc;
        // Its return needs no check: with a present flag, a missing array still succeeds and only
        // clears hasChannels.
        web_ReadArray(portElement, "channellist", &channels, &hasChannels);
        if (!hasPort || !hasChannels) continue;
        const cJSON *channelElement = nullptr;
        cJSON_ArrayForEach(channelElement, channels)
        {
            u32 channel = 0;
            bool hasChannel = false;
            rc = web_ReadU32(channelElement, "channel", 0, _web_GetInChannelNumByPort() - 1, &channel, &hasChannel);
            if (rc != ZK_SUCCESS) return rc;
            if (!hasChannel) continue;
            // A failing visit stops the walk; channels visited before it keep whatever `visit` did
            // to them.
            rc = visit(channelElement, _web_GetInRealChannel(port, channel), context);
            if (rc != ZK_SUCCESS) return rc;
        }
    }
    return ZK_SUCCESS;
}
