// Placeholder of the output PSI built from the TS model until that code
// lands; the whole file is replaced by the real code.
#include "TSProcess/tsp.h"

zkErrCode TSP_MuxOutputBypassSI(TSInfo *) { return ZK_SUCCESS; }
