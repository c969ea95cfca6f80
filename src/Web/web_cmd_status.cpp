// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processGetSubboardDetail(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetTSDetailStatus(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processClearAllErr(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetSubboardTSInfo(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetOutputBoardInfo(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
