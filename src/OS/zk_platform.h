// The card's view of the machine it runs on.
//
// On the card, paths are used as they are and shell commands run. In the host
// build the same code runs against a simulated board: every card path is put
// under $ZK_ROOT, every command line goes through one runner that runs only
// harmless tools (on prefixed paths) and journals the rest, and every sleep is
// scaled by $ZK_TIME_SCALE.
#pragma once

#include <string>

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
// interface takes its addresses.
int ZK_Shell(const std::string &cmdline, std::string *output = nullptr);
// printf-style front end of ZK_Shell without output.
int ZK_ShellF(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A stream over a command's standard output, like popen(cmd, "r").
// Harmless commands stream their real output; journalled ones stream the
// scripted answer (or nothing).
FILE *ZK_ShellOpen(const std::string &cmdline);
int ZK_ShellClose(FILE *stream);

// Host build: whether the runner would run `cmdline` for real.
bool ZK_ShellIsHarmless(const std::string &cmdline);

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
