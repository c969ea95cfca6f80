/*
 * Keeps the connection lists the server loop works through, named status counters, whole-file
 * reads and IPv4 address text. The job list and the descriptor wait queue are growable pointer
 * arrays owned by the server. A connection enters the job list at most once, guarded by its
 * in_joblist flag, while the wait queue accepts duplicates and is drained front first. Status
 * counters are integer entries in srv->status, created at zero on first use.
 */
#include "Web/httpd/joblist.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Grows the array 16 slots at a time, so a realloc happens only once per 16 appends.
void listAppend(connections *list, connection *con)
{
    if (list->size == list->used) {
        list->size += 16;
        list->ptr = static_cast<connection **>(realloc(list->ptr, sizeof(connection *) * list->size));
        if (list->ptr == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: list->ptr");
    }
    list->ptr[list->used++] = con;
}

void listFree(connections *list)
{
    if (list == nullptr) return;
    free(list->ptr);
    free(list);
}

}  // namespace

extern "C" {

int joblist_append(server *srv, connection *con)
{
    if (con->in_joblist) return 0;
    listAppend(srv->joblist, con);
    con->in_joblist = 1;
    return 0;
}

void joblist_free(server *srv, connections *joblist)
{
    (void)srv;
    listFree(joblist);
}

int fdwaitqueue_append(server *srv, connection *con)
{
    listAppend(srv->fdwaitqueue, con);
    return 0;
}

void fdwaitqueue_free(server *srv, connections *fdwaitqueue)
{
    (void)srv;
    listFree(fdwaitqueue);
}

// Removes and returns the oldest entry, or null when the queue is empty, shifting the rest down
// one slot; e.g. with [A,B,C] it returns A and leaves [B,C].
connection *fdwaitqueue_unshift(server *srv, connections *fdwaitqueue)
{
    (void)srv;
    if (fdwaitqueue->used == 0) return nullptr;
    connection *con = fdwaitqueue->ptr[0];
    memmove(fdwaitqueue->ptr, fdwaitqueue->ptr + 1, (fdwaitqueue->used - 1) * sizeof(connection *));
    fdwaitqueue->used--;
    return con;
}

data_integer *status_counter_get_counter(server *srv, const char *s, size_t len)
{
    // The key is copied into a std::string because s is bounded by len and need not be
    // NUL-terminated.
    std::string key(s, len);
    data_integer *di = reinterpret_cast<data_integer *>(array_get_element(srv->status, key.c_str()));
    if (di == nullptr) {
        di = data_integer_init();
        buffer_copy_string_len(di->key, s, len);
        di->value = 0;
        array_insert_unique(srv->status, reinterpret_cast<data_unset *>(di));
        di = reinterpret_cast<data_integer *>(array_get_element(srv->status, key.c_str()));
    }
    return di;
}

int status_counter_inc(server *srv, const char *s, size_t len)
{
    status_counter_get_counter(srv, s, len)->value++;
    return 0;
}

int status_counter_dec(server *srv, const char *s, size_t len)
{
    data_integer *di = status_counter_get_counter(srv, s, len);
    // The counter never goes below zero: decrementing a counter at 0 leaves it at 0.
    if (di->value > 0) di->value--;
    return 0;
}

int status_counter_set(server *srv, const char *s, size_t len, int val)
{
    status_counter_get_counter(srv, s, len)->value = val;
    return 0;
}

// start and size are reset first, so they are null and 0 on every -1 return. Example: a 10-byte
// file that shrinks to 6 bytes before reading has read() return 0 after 6 bytes, so start holds
// those 6 bytes plus a NUL and size is 6.
int stream_open(stream *f, buffer *fn)
{
    f->start = nullptr;
    f->size = 0;
    if (fn == nullptr || fn->used <= 1) return -1;
    struct stat st;
    if (stat(fn->ptr, &st) == -1) return -1;
    int fd = open(fn->ptr, O_RDONLY | O_CLOEXEC);
    if (fd == -1) return -1;
    // Read, not mapped: a file cut short while it is in use must not fault.
    size_t want = static_cast<size_t>(st.st_size);
    char *p = static_cast<char *>(malloc(want + 1));
    if (p == nullptr) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, p + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    p[got] = '\0';
    f->start = p;
    f->size = static_cast<off_t>(got);
    return 0;
}

int stream_close(stream *f)
{
    free(f->start);
    f->start = nullptr;
    f->size = 0;
    return 0;
}

const char *inet_ntop_cache_get_ip(server *srv, sock_addr *addr)
{
    (void)srv;
    // The text lives in a per-thread buffer, so each call on the same thread overwrites the
    // previous result; any family other than AF_INET yields an empty string.
    static thread_local char text[INET6_ADDRSTRLEN];
    if (addr->plain.sa_family == AF_INET) {
        inet_ntop(AF_INET, &addr->ipv4.sin_addr, text, sizeof text);
        return text;
    }
    return "";
}

}  // extern "C"
