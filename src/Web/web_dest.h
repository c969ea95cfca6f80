// The destination block of the transport-stream pages: a DEST record as
// the pages see it ("destboardnumber", "destboardlist") and back.
#pragma once

#include <cjson/cJSON.h>

#include "Common/err.h"
#include "TSProcess/tsp.h"

// Adds "destboardnumber" and "destboardlist" for `dest` to `obj`: each
// board with its page slot number, name, ports and channels.
void _web_GetOutDestInfo(cJSON *obj, const DEST *dest);

// A "destboardlist" of a request into a cleared `dest`: one entry per
// object element (an element {} is an entry for slot 0 without channels),
// "board" mapped to the hardware slot for the current chassis type,
// "channellist" and, with `withBypass`, "bypasslist" into their words.
// More than 4 boards, more than 8 words in a list, or a number that is
// not an integral value of its field: 774 and `dest` is left cleared. A
// board number that maps to no slot is kept as such, for the routing's
// check to refuse.
zkErrCode web_ReadDestBoardList(const cJSON *list, bool withBypass, DEST *dest);
