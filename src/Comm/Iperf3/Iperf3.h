// The network test tool: shipped as an archive, unpacked at start-up.
#pragma once

// 0 once the archive is unpacked, 1 when it is missing.
int Iperf3SoftwareInit();
