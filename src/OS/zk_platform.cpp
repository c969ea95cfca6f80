#include "OS/zk_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

// Tools that only read or write files: in the host build they run for real,
// on paths moved under ZK_ROOT.
const char *const kHarmlessTools[] = {
    "tar", "gzip", "gunzip", "bzip2", "mkdir", "rm", "cp", "mv", "ln", "chmod", "cat",
    "echo", "sync", "touch", "sed", "grep", "awk", "cut", "head", "tail", "sort", "wc",
    "find", "xargs", "ls", "cd", "true", "printf", "md5sum", "basename", "dirname",
};

// Tools that configure the network. Journalled always; run for real only when
// the process sits in a network namespace of its own (the simulated card's),
// where they cannot reach this machine's interfaces.
const char *const kNetworkTools[] = {"ifconfig", "route", "ip"};

// The card's FTP clients (BusyBox applets) that fetch and send files of the
// back board. They reach the network, so they follow the network tools'
// rule; where they run for real, this machine's BusyBox stands in for them.
const char *const kTransferTools[] = {"ftpget", "ftpput"};
const char *const kBusyBox = "/usr/bin/busybox";

// Tools whose output a caller parses in the card's BusyBox format: answered
// by the simulated runner itself.
const char *const kSimulatedTools[] = {"ps", "free", "top"};

struct Script {
    std::string prefix;
    std::string output;
    int status;
};

std::mutex s_scriptMutex;
std::vector<Script> s_scripts;

std::mutex s_journalMutex;

std::mutex s_openMutex;
std::map<FILE *, pid_t> s_openChildren;

std::string rootFromEnv()
{
    const char *root = getenv("ZK_ROOT");
    if (root == nullptr) return std::string();
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

bool isWordStart(const std::string &s, size_t i)
{
    if (i == 0) return true;
    char p = s[i - 1];
    return p == ' ' || p == '\t' || p == '=' || p == '>' || p == '<' || p == '\'' || p == '"' ||
           p == '(' || p == ';' || p == '&' || p == '|' || p == '\n';
}

// Splits a command line into its simple commands (at ; & | and newlines
// outside quotes) and each into words with the quotes removed.
bool splitCommands(const std::string &line, std::vector<std::vector<std::string>> &commands)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    auto endWord = [&]() {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
    };
    auto endCommand = [&]() {
        endWord();
        if (!words.empty()) commands.push_back(words);
        words.clear();
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                if (quote == '"' && (c == '$' || c == '`')) return false;
                word += c;
            }
            continue;
        }
        switch (c) {
        case '\'':
        case '"':
            quote = c;
            inWord = true;
            break;
        case '`':
        case '$':
            return false;  // substitutions: never run on the host
        case '\\':
            // An escaped character is taken literally, as sh does ("iio\\:device0");
            // a trailing backslash or a line continuation is not a command we run.
            if (i + 1 >= line.size() || line[i + 1] == '\n') return false;
            word += line[++i];
            inWord = true;
            break;
        case ' ':
        case '\t':
            endWord();
            break;
        case ';':
        case '&':
        case '|':
        case '\n':
        case '(':
        case ')':
            endCommand();
            break;
        case '>':
        case '<':
            endWord();
            // The redirection target becomes its own word; mark it so that
            // it is checked as a path.
            words.push_back(std::string(1, c));
            break;
        default:
            word += c;
            inWord = true;
            break;
        }
    }
    if (quote != 0) return false;
    endCommand();
    return true;
}

bool inList(const std::string &word, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (word == list[i]) return true;
    return false;
}

bool isHarmlessWord(const std::string &word)
{
    return inList(word, kHarmlessTools, sizeof kHarmlessTools / sizeof kHarmlessTools[0]);
}

bool isSimulatedWord(const std::string &word)
{
    return inList(word, kSimulatedTools, sizeof kSimulatedTools / sizeof kSimulatedTools[0]);
}

bool isTransferWord(const std::string &word)
{
    return inList(word, kTransferTools, sizeof kTransferTools / sizeof kTransferTools[0]);
}

bool isNetworkWord(const std::string &word)
{
    return inList(word, kNetworkTools, sizeof kNetworkTools / sizeof kNetworkTools[0]) || isTransferWord(word);
}

// Shell functions in front of a line that uses the FTP clients: the card's
// tool names call this machine's BusyBox applets. Empty without BusyBox
// (the tools are then missing, as a failed transfer).
std::string transferToolsPrelude(const std::string &cmdline)
{
    std::vector<std::vector<std::string>> commands;
    if (!splitCommands(cmdline, commands)) return std::string();
    bool uses = false;
    for (const auto &words : commands) uses = uses || isTransferWord(words[0]);
    if (!uses || access(kBusyBox, X_OK) != 0) return std::string();
    std::string prelude;
    for (const char *tool : kTransferTools)
        prelude += std::string(tool) + "() { " + kBusyBox + " " + tool + " \"$@\"; }; ";
    return prelude;
}

// True when the process runs in the named network namespace that $ZK_NETNS
// names (made with "ip netns add", which never hands out the machine's own):
// the namespace file must be the very namespace this process is in.
bool inPrivateNetNamespace()
{
    static const bool privateNs = [] {
        const char *name = getenv("ZK_NETNS");
        if (name == nullptr || *name == '\0' || strchr(name, '/') != nullptr) return false;
        struct stat self, named;
        std::string path = std::string("/run/netns/") + name;
        if (stat("/proc/self/ns/net", &self) != 0 || stat(path.c_str(), &named) != 0) return false;
        return self.st_ino == named.st_ino && self.st_dev == named.st_dev;
    }();
    return privateNs;
}

bool pathWordIsSafe(const std::string &w)
{
    if (w.find("..") != std::string::npos) return false;
    if (!w.empty() && w[0] == '~') return false;
    return true;
}

bool commandIsHarmless(const std::vector<std::string> &words)
{
    size_t i = 0;
    const std::string &tool = words[0];
    if (!isHarmlessWord(tool)) return false;
    if (tool == "cd" && words.size() < 2) return false;  // would go to $HOME
    if (tool == "xargs") {
        // xargs runs the command that follows its options: that one must be harmless too.
        for (i = 1; i < words.size() && !words[i].empty() && words[i][0] == '-'; ++i) {}
        if (i >= words.size() || !isHarmlessWord(words[i])) return false;
    }
    for (const std::string &w : words) {
        if (!pathWordIsSafe(w)) return false;
        if (tool == "find" && (w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir"))
            return false;
    }
    return true;
}

void journal(const std::string &cmdline)
{
    std::string path = ZK_Path("/sim/commands.log");
    std::lock_guard<std::mutex> lock(s_journalMutex);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        mkdir(ZK_Path("/sim").c_str(), 0755);
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
    }
    std::string line = cmdline;
    for (char &c : line)
        if (c == '\n') c = ' ';
    line += '\n';
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

bool scriptedAnswer(const std::string &cmdline, std::string &output, int &status)
{
    std::lock_guard<std::mutex> lock(s_scriptMutex);
    for (auto it = s_scripts.rbegin(); it != s_scripts.rend(); ++it) {
        if (cmdline.compare(0, it->prefix.size(), it->prefix) == 0) {
            output = it->output;
            status = it->status;
            return true;
        }
    }
    return false;
}

std::string readFile(const char *path)
{
    std::string text;
    FILE *f = fopen(path, "re");
    if (f == nullptr) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

unsigned long meminfoKb(const std::string &meminfo, const char *key)
{
    size_t at = meminfo.find(key);
    if (at == std::string::npos) return 0;
    return strtoul(meminfo.c_str() + at + strlen(key), nullptr, 10);
}

// BusyBox-format answers of the simulated tools, drawn from this machine's /proc.
std::string simulatedOutput(const std::string &tool)
{
    char line[512];
    std::string meminfo = readFile("/proc/meminfo");
    unsigned long total = meminfoKb(meminfo, "MemTotal:");
    unsigned long freeKb = meminfoKb(meminfo, "MemFree:");
    unsigned long buffers = meminfoKb(meminfo, "Buffers:");
    unsigned long cached = meminfoKb(meminfo, "Cached:");
    unsigned long shmem = meminfoKb(meminfo, "Shmem:");
    if (tool == "free") {
        std::string out =
            "              total        used        free      shared  buff/cache   available\n";
        snprintf(line, sizeof line, "Mem:   %12lu%12lu%12lu%12lu%12lu%12lu\n", total,
                 total - freeKb - buffers - cached, freeKb, shmem, buffers + cached,
                 meminfoKb(meminfo, "MemAvailable:"));
        out += line;
        snprintf(line, sizeof line, "Swap:  %12d%12d%12d\n", 0, 0, 0);
        out += line;
        return out;
    }
    if (tool == "top") {
        std::string out;
        snprintf(line, sizeof line, "Mem: %luK used, %luK free, %luK shrd, %luK buff, %luK cached\n",
                 total - freeKb, freeKb, shmem, buffers, cached);
        out += line;
        unsigned long long v[8] = {0};
        std::string stat = readFile("/proc/stat");
        sscanf(stat.c_str(), "cpu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
               &v[4], &v[5], &v[6]);
        unsigned long long sum = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6];
        if (sum == 0) sum = 1;
        auto pct = [&](unsigned long long x) { return (int)(x * 100 / sum); };
        snprintf(line, sizeof line,
                 "CPU:  %d%% usr  %d%% sys  %d%% nic  %d%% idle  %d%% io  %d%% irq  %d%% sirq\n",
                 pct(v[0]), pct(v[2]), pct(v[1]), pct(v[3]), pct(v[4]), pct(v[5]), pct(v[6]));
        out += line;
        std::string load = readFile("/proc/loadavg");
        out += "Load average: " + load;
        out += "  PID  PPID USER     STAT   VSZ %VSZ CPU %CPU COMMAND\n";
        return out;
    }
    // ps: "  PID USER       VSZ STAT COMMAND" with one line per process.
    std::string out = "  PID USER       VSZ STAT COMMAND\n";
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return out;
    while (struct dirent *entry = readdir(proc)) {
        char *endp = nullptr;
        long pid = strtol(entry->d_name, &endp, 10);
        if (endp == entry->d_name || *endp != '\0') continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
        std::string cmd = readFile(path);
        for (char &c : cmd)
            if (c == '\0') c = ' ';
        while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
        if (cmd.empty()) continue;
        snprintf(line, sizeof line, "%5ld root         0 S    %.400s\n", pid, cmd.c_str());
        out += line;
    }
    closedir(proc);
    return out;
}

// A descriptor that reads `text` from its start (an anonymous memory file).
int inputOf(const std::string &text)
{
    int fd = memfd_create("zk-sim-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Host build: where the standard error of the tools the card runs goes,
// $ZK_ROOT/sim/tool-errors.log, opened once; -1 on the card. This machine's
// tools complain about what the simulated board lacks (a route to delete, an
// interface address, a directory kept from the last start), which the card's
// own console would not show.
int toolErrorsFd()
{
    static int s_fd = -1;
    static std::once_flag s_once;
    if (!ZK_IsHostBuild()) return -1;
    std::call_once(s_once, [] {
        s_fd = open(ZK_Path("/sim/tool-errors.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    });
    return s_fd;
}

// Runs the rewritten command line under /bin/sh in the root directory.
// Returns the child's pid and, through readFd, the read end of its stdout.
// `stdinFd`, when not -1, becomes the command's standard input.
// `ownGroup` puts the shell in a process group of its own, which a time
// limit can end with everything the command line started.
pid_t spawnShell(const std::string &cmdline, int *readFd, int stdinFd = -1, bool ownGroup = false)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    std::string cwd = ZK_Root().empty() ? std::string("/") : ZK_Root();
    int errFd = toolErrorsFd();
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        if (ownGroup) setpgid(0, 0);
        dup2(pipeFds[1], STDOUT_FILENO);
        if (stdinFd >= 0) dup2(stdinFd, STDIN_FILENO);
        if (errFd >= 0) dup2(errFd, STDERR_FILENO);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", cmdline.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Set on both sides: the group exists whichever side runs first.
    if (ownGroup) setpgid(pid, pid);
    close(pipeFds[1]);
    *readFd = pipeFds[0];
    return pid;
}

int waitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

// A stream that reads `text`: a pipe filled up front.
FILE *streamOf(const std::string &text)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    if (text.size() > 65536) fcntl(fds[1], F_SETPIPE_SZ, (int)text.size() + 4096);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fds[1]);
    return fdopen(fds[0], "r");
}

enum class Route { Run, Simulate, SimulatePipe, Journal, JournalAndRun };

// Offset of the first '|' outside quotes that is a pipe (not "||"), or npos.
size_t firstPipe(const std::string &line)
{
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            ++i;
        } else if (c == '|') {
            if (i + 1 < line.size() && line[i + 1] == '|') return std::string::npos;
            return i;
        }
    }
    return std::string::npos;
}

Route routeOf(const std::string &cmdline, std::string *simTool);

// "top -n 1 | grep ^CPU: | awk ...": a simulated tool whose answer is piped
// through harmless tools. On success `head` is the simulated command and
// `rest` the pipeline after it.
bool simulatedPipeline(const std::string &cmdline, std::string *simTool, std::string *head, std::string *rest)
{
    size_t bar = firstPipe(cmdline);
    if (bar == std::string::npos) return false;
    std::string first = cmdline.substr(0, bar);
    std::string after = cmdline.substr(bar + 1);
    std::vector<std::vector<std::string>> commands;
    if (!splitCommands(first, commands) || commands.size() != 1 || !isSimulatedWord(commands[0][0])) return false;
    if (routeOf(after, nullptr) != Route::Run) return false;
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.pop_back();
    size_t lead = first.find_first_not_of(" \t");
    if (simTool) *simTool = commands[0][0];
    if (head) *head = lead == std::string::npos ? first : first.substr(lead);
    if (rest) *rest = after;
    return true;
}

Route routeOf(const std::string &cmdline, std::string *simTool)
{
    std::vector<std::vector<std::string>> commands;
    if (!splitCommands(cmdline, commands) || commands.empty()) return Route::Journal;
    if (commands.size() == 1 && isSimulatedWord(commands[0][0])) {
        if (simTool) *simTool = commands[0][0];
        return Route::Simulate;
    }
    if (commands.size() > 1 && isSimulatedWord(commands[0][0]) &&
        simulatedPipeline(cmdline, simTool, nullptr, nullptr))
        return Route::SimulatePipe;
    bool network = false;
    for (const auto &words : commands) {
        if (commandIsHarmless(words)) continue;
        // Network set-up of the card: only inside the card's own namespace,
        // and never with a path that could leave the root.
        bool safePaths = true;
        for (const std::string &w : words) safePaths = safePaths && pathWordIsSafe(w);
        if (isNetworkWord(words[0]) && safePaths && inPrivateNetNamespace()) {
            network = true;
            continue;
        }
        return Route::Journal;
    }
    return network ? Route::JournalAndRun : Route::Run;
}

// What becomes of a command line: in the host build it is journalled,
// answered, or run on rewritten paths as its route says; on the card it runs.
struct Plan {
    bool run = true;             // false: nothing runs; `answer` and `status` stand in
    std::string line;            // what /bin/sh runs
    bool answerIsInput = false;  // `answer` (a simulated tool's) is the standard input of `line`
    std::string answer;
    int status = 0;
};

Plan planOf(const std::string &cmdline)
{
    Plan plan;
    plan.line = cmdline;
    if (!ZK_IsHostBuild()) return plan;
    std::string simTool;
    switch (routeOf(cmdline, &simTool)) {
    case Route::Journal:
        journal(cmdline);
        plan.run = false;
        scriptedAnswer(cmdline, plan.answer, plan.status);
        break;
    case Route::Simulate:
        plan.run = false;
        if (!scriptedAnswer(cmdline, plan.answer, plan.status)) plan.answer = simulatedOutput(simTool);
        break;
    case Route::SimulatePipe: {
        // The rest of the pipeline runs for real on the simulated answer.
        std::string head, rest;
        simulatedPipeline(cmdline, &simTool, &head, &rest);
        if (!scriptedAnswer(head, plan.answer, plan.status)) plan.answer = simulatedOutput(simTool);
        plan.answerIsInput = true;
        plan.line = ZK_ShellRewritePaths(rest);
        break;
    }
    case Route::JournalAndRun:
        journal(cmdline);
        plan.line = transferToolsPrelude(cmdline) + ZK_ShellRewritePaths(cmdline);
        break;
    case Route::Run:
        plan.line = ZK_ShellRewritePaths(cmdline);
        break;
    }
    return plan;
}

// Programs the host build's ZK_Spawn runs for real (inside the card's
// namespace only), and the program of this machine that stands in for each.
struct SpawnProgram {
    const char *name;
    const char *path;
};
const SpawnProgram kSpawnPrograms[] = {
    {"ffmpeg0", "/usr/bin/ffmpeg"},
    {"ffmpeg1", "/usr/bin/ffmpeg"},
    {"iperf3", "/usr/bin/iperf3"},
};

const char *spawnPathOf(const std::string &name)
{
    for (const SpawnProgram &p : kSpawnPrograms)
        if (name == p.name) return p.path;
    return nullptr;
}

// In a child before exec: every descriptor beyond the three standard ones
// closes with the exec. Async-signal-safe.
void closeOnExecBeyondStandard()
{
    const unsigned kCloseRangeCloexec = 1u << 2;
    if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0u, kCloseRangeCloexec) == 0) return;
    long maxFd = sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
    for (int fd = STDERR_FILENO + 1; fd < maxFd; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// In the child of ZK_ShellStart, between fork and exec: only
// async-signal-safe calls. `fds` are the descriptors for standard input,
// output and error (-1: /dev/null).
[[noreturn]] void execShellChild(const char *cmdline, const char *cwd, const int fds[3], int errorFd)
{
    // Lifted above the standard three first, so that none is overwritten
    // before it is put in place.
    int high[3];
    for (int i = 0; i < 3; ++i) {
        if (fds[i] >= 0) {
            high[i] = fcntl(fds[i], F_DUPFD, STDERR_FILENO + 1);
        } else {
            int null = open("/dev/null", O_RDWR);
            high[i] = null < 0 ? -1 : fcntl(null, F_DUPFD, STDERR_FILENO + 1);
            if (null >= 0) close(null);
        }
        if (high[i] < 0) _exit(127);
    }
    for (int i = 0; i < 3; ++i) {
        if (dup2(high[i], i) < 0) _exit(127);
        close(high[i]);
    }
    closeOnExecBeyondStandard();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(cwd) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", cmdline, (char *)nullptr);
    int err = errno;
    ssize_t n = write(errorFd, &err, sizeof err);
    (void)n;
    _exit(127);
}

// Forks the child of ZK_ShellStart that runs `cmdline`; waits only for its exec.
pid_t startShellChild(const std::string &cmdline, const int fds[3])
{
    std::string cwd = ZK_Root().empty() ? std::string("/") : ZK_Root();
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        return -1;
    }
    if (pid == 0) execShellChild(cmdline.c_str(), cwd.c_str(), fds, errorPipe[1]);
    close(errorPipe[1]);
    // The pipe closes at a successful exec; otherwise it brings the errno.
    int err = 0;
    ssize_t n;
    while ((n = read(errorPipe[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    close(errorPipe[0]);
    if (n > 0 && fds[2] >= 0) {
        std::string text = "failed to execute shell: /bin/sh -c " + cmdline + ": " + strerror(err) + "\n";
        ssize_t w = write(fds[2], text.data(), text.size());
        (void)w;
    }
    return pid;
}

// The child that stands in for a command the host build does not run: it
// gives up its input at once, so that a writer never waits on it.
pid_t startStandIn(const std::string &answer, int status, const int fds[3])
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (fds[0] >= 0) close(fds[0]);
    size_t done = 0;
    while (fds[1] >= 0 && done < answer.size()) {
        ssize_t n = write(fds[1], answer.data() + done, answer.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    _exit(status);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const char *path, bool searchPath, char *const *argv, int errorFd, pid_t parent)
{
    // The child ends with the thread that started it, so that a restarted
    // application never finds a push of its previous life still running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // Nothing of this process beyond the three standard descriptors reaches
    // the program (the error pipe closes with the exec).
    closeOnExecBeyondStandard();
    if (searchPath)
        execvp(path, argv);
    else
        execv(path, argv);
    int err = errno;
    ssize_t n = write(errorFd, &err, sizeof err);
    (void)n;
    _exit(127);
}

}  // namespace

bool ZK_IsHostBuild()
{
#ifdef ZK_HOST_BUILD
    return true;
#else
    return false;
#endif
}

const std::string &ZK_Root()
{
    // Never destroyed: detached threads may still build paths while the
    // process exits.
    static const std::string &root = *new std::string(ZK_IsHostBuild() ? rootFromEnv() : std::string());
    return root;
}

void ZK_PlatformInit(const char *program)
{
    if (!ZK_IsHostBuild()) return;
    const char *root = getenv("ZK_ROOT");
    struct stat st;
    if (root == nullptr || root[0] != '/' || stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr,
                "%s: this is a host build; set ZK_ROOT to the directory that holds the "
                "simulated card's files (an absolute path to an existing directory)\n",
                program ? program : "program");
        exit(2);
    }
    ZK_Root();
}

std::string ZK_Path(const std::string &cardPath)
{
    if (cardPath.empty() || cardPath[0] != '/') return cardPath;
    const std::string &root = ZK_Root();
    if (root.empty()) return cardPath;
    if (cardPath.compare(0, root.size(), root) == 0 &&
        (cardPath.size() == root.size() || cardPath[root.size()] == '/'))
        return cardPath;  // already on this machine's side
    return root + cardPath;
}

std::string ZK_ShellRewritePaths(const std::string &cmdline)
{
    const std::string &root = ZK_Root();
    if (root.empty()) return cmdline;
    std::string out;
    out.reserve(cmdline.size() + 64);
    for (size_t i = 0; i < cmdline.size(); ++i) {
        if (cmdline[i] == '/' && isWordStart(cmdline, i) &&
            cmdline.compare(i, root.size(), root) != 0)
            out += root;
        out += cmdline[i];
    }
    return out;
}

bool ZK_NetIsPrivate() { return !ZK_IsHostBuild() || inPrivateNetNamespace(); }

bool ZK_ShellIsHarmless(const std::string &cmdline)
{
    return routeOf(cmdline, nullptr) == Route::Run;
}

void ZK_ShellScript(const std::string &prefix, const std::string &output, int status)
{
    std::lock_guard<std::mutex> lock(s_scriptMutex);
    s_scripts.push_back({prefix, output, status});
}

void ZK_ShellClearScripts()
{
    std::lock_guard<std::mutex> lock(s_scriptMutex);
    s_scripts.clear();
}

int ZK_Shell(const std::string &cmdline, std::string *output)
{
    if (output) output->clear();
    FILE *stream = ZK_ShellOpen(cmdline);
    if (stream == nullptr) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stream)) > 0)
        if (output) output->append(buf, n);
    return ZK_ShellClose(stream);
}

int ZK_ShellF(const char *fmt, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return ZK_Shell(buf);
}

FILE *ZK_ShellOpen(const std::string &cmdline)
{
    Plan plan = planOf(cmdline);
    if (!plan.run) {
        FILE *f = streamOf(plan.answer);
        if (f) {
            std::lock_guard<std::mutex> lock(s_openMutex);
            s_openChildren[f] = -1 - plan.status;  // no child: the scripted status
        }
        return f;
    }
    int input = -1;
    if (plan.answerIsInput && (input = inputOf(plan.answer)) < 0) return nullptr;
    int fd = -1;
    pid_t pid = spawnShell(plan.line, &fd, input);
    if (input >= 0) close(input);
    if (pid < 0) return nullptr;
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        waitChild(pid);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_openMutex);
    s_openChildren[f] = pid;
    return f;
}

pid_t ZK_ShellStart(const std::string &cmdline, int stdinFd, int stdoutFd, int stderrFd)
{
    int fds[3] = {stdinFd, stdoutFd, stderrFd};
    Plan plan = planOf(cmdline);
    if (!plan.run) return startStandIn(plan.answer, plan.status, fds);
    if (!plan.answerIsInput) return startShellChild(plan.line, fds);
    fds[0] = inputOf(plan.answer);
    if (fds[0] < 0) return -1;
    pid_t pid = startShellChild(plan.line, fds);
    close(fds[0]);
    return pid;
}

int ZK_ShellWait(pid_t pid)
{
    if (pid <= 0) return -1;
    return waitChild(pid);
}

int ZK_ShellLimited(const std::string &cmdline, u64 limitMs)
{
    std::string prelude;
    if (ZK_IsHostBuild()) {
        switch (routeOf(cmdline, nullptr)) {
        case Route::Run:
            break;
        case Route::JournalAndRun:
            journal(cmdline);
            prelude = transferToolsPrelude(cmdline);
            break;
        default:
            return ZK_Shell(cmdline);  // journalled or simulated: answered at once
        }
    }
    int fd = -1;
    pid_t pid = spawnShell(prelude + ZK_ShellRewritePaths(cmdline), &fd, -1, true);
    if (pid < 0) return -1;
    const u64 deadline = OS_MonotonicUs() + ZK_ScaleUs(limitMs * 1000);
    constexpr int kSliceMs = 20;
    for (;;) {
        if (fd >= 0) {
            // The output is not wanted, but a full pipe would stall the command.
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, kSliceMs) > 0) {
                char discard[4096];
                ssize_t n = read(fd, discard, sizeof discard);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    close(fd);
                    fd = -1;
                }
            }
        } else {
            poll(nullptr, 0, kSliceMs);
        }
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
        if (r == pid || r < 0) {
            if (fd >= 0) close(fd);
            if (r < 0) return -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (OS_MonotonicUs() >= deadline) break;
    }
    // Everything the command line started goes with it.
    kill(-pid, SIGKILL);
    if (fd >= 0) close(fd);
    waitChild(pid);
    return ZK_SHELL_TIMED_OUT;
}

int ZK_ShellClose(FILE *stream)
{
    if (stream == nullptr) return -1;
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(s_openMutex);
        auto it = s_openChildren.find(stream);
        if (it == s_openChildren.end()) return -1;
        pid = it->second;
        s_openChildren.erase(it);
    }
    fclose(stream);
    if (pid < 0) return -1 - pid;
    return waitChild(pid);
}

pid_t ZK_Spawn(const std::vector<std::string> &argv)
{
    if (argv.empty() || argv[0].empty()) return -1;
    const char *path = argv[0].c_str();
    bool searchPath = true;
    if (ZK_IsHostBuild()) {
        std::string line;
        for (const std::string &word : argv) line += (line.empty() ? "" : " ") + word;
        journal(line);
        path = spawnPathOf(argv[0]);
        if (path == nullptr || !inPrivateNetNamespace()) return ZK_SPAWN_SIMULATED;
        searchPath = false;
    }
    // Everything the child needs is made before the fork.
    std::vector<char *> cargv;
    cargv.reserve(argv.size() + 1);
    for (const std::string &word : argv) cargv.push_back(const_cast<char *>(word.c_str()));
    cargv.push_back(nullptr);
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        return -1;
    }
    if (pid == 0) execChild(path, searchPath, cargv.data(), errorPipe[1], parent);
    close(errorPipe[1]);
    // The pipe closes at a successful exec; otherwise it brings the errno.
    int err = 0;
    ssize_t n;
    while ((n = read(errorPipe[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    close(errorPipe[0]);
    if (n > 0) {
        waitChild(pid);
        errno = err;
        return -1;
    }
    return pid;
}

bool ZK_SpawnAlive(pid_t pid)
{
    if (pid <= 0) return false;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    return r == 0;
}

int ZK_SpawnStop(pid_t pid, u32 graceMs)
{
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (r < 0) return -1;
    if (r == pid) return 0;
    kill(pid, SIGTERM);
    u64 deadline = OS_MonotonicUs() + ZK_ScaleUs((u64)graceMs * 1000);
    for (;;) {
        while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
        if (r != 0) return 0;
        if (OS_MonotonicUs() >= deadline) break;
        OS_SleepMs(5);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return 0;
}

double ZK_TimeScale()
{
    static const double scale = [] {
        if (!ZK_IsHostBuild()) return 1.0;
        const char *s = getenv("ZK_TIME_SCALE");
        if (s == nullptr || *s == '\0') return 1.0;
        char *end = nullptr;
        double v = strtod(s, &end);
        if (end == s || !(v > 0.0) || v > 1000.0) return 1.0;
        return v;
    }();
    return scale;
}

u64 ZK_ScaleUs(u64 microseconds)
{
    double scale = ZK_TimeScale();
    if (scale == 1.0) return microseconds;
    return (u64)((double)microseconds * scale + 0.5);
}

namespace {
thread_local u64 t_sleptUs = 0;
}  // namespace

void OS_SleepUs(u64 microseconds)
{
    t_sleptUs += microseconds;
    u64 us = ZK_ScaleUs(microseconds);
    struct timespec ts;
    ts.tv_sec = (time_t)(us / 1000000);
    ts.tv_nsec = (long)(us % 1000000) * 1000;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void OS_SleepMs(u64 milliseconds) { OS_SleepUs(milliseconds * 1000); }

void OS_Sleep(u32 seconds) { OS_SleepUs((u64)seconds * 1000000); }

u64 OS_SleptUs() { return t_sleptUs; }

u64 OS_MonotonicUs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000u + (u64)ts.tv_nsec / 1000u;
}
