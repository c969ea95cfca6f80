// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processGetSubboardParam(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processSetSubboardParam(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetVideoResParams(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
