// The "portlist" nesting the settings pages share: replies list each port
// with its channels, requests set per-channel values in the same shape.
#pragma once

#include <cjson/cJSON.h>

#include "Common/err.h"
#include "Common/zk_types.h"

// Appends {"port": port, "channellist": []} to `portlist`; returns the channel list.
cJSON *web_AddPortObject(cJSON *portlist, u32 port);
// Adds "portlist" to a reply's data: every port in order, `fill` called
// for each of its channels with the channel list and the real channel.
typedef void (*WebChannelFill)(cJSON *channellist, u32 real, const void *context);
void web_AddPortList(cJSON *data, WebChannelFill fill, const void *context);
// Appends a channel object {"channel": the channel of `real` within its port}
// to a channel list; returns it.
cJSON *web_AddChannelObject(cJSON *channellist, u32 real);

// Calls `visit` with each channel element of a request's "portlist" and its
// real channel, in order. A port element without a number "port" and an
// array "channellist", or a channel element without a number "channel", is
// skipped; a number that addresses no channel of the card refuses the
// request (774), and so does the first non-zero code of `visit`.
typedef zkErrCode (*WebChannelVisit)(const cJSON *channel, u32 real, void *context);
zkErrCode web_ForEachChannel(const cJSON *portlist, WebChannelVisit visit, void *context);
