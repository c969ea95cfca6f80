// Placeholder of the bypass rows of the output look-up table. Weak, so that
// the real builder replaces it as soon as it is linked in.
#include "TSProcess/tsp_outlut_placeholder.h"

#include "CommonModules/Log/log.h"

__attribute__((weak)) int TSP_WriteByPassOutputLUTInfo_ByPort(int port)
{
    ZK_LOG(LOG_DEBUG, "TSP", "bypass rows of port %d not written yet\n", port);
    return 0;
}
