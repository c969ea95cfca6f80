#include "Comm/net/net.h"

#include "CommonModules/Log/log.h"

// The tests themselves come with the network utilities.
zkErrCode NetWorkQualityTest(const char *pu8Command)
{
    if (pu8Command == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "[NetWorkQualityTest] error input\n");
        return ZK_ERR_PARAMS;
    }
    return ZK_SUCCESS;
}
