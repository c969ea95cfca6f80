// Network utilities of the card and the network test the back board orders.
#pragma once

#include "Common/err.h"

// Runs the three iperf3 tests of the back board's command line; 4 without one.
zkErrCode NetWorkQualityTest(const char *pu8Command);
