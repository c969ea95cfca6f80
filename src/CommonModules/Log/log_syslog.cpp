// System-log output of the log module: syslog(3) on the card, the syslog
// file written directly in the host build. Kept apart from log.cpp because
// <syslog.h> and the log's level names share the macro names LOG_INFO and
// friends.
#include "CommonModules/Log/log_syslog.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "OS/zk_file.h"
#include "OS/zk_platform.h"

static_assert(LOGSYS_PRIO_ERR == LOG_ERR && LOGSYS_PRIO_WARNING == LOG_WARNING &&
                  LOGSYS_PRIO_NOTICE == LOG_NOTICE && LOGSYS_PRIO_INFO == LOG_INFO &&
                  LOGSYS_PRIO_DEBUG == LOG_DEBUG,
              "the log's priorities are syslog's");

namespace {

// ---- the card: syslog(3) ----

// The identity must outlive openlog: syslog keeps the pointer.
const char kIdent[] = "[Encoder]";

void cardOpen() { openlog(kIdent, LOG_PID, LOG_USER); }

// The text is an argument, never the format: a '%' in a message is text.
void cardWrite(int priority, const char *text) { syslog(priority, "%s", text); }

void cardClose() { closelog(); }

// ---- the host: the syslog file, written by the process itself ----

const char kSyslogFile[] = "/zelkor_data/log/log.txt";
// syslogd is started with "-s 2097152" on the card (see SysLogClr); the host
// file is rotated at that size to one predecessor, "log.txt.0".
constexpr off_t kSyslogRotateSize = 2097152;

std::mutex s_fileMutex;
std::string s_hostName;

const char *priorityName(int priority)
{
    switch (priority) {
    case LOG_EMERG: return "emerg";
    case LOG_ALERT: return "alert";
    case LOG_CRIT: return "crit";
    case LOG_ERR: return "err";
    case LOG_WARNING: return "warning";
    case LOG_NOTICE: return "notice";
    case LOG_DEBUG: return "debug";
    default: return "info";
    }
}

void hostOpen()
{
    char name[256] = {0};
    std::lock_guard<std::mutex> lock(s_fileMutex);
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') snprintf(name, sizeof name, "localhost");
    for (char *c = name; *c; ++c)
        if (*c == ' ' || (unsigned char)*c < 0x20) *c = '_';
    s_hostName = name;
}

// "Mmm dd hh:mm:ss host user.prio [Encoder][pid]: text", one line: control
// characters inside the text are written as ^X, as syslogd does.
void hostWrite(int priority, const char *text)
{
    time_t now = time(nullptr);
    char stamp[32];
    if (ctime_r(&now, stamp) == nullptr || strlen(stamp) < 19) snprintf(stamp, sizeof stamp, "    ??? ?? ??:??:??");
    stamp[19] = '\0';

    std::lock_guard<std::mutex> lock(s_fileMutex);
    std::string line;
    line.reserve(320);
    line.append(stamp + 4);
    line += ' ';
    line += s_hostName.empty() ? "localhost" : s_hostName;
    line += " user.";
    line += priorityName(priority);
    char ident[48];
    snprintf(ident, sizeof ident, " %s[%d]: ", kIdent, (int)getpid());
    line += ident;
    for (const char *c = text ? text : ""; *c; ++c) {
        unsigned char u = (unsigned char)*c;
        if (u < 0x20 && u != '\t') {
            line += '^';
            line += (char)(u + '@');
        } else {
            line += *c;
        }
    }
    line += '\n';

    std::string path = ZK_Path(kSyslogFile);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;  // no log directory: the line is lost, as with a dead syslogd
    // A line the partition has no room for is lost whole: a part of it would
    // run into the next line once there is room again.
    ZK_AppendWhole(fd, line.data(), line.size());
    struct stat st;
    bool rotate = fstat(fd, &st) == 0 && st.st_size > kSyslogRotateSize;
    close(fd);
    if (rotate) rename(path.c_str(), (path + ".0").c_str());
}

void hostClose() {}

}  // namespace

const LogSyslogOps g_stLogSyslogCard = {cardOpen, cardWrite, cardClose};
const LogSyslogOps g_stLogSyslogHost = {hostOpen, hostWrite, hostClose};

const LogSyslogOps &LogSyslog_Ops() { return ZK_IsHostBuild() ? g_stLogSyslogHost : g_stLogSyslogCard; }
