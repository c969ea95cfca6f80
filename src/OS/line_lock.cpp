/*
 * Turns flock(2) on one lock file into a counted lock per process. The outermost Take opens the
 * file once and locks it, nested Takes only count, and the last Give unlocks while keeping the
 * descriptor open. LineLockHold ties one Take to a scope.
 */
#include "OS/line_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OS/zk_platform.h"

namespace {

// How often a bounded wait looks again (card time).
constexpr u32 POLL_MS = 10;

}  // namespace

LineLock::LineLock(const char *cardPath) : m_cardPath(cardPath ? cardPath : "") {}

LineLock::~LineLock()
{
    if (m_fd >= 0) close(m_fd);
}

int LineLock::openFile()
{
    if (m_fd >= 0) return m_fd;
    // With root "/sim", the loop below makes "/sim/var" and then "/sim/var/lock". Its mkdir
    // failures are ignored, and the open reports a real one.
    const std::string path = ZK_Path(m_cardPath);
    // /var is a fresh tmpfs after every boot: the directory may not be there yet.
    for (size_t slash = path.find('/', ZK_Root().size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    // Never follow a link planted at the lock's name.
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    return m_fd;
}

int LineLock::Take(u32 waitMs)
{
    // The mutex is held through the whole wait, so other threads' Take and Give calls block until
    // this one returns.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_depth > 0) {
        ++m_depth;
        return 0;
    }
    const int fd = openFile();
    if (fd < 0) return -1;

    if (waitMs == LINE_LOCK_FOREVER) {
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return -1;
        }
    } else {
        const u64 start = OS_MonotonicUs();
        // With a scale of 1, a 50 ms wait gives a budget of 50000 us, about five tries 10 ms apart
        // before returning 1.
        const u64 budget = ZK_ScaleUs((u64)waitMs * 1000);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return -1;
            if (OS_MonotonicUs() - start >= budget) return 1;
            OS_SleepMs(POLL_MS);
        }
    }
    // The depth is set only after the kernel lock is held, so a failed or timed-out Take leaves
    // nothing for Give to undo.
    m_depth = 1;
    return 0;
}

int LineLock::Give()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_depth == 0) return -1;
    if (--m_depth == 0) flock(m_fd, LOCK_UN);
    return 0;
}

LineLock &ModuleLineLock()
{
    static LineLock lock(ZK_MODULE_LINE_LOCK_FILE);
    return lock;
}

LineLockHold::LineLockHold(LineLock &lock, u32 waitMs) : m_lock(lock), m_result(lock.Take(waitMs)) {}

LineLockHold::~LineLockHold()
{
    // Gives only after a successful Take, so a timeout or failure leaves the count alone.
    if (m_result == 0) m_lock.Give();
}
