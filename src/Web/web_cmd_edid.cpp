// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processImportEDID(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processExportEDID(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
