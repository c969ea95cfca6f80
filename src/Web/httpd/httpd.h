// The card's HTTP server: what the web application calls.
//
// The server runs as one detached thread of the application. It reads its
// configuration from "/zelkor_app/tools/httpd/config/httpd.conf" and its
// plug-ins from "/zelkor_app/tools/httpd/lib" (both under ZK_ROOT in the host
// build), serves files through the plug-ins and hands every POST request to
// the web application's request hook.
#pragma once

#include <atomic>

#include "Common/zk_types.h"
#include "Web/httpd/base.h"

// 1 while the event loop runs; 1 once the thread has freed everything.
extern std::atomic<int> g_ServerWorking;
extern std::atomic<int> g_ServerFinished;

extern "C" {

// The thread entry: runs the server on the calling thread until it is shut
// down. 0 after an orderly shutdown, -1 when start-up failed (the reason is
// in the server's error log). The arguments are not used.
int httpd_configuration(int argc, char **argv);

// Starts httpd_configuration on a detached thread of its own, named "httpd".
// 0 when the thread was created.
int httpd_Start(void);

// 1 while the server serves: its loop runs and no shutdown was asked for.
int httpd_isServerWorking(void);
// 1 once the server thread has ended its loop and freed everything.
int httpd_isServerClose(void);
// 1 asks the loop to end at its next pass (within a second); 0 clears the request.
void httpd_shutdown(int isShutDown);

// The web application's hook, called for every POST request once its body is
// complete. The body is in con->request_content_queue: memory chunks, or for
// large data one spool file whose path also stands in g_arcUpgradeFiledir
// (chunk.h) while the hook runs; the file is removed when the hook returns.
// The reply goes into `b`. 770 (no command) makes the answer 404, anything
// else 200 with the reply.
typedef u32 (*httpd_ProcessDataHook)(buffer *b, server *srv, connection *con);
// 1 when the request's body is large data to be spooled to a file.
typedef int (*httpd_ProcessIsLargeDataHook)(connection *con);

// Installs the web application's hooks; null installs the stand-in hooks.
// Call before httpd_Start.
void httpd_SetRequestHooks(httpd_ProcessDataHook process, httpd_ProcessIsLargeDataHook isLargeData);

// The stand-in hooks that serve until the web application is built in: the
// body is gathered and the answer is {"code":0,"description":null}; a body
// whose request names "ImportEDID.w" is spooled to a file.
u32 httpd_StandInProcessData(buffer *b, server *srv, connection *con);
int httpd_StandInProcessIsLargeData(connection *con);

}  // extern "C"

// The request line of the request being served (method, target and
// version, without the line end), as received. Valid while the hook runs.
void httpd_GetRequestLine(connection *con, const char **text, size_t *length);

// Calls into the installed hooks (server side).
u32 httpd_CallProcessData(buffer *b, server *srv, connection *con);
int httpd_CallProcessIsLargeData(connection *con);
