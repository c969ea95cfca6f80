// Runs the card's HTTP server on its own in a test root: the tests and the
// benchmark drive it over real sockets.
//
//   httpd_testserver [--echo] [--hog-fds N] [--start-thread]
//
// The configuration is read from $ZK_ROOT/zelkor_app/tools/httpd/config/httpd.conf.
// "READY" is printed once the server serves; "EXIT <result>" when its thread
// has ended. SIGTERM ends the server's loop (the server's own handler).
//
// --echo installs a hook that answers a POST with its body as received, or,
// for a spooled body, copies the spool file to $ZK_ROOT/spool-copy/ and
// answers "spool <path> <size> <copy>"; a request for "/no-command" answers 770;
// a request for "/alloc-count" answers the number of heap allocations that
// the server thread has made so far.
// --hog-fds N opens N descriptors once the server serves and holds them until
// the file $ZK_ROOT/release-fds appears.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Common/err.h"
#include "OS/zk_platform.h"
#include "Web/httpd/httpd.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

// Heap allocations of the server thread, counted for the test of what a
// request costs. Under the address sanitizer its allocator reports them;
// otherwise this program's malloc, calloc and realloc count them and hand
// over to the C library's.
namespace {
thread_local bool t_countAllocs = false;
std::atomic<long> s_allocs{0};

inline void countAlloc()
{
    if (t_countAllocs) s_allocs.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {
void onMalloc(const volatile void *, size_t)
{
    countAlloc();
}
void onFree(const volatile void *) {}
struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree); }
} s_installHooks;
}  // namespace
#else
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);

void *malloc(size_t size)
{
    countAlloc();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    countAlloc();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    countAlloc();
    return __libc_realloc(p, size);
}
}  // extern "C"
#endif

namespace {

std::atomic<int> s_done{0};
std::atomic<int> s_result{0};
int s_copies = 0;

u32 echoHook(buffer *b, server *srv, connection *con)
{
    (void)srv;
    if (buffer_search_string_len(con->request.request, CONST_STR_LEN("/no-command")) != nullptr) return ZK_ERR_WEB_NOTEXIST;
    if (buffer_search_string_len(con->request.request, CONST_STR_LEN("/alloc-count")) != nullptr) {
        buffer_copy_long(b, s_allocs.load());
        return ZK_SUCCESS;
    }
    buffer_copy_string_len(b, CONST_STR_LEN(""));
    for (chunk *c = con->request_content_queue->first; c != nullptr; c = c->next) {
        if (c->type == chunk::MEM_CHUNK) {
            if (c->mem->used > 1) buffer_append_string_len(b, c->mem->ptr, c->mem->used - 1);
        } else if (c->type == chunk::FILE_CHUNK) {
            std::string dir = ZK_Path("/spool-copy");
            mkdir(dir.c_str(), 0755);
            std::string copy = dir + "/" + std::to_string(++s_copies);
            int in = open(g_arcUpgradeFiledir, O_RDONLY | O_CLOEXEC);
            int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            long long total = 0;
            char buf[65536];
            ssize_t n;
            while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0) {
                if (write(out, buf, static_cast<size_t>(n)) != n) break;
                total += n;
            }
            if (in >= 0) close(in);
            if (out >= 0) close(out);
            std::string line = std::string("spool ") + g_arcUpgradeFiledir + " " + std::to_string(total) + " " + copy;
            buffer_append_string_len(b, line.data(), line.size());
            break;
        }
    }
    return ZK_SUCCESS;
}

void *serverThread(void *)
{
    t_countAllocs = true;
    s_result = httpd_configuration(0, nullptr);
    s_done = 1;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    ZK_PlatformInit(argv[0]);
    bool echo = false;
    bool startThread = false;
    int hog = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--echo") == 0) echo = true;
        else if (strcmp(argv[i], "--start-thread") == 0) startThread = true;
        else if (strcmp(argv[i], "--hog-fds") == 0 && i + 1 < argc) hog = atoi(argv[++i]);
    }
    if (echo) httpd_SetRequestHooks(echoHook, nullptr);

    if (startThread) {
        // The way the application starts it: a detached thread of the server's own.
        if (httpd_Start() != 0) return 1;
    }
    // Joined once it has ended: its exit frees what the C library keeps per
    // thread (the text of a failed dlopen), which the leak check would
    // otherwise find when the program ends first.
    pthread_t tid{};
    if (!startThread && pthread_create(&tid, nullptr, serverThread, nullptr) != 0) return 1;
    bool ready = false;
    std::vector<int> held;
    for (;;) {
        if (!ready && httpd_isServerWorking()) {
            ready = true;
            printf("READY\n");
            fflush(stdout);
            for (int i = 0; i < hog; ++i) {
                int fd = open(ZK_Path("/").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) break;
                held.push_back(fd);
            }
            if (hog > 0) {
                printf("HOGGED %zu\n", held.size());
                fflush(stdout);
            }
        }
        if (!held.empty() && access(ZK_Path("/release-fds").c_str(), F_OK) == 0) {
            for (int fd : held) close(fd);
            held.clear();
            printf("RELEASED\n");
            fflush(stdout);
        }
        if (s_done || (startThread && httpd_isServerClose())) break;
        if (startThread && ready && !httpd_isServerWorking() && httpd_isServerClose()) break;
        usleep(20000);
    }
    for (int fd : held) close(fd);
    if (!startThread) pthread_join(tid, nullptr);
    printf("EXIT %d\n", startThread ? 0 : s_result.load());
    fflush(stdout);
    return s_result == 0 ? 0 : 1;
}
