// How hostapp begins and ends as a process: one hostapp per card root, and
// SIGTERM ends it whatever it is doing.
#include "main/startup.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "CommonModules/Log/log.h"
#include "Lib-snmp/snmp_agent.h"
#include "OS/os.h"
#include "OS/zk_file.h"
#include "OS/zk_platform.h"
#include "OS/zk_signal.h"

namespace {

// The refusing copy waits this long before it ends: guard_app starts a new
// copy as soon as one ends, and would otherwise start one as fast as the
// machine forks for as long as the other hostapp runs.
constexpr u32 REFUSED_PAUSE_S = 10;
// How long SIGTERM waits for the SNMP agent to say goodbye (its shutdown
// trap) before the process ends anyway.
constexpr u64 AGENT_GOODBYE_US = 3000000;

// What the holder wrote into the lock file: its pid, or 0 when unreadable.
long lockHolder(int fd)
{
    char text[32] = {0};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? strtol(text, nullptr, 10) : 0;
}

int s_termPipe[2] = {-1, -1};

// In the signal handler: only hands the sender's pid to the thread below.
void onTerm(int, const siginfo_t *info, void *)
{
    int savedErrno = errno;
    pid_t sender = info != nullptr ? info->si_pid : 0;
    ssize_t n = write(s_termPipe[1], &sender, sizeof sender);
    (void)n;
    errno = savedErrno;
}

}  // namespace

void *Main_TermWatch(void *)
{
    pid_t sender = 0;
    ssize_t n;
    while ((n = read(s_termPipe[0], &sender, sizeof sender)) < 0 && errno == EINTR) {}
    if (n != (ssize_t)sizeof sender) return nullptr;  // nothing to watch
    log_printf(LOG_INFO, "SYS", "[%s:%d] SIGTERM from pid %d: hostapp ends\n", __FUNCTION__, __LINE__, (int)sender);
    // The agent heard the same signal and is sending its shutdown trap.
    u64 deadline = OS_MonotonicUs() + AGENT_GOODBYE_US;
    while (Snmpd_IsUp() && OS_MonotonicUs() < deadline) OS_SleepUs(20000);
    fflush(nullptr);
    // Ended by the signal itself, as a process without handlers would be.
    signal(SIGTERM, SIG_DFL);
    kill(getpid(), SIGTERM);
    return nullptr;
}

void Main_HoldRootLock()
{
    std::string run = ZK_Path("/var/run");
    mkdir(ZK_Path("/var").c_str(), 0755);
    mkdir(run.c_str(), 0755);
    std::string path = run + "/hostapp.lock";
    // Close-on-exec: a tool the card runs must not keep the lock after
    // hostapp has gone.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "hostapp: cannot open %s (%s); not starting\n", path.c_str(), strerror(errno));
        exit(1);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        long holder = lockHolder(fd);
        fprintf(stderr,
                "hostapp: another hostapp (pid %ld) runs on the card root %s (it holds %s); this one does not "
                "start\n",
                holder, ZK_Root().empty() ? "/" : ZK_Root().c_str(), path.c_str());
        OS_Sleep(REFUSED_PAUSE_S);
        exit(1);
    }
    // Held until the process ends; the kernel lets go of it then.
    char text[32];
    int length = snprintf(text, sizeof text, "%d\n", (int)getpid());
    if (ftruncate(fd, 0) != 0 || !ZK_WriteAll(fd, text, (size_t)length))
        fprintf(stderr, "hostapp: cannot write its pid into %s (%s)\n", path.c_str(), strerror(errno));
}

void Main_EndOnTerm()
{
    if (pipe2(s_termPipe, O_CLOEXEC) != 0 || ZK_SignalAdd(SIGTERM, onTerm, nullptr) < 0)
        fprintf(stderr, "hostapp: SIGTERM cannot be heard (%s)\n", strerror(errno));
}
