#include "Comm/Iperf3/Iperf3.h"

#include <limits.h>
#include <unistd.h>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

namespace {
const char *const kIperf3Archive = "/zelkor_app/bin/iperf3.tar";
}

// Unpacks the network test tool into the root file system.
int Iperf3SoftwareInit()
{
    if (access(ZK_Path(kIperf3Archive).c_str(), F_OK) != 0) {
        log_printf(LOG_ERROR, "SOCKET", "[%s:%d] iperf3 software dont exist\n", __FUNCTION__, __LINE__);
        return 1;
    }
    char cwd[PATH_MAX];
    bool haveCwd = getcwd(cwd, sizeof cwd) != nullptr;
    if (chdir(ZK_Path("/").c_str()) == 0) {
        ZK_ShellF("tar -xvf %s", kIperf3Archive);
        if (haveCwd && chdir(cwd) != 0) {}
    }
    return 0;
}
