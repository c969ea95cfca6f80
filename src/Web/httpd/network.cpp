/*
 * Opens the listening sockets: one for the global bind host and port, and one for each distinct
 * `$SERVER["socket"] ==` condition. It registers them with the event loop, whose handler accepts
 * connections in batches. It also sends a connection's chunk queue through one of two writers
 * chosen at init, one based on write and one based on writev and sendfile. The send path applies
 * the per-connection and global per-second byte limits, inlines small file parts for the vectored
 * writer, and corks TCP around the call. Every writer returns 0 when it made progress or the
 * socket is full, -1 on an error and -2 when the peer is gone.
 */
#include "Web/httpd/network.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "Web/httpd/connections.h"
#include "Web/httpd/errorlog.h"
#include "Web/httpd/fdevent.h"
#include "Web/httpd/joblist.h"
#include "Web/httpd/plugin.h"
#include "Web/httpd/stat_cache.h"

namespace {

// Scratch size of the "write" writer for file parts.
const size_t kFileReadPiece = 64 * 1024;

// Frees the token copy and the socket record but does not close its descriptor. Callers close the
// descriptor first.
void socketFree(server_socket *s)
{
    if (s == nullptr) return;
    buffer_free(s->srv_token);
    free(s);
}

// Parses an "ip:port" or "/path:..." token and opens, binds and listens on one socket. On success
// the socket is added to srv->srv_sockets. On any failure it is closed and freed, nothing is
// added, and -1 is returned.
int serverSocketInit(server *srv, buffer *host_token, specific_config *s)
{
    std::string token(host_token->used > 1 ? host_token->ptr : "");
    // Splits at the last colon, so "[::1]:80" splits into "[::1]" and "80". The brackets are then
    // removed, but only IPv4 addresses are bound later.
    size_t colon = token.rfind(':');
    if (colon == std::string::npos) {
        log_error_write(srv, __FILE__, __LINE__, "sb", "value of $SERVER[\"socket\"] has to be \"ip:port\".",
                        host_token);
        return -1;
    }
    std::string host = token.substr(0, colon);
    std::string portText = token.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    server_socket *srv_socket = static_cast<server_socket *>(calloc(1, sizeof(server_socket)));
    if (srv_socket == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: srv_socket");
    srv_socket->fd = -1;
    srv_socket->fde_ndx = -1;
    srv_socket->srv_token = buffer_init_buffer(host_token);

    // Releases the half-built socket on every error path. fd stays -1 until socket() succeeds, so
    // early failures close nothing.
    auto fail = [&]() {
        if (srv_socket->fd != -1) close(srv_socket->fd);
        socketFree(srv_socket);
        return -1;
    };

    // A host that starts with '/' is a Unix socket path. Its text after the colon is ignored, but
    // the colon is still required.
    bool local = !host.empty() && host[0] == '/';
    long port = 0;
    if (!local) {
        // One to five digits only, then a range check. For example, "0" and "65536" are rejected,
        // and so is "+80" or "8a".
        bool digits = !portText.empty() && portText.size() <= 5;
        for (char c : portText)
            if (!light_isdigit(static_cast<unsigned char>(c))) digits = false;
        port = digits ? strtol(portText.c_str(), nullptr, 10) : 0;
        if (port < 1 || port > 65535) {
            log_error_write(srv, __FILE__, __LINE__, "ss", "port out of range:", portText.c_str());
            return fail();
        }
    }

    if (local) {
        srv_socket->addr.plain.sa_family = AF_UNIX;
        srv_socket->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    } else {
        srv_socket->addr.plain.sa_family = AF_INET;
        srv_socket->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    }
    if (srv_socket->fd == -1) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "socket failed:", strerror(errno));
        return fail();
    }
    // SO_REUSEADDR lets a restarted server bind a port whose old connections are still closing.
    int val = 1;
    if (setsockopt(srv_socket->fd, SOL_SOCKET, SO_REUSEADDR, &val, sizeof val) < 0) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "socketsockopt(SO_REUSEADDR) failed:", strerror(errno));
        return fail();
    }

    socklen_t addr_len;
    if (local) {
        // The path plus its NUL must fit sun_path, and addr_len counts that NUL.
        if (host.size() + 1 > sizeof(srv_socket->addr.un.sun_path)) {
            log_error_write(srv, __FILE__, __LINE__, "ss", "unix socket filename too long:", host.c_str());
            return fail();
        }
        memcpy(srv_socket->addr.un.sun_path, host.c_str(), host.size() + 1);
        addr_len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + host.size() + 1);
        // A probe connect tells a live server from a leftover socket file. Success means another
        // process is listening there. ECONNREFUSED means nobody is, and the stale file is removed.
        // ENOENT means there is no file.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe != -1) {
            if (connect(probe, &srv_socket->addr.plain, addr_len) == 0) {
                close(probe);
                log_error_write(srv, __FILE__, __LINE__, "ss", "server socket is still in use:", host.c_str());
                return fail();
            }
            int err = errno;
            close(probe);
            if (err == ECONNREFUSED) {
                unlink(host.c_str());
            } else if (err != ENOENT) {
                log_error_write(srv, __FILE__, __LINE__, "sds", "testing socket failed:", err, strerror(err));
                return fail();
            }
        }
    } else {
        // An empty host binds every local address. A dotted address is parsed directly, and
        // anything else is resolved as a name.
        srv_socket->addr.ipv4.sin_port = htons(static_cast<uint16_t>(port));
        if (host.empty()) {
            srv_socket->addr.ipv4.sin_addr.s_addr = htonl(INADDR_ANY);
        } else if (inet_pton(AF_INET, host.c_str(), &srv_socket->addr.ipv4.sin_addr) != 1) {
            // Resolution is limited to IPv4 stream results. Only the first result is used, and it
            // must be an IPv4 address of the expected size.
            struct addrinfo hints, *res = nullptr;
            memset(&hints, 0, sizeof hints);
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
            if (rc != 0 || res == nullptr) {
                log_error_write(srv, __FILE__, __LINE__, "ssss", "gethostbyname failed: ", gai_strerror(rc),
                                host.c_str(), "");
                if (res) freeaddrinfo(res);
                return fail();
            }
            if (res->ai_family != AF_INET) {
                log_error_write(srv, __FILE__, __LINE__, "ss", "addr-type != AF_INET: ", host.c_str());
                freeaddrinfo(res);
                return fail();
            }
            if (res->ai_addrlen != sizeof(struct sockaddr_in)) {
                log_error_write(srv, __FILE__, __LINE__, "ss", "addr-length != sizeof(in_addr): ", host.c_str());
                freeaddrinfo(res);
                return fail();
            }
            srv_socket->addr.ipv4.sin_addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
            freeaddrinfo(res);
        }
        addr_len = sizeof(struct sockaddr_in);
    }

    if (bind(srv_socket->fd, &srv_socket->addr.plain, addr_len) != 0) {
        if (local)
            log_error_write(srv, __FILE__, __LINE__, "sss", "can't bind to socket:", host.c_str(), strerror(errno));
        else
            log_error_write(srv, __FILE__, __LINE__, "ssdss", "can't bind to port:", host.c_str(), static_cast<int>(port),
                            strerror(errno), "");
        return fail();
    }
    // The queue allows up to 1024 connections waiting to be accepted.
    if (listen(srv_socket->fd, 1024) == -1) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "listen failed: ", strerror(errno));
        return fail();
    }
    // TLS cannot be served here, so a socket configured for it is refused after setup and closed.
    if (s->is_ssl) {
        log_error_write(srv, __FILE__, __LINE__, "s", "ssl requested but openssl support is not compiled in");
        return fail();
    }
    // Only TCP sockets get the option, and failing to set it is logged but not fatal.
    if (s->defer_accept && !local) {
        int v = s->defer_accept;
        if (setsockopt(srv_socket->fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &v, sizeof v) < 0)
            log_error_write(srv, __FILE__, __LINE__, "ss", "can't set TCP_DEFER_ACCEPT: ", strerror(errno));
    }

    // Grows the socket array four slots at a time.
    if (srv->srv_sockets.size == srv->srv_sockets.used) {
        srv->srv_sockets.size += 4;
        srv->srv_sockets.ptr = static_cast<server_socket **>(
            realloc(srv->srv_sockets.ptr, srv->srv_sockets.size * sizeof(server_socket *)));
        if (srv->srv_sockets.ptr == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: srv_sockets");
    }
    srv->srv_sockets.ptr[srv->srv_sockets.used++] = srv_socket;
    return 0;
}

// Turns errno from a failed send into the writers' return codes. Passing the result straight up
// keeps one convention throughout.
int writeError(server *srv, int fd, const char *what)
{
    switch (errno) {
    case EAGAIN:
    case EINTR:
        // Retryable: nothing was sent, and the caller waits for the socket to become writable
        // again.
        return 0;
    case EPIPE:
    case ECONNRESET:
        // The peer closed the connection, which is kept apart from real errors and not logged.
        return -2;
    default:
        log_error_write(srv, __FILE__, __LINE__, "ssd", what, strerror(errno), fd);
        return -1;
    }
}

// A file part is sent only while the file still holds it: a file cut short
// under us ends the connection, never the process.
bool fileStillHolds(server *srv, chunk *c, int fd)
{
    struct stat st;
    // The part must end within the file's current size. For example, start 100 and length 900 need
    // a file of at least 1000 bytes.
    if (fstat(fd, &st) == -1 || st.st_size < c->file.start + c->file.length) {
        log_error_write(srv, __FILE__, __LINE__, "sb", "file was shrinked:", c->file.name);
        return false;
    }
    return true;
}

// Reopens the file on every call and sends at most one 64 KiB piece of it, read into srv->tmp_buf.
int writeFileChunkRead(server *srv, int sock, chunk *c, off_t *max_bytes, chunkqueue *cq)
{
    int fd = open(c->file.name->ptr, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "open failed: ", strerror(errno));
        return -1;
    }
    if (!fileStillHolds(srv, c, fd)) {
        close(fd);
        return -1;
    }
    // Bounded by the rest of the part, then by the byte budget, then by the scratch size. For
    // example, 200000 bytes left with a 1 MiB budget sends 65536 bytes.
    off_t remain = c->file.length - c->offset;
    size_t want = static_cast<size_t>(remain < *max_bytes ? remain : *max_bytes);
    if (want > kFileReadPiece) want = kFileReadPiece;
    buffer_prepare_copy(srv->tmp_buf, want);
    // pread at the part's own position, so the file's shared offset is never used.
    ssize_t got = pread(fd, srv->tmp_buf->ptr, want, c->file.start + c->offset);
    close(fd);
    if (got < 0) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "read: ", strerror(errno));
        return -1;
    }
    // A short read means the file lost bytes after the size check, and the connection is ended.
    if (static_cast<size_t>(got) < want) {
        log_error_write(srv, __FILE__, __LINE__, "sb", "file was shrinked:", c->file.name);
        return -1;
    }
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of a signal.
    ssize_t r = send(sock, srv->tmp_buf->ptr, static_cast<size_t>(got), MSG_NOSIGNAL);
    if (r < 0) return writeError(srv, sock, "write failed:");
    c->offset += r;
    cq->bytes_out += r;
    *max_bytes -= r;
    // 1 means the socket took only part of the piece. 0 means the whole piece went out, which may
    // still leave the file part unfinished.
    return r < got ? 1 : 0;
}

int writeMemChunk(server *srv, int sock, chunk *c, off_t *max_bytes, chunkqueue *cq, const char *what)
{
    // used counts the trailing NUL, so bytes left are used - 1 - offset. For example, used 11 with
    // offset 4 leaves 6 bytes.
    off_t len = static_cast<off_t>(c->mem->used) - 1 - c->offset;
    if (len <= 0) return 0;
    if (len > *max_bytes) len = *max_bytes;
    ssize_t r = send(sock, c->mem->ptr + c->offset, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (r < 0) return writeError(srv, sock, what);
    c->offset += r;
    cq->bytes_out += r;
    *max_bytes -= r;
    // Same return convention as the file writer: 1 for a partial send, 0 when all requested bytes
    // went out.
    return r < len ? 1 : 0;
}

}  // namespace

extern "C" {

int network_write_chunkqueue_write(server *srv, connection *con, int fd, chunkqueue *cq, off_t max_bytes)
{
    (void)con;
    // Sends parts in queue order until the budget runs out. Empty memory parts and finished file
    // parts are skipped.
    for (chunk *c = cq->first; c != nullptr && max_bytes > 0; c = c->next) {
        int r;
        switch (c->type) {
        case chunk::MEM_CHUNK:
            if (c->mem->used == 0) continue;
            r = writeMemChunk(srv, fd, c, &max_bytes, cq, "write failed:");
            break;
        case chunk::FILE_CHUNK:
            if (c->offset >= c->file.length) continue;
            r = writeFileChunkRead(srv, fd, c, &max_bytes, cq);
            break;
        default:
            log_error_write(srv, __FILE__, __LINE__, "ds", static_cast<int>(c->type), "type not known");
            return -1;
        }
        // Errors pass up unchanged. After a short send the queue waits for the next writable
        // event.
        if (r < 0) return r;
        if (r > 0) return 0;   // the socket took less: try again when writable
        // A part that is not finished, such as a file part larger than one 64 KiB piece, ends this
        // call. The next call sends its next piece.
        if (c->type == chunk::MEM_CHUNK && c->offset != static_cast<off_t>(c->mem->used) - 1) return 0;
        if (c->type == chunk::FILE_CHUNK && c->offset != c->file.length) return 0;
    }
    return 0;
}

int network_write_chunkqueue_writev(server *srv, connection *con, int fd, chunkqueue *cq, off_t max_bytes)
{
    (void)con;
    chunk *c = cq->first;
    // Memory parts go out gathered in one sendmsg. File parts go out one at a time through
    // sendfile. Either way the loop stops as soon as the socket takes less than offered.
    while (c != nullptr && max_bytes > 0) {
        if (c->type == chunk::MEM_CHUNK) {
            // Gather up to 1024 consecutive memory parts into one send.
            struct iovec iov[1024];
            size_t n = 0;
            // budget caps the gathered total at max_bytes. The last part may be cut short, and it
            // is then finished later.
            off_t budget = max_bytes;
            chunk *tc = c;
            for (; tc != nullptr && tc->type == chunk::MEM_CHUNK && n < 1024 && budget > 0; tc = tc->next) {
                if (tc->mem->used == 0) continue;
                off_t len = static_cast<off_t>(tc->mem->used) - 1 - tc->offset;
                if (len <= 0) continue;
                if (len > budget) len = budget;
                iov[n].iov_base = tc->mem->ptr + tc->offset;
                iov[n].iov_len = static_cast<size_t>(len);
                budget -= len;
                ++n;
            }
            // Every gathered part was empty, so the loop moves past them without sending.
            if (n == 0) {
                c = tc;
                continue;
            }
            struct msghdr msg;
            memset(&msg, 0, sizeof msg);
            msg.msg_iov = iov;
            msg.msg_iovlen = n;
            // sendmsg with no address behaves like writev on the connected socket, and it also
            // accepts MSG_NOSIGNAL.
            ssize_t r = sendmsg(fd, &msg, MSG_NOSIGNAL);
            if (r < 0) return writeError(srv, fd, "writev failed:");
            cq->bytes_out += r;
            max_bytes -= r;
            off_t sent = r;
            // Spreads the sent count over the gathered parts in order. A part is finished when the
            // count covers its rest. Otherwise it keeps a partial offset and the call ends.
            for (; c != tc && sent >= 0; c = c->next) {
                if (c->type != chunk::MEM_CHUNK || c->mem->used == 0) continue;
                off_t len = static_cast<off_t>(c->mem->used) - 1 - c->offset;
                if (sent >= len) {
                    c->offset += len;
                    sent -= len;
                } else {
                    c->offset += sent;
                    return 0;   // partial: the socket is full
                }
            }
            continue;
        }
        if (c->type == chunk::FILE_CHUNK) {
            if (c->offset >= c->file.length) {
                c = c->next;
                continue;
            }
            // The file is reopened and checked against its size before every sendfile.
            int ffd = open(c->file.name->ptr, O_RDONLY | O_CLOEXEC);
            if (ffd == -1) {
                log_error_write(srv, __FILE__, __LINE__, "sbs", "open failed for:", c->file.name, strerror(errno));
                return -1;
            }
            if (!fileStillHolds(srv, c, ffd)) {
                close(ffd);
                return -1;
            }
            off_t remain = c->file.length - c->offset;
            size_t want = static_cast<size_t>(remain < max_bytes ? remain : max_bytes);
            // sendfile advances this local copy of the position, not the file's shared offset, and
            // the part's offset is updated from r.
            off_t pos = c->file.start + c->offset;
            ssize_t r = sendfile(fd, ffd, &pos, want);
            // errno is kept before close, which could overwrite it.
            int err = errno;
            close(ffd);
            if (r < 0) {
                errno = err;
                return writeError(srv, fd, "writev failed:");
            }
            // Zero bytes sent from a part that should still have bytes means the file got shorter.
            if (r == 0) {
                // Nothing left to read where the file should hold bytes.
                log_error_write(srv, __FILE__, __LINE__, "sb", "file was shrinked:", c->file.name);
                return -1;
            }
            c->offset += r;
            cq->bytes_out += r;
            max_bytes -= r;
            // A short send means the socket is full, and the rest of this part waits for the next
            // call.
            if (static_cast<size_t>(r) < want) return 0;
            c = c->next;
            continue;
        }
        log_error_write(srv, __FILE__, __LINE__, "ds", static_cast<int>(c->type), "type not known");
        return -1;
    }
    return 0;
}

namespace {

// File parts up to this size are read into memory before sending.
const off_t kInlineFileMax = 65536;

// Reads the small file parts of a queue into memory, so that they leave with
// the header in one vectored write: no cork, no sendfile, no status read. A
// part that cannot be read whole here is left to the file writer, which
// reports why. A file the stat cache holds open is read through its
// descriptor.
void inlineSmallFiles(server *srv, chunkqueue *cq)
{
    // Temporary files and parts that already hold a descriptor are skipped, and so are parts with
    // more than 64 KiB left.
    for (chunk *c = cq->first; c != nullptr; c = c->next) {
        if (c->type != chunk::FILE_CHUNK || c->file.is_temp || c->file.fd != -1) continue;
        off_t remain = c->file.length - c->offset;
        if (remain <= 0 || remain > kInlineFileMax) continue;
        // A descriptor held by the stat cache is used without being closed. Only a descriptor
        // opened here is closed here.
        int fd = stat_cache_get_fd(srv, c->file.name);
        bool own = fd == -1;
        if (own) fd = open(c->file.name->ptr, O_RDONLY | O_CLOEXEC);
        if (fd == -1) continue;
        size_t want = static_cast<size_t>(remain);
        // Reads into the part's own memory buffer, with one extra byte for the terminating NUL.
        buffer_prepare_copy(c->mem, want + 1);
        ssize_t got = pread(fd, c->mem->ptr, want, c->file.start + c->offset);
        if (own) close(fd);
        // A short or failed read empties the buffer, and the part stays a file part.
        if (got != static_cast<ssize_t>(want)) {
            buffer_reset(c->mem);
            continue;
        }
        // Sets used to the byte count plus one, so writers see exactly `want` bytes. The part
        // becomes a memory part at offset 0.
        c->mem->ptr[want] = '\0';
        c->mem->used = want + 1;
        c->type = chunk::MEM_CHUNK;
        c->offset = 0;
    }
}

}  // namespace

// Returns 0 when the queue was emptied, 1 when data remains or a limit was hit, and a negative
// writer code on error.
int network_write_chunkqueue(server *srv, connection *con, chunkqueue *cq, off_t max_bytes)
{
    if (con->conf.global_kbytes_per_second) {
        // The global counter is shared through a pointer and counts every connection's bytes this
        // second. For example, a 10 KB/s limit with 8000 bytes already sent allows 10240 - 8000 =
        // 2240 bytes more.
        off_t limit = static_cast<off_t>(con->conf.global_kbytes_per_second) * 1024 -
                      *(con->conf.global_bytes_per_second_cnt_ptr);
        // With no allowance left, nothing is sent. The connection is marked and put on the job
        // list so it is handled again.
        if (limit <= 0) {
            con->traffic_limit_reached = 1;
            joblist_append(srv, con);
            return 1;
        }
        if (max_bytes > limit) max_bytes = limit;
    }
    if (con->conf.kbytes_per_second) {
        off_t limit = static_cast<off_t>(con->conf.kbytes_per_second) * 1024 - con->bytes_written_cur_second;
        if (limit <= 0) {
            con->traffic_limit_reached = 1;
            joblist_append(srv, con);
            return 1;
        }
        if (max_bytes > limit) max_bytes = limit;
    }

    // Runs before the cork decision, so file parts that were inlined no longer force corking.
    if (srv->network_backend == NETWORK_BACKEND_WRITEV) inlineSmallFiles(srv, cq);

    off_t written = cq->bytes_out;
    // Corking joins the header with a file part that follows it; memory parts
    // leave in one vectored write anyway.
    bool hasFile = false;
    for (chunk *c = cq->first; c != nullptr && !hasFile; c = c->next) hasFile = c->type == chunk::FILE_CHUNK;
    // Corks only when there are at least two parts and the listening socket is IPv4. The queue
    // must also still hold a file part, or the backend must be the plain write writer.
    bool cork = cq->first && cq->first->next && (hasFile || srv->network_backend != NETWORK_BACKEND_WRITEV) &&
                con->srv_socket && con->srv_socket->addr.plain.sa_family == AF_INET;
    if (cork) {
        int v = 1;
        setsockopt(con->fd, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
    }
    // Dispatches to the writer chosen in network_init.
    int ret = srv->network_backend_write(srv, con, con->fd, cq, max_bytes);
    // After a non-error write, finished parts are dropped and the result becomes 1 if any data is
    // left.
    if (ret >= 0) {
        chunkqueue_remove_finished_chunks(cq);
        ret = chunkqueue_is_empty(cq) ? 0 : 1;
    }
    // Uncorking flushes whatever the cork held back.
    if (cork) {
        int v = 0;
        setsockopt(con->fd, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
    }
    // Bytes are counted from the change in bytes_out, so they are added even when the writer
    // failed partway. They go into the connection totals and into both per-second counters.
    written = cq->bytes_out - written;
    con->bytes_written += written;
    con->bytes_written_cur_second += written;
    *(con->conf.global_bytes_per_second_cnt_ptr) += written;
    return ret;
}

int network_init(server *srv)
{
    // The first config storage entry holds the global settings used for the main socket.
    specific_config *s = srv->config_storage[0];
    buffer *b = buffer_init();
    buffer_copy_string_buffer(b, srv->srvconf.bindhost);
    buffer_append_string_len(b, CONST_STR_LEN(":"));
    buffer_append_long(b, srv->srvconf.port);
    int rc = serverSocketInit(srv, b, s);
    buffer_free(b);
    if (rc != 0) return -1;

    // An empty value selects the writev backend. Any value other than "writev" or "write" fails
    // the start.
    if (srv->srvconf.network_backend->used <= 1 ||
        buffer_is_equal_string(srv->srvconf.network_backend, CONST_STR_LEN("writev"))) {
        srv->network_backend = NETWORK_BACKEND_WRITEV;
        srv->network_backend_write = network_write_chunkqueue_writev;
    } else if (buffer_is_equal_string(srv->srvconf.network_backend, CONST_STR_LEN("write"))) {
        srv->network_backend = NETWORK_BACKEND_WRITE;
        srv->network_backend_write = network_write_chunkqueue_write;
    } else {
        log_error_write(srv, __FILE__, __LINE__, "sb", "server.network-backend has a unknown value:",
                        srv->srvconf.network_backend);
        return -1;
    }

    // Entry 0 is the global context, so conditions start at 1. Only `$SERVER["socket"] ==`
    // conditions open sockets, each with its own context's settings.
    for (size_t i = 1; i < srv->config_context->used; ++i) {
        data_config *dc = reinterpret_cast<data_config *>(srv->config_context->data[i]);
        if (dc->comp != COMP_SERVER_SOCKET || dc->cond != CONFIG_COND_EQ) continue;
        bool open = false;
        // A token that is already open is not bound twice. A failure returns at once, and the
        // sockets opened before it stay in the list for network_close.
        for (size_t j = 0; j < srv->srv_sockets.used; ++j)
            if (buffer_is_equal(srv->srv_sockets.ptr[j]->srv_token, dc->string)) open = true;
        if (open) continue;
        if (serverSocketInit(srv, dc->string, srv->config_storage[i]) != 0) return -1;
    }
    return 0;
}

int network_register_fdevents(server *srv)
{
    // Resets the event backend, then registers each listening socket with its record as the
    // handler context and watches it for input.
    if (fdevent_reset(srv->ev) == -1) return -1;
    for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
        server_socket *s = srv->srv_sockets.ptr[i];
        fdevent_register(srv->ev, s->fd, network_server_handle_fdevent, s);
        fdevent_event_set(srv->ev, &s->fde_ndx, s->fd, FDEVENT_IN);
    }
    return 0;
}

int network_close(server *srv)
{
    for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
        server_socket *s = srv->srv_sockets.ptr[i];
        if (s->fd != -1) {
            // Event-loop removal is skipped when no loop exists, for example when network_close
            // runs before one was created.
            if (srv->ev) {
                fdevent_event_del(srv->ev, &s->fde_ndx, s->fd);
                fdevent_unregister(srv->ev, s->fd);
            }
            close(s->fd);
        }
        socketFree(s);
    }
    // The array is emptied, so a second call frees nothing.
    free(srv->srv_sockets.ptr);
    srv->srv_sockets.ptr = nullptr;
    srv->srv_sockets.used = srv->srv_sockets.size = 0;
    return 0;
}

handler_t network_server_handle_fdevent(server *srv, void *context, int revents)
{
    server_socket *srv_socket = static_cast<server_socket *>(context);
    // Any event without input, such as an error or hang-up alone, is reported as a handler error.
    if (0 == (revents & FDEVENT_IN)) {
        log_error_write(srv, __FILE__, __LINE__, "sdd", "strange event for server socket", srv_socket->fd, revents);
        return HANDLER_ERROR;
    }
    // Accepts at most 100 connections per readiness event, so a flood of connections cannot hold
    // the loop. It stops early when no connection is returned.
    for (int loops = 0; loops < 100; ++loops) {
        connection *con = connection_accept(srv, srv_socket);
        if (con == nullptr) break;
        connection_state_machine(srv, con);
        // Each new connection goes through the state machine and the plugins' job-list hook right
        // away. An unexpected hook result is only logged.
        handler_t r = plugins_call_handle_joblist(srv, con);
        if (r != HANDLER_GO_ON && r != HANDLER_FINISHED)
            log_error_write(srv, __FILE__, __LINE__, "d", static_cast<int>(r));
        // Stops accepting once the server has disabled its listening sockets.
        if (srv->sockets_disabled) break;
    }
    return HANDLER_GO_ON;
}

}  // extern "C"
