#include "Web/web.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "Web/httpd/httpd.h"
#include "Web/web_internal.h"

// ---- start-up ----

void Web_ProxyPathCreate()
{
    // The chassis asks for the card's pages under "<slot>/proxy", with the
    // slot numbered as its own type numbers them; both types are prepared.
    for (u32 chassisType = 0; chassisType < 2; ++chassisType) {
        u32 slot = Web_GetWebSlot(chassisType, Status_GetSlotID());
        char command[248];
        snprintf(command, sizeof command,
                 "cd /zelkor_app/web/ && mkdir '/zelkor_app/web/%u' && ln -s /zelkor_app/web/ '/zelkor_app/web/%u/proxy'",
                 slot, slot);
        ZK_Shell(command);  // a second start finds them made
    }
}

int Web_Start()
{
    Web_ProxyPathCreate();
    Web_RealTimeLogInit();
    httpd_SetRequestHooks(web_ProcessData, web_ProcessIsLargeData);
    if (httpd_Start() != 0) {
        log_printf(LOG_ERROR, "WEB", "[%s:%d] Web thread create failed!\n", __FUNCTION__, __LINE__);
        return 1;
    }
    log_printf(LOG_INFO, "WEB", "[%s:%d] Web thread create successfully!\n", __FUNCTION__, __LINE__);
    return 0;
}

int Web_WaitServerWorking(u32 seconds)
{
    int working = httpd_isServerWorking();
    for (u32 tries = 0; !working && tries < seconds; ++tries) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Web Server is not working!\n\n", __FUNCTION__, __LINE__);
        OS_Sleep(1);
        working = httpd_isServerWorking();
    }
    return working;
}

u32 web_GetHttpRequestCount()
{
    static const char kCommand[] = "netstat -nl | grep 80";
    FILE *stream = ZK_ShellOpen(kCommand);
    if (stream == nullptr) {
        log_printf(LOG_ERROR, "WEB", "[%s:%d] Can't open command [%s] file!\n\n", __FUNCTION__, __LINE__, kCommand);
        return 0;
    }
    char line[200];
    int count = 0, port = 0;
    bool named80 = false;
    while (fgets(line, sizeof line, stream) != nullptr) {
        char rest[200];
        int c = 0, p = 0;
        if (sscanf(line, "tcp        %d      0 0.0.0.0:%d  %199s", &c, &p, rest) == 3) {
            count = c;
            port = p;
            named80 = port == 80;
        }
    }
    ZK_ShellClose(stream);
    return named80 && count > 0 ? (u32)count : 0;
}

int web_MonitorServer()
{
    if (web_GetHttpRequestCount() == 0) return 0;
    OS_Sleep(2);
    if (web_GetHttpRequestCount() == 0) return 0;
    log_printf(LOG_ERROR, "WEB", "[%s:%d] Restart web server!\n\n", __FUNCTION__, __LINE__);
    httpd_shutdown(1);
    for (int i = 0; i < 6; ++i) {
        OS_Sleep(3);
        if (httpd_isServerClose()) {
            log_printf(LOG_INFO, "WEB", "[%s:%d] Close server successfully!\n\n", __FUNCTION__, __LINE__);
            httpd_shutdown(0);
            Web_Start();
            return 3;
        }
    }
    log_printf(LOG_ERROR, "WEB", "[%s:%d] Close server Timeout!\n\n", __FUNCTION__, __LINE__);
    return 4;
}

// ---- the live-log cache ----

namespace {

// A ring: a new line takes the slot after the newest, and once full it
// overwrites the oldest, so no line is ever moved.
struct RealTimeLogRing {
    std::mutex mutex;
    RealTimeLog_st lines[WEB_REALTIME_LOG_NUM];
    u32 first = 0;  // the oldest line
    u32 count = 0;
};

RealTimeLogRing s_realTimeLog;

// Length of the well-formed UTF-8 sequence at `s` (at most `left` bytes), or
// 0 when the bytes there are not one.
size_t utf8SequenceLength(const unsigned char *s, size_t left)
{
    unsigned char c = s[0];
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < n) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return n;
}

// Copies `text` into `out` (`size` bytes with the NUL) as valid UTF-8: a
// byte that starts no well-formed character becomes '?', and the text ends
// before a character that would not fit whole.
void copyUtf8(u8 *out, size_t size, const char *text)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text != nullptr ? text : "");
    size_t left = strlen(reinterpret_cast<const char *>(s));
    size_t n = 0;
    while (left > 0) {
        size_t len = utf8SequenceLength(s, left);
        if (len == 0) {
            if (n + 1 > size - 1) break;
            out[n++] = '?';
            ++s;
            --left;
            continue;
        }
        if (n + len > size - 1) break;
        memcpy(out + n, s, len);
        n += len;
        s += len;
        left -= len;
    }
    out[n] = '\0';
}

}  // namespace

void Web_RealTimeLogInit()
{
    LogCtrl *ctrl = Log_GetLogCtrlParams();
    ctrl->CustomLog = Web_RealTimeLogWrite;
    ctrl->CustomLogClr = Web_RealTimeLogClear;
}

int Web_RealTimeLogWrite(const char *level, const char *, const char *text)
{
    s64 now = (s64)time(nullptr);
    LogNameFn lookup = Log_GetLogCtrlParams()->Log_GetLogLevel;
    s32 levelNumber = lookup != nullptr ? lookup(level) : 0;

    RealTimeLogRing &ring = s_realTimeLog;
    std::lock_guard<std::mutex> lock(ring.mutex);
    RealTimeLog_st *line;
    if (ring.count == WEB_REALTIME_LOG_NUM) {
        line = &ring.lines[ring.first];
        ring.first = (ring.first + 1) % WEB_REALTIME_LOG_NUM;
    } else {
        line = &ring.lines[(ring.first + ring.count) % WEB_REALTIME_LOG_NUM];
        ++ring.count;
    }
    line->s64Time = now;
    line->s8LogLevel = levelNumber;
    copyUtf8(line->aru8Str, sizeof line->aru8Str, text);
    return 0;
}

int Web_RealTimeLogClear()
{
    RealTimeLogRing &ring = s_realTimeLog;
    std::lock_guard<std::mutex> lock(ring.mutex);
    ring.first = 0;
    ring.count = 0;
    return 0;
}

u32 Web_RealTimeLogRead(u64, RealTimeLog_st dest[WEB_REALTIME_LOG_NUM])
{
    if (dest == nullptr) return 0;
    RealTimeLogRing &ring = s_realTimeLog;
    std::lock_guard<std::mutex> lock(ring.mutex);
    u32 count = ring.count;
    for (u32 i = 0; i < count; ++i) dest[i] = ring.lines[(ring.first + i) % WEB_REALTIME_LOG_NUM];
    ring.first = 0;
    ring.count = 0;
    return count;
}
