// Kept apart from the log itself: <syslog.h> claims the names LOG_INFO and
// friends.
#include "modupgrade_syslog.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "OS/zk_file.h"
#include "OS/zk_platform.h"

static_assert(modupgrade::MU_PRIO_INFO == LOG_INFO && modupgrade::MU_PRIO_DEBUG == LOG_DEBUG,
              "priorities are syslog's");

namespace modupgrade {

namespace {

// syslog keeps the pointer: the identity must outlive openlog.
const char kIdent[] = "[4U_4QV]";

std::mutex s_mutex;
bool s_open = false;
std::string s_hostFile;
off_t s_rotateSize = 0;

const char *priorityName(int priority) { return priority == LOG_DEBUG ? "debug" : "info"; }

// "Mmm dd hh:mm:ss host user.prio [4U_4QV][pid]: text", as syslogd writes
// it: a message is one line per '\n' inside it (empty ones dropped), and
// other control characters show as ^X.
void hostWrite(int priority, const char *text)
{
    time_t now = time(nullptr);
    char stamp[32];
    if (ctime_r(&now, stamp) == nullptr || strlen(stamp) < 19) snprintf(stamp, sizeof stamp, "    ??? ?? ??:??:??");
    stamp[19] = '\0';
    char host[128] = {0};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') snprintf(host, sizeof host, "localhost");
    char ident[48];
    snprintf(ident, sizeof ident, " %s[%d]: ", kIdent, (int)getpid());
    const std::string head = std::string(stamp + 4) + " " + host + " user." + priorityName(priority) + ident;

    std::string lines;
    std::string body;
    for (const char *c = text;; ++c) {
        if (*c == '\n' || *c == '\0') {
            if (!body.empty()) lines += head + body + '\n';
            body.clear();
            if (*c == '\0') break;
            continue;
        }
        unsigned char u = (unsigned char)*c;
        if (u < 0x20 && u != '\t') {
            body += '^';
            body += (char)(u + '@');
        } else {
            body += *c;
        }
    }
    if (lines.empty()) return;
    const std::string &line = lines;

    int fd = open(s_hostFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;  // the directory went away: lost, as with a dead syslogd
    // Lines that do not fit on a full partition are lost whole, never in part.
    ZK_AppendWhole(fd, line.data(), line.size());
    struct stat st;
    const bool rotate = s_rotateSize > 0 && fstat(fd, &st) == 0 && st.st_size > s_rotateSize;
    close(fd);
    if (rotate) rename(s_hostFile.c_str(), (s_hostFile + ".0").c_str());
}

}  // namespace

void MuSyslog_Open(const std::string &cardPath, u32 sizeKb)
{
    std::lock_guard<std::mutex> g(s_mutex);
    if (ZK_IsHostBuild()) {
        s_hostFile = ZK_Path(cardPath);
        s_rotateSize = (off_t)sizeKb * 1024;
    } else {
        openlog(kIdent, LOG_PID, LOG_USER);
    }
    s_open = true;
}

void MuSyslog_Write(int priority, const char *text)
{
    std::lock_guard<std::mutex> g(s_mutex);
    if (!s_open || text == nullptr) return;
    if (ZK_IsHostBuild())
        hostWrite(priority, text);
    else
        syslog(priority, "%s", text);  // the text is never the format
}

void MuSyslog_Close()
{
    std::lock_guard<std::mutex> g(s_mutex);
    if (s_open && !ZK_IsHostBuild()) closelog();
    s_open = false;
}

bool MuSyslog_IsOpen()
{
    std::lock_guard<std::mutex> g(s_mutex);
    return s_open;
}

}  // namespace modupgrade
