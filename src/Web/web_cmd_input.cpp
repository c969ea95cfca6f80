// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processGetInputTSStatus(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processGetInputProgramStatus(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
