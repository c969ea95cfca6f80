// The web application as the rest of the card sees it: its start-up, the
// hooks the HTTP server calls, and the adapters other modules share.
#pragma once

#include "Common/zk_types.h"
#include "Web/web_adapter.h"
#include "Web/web_adapter_params.h"

// Prepares the web directory, hooks the live-log cache into the log module
// and starts the HTTP server's thread with the command hooks installed.
// 0, or 1 when the thread could not be started.
int Web_Start();
// Asks the server whether it serves, once a second, up to `seconds` times;
// the last answer.
int Web_WaitServerWorking(u32 seconds);


// The per-slot paths through which the chassis reaches the card's pages:
// "/zelkor_app/web/<web slot>/proxy" links back to the web root, for both
// chassis types.
void Web_ProxyPathCreate();

// The receive-queue count of the server's listening socket on port 80, or 0.
u32 web_GetHttpRequestCount();
// A health check with restart for a supervising caller: 0 healthy, 3 after
// a restart, 4 when the server did not close in time.
int web_MonitorServer();

// ---- the live-log cache ----

// Lines the cache holds at most; a new line beyond pushes out the oldest.
#define WEB_REALTIME_LOG_NUM 200
#define WEB_REALTIME_LOG_STR_LEN 256

// One cached log line.
struct RealTimeLog_st {
    s64 s64Time;                           // wall-clock seconds when cached
    s32 s8LogLevel;                        // the log module's number of its level (0 without a lookup)
    u8 aru8Str[WEB_REALTIME_LOG_STR_LEN];  // the text: valid UTF-8, cut on a character boundary, NUL-terminated
};

// Installs the cache as the log module's custom output.
void Web_RealTimeLogInit();
// The custom output: caches one line; 0.
int Web_RealTimeLogWrite(const char *level, const char *module, const char *text);
// Empties the cache; 0.
int Web_RealTimeLogClear();
// Copies the cached lines, oldest first, into `dest` and empties the cache:
// the number of lines. A null `dest` answers 0 and leaves the cache. The
// time is not used.
u32 Web_RealTimeLogRead(u64 time, RealTimeLog_st dest[WEB_REALTIME_LOG_NUM]);
