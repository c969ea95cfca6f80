// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processBeat(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processDebug(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processDefault(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processReboot(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
