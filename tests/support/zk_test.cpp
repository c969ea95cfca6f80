/*
 * Gives each test process its own scratch card root, plus file, shell-command and polling helpers
 * and two kernel-isolation helpers built on it. The root is fixed once, before main, by a
 * function-local static that either adopts a non-empty ZK_ROOT or makes a /tmp directory and
 * exports it; only the process that made it removes it at exit. Run underlies RunFailure,
 * RemoveTree and both namespace classes, so all their commands go through the shell via popen.
 * TmpfsMount moves its thread into a private mount namespace before mounting, and NetNs appends
 * the pid to namespace names so parallel test processes do not collide.
 */
#include "zk_test.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zktest {

namespace {

// Made before main so that the product code, which reads ZK_ROOT once, sees it.
struct RootMaker {
    std::string root;
    bool owned = false;
    // Records the creating pid so that a forked child running static destructors does not delete
    // the root its parent still uses.
    pid_t owner = 0;
    RootMaker()
    {
        const char *env = getenv("ZK_ROOT");
        // An inherited non-empty ZK_ROOT is used as is and is never removed, since owned stays
        // false.
        if (env != nullptr && *env != '\0') {
            root = env;
            return;
        }
        char tmpl[] = "/tmp/zk-test-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        if (dir == nullptr) {
            perror("mkdtemp");
            abort();
        }
        root = dir;
        owned = true;
        owner = getpid();
        setenv("ZK_ROOT", root.c_str(), 1);
        mkdir((root + "/sim").c_str(), 0755);
    }
    ~RootMaker()
    {
        // ZK_KEEP_ROOT set to any value, even an empty one, keeps the tree.
        if (owned && owner == getpid() && getenv("ZK_KEEP_ROOT") == nullptr) RemoveTree(root);
    }
};

RootMaker &maker()
{
    // Built on the first call from whichever file asks first, so the root does not depend on
    // static initialisation order across files.
    static RootMaker m;
    return m;
}

// Forces the root to exist before any test or static of the product runs.
const bool s_made = (maker(), true);

}  // namespace

const std::string &Root() { return maker().root; }

std::string RootPath(const std::string &cardPath) { return Root() + cardPath; }

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string &path, const std::string &text)
{
    // slash > 0 skips a path like "/file", whose parent is the filesystem root.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void MakeDirs(const std::string &path)
{
    std::string part;
    std::stringstream ss(path);
    std::string item;
    if (!path.empty() && path[0] == '/') part = "";
    while (std::getline(ss, item, '/')) {
        if (item.empty()) continue;
        part += "/" + item;
        // mkdir errors, including directories that already exist, are ignored; "/a//b" creates
        // "/a" then "/a/b".
        mkdir(part.c_str(), 0755);
    }
}

void RemoveTree(const std::string &path)
{
    // Only paths under "/tmp/" with something after it pass: "/tmp/" alone is five characters and
    // is refused.
    if (path.size() < 6 || path.find("/tmp/") != 0) return;  // only our own scratch trees
    Run("rm -rf '" + path + "'");
}

std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> JournalLines() { return ReadLines(Root() + "/sim/commands.log"); }

void ClearJournal() { unlink((Root() + "/sim/commands.log").c_str()); }

int Run(const std::string &cmd, std::string *output)
{
    // The command runs through /bin/sh, and only its standard output is captured; its standard
    // error goes to the test's own.
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    std::string out;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    // A command ended by a signal, or a failed pclose, gives -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunFailure(const std::string &cmd)
{
    std::string output;
    // The subshell with 2>&1 folds both streams of every part of cmd into the captured text.
    const int status = Run("( " + cmd + " ) 2>&1", &output);
    if (status == 0) return "";
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return "`" + cmd + "` exited with " + std::to_string(status) + ": " + output;
}

bool WaitUntil(int timeoutMs, const std::function<bool()> &done, int pollMs)
{
    auto nowMs = [] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    };
    const long long end = nowMs() + timeoutMs;
    for (;;) {
        // done is tested before the deadline, so it runs at least once even with a zero timeout.
        if (done()) return true;
        if (nowMs() >= end) return false;
        // pollMs 5 gives {0, 5000000}; 1500 gives {1, 500000000}.
        struct timespec pause = {pollMs / 1000, (long)(pollMs % 1000) * 1000000L};
        // nanosleep writes the time still left back into pause, so a sleep cut short by a signal
        // resumes for the remainder only.
        while (nanosleep(&pause, &pause) != 0) {}
    }
}

bool TmpfsMount::Available() { return geteuid() == 0; }

TmpfsMount::TmpfsMount(const std::string &dir, const std::string &size) : m_dir(dir)
{
    MakeDirs(dir);
    // Once per thread: its mounts are private from then on.
    static thread_local const std::string kPrivateFailure = [] {
        if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("making the mounts private: ") + strerror(errno);
        return std::string();
    }();
    if (!kPrivateFailure.empty()) {
        m_failure = "cannot mount a tmpfs on " + dir + ": " + kPrivateFailure;
        return;
    }
    // m_ok is set only when the mount succeeded, so the destructor unmounts only what this object
    // mounted.
    m_failure = RunFailure("mount -t tmpfs -o size=" + size + " tmpfs '" + dir + "'");
    m_ok = m_failure.empty();
}

TmpfsMount::~TmpfsMount()
{
    if (m_ok) Run("umount '" + m_dir + "'");
}

bool NetNs::Available()
{
    // Kept for the whole process: -1 not yet probed, 1 available, 0 not; the probe adds and
    // deletes a throwaway namespace.
    static int available = -1;
    if (available < 0) {
        std::string probe = "zkprobe" + std::to_string(getpid());
        available = (geteuid() == 0 &&
                     Run("ip netns add " + probe + " >/dev/null 2>&1 && ip netns del " + probe) == 0)
                        ? 1
                        : 0;
    }
    return available == 1;
}

NetNs::NetNs(const std::string &name) : m_name(name + "-" + std::to_string(getpid()))
{
    // A namespace of the same name left by an earlier process with the same pid is removed first,
    // with its error hidden.
    Run("ip netns del " + m_name + " >/dev/null 2>&1");
    m_ok = Run("ip netns add " + m_name + " && ip -n " + m_name + " link set lo up") == 0;
}

NetNs::~NetNs()
{
    if (m_ok) Run("ip netns del " + m_name + " >/dev/null 2>&1");
}

int NetNs::Exec(const std::string &cmd, std::string *output) const
{
    // cmd sits inside single quotes, so it cannot itself contain a single quote.
    return Run("ip netns exec " + m_name + " sh -c '" + cmd + "'", output);
}

bool NetNs::Link(NetNs &peer, const std::string &ifname, const std::string &cidr,
                 const std::string &peerIf, const std::string &peerCidr)
{
    // The veth ends are made in the host namespace under short pid-based names (pid 1234567 gives
    // "zka34567"), then moved and renamed, so names like eth0 never have to exist on the host.
    std::string tmpA = "zka" + std::to_string(getpid() % 100000);
    std::string tmpB = "zkb" + std::to_string(getpid() % 100000);
    std::string cmd = "ip link add " + tmpA + " type veth peer name " + tmpB + " && ip link set " + tmpA +
                      " netns " + m_name + " && ip link set " + tmpB + " netns " + peer.m_name +
                      " && ip -n " + m_name + " link set " + tmpA + " name " + ifname + " && ip -n " +
                      peer.m_name + " link set " + tmpB + " name " + peerIf + " && ip -n " + m_name +
                      " addr add " + cidr + " dev " + ifname + " && ip -n " + peer.m_name + " addr add " +
                      peerCidr + " dev " + peerIf + " && ip -n " + m_name + " link set " + ifname +
                      " up && ip -n " + peer.m_name + " link set " + peerIf + " up";
    // The && chain stops at the first failing step, and Link then returns false.
    return Run(cmd) == 0;
}

}  // namespace zktest
