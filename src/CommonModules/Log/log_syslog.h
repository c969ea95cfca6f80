// The log module's system-log seam (private to the module).
//
// On the card the text goes to syslog (openlog with the identity "[Encoder]",
// the process id and the user facility). In the host build no syslog daemon
// is started, signalled or talked to: the module writes the syslog file
// "/zelkor_data/log/log.txt" itself, one line per message in the layout of
// the card's BusyBox syslogd.
#pragma once

// Priorities as syslog numbers them.
enum {
    LOGSYS_PRIO_ERR = 3,
    LOGSYS_PRIO_WARNING = 4,
    LOGSYS_PRIO_NOTICE = 5,
    LOGSYS_PRIO_INFO = 6,
    LOGSYS_PRIO_DEBUG = 7,
};

struct LogSyslogOps {
    void (*open)();
    void (*write)(int priority, const char *text);
    void (*close)();
};

// The card's implementation (syslog(3)) and the host's (the file itself).
extern const LogSyslogOps g_stLogSyslogCard;
extern const LogSyslogOps g_stLogSyslogHost;

// The one this build runs.
const LogSyslogOps &LogSyslog_Ops();
