// The card's web server for the benchmark: the HTTP server thread with the
// web application's request hook ("web"), or with the server's stand-in hook
// ("standin"), on a card root of its own. It prints READY once it serves and
// ends when the server's loop ends (SIGTERM).
//
//   ZK_ROOT=dir web_bench_server web|standin
#include <stdio.h>
#include <string.h>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "Web/httpd/httpd.h"
#include "Web/web.h"
#include "Web/web_internal.h"

int main(int argc, char **argv)
{
    ZK_PlatformInit(argv[0]);
    bool web = argc < 2 || strcmp(argv[1], "standin") != 0;
    ZKLog_Init();
    if (web) {
        Web_RealTimeLogInit();
        httpd_SetRequestHooks(web_ProcessData, web_ProcessIsLargeData);
    } else {
        httpd_SetRequestHooks(nullptr, nullptr);
    }
    if (httpd_Start() != 0 || !Web_WaitServerWorking(30)) {
        fprintf(stderr, "the server did not start\n");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    while (!httpd_isServerClose()) OS_SleepMs(100);
    return 0;
}
