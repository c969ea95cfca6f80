// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processReadReg(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processWriteReg(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
