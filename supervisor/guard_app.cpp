// guard_app: keeps hostapp running.
//
//   guard_app app_file app_name
//
// Starts `app_file` with the arguments {app_name, "start"} and, every time
// that child ends, starts it again with {app_name, "restart_<n>_"}, n
// counting the restarts from 1. A child that is only stopped or continued
// is still there: it is reported but not replaced, so two copies of hostapp
// never drive the board at once.
//
// The SIGCHLD handler only raises a flag; reaping, printing and starting
// happen in the main loop, which waits for the flag with SIGCHLD blocked so
// that no report slips in between the check and the wait.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OS/zk_platform.h"

namespace {

// Pause before starting again after the program could not be executed or
// a fork failed: a missing or broken program would otherwise be retried
// as fast as the machine can fork.
constexpr u32 RETRY_PAUSE_S = 1;

volatile sig_atomic_t s_childReport = 0;
volatile sig_atomic_t s_otherSignal = 0;

const char *s_appFile = nullptr;
const char *s_appName = nullptr;
u32 s_restartCount = 0;

// The child that runs now (0: none), and whether its exec failed.
pid_t s_child = 0;
bool s_childExecFailed = false;

}  // namespace

void Main_CaptualSignal(int sig)
{
    if (sig == SIGCHLD)
        s_childReport = 1;
    else
        s_otherSignal = sig;
}

// Forks and executes `path` with the arguments {arg, str}. Returns the
// child's pid, or -1 when the fork failed. `execFailed` tells whether the
// child could not execute the program (it then ends with status 255).
pid_t Main_RunProcess(const char *path, const char *arg, const char *str, bool *execFailed,
                      const sigset_t *childMask)
{
    *execFailed = false;
    // The child writes its exec error here; a successful exec closes the
    // pipe unwritten, so the parent learns the outcome without guessing
    // from how long the child lived.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        perror("fork err: pipe");
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork err");
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // The program starts with the signal mask the supervisor was given,
        // not with SIGCHLD blocked.
        sigprocmask(SIG_SETMASK, childMask, nullptr);
        close(report[0]);
        char *const argv[] = {const_cast<char *>(arg), const_cast<char *>(str), nullptr};
        execv(path, argv);
        int err = errno;
        ssize_t n = write(report[1], &err, sizeof err);
        (void)n;
        perror("execl err");
        _exit(255);
    }
    close(report[1]);
    int err = 0;
    ssize_t n;
    while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    close(report[0]);
    *execFailed = (n == (ssize_t)sizeof err);
    return pid;
}

namespace {

// Starts the child, pausing and trying again while fork fails.
void startChild(const char *str, const sigset_t *childMask)
{
    for (;;) {
        s_child = Main_RunProcess(s_appFile, s_appName, str, &s_childExecFailed, childMask);
        if (s_child > 0) return;
        s_child = 0;
        OS_Sleep(RETRY_PAUSE_S);
    }
}

// Reaps every pending report. Returns true when the running child ended
// (exited or was killed).
bool reapChildren()
{
    bool ended = false;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED | WCONTINUED);
        if (pid == 0) break;
        if (pid < 0) {
            if (errno == EINTR) continue;
            if (errno != ECHILD) perror("==> waitpid err: ");
            break;
        }
        printf("Child Process Exist Status = 0x%x\n", (unsigned)status);
        fflush(stdout);
        if (pid == s_child && (WIFEXITED(status) || WIFSIGNALED(status))) {
            s_child = 0;
            ended = true;
        }
    }
    return ended;
}

}  // namespace

int main(int argc, char *argv[])
{
    // SIGCHLD stays blocked except while the loop waits for it.
    sigset_t chld, waitMask;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &waitMask);
    sigset_t childMask = waitMask;
    sigdelset(&waitMask, SIGCHLD);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = Main_CaptualSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);

    if (argc < 3) {
        fprintf(stderr, "usage: ./guard_app app_file app_name\n");
        return -1;
    }
    ZK_PlatformInit(argv[0]);
    s_appFile = argv[1];
    s_appName = argv[2];

    startChild("start", &childMask);
    for (;;) {
        while (!s_childReport && !s_otherSignal) sigsuspend(&waitMask);
        if (s_otherSignal) {
            fprintf(stderr, "==> Error: signum = %d\n", (int)s_otherSignal);
            s_otherSignal = 0;
        }
        if (!s_childReport) continue;
        s_childReport = 0;
        if (!reapChildren()) continue;

        fprintf(stderr, "Error: Child Process[%s] Exit...\n", s_appName);
        if (s_childExecFailed) OS_Sleep(RETRY_PAUSE_S);
        ++s_restartCount;
        char str[128];
        snprintf(str, sizeof str, "restart_%u_", s_restartCount);
        startChild(str, &childMask);
    }
}
