// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processGetAC3PassthroughPriority(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processSetAC3PassthroughPriority(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
