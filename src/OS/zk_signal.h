// One handler per signal for the whole process, fanned out to every module
// that wants the signal.
//
// Several long-lived loops (the HTTP server, the SNMP agent) each need to
// hear SIGTERM, SIGINT and SIGHUP. With plain sigaction() the last installer
// takes the signal from the others; here each registers a callback and one
// process-wide handler calls them all.
//
// Callbacks run inside the signal handler: they may only do what is
// async-signal-safe (set a std::atomic flag, write to a pipe or eventfd).
#pragma once

#include <signal.h>

// `info` is what the kernel told about the signal (sender, code).
typedef void (*ZK_SignalCallback)(int signo, const siginfo_t *info, void *argument);

// Adds a callback for `signo` and installs the shared handler (with
// SA_RESTART) the first time the signal is asked for. Returns an id (>= 0)
// for ZK_SignalRemove, or -1 when the signal number is not usable or the
// registry is full.
int ZK_SignalAdd(int signo, ZK_SignalCallback callback, void *argument);
// Removes a callback. When it was the signal's last, the signal is handled
// again as before the fan-out took it (or by the handler it adopted).
void ZK_SignalRemove(int id);

// Takes `signo` back when a module has installed a handler of its own with
// sigaction() since: that handler is kept and called by the fan-out before
// the callbacks, so both keep hearing the signal. A loop that must hear a
// signal calls this now and then, until every module uses ZK_SignalAdd.
// True when a foreign handler was adopted.
bool ZK_SignalReclaim(int signo);
