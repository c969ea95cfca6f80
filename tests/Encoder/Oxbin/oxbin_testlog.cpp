/*
 * Gathers log lines from two sources into one mutex-guarded list: hostapp's log through its custom
 * hook and the module link through its log callback. CaptureLog sets up the log system once per
 * process, points the link at the list on each call, then clears the list. LogLines, LogCount and
 * ClearLog take the same mutex, so logging threads and the test may run at the same time.
 */
#include "oxbin_testlog.h"

#include <mutex>

#include "CommonModules/Log/log.h"
#include "Encoder/Oxbin/oxbin_uart.h"

namespace oxbintest {

namespace {

std::mutex s_mutex;
std::vector<std::string> s_lines;

void keep(const char *level, const char *module, const char *text)
{
    std::lock_guard<std::mutex> g(s_mutex);
    // For example level "E", module "oxbin" and text "x" are stored as "[E][oxbin]x".
    s_lines.push_back(std::string("[") + level + "][" + module + "]" + text);
}

int keepFromLog(const char *level, const char *module, const char *text)
{
    keep(level, module, text);
    return 0;
}

}  // namespace

void CaptureLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ZKLog_Init();
        Log_SetLevel(LOG_DEBUG, 1);
        // The hook returns 0 after keeping the line.
        Log_GetLogCtrlParams()->CustomLog = keepFromLog;
    });
    OxbinLinkConfig config = oxbin_LinkGetConfig();
    config.pfnLog = keep;
    oxbin_LinkSetup(config);
    ClearLog();
}

std::vector<std::string> LogLines()
{
    std::lock_guard<std::mutex> g(s_mutex);
    // Returns a copy, so the caller can iterate while new lines keep arriving.
    return s_lines;
}

int LogCount(const std::string &text)
{
    std::lock_guard<std::mutex> g(s_mutex);
    int n = 0;
    for (const std::string &line : s_lines)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

void ClearLog()
{
    std::lock_guard<std::mutex> g(s_mutex);
    s_lines.clear();
}

}  // namespace oxbintest
