// Placeholder handlers until this family lands.
#include "Web/web_internal.h"

zkErrCode web_processGetIPOutputSettings(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
zkErrCode web_processSetIPOutputSetting(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
