// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processGetEASBoardExistStatus(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetServiceList(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetEASSourceInfo(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processSetServiceEAS(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
