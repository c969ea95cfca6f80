// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processClearAllTS(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processSetTsOutput(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processSetProgramOutput(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processApplyOutputSetting(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
