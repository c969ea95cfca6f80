// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processExportLogs(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processClearLogs(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_saveLog(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetLog(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processSetModulesAndLevel(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetModules(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processExportMibs(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
