#include "Comm/Iperf3/Iperf3.h"

#include <unistd.h>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

namespace {
const char *const kIperf3Archive = "/zelkor_app/bin/iperf3.tar";
}

// Unpacks the network test tool into the root file system. tar is told the
// directory itself, so the process's working directory, which every thread
// shares, never moves.
int Iperf3SoftwareInit()
{
    if (access(ZK_Path(kIperf3Archive).c_str(), F_OK) != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "iperf3 software dont exist\n");
        return 1;
    }
    ZK_ShellF("tar -xvf %s -C /", kIperf3Archive);
    return 0;
}
