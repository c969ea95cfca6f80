// The card's view of the machine it runs on.
//
// On the card, paths are used as they are and shell commands run. In the host
// build the same code runs against a simulated board: every card path is put
// under $ZK_ROOT, every command line goes through one runner that runs only
// harmless tools (on prefixed paths) and journals the rest, and every sleep is
// scaled by $ZK_TIME_SCALE.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Common/zk_types.h"

// True in the host build (simulated board), false on the card.
bool ZK_IsHostBuild();

// Checks the environment of a host-build program: without ZK_ROOT it prints a
// clear message and exits with status 2 before any file is touched. Does
// nothing on the card. Call it first thing in every program's main.
void ZK_PlatformInit(const char *program);

// The root prefix: "" on the card, $ZK_ROOT (without a trailing '/') on the host.
const std::string &ZK_Root();

// A card path ("/zelkor_data/KV_QV_4.conf") as this machine reaches it.
// Relative paths are returned unchanged.
std::string ZK_Path(const std::string &cardPath);

// ---- shell runner ----

// Runs one card command line (sh syntax) and returns its exit status, or -1
// when it could not be started. `output`, when given, receives its standard
// output. In the host build commands that are not harmless are only appended
// to $ZK_ROOT/sim/commands.log and answer 0 with empty output (or what a test
// scripted with ZK_ShellScript). The network tools (ifconfig, route, ip) are
// journalled and, when the process runs in the network namespace that
// $ZK_NETNS names (see "ip netns"), also run, so the simulated card's
// interface takes its addresses. The FTP clients (ftpget, ftpput) follow the
// same rule; where they run, /usr/bin/busybox's applets stand in for them.
int ZK_Shell(const std::string &cmdline, std::string *output = nullptr);
// printf-style front end of ZK_Shell without output.
int ZK_ShellF(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ZK_Shell for a command line that waits on a peer (the FTP clients): one
// that still runs after `limitMs` (scaled like every wait) is ended with
// every process it started, and the result is ZK_SHELL_TIMED_OUT. Its
// output is discarded.
constexpr int ZK_SHELL_TIMED_OUT = -2;
int ZK_ShellLimited(const std::string &cmdline, u64 limitMs);

// A stream over a command's standard output, like popen(cmd, "r").
// Harmless commands stream their real output; journalled ones stream the
// scripted answer (or nothing).
FILE *ZK_ShellOpen(const std::string &cmdline);
int ZK_ShellClose(FILE *stream);

// Host build: whether the runner would run `cmdline` for real.
bool ZK_ShellIsHarmless(const std::string &cmdline);

// Starts `cmdline` under /bin/sh like ZK_Shell and returns at once with the
// child's pid (-1 when it could not be started). `stdinFd`, `stdoutFd` and
// `stderrFd` become the command's standard input, output and error (-1:
// /dev/null); no other descriptor of this process reaches it. A shell that
// cannot be executed leaves "failed to execute shell: /bin/sh -c <cmdline>:
// <reason>" on the command's standard error and the exit status 127. Wait
// for the child with ZK_ShellWait, or end it with ZK_SpawnStop.
// Host build: routed like ZK_Shell. In place of a command line the runner
// does not run, a stand-in child ignores its input, writes the answer ZK_Shell
// would give on its standard output and exits with that status.
pid_t ZK_ShellStart(const std::string &cmdline, int stdinFd, int stdoutFd, int stderrFd);
// Waits for a child of ZK_ShellStart: its exit status, or -1.
int ZK_ShellWait(pid_t pid);

// True on the card. Host build: true only when the process runs in the
// card's own network namespace (the one $ZK_NETNS names). Code that opens
// sockets towards peers (the chassis link) does so only then, so that the
// simulated card never reaches this machine's own network.
bool ZK_NetIsPrivate();
// Host build: the runner's rewrite of card paths in `cmdline` under ZK_Root().
std::string ZK_ShellRewritePaths(const std::string &cmdline);

// Host build, for tests: a journalled command whose text starts with `prefix`
// answers `output` with status `status` instead of the default. Later scripts
// win over earlier ones; ZK_ShellClearScripts() removes them all.
void ZK_ShellScript(const std::string &prefix, const std::string &output, int status = 0);
void ZK_ShellClearScripts();

// ---- programs started without a shell ----

// What ZK_Spawn returns when it ran nothing (host build, see below).
constexpr pid_t ZK_SPAWN_SIMULATED = 0;

// Starts the program argv[0] with the words of `argv` as its arguments: no
// shell is involved, so no word is ever split, expanded or run as a command.
// The child has /dev/null as standard input, output and error, inherits no
// other descriptor, runs in a process group of its own and is sent SIGTERM
// when the thread that started it ends (start children from long-lived
// threads). On the card argv[0] is looked up on PATH.
// Host build: the words joined by spaces are always appended as one line to
// $ZK_ROOT/sim/commands.log; the program runs for real only when the process
// is in the card's own network namespace ($ZK_NETNS, as for the network
// tools) and argv[0] is a program the card may start ("ffmpeg0" and
// "ffmpeg1", which run Debian's /usr/bin/ffmpeg under their own name, and
// "iperf3", Debian's /usr/bin/iperf3);
// otherwise nothing runs.
// Returns the child's pid, ZK_SPAWN_SIMULATED when nothing ran, or -1 when
// the program could not be started (empty argv, fork or exec failure).
pid_t ZK_Spawn(const std::vector<std::string> &argv);
// True while the child `pid` that ZK_Spawn started runs; a child that has
// ended is reaped here. False for ZK_SPAWN_SIMULATED and other non-children.
bool ZK_SpawnAlive(pid_t pid);
// Ends the child `pid`: SIGTERM, then SIGKILL when it still runs after
// `graceMs` (scaled like every wait); reaps it. 0 once it is gone, -1 for a
// pid that is not a child of this process.
int ZK_SpawnStop(pid_t pid, u32 graceMs);

// ---- time ----

// $ZK_TIME_SCALE on the host (default 1), 1 on the card.
double ZK_TimeScale();
// A duration of the card scaled for this machine.
u64 ZK_ScaleUs(u64 microseconds);
// Sleeps of the card: scaled, and resumed when a signal cuts them short.
void OS_SleepUs(u64 microseconds);
void OS_SleepMs(u64 milliseconds);
void OS_Sleep(u32 seconds);
// Monotonic time in microseconds (not scaled).
u64 OS_MonotonicUs();
// For tests: the card time (microseconds, before scaling) this thread has
// slept so far through the sleeps above. The card's own waits add up here
// the same on any machine, however late a busy one wakes the thread.
u64 OS_SleptUs();
