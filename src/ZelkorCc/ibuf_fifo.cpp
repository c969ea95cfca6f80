#include "ZelkorCc/ibuf_fifo.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "OS/zk_platform.h"

namespace {
const int kPipeSize = 4 * 1024 * 1024;
}

int IBUF_CreateFifo(const char *path)
{
    if (path == nullptr) return -1;
    std::string real = ZK_Path(path);
    unlink(real.c_str());
    if (mkfifo(real.c_str(), 0644) != 0) return -1;
    // The mode asked of mkfifo is cut by the umask.
    return chmod(real.c_str(), 0644) == 0 ? 0 : -1;
}

int IBUF_OpenFifoForWrite(const char *path)
{
    if (path == nullptr) {
        printf("param error: null pointer\n");
        return -2;
    }
    printf("----------------IBUF_OpenFifoForWrite 1\n");
    std::string real = ZK_Path(path);
    // Read and write, so that the open never waits for a reader.
    int fd = open(real.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (fcntl(fd, F_SETPIPE_SZ, kPipeSize) < 0) printf("IBUF_OpenFifoForWrite: pipe size not set\n");
    return fd;
}
