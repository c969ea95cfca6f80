/*
 * Gives modupgrade a leveled log whose output is steered by a single atomic control word. log_Init
 * turns every bit on, marks the log as initialised and, when the target directory exists, starts
 * syslogd and opens the system-log seam. log_printf builds a "[LEVEL][MODULE]" prefix and sends
 * the line to the console and/or the system log, as the control word allows. log_Control edits
 * that word, log_TimeMark bypasses it, and log_Reset undoes log_Init.
 */
#include "modupgrade_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "OS/zk_platform.h"
#include "modupgrade_syslog.h"

namespace modupgrade {

namespace {

// Both the formatted message and the final prefixed line are capped at this size, terminator
// included.
constexpr size_t kLineLen = 256;

// Entry n names bit n of the control word.
const char s_LogName[MLOG_NAME_NUM][MLOG_NAME_LEN] = {
    "DEBUG", "INFO",      "ERROR",     "EMERGENCY", "CONSOLE", "SYSLOG", "SYS",  "PARAMS", "UPGRADE",
    "TSPROCESS", "SIPROCESS", "",      "SOCKET",    "HW",      "WEB",    "SNMP", "ENCODER",
};

// Zero until log_Init, which sets MLOG_ALL; log_Reset sets it back to zero.
std::atomic<u32> s_u32LogControl{0};
std::atomic<bool> s_isInited{false};

// The name of the lowest bit set in `bits`; "" when it has none in the table.
const char *bitName(u32 bits)
{
    // The lowest set bit wins; for example 0x6 gives "INFO", because bit 1 is checked before bit
    // 2.
    for (u32 n = 0; n < MLOG_NAME_NUM; ++n)
        if (bits & (1u << n)) return s_LogName[n];
    return "";
}

// The text before the last '/'; a path without one is not absolute.
std::string log_getdirpath(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        MU_LOG(MLOG_ERROR, MLOG_SYS, "log_init Logs save path isn't absolute path\n");
        return std::string();
    }
    // "/log.txt" gives "/", and "/zelkor_data/log/log.txt" gives "/zelkor_data/log".
    if (slash == path) return "/";
    return std::string(path, (size_t)(slash - path));
}

bool dirExists(const std::string &cardDir)
{
    struct stat st;
    // An empty path, which is what log_getdirpath returns when there is no slash, counts as
    // missing, so log_Init fails.
    return !cardDir.empty() && stat(ZK_Path(cardDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int log_Init(const char *pu8LogSavepath, u32 u32LogSavesize)
{
    if (pu8LogSavepath == nullptr) {
        MU_LOG(MLOG_ERROR, MLOG_SYS, "Param is NULL!\n");
        return -1;
    }
    // These are set before the directory check, so the error below is already filtered with every
    // bit on: it reaches the console and reports that syslogd isn't open.
    s_u32LogControl = MLOG_ALL;
    s_isInited = true;

    const std::string dir = log_getdirpath(pu8LogSavepath);
    printf("pu8LogSavepath = %s  u8LogSavedir = %s\n", pu8LogSavepath, dir.c_str());
    if (!dirExists(dir)) {
        MU_LOG(MLOG_ERROR, MLOG_SYS, "%s dir isn't exist!\n", dir.c_str());
        return -1;
    }
    ZK_ShellF("syslogd -O %s -s %u", pu8LogSavepath, u32LogSavesize);
    MuSyslog_Open(pu8LogSavepath, u32LogSavesize);
    return 0;
}

void log_printf(u32 u32Loglevel, u32 u32Modulemask, const char *format, ...)
{
    char message[kLineLen];
    message[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(message, sizeof message, format, ap);
        va_end(ap);
    }
    // A longer line is cut at 256 bytes.
    std::string whole = std::string("[") + bitName(u32Loglevel) + "][" + bitName(u32Modulemask) + "]" + message;
    char line[kLineLen];
    snprintf(line, sizeof line, "%.*s", (int)(sizeof line - 1), whole.c_str());

    // Before init, every message is printed whatever its bits are.
    if (!s_isInited) {
        printf("%s\n log module isn't initialized \n\n", line);
        fflush(stdout);
        return;
    }
    const u32 control = s_u32LogControl;
    // A message needs both its level bit and its module bit on in the control word.
    if ((control & u32Loglevel) == 0 || (control & u32Modulemask) == 0) return;
    if (control & MLOG_CONSOLE) {
        fputs(line, stdout);
        fflush(stdout);
    }
    if (control & MLOG_SYSLOG) {
        if (MuSyslog_IsOpen()) {
            MuSyslog_Write(MU_PRIO_DEBUG, line);
        } else {
            printf("[%s:%d]Syslogd isn't open!\n", __FUNCTION__, __LINE__);
            fflush(stdout);
        }
    }
}

void log_Control(u32 u32Log)
{
    // log_Control(~MLOG_DEBUG) clears DEBUG, and log_Control(MLOG_DEBUG) sets it again.
    if (u32Log & 0x80000000u)
        s_u32LogControl &= u32Log;
    else
        s_u32LogControl |= u32Log;
}

void log_TimeMark(const char *format, ...)
{
    char message[kLineLen];
    message[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(message, sizeof message, format, ap);
        va_end(ap);
    }

    char date[128] = "";
    if (FILE *p = ZK_ShellOpen("date")) {
        // fgets keeps the trailing newline of date's output, if there is one, so the message
        // starts on the next line.
        if (fgets(date, sizeof date, p) == nullptr) date[0] = '\0';
        ZK_ShellClose(p);
    }
    char line[2 * kLineLen];
    snprintf(line, sizeof line, "\n%s%s\r\n", date, message);
    fputs(line, stdout);
    fflush(stdout);
    MuSyslog_Write(MU_PRIO_INFO, line);
}

int log_ClearLog(const char *pu8LogSavepath, u32 u32LogSavesize)
{
    if (pu8LogSavepath == nullptr) {
        MU_LOG(MLOG_ERROR, MLOG_SYS, "Param is NULL!\n");
        return -1;
    }
    ZK_Shell("syslogd -s 0");
    int rc = 0;
    // This truncates the fixed MLOG_SAVE_PATH, not pu8LogSavepath, between the two syslogd
    // commands.
    if (FILE *f = fopen(ZK_Path(MLOG_SAVE_PATH).c_str(), "we")) {
        fclose(f);
    } else {
        MU_LOG(MLOG_ERROR, MLOG_SYS, "log file can't been empty!\n\n");
        rc = -1;
    }
    ZK_ShellF("syslogd -O %s -s %u", pu8LogSavepath, u32LogSavesize);
    return rc;
}

void log_Reset()
{
    // The system log is closed first, so later messages take the uninitialised console path.
    MuSyslog_Close();
    s_isInited = false;
    s_u32LogControl = 0;
}

}  // namespace modupgrade
