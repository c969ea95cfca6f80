// Placeholder of the output look-up table's bypass rows, which the channel
// remux rewrites at each restart, until that code lands; its header and
// source go then.
#pragma once

// Rebuilds the bypass rows after encoder channel `port` changed its caption
// path. 0, or the error of a step.
int TSP_WriteByPassOutputLUTInfo_ByPort(int port);
