// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processGetRtmpParameters(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processSetRtmpParameters(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetRtmpStatus(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
