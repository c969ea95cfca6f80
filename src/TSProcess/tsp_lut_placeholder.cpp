// Placeholders of the logic's input look-up table and bypass/multiplex
// flags until that code lands. The TS model calls these; the whole file is
// replaced by the real code.
#include "CommonModules/Log/log.h"
#include "TSProcess/tsp.h"

u32 TSP_RestoreTSMUXInfo() { return 0; }
zkErrCode TSP_SetInputLUT(TSInfo *) { return ZK_SUCCESS; }
zkErrCode TSP_SetBypassAndMUXFlag(TSInfo *) { return ZK_SUCCESS; }
void TSP_SetClearTSFlag(u8, BOOL) {}

zkErrCode TSP_UpdateInputLUTInfo(u8 slot, u32 ip, const u8 *)
{
    if (slot > 16) return ZK_ERR_TSP_INPUT_PARAM;
    log_printf(LOG_DEBUG, "TSP", "[%s:%d] slot %d ip 0x%x\n", __FUNCTION__, __LINE__, slot, ip);
    return ZK_SUCCESS;
}
