/*
 * Maps HTTP version, method and status codes to their texts through tables that end in a
 * null-valued entry, and keeps three growable lists of owned string pairs. It runs a shell command
 * with its three standard streams on pipes and exchanges data with it through a poll loop. It also
 * computes a table-driven CRC and an MD5 digest. Each list needs its init call first, then
 * appends, then exactly one free. The MD5 calls go Init, any number of Updates, then Final.
 */
#include "Web/httpd/keyvalue.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "OS/zk_platform.h"

namespace {

// Key 1 is the 1.1 text and key 0 the 1.0 text. Like every table here, it ends at the first entry
// whose value is null, so its -1 key is never returned by a lookup by key.
const keyvalue http_versions[] = {
    {1, "HTTP/1.1"},
    {0, "HTTP/1.0"},
    {-1, nullptr},
};

// Method keys run densely from 0 upward in table order, so a key can also serve as an index-like
// code. A name lookup must match exactly, with the same case.
const keyvalue http_methods[] = {
    {0, "GET"},         {1, "HEAD"},          {2, "POST"},           {3, "PUT"},
    {4, "DELETE"},      {5, "CONNECT"},       {6, "OPTIONS"},        {7, "TRACE"},
    {8, "ACL"},         {9, "BASELINE-CONTROL"}, {10, "BIND"},       {11, "CHECKIN"},
    {12, "CHECKOUT"},   {13, "COPY"},         {14, "LABEL"},         {15, "LINK"},
    {16, "LOCK"},       {17, "MERGE"},        {18, "MKACTIVITY"},    {19, "MKCALENDAR"},
    {20, "MKCOL"},      {21, "MKREDIRECTREF"}, {22, "MKWORKSPACE"},  {23, "MOVE"},
    {24, "ORDERPATCH"}, {25, "PATCH"},        {26, "PROPFIND"},      {27, "PROPPATCH"},
    {28, "REBIND"},     {29, "REPORT"},       {30, "SEARCH"},        {31, "UNBIND"},
    {32, "UNCHECKOUT"}, {33, "UNLINK"},       {34, "UNLOCK"},        {35, "UPDATE"},
    {36, "UPDATEREDIRECTREF"}, {37, "VERSION-CONTROL"},
    {-1, nullptr},
};

// Only the codes listed have a text. Any other code, such as 418, gives nullptr from
// get_http_status_name.
const keyvalue http_status[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-status"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "(Unused)"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Not Available"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
    {-1, nullptr},
};

// Names the error page file for a few status codes. A code without an entry, such as 402, gives
// nullptr, so callers must handle a missing page.
const keyvalue http_status_body[] = {
    {400, "400.html"}, {401, "401.html"}, {403, "403.html"}, {404, "404.html"}, {411, "411.html"},
    {416, "416.html"}, {500, "500.html"}, {501, "501.html"}, {503, "503.html"}, {505, "505.html"},
    {-1, nullptr},
};

// Copies the string and treats a null input as the empty string. Every list append stores such a
// copy, so the caller keeps ownership of what it passed.
char *dupOrDie(const char *s)
{
    char *d = strdup(s ? s : "");
    if (d == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: strdup");
    return d;
}

// Returns the next unused item of a list and grows the pointer array by four when it is full. New
// slots are zeroed items allocated up front, so after growth only the string fields of an item are
// allocated. For example, from size 0 and used 0 the array becomes four slots, kv[0] is returned
// and used becomes 1.
template <typename List, typename Item>
Item *appendSlot(List *kvb)
{
    if (kvb->used == kvb->size) {
        size_t n = kvb->size + 4;
        Item **p = static_cast<Item **>(realloc(kvb->kv, n * sizeof(Item *)));
        if (p == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: kvb->kv");
        // Items are allocated for every slot up to size, not only up to used, and the free
        // functions release all of them.
        for (size_t i = kvb->size; i < n; ++i) {
            p[i] = static_cast<Item *>(calloc(1, sizeof(Item)));
            if (p[i] == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: kvb->kv[i]");
        }
        kvb->kv = p;
        kvb->size = n;
    }
    return kvb->kv[kvb->used++];
}

}  // namespace

extern "C" {

const char *keyvalue_get_value(const keyvalue *kv, int k)
{
    // Linear scan that returns the first match and stops at the null-valued terminator.
    for (int i = 0; kv[i].value; ++i)
        if (kv[i].key == k) return kv[i].value;
    return nullptr;
}

int keyvalue_get_key(const keyvalue *kv, const char *s)
{
    // Compares with strcmp, so matching is exact and case-sensitive. A miss gives -1, the same key
    // the terminators carry.
    for (int i = 0; kv[i].value; ++i)
        if (strcmp(kv[i].value, s) == 0) return kv[i].key;
    return -1;
}

// Thin wrappers that bind the generic lookups to the fixed tables. No reverse lookup is offered
// for status codes or body files.
const char *get_http_version_name(int i) { return keyvalue_get_value(http_versions, i); }
int get_http_version_key(const char *s) { return keyvalue_get_key(http_versions, s); }
const char *get_http_method_name(int i) { return keyvalue_get_value(http_methods, i); }
int get_http_method_key(const char *s) { return keyvalue_get_key(http_methods, s); }
const char *get_http_status_name(int i) { return keyvalue_get_value(http_status, i); }
const char *get_http_status_body_name(int i) { return keyvalue_get_value(http_status_body, i); }

// Zeroed list: no array, with used and size both 0. The first append allocates.
keyvalue_buffer *keyvalue_buffer_init(void)
{
    return static_cast<keyvalue_buffer *>(calloc(1, sizeof(keyvalue_buffer)));
}

// Always returns 0, because allocation failure goes through log_failed_assert instead of a return
// code. A null value is stored as an empty copy.
int keyvalue_buffer_append(keyvalue_buffer *kvb, int key, const char *value)
{
    keyvalue *kv = appendSlot<keyvalue_buffer, keyvalue>(kvb);
    kv->key = key;
    kv->value = dupOrDie(value);
    return 0;
}

// Frees the value copy only for used items, since the spare slots from appendSlot hold no strings.
// The item structs of every slot, the array and the list are freed too. A null list is ignored.
void keyvalue_buffer_free(keyvalue_buffer *kvb)
{
    if (kvb == nullptr) return;
    for (size_t i = 0; i < kvb->size; ++i) {
        if (i < kvb->used) free(const_cast<char *>(kvb->kv[i]->value));
        free(kvb->kv[i]);
    }
    free(kvb->kv);
    free(kvb);
}

s_keyvalue_buffer *s_keyvalue_buffer_init(void)
{
    return static_cast<s_keyvalue_buffer *>(calloc(1, sizeof(s_keyvalue_buffer)));
}

int s_keyvalue_buffer_append(s_keyvalue_buffer *kvb, const char *key, const char *value)
{
    // Unlike the other appends, a null key or value is refused with -1 and nothing is added.
    if (key == nullptr || value == nullptr) return -1;
    s_keyvalue *kv = appendSlot<s_keyvalue_buffer, s_keyvalue>(kvb);
    kv->key = dupOrDie(key);
    kv->value = dupOrDie(value);
    return 0;
}

void s_keyvalue_buffer_free(s_keyvalue_buffer *kvb)
{
    if (kvb == nullptr) return;
    for (size_t i = 0; i < kvb->size; ++i) {
        if (i < kvb->used) {
            free(kvb->kv[i]->key);
            free(kvb->kv[i]->value);
        }
        free(kvb->kv[i]);
    }
    free(kvb->kv);
    free(kvb);
}

httpauth_keyvalue_buffer *httpauth_keyvalue_buffer_init(void)
{
    return static_cast<httpauth_keyvalue_buffer *>(calloc(1, sizeof(httpauth_keyvalue_buffer)));
}

// A null key or realm is stored as an empty copy. The call always returns 0.
int httpauth_keyvalue_buffer_append(httpauth_keyvalue_buffer *kvb, const char *key, const char *realm, int type)
{
    httpauth_keyvalue *kv = appendSlot<httpauth_keyvalue_buffer, httpauth_keyvalue>(kvb);
    kv->key = dupOrDie(key);
    kv->realm = dupOrDie(realm);
    kv->type = type;
    return 0;
}

// Same release order as the other lists: strings of used items, every item, the array, then the
// list.
void httpauth_keyvalue_buffer_free(httpauth_keyvalue_buffer *kvb)
{
    if (kvb == nullptr) return;
    for (size_t i = 0; i < kvb->size; ++i) {
        if (i < kvb->used) {
            free(kvb->kv[i]->key);
            free(kvb->kv[i]->realm);
        }
        free(kvb->kv[i]);
    }
    free(kvb->kv);
    free(kvb);
}

// Regular expressions are not built into this server: the list stays empty.
pcre_keyvalue_buffer *pcre_keyvalue_buffer_init(void)
{
    // Zeroed list whose used and size stay 0, since nothing can be appended.
    return static_cast<pcre_keyvalue_buffer *>(calloc(1, sizeof(pcre_keyvalue_buffer)));
}

// Always fails with -1 and ignores all arguments, so a caller that adds patterns must treat the
// failure as "not supported".
int pcre_keyvalue_buffer_append(void *srv, pcre_keyvalue_buffer *kvb, const char *key, const char *value)
{
    (void)srv;
    (void)kvb;
    (void)key;
    (void)value;
    return -1;
}

// Only the list itself is held, so one free releases it. A null list is passed straight to free.
void pcre_keyvalue_buffer_free(pcre_keyvalue_buffer *kvb)
{
    free(kvb);
}

}  // extern "C"

namespace {

// A write to a command that has stopped reading fails with EPIPE; the
// signal that comes with it must not end the whole application.
ssize_t writeWithoutSigpipe(int fd, const char *data, size_t n)
{
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocks SIGPIPE for this thread only, so a pipe whose reader is gone makes write fail with
    // EPIPE instead of delivering the signal.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    ssize_t w = write(fd, data, n);
    int err = errno;
    // The blocked signal is still pending after an EPIPE. A zero-timeout wait removes it so
    // restoring the old mask does not deliver it. If the caller had SIGPIPE blocked already, the
    // pending signal is left alone for the caller.
    if (w < 0 && err == EPIPE && !sigismember(&old, SIGPIPE)) {
        const struct timespec none = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // errno from the write is restored after the mask calls so the caller sees why the write
    // failed.
    errno = err;
    return w;
}

}  // namespace

extern "C" {

int proc_open(proc_handler_t *proc, const char *command)
{
    // Index i of this array is also the standard descriptor number the pipe serves: 0 for input, 1
    // for output, 2 for error.
    pipe_t *pipes[3] = {&proc->in, &proc->out, &proc->err};
    for (int i = 0; i < 3; ++i) {
        int fds[2];
        // O_CLOEXEC keeps these ends out of any program that is started later. If a pipe cannot be
        // made, only the pipes built before it are closed.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            fprintf(stderr, "can't open pipe\n");
            for (int k = 0; k < i; ++k) {
                close(pipes[k]->parent);
                close(pipes[k]->child);
            }
            return -1;
        }
        // The child reads its standard input and writes the other two.
        pipes[i]->fd = i;
        // For input this side keeps the write end. For output and error it keeps the read end.
        pipes[i]->parent = i == 0 ? fds[1] : fds[0];
        pipes[i]->child = i == 0 ? fds[0] : fds[1];
    }
    // ZK_ShellStart gets the three child ends, and a negative result counts as failure.
    proc->child = ZK_ShellStart(command, proc->in.child, proc->out.child, proc->err.child);
    // The child ends are closed here whether or not the start worked. Without this, this side
    // would hold a writer open on the output pipes and never see end-of-file.
    for (pipe_t *p : pipes) {
        close(p->child);
        p->child = -1;
    }
    // On failure no process exists, so this side's ends are closed too and the handler holds only
    // -1 descriptors.
    if (proc->child < 0) {
        fprintf(stderr, "failed to forking\n");
        for (pipe_t *p : pipes) {
            close(p->parent);
            p->parent = -1;
        }
        return -1;
    }
    return 0;
}

int proc_close(proc_handler_t *proc)
{
    // Closing the input end first gives the child end-of-file on its input before the wait. Ends
    // already set to -1 are skipped.
    for (pipe_t *p : {&proc->in, &proc->out, &proc->err}) {
        if (p->parent >= 0) close(p->parent);
        p->parent = -1;
    }
    // Waits on the child id from proc_open, so proc_open must have succeeded before this call.
    return ZK_ShellWait(proc->child);
}

int proc_open_buffer(const char *command, buffer *in, buffer *out, buffer *err)
{
    if (command == nullptr) return -1;
    proc_handler_t proc;
    if (proc_open(&proc, command) != 0) return -1;
    // Output and error buffers are emptied before anything is read, so they hold only this run's
    // data.
    if (out != nullptr) buffer_copy_string_len(out, "", 0);
    if (err != nullptr) buffer_copy_string_len(err, "", 0);
    // Input, output and error at once: a command that answers before it has
    // read all of its input never waits on this side.
    const char *pending = in != nullptr && in->used > 1 ? in->ptr : nullptr;
    // buffer used counts the trailing NUL, so a used of 1 means empty. For example, used 6 sends 5
    // bytes.
    size_t left = pending != nullptr ? in->used - 1 : 0;
    // With nothing to send, input is closed at once so a command that reads its input until
    // end-of-file can finish.
    if (pending == nullptr) {
        close(proc.in.parent);
        proc.in.parent = -1;
    }
    bool failed = false;
    // Runs until all three ends are closed. Each end closes on end-of-file, on a read or write
    // error, or, for input, once every byte is written.
    while (proc.in.parent >= 0 || proc.out.parent >= 0 || proc.err.parent >= 0) {
        // A closed end is -1 here, which poll skips and reports with revents 0. The input entry is
        // therefore ignored once input is done.
        struct pollfd p[3] = {{proc.in.parent, POLLOUT, 0}, {proc.out.parent, POLLIN, 0}, {proc.err.parent, POLLIN, 0}};
        // An interrupted poll is retried. Any other poll error leaves the loop, and proc_close
        // still closes the ends and waits.
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, including POLLERR and POLLHUP. In those cases the write fails and the
        // input end is closed.
        if (p[0].revents != 0) {
            // At most what the pipe takes without blocking once it reports room.
            ssize_t n = writeWithoutSigpipe(proc.in.parent, pending, left < PIPE_BUF ? left : PIPE_BUF);
            // EINTR and EAGAIN leave the data pending for the next round. Any other error,
            // including EPIPE from a command that stopped reading, marks the run failed.
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                fprintf(stderr, "error writing pipe\n");
                failed = true;
            } else if (n > 0) {
                pending += n;
                left -= static_cast<size_t>(n);
            }
            if (failed || left == 0) {
                close(proc.in.parent);
                proc.in.parent = -1;
            }
        }
        // Entry 1 is the output pipe and entry 2 the error pipe, and each chunk read goes to its
        // matching buffer.
        for (int i = 1; i < 3; ++i) {
            if (p[i].revents == 0) continue;
            pipe_t *pipe = i == 1 ? &proc.out : &proc.err;
            char piece[511];
            // One read per event keeps output and error from starving each other. A pipe with more
            // data reports POLLIN again.
            ssize_t n = read(pipe->parent, piece, sizeof piece);
            if (n > 0) {
                buffer *to = i == 1 ? out : err;
                if (to != nullptr) {
                    buffer_append_string_len(to, piece, static_cast<size_t>(n));
                } else if (i == 2) {
                    // Without an error buffer, error text is copied to this process's standard
                    // error. Without an output buffer, output is read and dropped, so the command
                    // never blocks on a full pipe.
                    ssize_t w = write(STDERR_FILENO, piece, static_cast<size_t>(n));
                    (void)w;
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End-of-file, or an error other than EINTR or EAGAIN, retires this pipe.
                close(pipe->parent);
                pipe->parent = -1;
            }
        }
    }
    int rc = proc_close(&proc);
    // Only a failed feed or a negative wait result gives -1. A command that exits with a nonzero
    // status still gives 0.
    return failed || rc < 0 ? -1 : 0;
}

uint32_t generate_crc32c(const char *string, size_t length)
{
    // The 256-entry table is filled on the first call and reused afterwards, with made recording
    // that it is ready.
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Builds each entry bit by bit, reflected form: shift right, and when the bit shifted
            // out is 1, xor the constant.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    // The register starts with all bits set, and the result is inverted before it is returned.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(string[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // extern "C"

// ---- MD5 (RFC 1321) ----

namespace {

// Only called with shift counts from R, all from 4 to 23, so the 32 - n shift stays within the
// word.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into the four state words. Update feeds it whole blocks, either straight
// from the input or from the context buffer once that buffer fills.
void md5Transform(uint32_t state[4], const unsigned char block[64])
{
    // The per-step additive constants of MD5, one for each of the 64 steps.
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // Per-step left rotation counts, four values repeated for each group of 16 steps.
    static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t M[16];
    // Block bytes are read as 16 little-endian words, as MD5 requires, whatever the host byte
    // order.
    for (int i = 0; i < 16; ++i)
        M[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each group of 16 steps has its own mixing function and its own order of message words.
        // For example, step 16 uses word (5*16+1)%16 = 1, step 32 uses (3*32+5)%16 = 5, and step
        // 48 uses (7*48)%16 = 0.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Rotates the registers so each step's new value lands in b and the old d moves to a.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + M[g], R[i]);
        a = t;
    }
    // The block's result is added to the state that entered it, not stored in its place.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

extern "C" {

void li_MD5_Init(li_MD5_CTX *ctx)
{
    // count holds the message length in bits, low word first. The state words are MD5's fixed
    // starting values.
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void li_MD5_Update(li_MD5_CTX *ctx, const void *input, unsigned int inputLen)
{
    const unsigned char *in = static_cast<const unsigned char *>(input);
    // Bytes already waiting in the buffer, taken from the bit count modulo 512 bits.
    unsigned int index = (ctx->count[0] >> 3) & 0x3F;
    // The shift drops the top three bits of inputLen. The line after the carry adds them to the
    // high word, and the carry itself catches the wrap of the low word.
    uint32_t bits = inputLen << 3;
    ctx->count[0] += bits;
    if (ctx->count[0] < bits) ctx->count[1]++;
    ctx->count[1] += inputLen >> 29;
    unsigned int partLen = 64 - index;
    unsigned int i = 0;
    // When the input reaches the end of a block, the buffer is filled and mixed, then whole blocks
    // are mixed straight from the input. For example, with 60 bytes buffered and 10 new ones, 4
    // fill the block and the remaining 6 start a new buffer.
    if (inputLen >= partLen) {
        memcpy(&ctx->buffer[index], in, partLen);
        md5Transform(ctx->state, ctx->buffer);
        for (i = partLen; i + 63 < inputLen; i += 64) md5Transform(ctx->state, &in[i]);
        index = 0;
    }
    // Whatever does not fill a block waits in the buffer for the next Update or for Final.
    memcpy(&ctx->buffer[index], &in[i], inputLen - i);
}

void li_MD5_Final(unsigned char digest[16], li_MD5_CTX *ctx)
{
    // The bit length is captured before padding, because the padding Updates change count.
    unsigned char bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<unsigned char>(ctx->count[0] >> (8 * i));
        bits[4 + i] = static_cast<unsigned char>(ctx->count[1] >> (8 * i));
    }
    unsigned int index = (ctx->count[0] >> 3) & 0x3f;
    // Pads until 56 bytes of a block are used, leaving 8 for the length. For example, index 60
    // gives 120 - 60 = 60 bytes of padding, which ends at 120, and 120 mod 64 is 56. Index 56
    // gives a full 64-byte block.
    unsigned int padLen = index < 56 ? 56 - index : 120 - index;
    // A single 0x80 byte followed by zeros.
    static const unsigned char padding[64] = {0x80};
    li_MD5_Update(ctx, padding, padLen);
    li_MD5_Update(ctx, bits, 8);
    // Each state word is written out least significant byte first.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<unsigned char>(ctx->state[i] >> (8 * k));
    // The context is wiped, so it must be passed to Init again before another digest.
    memset(ctx, 0, sizeof *ctx);
}

}  // extern "C"
