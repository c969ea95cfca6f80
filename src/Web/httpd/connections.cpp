/*
 * Keeps the HTTP client connections of the embedded server: it accepts sockets, reads request
 * headers and bodies, builds and writes responses, and closes or reuses each connection. Records
 * sit in a growable array whose first `used` entries are live and whose tail holds spare records
 * for reuse. The event callback and `connection_state_machine` both drive a connection through the
 * CON_STATE_* values, and the machine loops until a pass leaves the state unchanged. Two
 * oldest-first lists, idle and closing, let `connection_accept` close one of them to make room at
 * the connection limit. POST bodies go to memory or spool files and are handed to the web
 * application when the response is prepared.
 */
#include "Web/httpd/connections.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Common/err.h"
#include "Web/httpd/configfile.h"
#include "Web/httpd/errorlog.h"
#include "Web/httpd/fdevent.h"
#include "Web/httpd/httpd.h"
#include "Web/httpd/joblist.h"
#include "Web/httpd/keyvalue.h"
#include "Web/httpd/network.h"
#include "Web/httpd/plugin.h"
#include "Web/httpd/request.h"
#include "Web/httpd/response.h"
#include "Web/httpd/server.h"
#include "Web/httpd/stat_cache.h"

namespace {

// Once more unread bytes than this sit in the read queue without a complete header, the request is
// refused with 414.
const size_t kMaxHeaderBytes = 65536;
const off_t kMaxBodyBytes = 67108864;          // 64 MiB
// A spool file keeps taking appends while its length is at most this value. Because the check
// happens before each write, a file can pass it by up to one read piece before a new temp file is
// started.
const off_t kSpoolFileRollover = 134217727;    // below 128 MiB
// The byte budget handed to `network_write_chunkqueue` for each write call.
const off_t kWriteBudget = 262144;
// Caps the buffer used for a single read of a large request body, in bytes.
const off_t kReadPieceMax = 262144;
// A read piece stays within the size a buffer keeps between requests, so
// that a connection's read buffer is allocated once.
const size_t kReadPiece = BUFFER_MAX_REUSE_SIZE - 1;

}  // namespace

// Allocates a zeroed connection record together with all its buffers, queues, arrays and
// per-plugin slots. `ndx` of -1 marks it as not placed in the connection array. An allocation
// failure goes to `log_failed_assert`.
connection *connection_init(server *srv)
{
    connection *con = static_cast<connection *>(calloc(1, sizeof(connection)));
    if (con == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: con");
    con->fd = 0;
    con->ndx = -1;
    con->fde_ndx = -1;
    con->bytes_written = 0;
    con->bytes_read = 0;
    con->bytes_header = 0;
    con->loops_per_request = 0;

    con->request.request_line = buffer_init();
    con->request.request = buffer_init();
    con->request.pathinfo = buffer_init();
    con->request.uri = buffer_init();
    con->request.orig_uri = buffer_init();
    con->uri.scheme = buffer_init();
    con->uri.path = buffer_init();
    con->uri.path_raw = buffer_init();
    con->uri.authority = buffer_init();
    con->uri.query = buffer_init();
    con->physical.doc_root = buffer_init();
    con->physical.path = buffer_init();
    con->physical.basedir = buffer_init();
    con->physical.rel_path = buffer_init();
    con->physical.etag = buffer_init();
    con->parse_request = buffer_init();
    con->server_name = buffer_init();
    con->error_handler = buffer_init();
    con->dst_addr_buf = buffer_init();

    con->write_queue = chunkqueue_init();
    con->read_queue = chunkqueue_init();
    con->request_content_queue = chunkqueue_init();
    // Upload spool files for the request body are created in the configured temp directories.
    chunkqueue_set_tempdirs(con->request_content_queue, srv->srvconf.upload_tempdirs);

    con->request.headers = array_init();
    con->response.headers = array_init();
    con->environment = array_init();

    // One context slot per plugin plus one, all null. `connection_reset` logs and clears any slot
    // a plugin left set.
    con->plugin_ctx = static_cast<void **>(calloc(srv->plugins.used + 1, sizeof(void *)));
    // One cached condition result per config context.
    con->cond_cache = static_cast<cond_cache_t *>(calloc(srv->config_context->used, sizeof(cond_cache_t)));
    if (con->plugin_ctx == nullptr || con->cond_cache == nullptr)
        log_failed_assert(__FILE__, __LINE__, "assertion failed: con->plugin_ctx");
    config_setup_connection(srv, con);
    con->request.http_method = HTTP_METHOD_UNSET;
    con->request.http_version = HTTP_VERSION_UNSET;
    return con;
}

// Releases everything `connection_init` allocated and then the record itself. It does not close
// the descriptor and does not unlink the record from the connection array or the room lists. A
// null argument is ignored.
void connection_free(connection *con)
{
    if (con == nullptr) return;
    chunkqueue_free(con->write_queue);
    chunkqueue_free(con->read_queue);
    chunkqueue_free(con->request_content_queue);
    array_free(con->request.headers);
    array_free(con->response.headers);
    array_free(con->environment);
    // Lists the same buffers that `connection_init` created, so each one is freed exactly once.
    buffer *bufs[] = {con->request.request_line, con->request.request, con->request.pathinfo, con->request.uri,
                      con->request.orig_uri, con->uri.scheme, con->uri.path, con->uri.path_raw, con->uri.authority,
                      con->uri.query, con->physical.doc_root, con->physical.path, con->physical.basedir,
                      con->physical.rel_path, con->physical.etag, con->parse_request, con->server_name,
                      con->error_handler, con->dst_addr_buf};
    for (buffer *b : bufs) buffer_free(b);
    free(con->plugin_ctx);
    free(con->cond_cache);
    free(con);
}

namespace {

// Takes the next record from the connection array, growing the array by 128 slots when it is full.
// A spare record left past `used` by an earlier `connectionsDel` is reused; otherwise a new one is
// made. The record's `ndx` is set to its slot, so `connectionsDel` can find it in constant time.
connection *connectionsGetNew(server *srv)
{
    connections *conns = srv->conns;
    if (conns->size == conns->used) {
        size_t n = conns->size + 128;
        conns->ptr = static_cast<connection **>(realloc(conns->ptr, n * sizeof(connection *)));
        if (conns->ptr == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: conns->ptr");
        for (size_t i = conns->size; i < n; ++i) conns->ptr[i] = nullptr;
        conns->size = n;
    }
    // A record from an earlier connection keeps its buffers and settings, and `connection_accept`
    // resets them before use.
    if (conns->ptr[conns->used] == nullptr) conns->ptr[conns->used] = connection_init(srv);
    connection *con = conns->ptr[conns->used];
    con->ndx = static_cast<int>(conns->used);
    conns->used++;
    return con;
}

// Removes a live record from the live part of the array in O(1) by swapping the last live record
// into its slot. Live order is therefore not kept. Example: used 5 and removing ndx 1 moves ptr[4]
// to slot 1 with ndx 1, puts the removed record at slot 4, and makes used 4.
void connectionsDel(server *srv, connection *con)
{
    connections *conns = srv->conns;
    // A record that was already removed is left untouched, so calling this twice does no harm.
    if (con->ndx == -1) return;
    size_t i = static_cast<size_t>(con->ndx);
    if (i + 1 != conns->used) {
        // Swap the last one into the freed place; the freed record goes to the spare part.
        connection *last = conns->ptr[conns->used - 1];
        conns->ptr[i] = last;
        last->ndx = static_cast<int>(i);
        conns->ptr[conns->used - 1] = con;
    }
    conns->used--;
    con->ndx = -1;
}

// Out of descriptors: listening sockets are left alone for a second rather
// than reported readable on every pass of the loop.
void pauseAccepting(server *srv)
{
    // Pausing twice would repeat the event removal and push the resume time back.
    if (srv->sockets_disabled) return;
    for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
        server_socket *s = srv->srv_sockets.ptr[i];
        if (s->fd != -1) fdevent_event_del(srv->ev, &s->fde_ndx, s->fd);
    }
    srv->sockets_disabled = 1;
    srv->sockets_out_of_fds = 1;
    // The earliest time the listening sockets may be re-enabled, one second ahead.
    srv->sockets_disabled_until = srv->cur_ts + 1;
    log_error_write(srv, __FILE__, __LINE__, "s", "[note] sockets disabled, out-of-fds");
}

// Takes the connection out of whichever room list holds it, fixing the neighbours and the list
// ends. A connection in no list is ignored.
void roomListUnlink(connection *con)
{
    connection_list *list = con->room_list;
    if (list == nullptr) return;
    if (con->room_prev) con->room_prev->room_next = con->room_next;
    else list->first = con->room_next;
    if (con->room_next) con->room_next->room_prev = con->room_prev;
    else list->last = con->room_prev;
    con->room_list = nullptr;
    con->room_prev = con->room_next = nullptr;
}

// Adds the connection at the tail, so the head of each list is always its oldest entry. The
// connection must not already be in a list.
void roomListAppend(connection_list *list, connection *con)
{
    con->room_list = list;
    con->room_prev = list->last;
    con->room_next = nullptr;
    if (list->last) list->last->room_next = con;
    else list->first = con;
    list->last = con;
}

// A connection that waits for the first byte of a request.
bool waitsForRequest(const connection *con)
{
    return con->state == CON_STATE_READ && con->header_scanned == 0 && !con->peer_closed;
}

// Files the connection, by the state a run of the state machine left it
// in, in the list of idle or of closing connections, or in none. One that
// stays in its list keeps its place: the lists are oldest first.
void roomListFile(server *srv, connection *con)
{
    connection_list *list = nullptr;
    // A connection can be in at most one of the two lists at a time.
    if (waitsForRequest(con)) list = &srv->idle_conns;
    else if (con->state == CON_STATE_CLOSE) list = &srv->closing_conns;
    // Leaving a connection that is still filed correctly where it is keeps its age in the list;
    // unlinking and re-appending it would move it to the tail.
    if (con->room_list == list) return;
    roomListUnlink(con);
    if (list != nullptr) roomListAppend(list, con);
}

// The connection to close for a new one at the connection limit: the
// oldest closing one (answered already, only draining before its close),
// else the oldest idle one; none when every connection is busy. Entries
// whose connection has moved on since they were filed are dropped on the
// way.
connection *findRoom(server *srv)
{
    // List entries are not removed when a connection changes state elsewhere, so stale heads are
    // dropped here until a real candidate is found.
    while (connection *con = srv->closing_conns.first) {
        if (con->state == CON_STATE_CLOSE) return con;
        roomListUnlink(con);
    }
    // An idle candidate is checked with a one-byte non-consuming peek before it is chosen.
    while (connection *con = srv->idle_conns.first) {
        if (waitsForRequest(con)) {
            // Bytes of a request that the loop has not read yet make it busy.
            char b;
            ssize_t n = recv(con->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
            // A return of 0 is end of stream and -1 usually means nothing is waiting; either way
            // the connection holds no unread request and can be closed. When bytes are waiting,
            // the connection is queued to be read and is dropped from the idle list instead.
            if (n <= 0) return con;
            con->is_readable = 1;
            joblist_append(srv, con);
        }
        roomListUnlink(con);
    }
    return nullptr;
}

// Performs one read from the socket into the read queue. It returns 0 on data, would-block or
// interruption, -1 on reset or another error, and -2 on end of stream. `is_readable` stays set
// only when more data may be waiting, or after EINTR.
int connectionHandleRead(server *srv, connection *con)
{
    // The socket is non-blocking: a read that fills less than it was given
    // has taken everything there was, and no count is asked for first. A
    // body announced larger than a piece is read in pieces of its size.
    buffer *b;
    // While a body is read, the bytes still owed are the announced length minus what the body
    // queue already holds. Outside READ_POST this is 0, so header reads always use small pieces.
    off_t bodyLeft = con->state == CON_STATE_READ_POST
                         ? con->request.content_length - con->request_content_queue->bytes_in
                         : 0;
    chunk *last = con->read_queue->last;
    // Example: with 1,000,000 body bytes left, the buffer is prepared for 262,144 + 1 bytes. With
    // 100,000 left, it is prepared for 100,001.
    if (bodyLeft > static_cast<off_t>(kReadPiece)) {
        b = chunkqueue_get_append_buffer(con->read_queue);
        buffer_prepare_copy(b, static_cast<size_t>(bodyLeft < kReadPieceMax ? bodyLeft : kReadPieceMax) + 1);
    } else if (last != nullptr && last->type == chunk::MEM_CHUNK && last->mem->used > 0 &&
               last->mem->size - last->mem->used >= 1024) {
        // The last chunk still has at least 1024 free bytes, so the read appends to it and saves a
        // new chunk.
        b = last->mem;
    } else {
        b = chunkqueue_get_append_buffer(con->read_queue);
        buffer_prepare_copy(b, kReadPiece);
    }
    // `used` counts the trailing NUL, so new data starts over that NUL. A fresh buffer with used 0
    // starts at 0.
    size_t at = b->used > 0 ? b->used - 1 : 0;
    // One byte is kept free for the NUL written after the data.
    size_t room = b->size - at - 1;
    ssize_t len = read(con->fd, b->ptr + at, room);
    // On failure a fresh buffer is still given an empty string, so the chunk holds a valid empty
    // string when it is scanned and removed later.
    if (len < 0) {
        con->is_readable = 0;
        if (b->used == 0) {
            b->ptr[0] = '\0';
            b->used = 1;
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return 0;
        // An interrupted read leaves the socket readable, so the caller can try again at once.
        case EINTR:
            con->is_readable = 1;
            return 0;
        case ECONNRESET:
            return -1;
        default:
            log_error_write(srv, __FILE__, __LINE__, "ssd", "connection closed - read failed: ", strerror(errno), errno);
            return -1;
        }
    }
    // End of stream is reported as -2. The caller sets `peer_closed` and may still use bytes
    // already buffered.
    if (len == 0) {
        con->is_readable = 0;
        if (b->used == 0) {
            b->ptr[0] = '\0';
            b->used = 1;
        }
        return -2;
    }
    // Example: room 16,383 and 500 bytes read means the socket was drained, so the loop waits for
    // the next readable event.
    if (static_cast<size_t>(len) < room) con->is_readable = 0;
    // `used` again counts the NUL: at 0 plus 500 bytes gives used 501 with ptr[500] set to NUL.
    b->used = at + static_cast<size_t>(len) + 1;
    b->ptr[b->used - 1] = '\0';
    con->bytes_read += len;
    con->read_queue->bytes_in += len;
    return 0;
}

// Unread bytes of the read queue.
off_t unreadLength(chunkqueue *cq)
{
    // Sums, over memory chunks, each chunk's length without its NUL minus the part already
    // consumed through `offset`.
    off_t n = 0;
    for (chunk *c = cq->first; c; c = c->next)
        if (c->type == chunk::MEM_CHUNK && c->mem->used > 1) n += static_cast<off_t>(c->mem->used - 1) - c->offset;
    return n;
}

// Finds the end of the header (CR LF CR LF) across chunk borders; returns the
// number of unread bytes up to and including it, or 0.
size_t findHeaderEnd(connection *con)
{
    static const char kEnd[] = "\r\n\r\n";
    size_t pos = 0;
    // Scanning resumes 3 bytes before where the last scan stopped, so a terminator split across
    // reads is found. Example: a previous 10-byte scan ending in CR LF CR gives start 7; when the
    // next LF arrives at position 10, the match completes and the function returns 11.
    size_t start = con->header_scanned > 3 ? con->header_scanned - 3 : 0;
    int matched = 0;
    for (chunk *c = con->read_queue->first; c; c = c->next) {
        if (c->type != chunk::MEM_CHUNK || c->mem->used <= 1) continue;
        size_t len = c->mem->used - 1 - static_cast<size_t>(c->offset);
        const char *p = c->mem->ptr + c->offset;
        size_t i = 0;
        // Chunks wholly before the resume point only advance the position.
        if (pos + len <= start) {
            pos += len;
            continue;
        }
        // A chunk that straddles the resume point is entered at the right byte within it.
        if (pos < start) {
            i = start - pos;
            pos = start;
        }
        while (i < len) {
            if (matched == 0) {
                // Only a CR can begin the end of the header.
                const char *cr = static_cast<const char *>(memchr(p + i, '\r', len - i));
                if (cr == nullptr) {
                    pos += len - i;
                    break;
                }
                size_t skip = static_cast<size_t>(cr - (p + i));
                i += skip;
                pos += skip;
            }
            // The expected byte of the terminator extends the match; four in a row end the header.
            if (p[i] == kEnd[matched]) {
                if (++matched == 4) return pos + 1;
            } else {
                // A mismatching CR can itself begin a new terminator, as in CR LF CR CR LF CR LF,
                // so the match restarts at 1 rather than 0.
                matched = p[i] == '\r' ? 1 : 0;
            }
            ++i;
            ++pos;
        }
    }
    // Only reached when no terminator was found; it records how far the scan got for the next
    // call.
    con->header_scanned = pos;
    return 0;
}

// Copies the first `n` unread bytes of the read queue into `request.request` and advances chunk
// offsets past them. Anything after the header, such as the start of a body, stays in the queue,
// and the caller removes chunks that are fully consumed.
void takeHeader(connection *con, size_t n)
{
    buffer_reset(con->request.request);
    size_t left = n;
    for (chunk *c = con->read_queue->first; c && left > 0; c = c->next) {
        if (c->type != chunk::MEM_CHUNK || c->mem->used <= 1) continue;
        size_t len = c->mem->used - 1 - static_cast<size_t>(c->offset);
        size_t take = len < left ? len : left;
        buffer_append_string_len(con->request.request, c->mem->ptr + c->offset, take);
        c->offset += static_cast<off_t>(take);
        left -= take;
    }
    // The next request's header search starts from the beginning of the remaining bytes.
    con->header_scanned = 0;
}

// Moves body bytes from the read queue into the body queue (memory or spool file).
void readPostBody(server *srv, connection *con)
{
    chunkqueue *dst = con->request_content_queue;
    // The size limit is checked on every call. Refusing switches the state to HANDLE_REQUEST, so
    // the caller stops reading the body.
    if (con->request.content_length > kMaxBodyBytes) {
        log_error_write(srv, __FILE__, __LINE__, "so", "oversized request content_length -> sending Status 403",
                        con->request.content_length);
        connection_refuse(srv, con, 403);
        return;
    }
    // Stops at the announced length. Bytes beyond it stay in the read queue as the start of the
    // next request.
    for (chunk *c = con->read_queue->first; c && dst->bytes_in < con->request.content_length; c = c->next) {
        if (c->type != chunk::MEM_CHUNK || c->mem->used <= 1) continue;
        off_t avail = static_cast<off_t>(c->mem->used - 1) - c->offset;
        if (avail <= 0) continue;
        off_t want = con->request.content_length - dst->bytes_in;
        off_t take = avail < want ? avail : want;
        const char *data = c->mem->ptr + c->offset;

        // `is_large_data` is set from `httpd_CallProcessIsLargeData` when the header is parsed,
        // and decides between spooling to files and keeping the body in memory.
        if (con->is_large_data) {
            chunk *dc = dst->last;
            // A temp file can be appended to only while it is used from offset 0 and has not
            // passed the rollover size.
            if (dc != nullptr && dc->type == chunk::FILE_CHUNK && dc->file.is_temp && dc->file.start == 0 &&
                dc->file.length <= kSpoolFileRollover) {
                // A file whose descriptor was closed earlier is reopened in append mode.
                if (dc->file.fd == -1) dc->file.fd = open(dc->file.name->ptr, O_WRONLY | O_APPEND | O_CLOEXEC);
            } else {
                // Before a new temp file is started, the previous file's descriptor is closed so
                // that only one spool file stays open.
                if (dc != nullptr && dc->type == chunk::FILE_CHUNK && dc->file.fd != -1) {
                    close(dc->file.fd);
                    dc->file.fd = -1;
                }
                dc = chunkqueue_get_append_tempfile(dst);
            }
            if (dc->file.fd == -1) {
                log_error_write(srv, __FILE__, __LINE__, "sbs",
                                "denying upload as opening to temp-file for upload failed:", dc->file.name,
                                strerror(errno));
                connection_refuse(srv, con, 413);
                return;
            }
            // A short write is treated like a failed one: the upload is refused with 413 and the
            // descriptor is closed.
            ssize_t w = write(dc->file.fd, data, static_cast<size_t>(take));
            if (w != static_cast<ssize_t>(take)) {
                log_error_write(srv, __FILE__, __LINE__, "sbs", "denying upload as writing to file failed:",
                                dc->file.name, w < 0 ? strerror(errno) : "short write");
                close(dc->file.fd);
                dc->file.fd = -1;
                connection_refuse(srv, con, 413);
                return;
            }
            // The chunk's length is only increased after the whole piece has reached the file.
            dc->file.length += take;
        } else {
            // A memory body keeps growing the last memory chunk of the body queue.
            chunk *dc = dst->last;
            if (dc != nullptr && dc->type == chunk::MEM_CHUNK) {
                buffer_append_string_len(dc->mem, data, static_cast<size_t>(take));
            } else {
                buffer *b = chunkqueue_get_append_buffer(dst);
                // The new buffer is prepared for all the bytes still owed, so later appends to it
                // fit without growing.
                buffer_prepare_copy(b, static_cast<size_t>(want) + 1);
                buffer_copy_string_len(b, data, static_cast<size_t>(take));
            }
        }
        // Consumed bytes are marked in the read queue, and the caller drops chunks that are fully
        // used.
        c->offset += take;
        dst->bytes_in += take;
    }
    // A zero-length body completes at once, moving straight to HANDLE_REQUEST.
    if (dst->bytes_in == con->request.content_length) {
        // The spool file is complete: its descriptor is not needed any more.
        for (chunk *c = dst->first; c; c = c->next) {
            if (c->type == chunk::FILE_CHUNK && c->file.fd != -1) {
                close(c->file.fd);
                c->file.fd = -1;
            }
        }
        connection_set_state(srv, con, CON_STATE_HANDLE_REQUEST);
    }
}

// Reads when the socket is flagged readable, then looks for the header end in READ state or moves
// body bytes in READ_POST. A read error switches to ERROR and returns -1; otherwise it returns 0.
int connectionHandleReadState(server *srv, connection *con)
{
    connection_state_t ostate = con->state;
    // `read_idle_ts` is refreshed only when a read is attempted, so it marks the last read
    // activity.
    if (con->is_readable) {
        con->read_idle_ts = srv->cur_ts;
        switch (connectionHandleRead(srv, con)) {
        case -1:
            connection_set_state(srv, con, CON_STATE_ERROR);
            return -1;
        // End of stream is not final yet: a complete header or body may already be buffered.
        case -2:
            con->peer_closed = 1;
            break;
        default:
            break;
        }
    }

    // A header found here moves the connection to REQUEST_END, where it is parsed.
    if (con->state == CON_STATE_READ) {
        size_t n = findHeaderEnd(con);
        if (n > 0) {
            takeHeader(con, n);
            con->header_start_ts = 0;
            connection_set_state(srv, con, CON_STATE_REQUEST_END);
        } else {
            // The first bytes of a header: its time to arrive whole runs from here.
            if (con->header_start_ts == 0 && con->header_scanned > 0) con->header_start_ts = srv->cur_ts;
            // The limit counts every unread byte in the queue, not only the scanned part.
            if (unreadLength(con->read_queue) > static_cast<off_t>(kMaxHeaderBytes)) {
                log_error_write(srv, __FILE__, __LINE__, "s", "oversized request-header -> sending Status 414");
                connection_refuse(srv, con, 414);
            }
        }
    } else if (con->state == CON_STATE_READ_POST) {
        readPostBody(srv, con);
    }

    // The peer closed and the buffered data did not advance the state, so no request can complete.
    // Treating this as an error closes the connection.
    if (con->peer_closed && ostate == con->state) connection_set_state(srv, con, CON_STATE_ERROR);
    // Chunks emptied by `takeHeader` or `readPostBody` are freed here.
    chunkqueue_remove_finished_chunks(con->read_queue);
    return 0;
}

// Writes up to `kWriteBudget` bytes of the write queue. A finished response moves to RESPONSE_END
// and failures move to ERROR; the connection is queued on the job list in both cases so the state
// machine handles it. It always returns 0.
int connectionHandleWrite(server *srv, connection *con)
{
    // A return of 1 means the socket could take no more, so `is_writable` is cleared and the loop
    // waits for a writable event. A return of 0 with more to come leaves `is_writable` set.
    switch (network_write_chunkqueue(srv, con, con->write_queue, kWriteBudget)) {
    case 0:
        con->write_request_ts = srv->cur_ts;
        if (con->file_finished) {
            connection_set_state(srv, con, CON_STATE_RESPONSE_END);
            joblist_append(srv, con);
        }
        break;
    case -1:
        log_error_write(srv, __FILE__, __LINE__, "sd", "connection closed: write failed on fd", con->fd);
        connection_set_state(srv, con, CON_STATE_ERROR);
        joblist_append(srv, con);
        break;
    case -2:
        connection_set_state(srv, con, CON_STATE_ERROR);
        joblist_append(srv, con);
        break;
    case 1:
        con->write_request_ts = srv->cur_ts;
        con->is_writable = 0;
        break;
    }
    return 0;
}

// Fills the write queue with an error body for the current status. It first tries a configured
// file made of the prefix, the status number and ".html", for example prefix "errors/" and status
// 404 giving "errors/404.html". If there is no regular file at that path, it builds a small XHTML
// page. Either way the response is marked finished.
void appendErrorPage(server *srv, connection *con)
{
    buffer *prefix = con->conf.errorfile_prefix;
    // `used` > 1 means the prefix holds at least one character besides the NUL.
    if (prefix != nullptr && prefix->used > 1) {
        buffer_copy_string_buffer(srv->tmp_buf, prefix);
        buffer_append_long(srv->tmp_buf, con->http_status);
        buffer_append_string_len(srv->tmp_buf, CONST_STR_LEN(".html"));
        stat_cache_entry *sce = nullptr;
        // Only a regular file is sent. A missing file or a directory falls through to the built-in
        // page.
        if (stat_cache_get_entry(srv, con, srv->tmp_buf, &sce) == HANDLER_GO_ON && S_ISREG(sce->st.st_mode)) {
            chunkqueue_append_file(con->write_queue, srv->tmp_buf, 0, sce->st.st_size);
            if (sce->content_type->used > 1)
                response_header_overwrite(srv, con, CONST_STR_LEN("Content-Type"), CONST_BUF_LEN(sce->content_type));
            con->file_finished = 1;
            return;
        }
    }
    // The built-in page names the status code and its reason phrase, using "unknown status" when
    // the code has no known name.
    buffer *b = chunkqueue_get_append_buffer(con->write_queue);
    const char *reason = get_http_status_name(con->http_status);
    if (reason == nullptr) reason = "unknown status";
    buffer_copy_string_len(b, CONST_STR_LEN("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                                            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
                                            "         \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                                            "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
                                            " <head>\n"
                                            "  <title>"));
    buffer_append_long(b, con->http_status);
    buffer_append_string_len(b, CONST_STR_LEN(" - "));
    buffer_append_string(b, reason);
    buffer_append_string_len(b, CONST_STR_LEN("</title>\n"
                                              " </head>\n"
                                              " <body>\n"
                                              "  <h1>"));
    buffer_append_long(b, con->http_status);
    buffer_append_string_len(b, CONST_STR_LEN(" - "));
    buffer_append_string(b, reason);
    buffer_append_string_len(b, CONST_STR_LEN("</h1>\n"
                                              " </body>\n"
                                              "</html>\n"));
    response_header_overwrite(srv, con, CONST_STR_LEN("Content-Type"), CONST_STR_LEN("text/html"));
    con->file_finished = 1;
}

// Hands a POST request to the web application and drops its spool file afterwards.
void handOffPost(server *srv, connection *con)
{
    // Everything prepared so far is discarded: the application's output replaces the response body
    // and its headers.
    chunkqueue_reset(con->write_queue);
    array_reset(con->response.headers);
    buffer *b = chunkqueue_get_append_buffer(con->write_queue);
    con->http_status = 200;
    // The global holds the name of the first temp spool file, truncated to fit, for the duration
    // of the call only. It is empty when the body was kept in memory.
    g_arcUpgradeFiledir[0] = '\0';
    for (chunk *c = con->request_content_queue->first; c; c = c->next) {
        if (c->type == chunk::FILE_CHUNK && c->file.is_temp && c->file.name->used > 1) {
            size_t n = c->file.name->used - 1;
            // Example: a name longer than the array keeps its first size − 1 bytes, followed by
            // the NUL.
            if (n > sizeof g_arcUpgradeFiledir - 1) n = sizeof g_arcUpgradeFiledir - 1;
            memcpy(g_arcUpgradeFiledir, c->file.name->ptr, n);
            g_arcUpgradeFiledir[n] = '\0';
            break;
        }
    }
    // The application writes its reply into `b`. `ZK_ERR_WEB_NOTEXIST` becomes 404, and any other
    // result keeps status 200.
    u32 rc = httpd_CallProcessData(b, srv, con);
    if (rc == ZK_ERR_WEB_NOTEXIST) con->http_status = 404;
    // An untouched buffer is given an empty string, so an empty body is sent.
    if (b->used == 0) buffer_copy_string_len(b, CONST_STR_LEN(""));
    con->file_finished = 1;
    // The hook has run: the spool file is not needed any more.
    chunkqueue_reset(con->request_content_queue);
    g_arcUpgradeFiledir[0] = '\0';
}

// Turns the handled request into a response: it settles the status, runs the POST hand-off,
// applies the no-body rules, fills in Content-Length or drops keep-alive, and finally writes the
// header. It always returns 0.
int connectionHandleWritePrepare(server *srv, connection *con)
{
    http_method_t m = con->request.http_method;
    if (con->mode == DIRECT) {
        // Example: a DIRECT PUT with no status yet becomes 501.
        bool known = m == HTTP_METHOD_GET || m == HTTP_METHOD_HEAD || m == HTTP_METHOD_POST || m == HTTP_METHOD_OPTIONS;
        if (!known && con->http_status == 0) con->http_status = 501;
        // OPTIONS for any path other than "*" is answered here with an Allow header and an empty
        // body. `used` == 2 means one character plus the NUL.
        if (m == HTTP_METHOD_OPTIONS && (con->http_status == 0 || con->http_status == 200) &&
            !(con->uri.path->used == 2 && con->uri.path->ptr[0] == '*')) {
            response_header_overwrite(srv, con, CONST_STR_LEN("Allow"), CONST_STR_LEN("OPTIONS, GET, HEAD, POST"));
            con->response.transfer_encoding = response::HTTP_TRANSFER_ENCODING_IDENTITY;
            con->parsed_response &= ~HTTP_CONTENT_LENGTH;
            con->http_status = 200;
            chunkqueue_reset(con->write_queue);
            con->file_finished = 1;
        }
    }
    // A request that no handler gave a status ends as 403.
    if (con->http_status == 0) con->http_status = 403;

    // A refused POST (oversized, spool failure, header too long) keeps its error status and is not
    // passed to the application. Every other POST replaces the response built so far.
    if (m == HTTP_METHOD_POST && !con->request_refused) handOffPost(srv, con);

    // 204, 205 and 304 never carry a body, so the queue is emptied whatever a handler put in it.
    switch (con->http_status) {
    case 204:
    case 205:
    case 304:
        con->response.transfer_encoding = response::HTTP_TRANSFER_ENCODING_IDENTITY;
        con->parsed_response &= ~HTTP_CONTENT_LENGTH;
        chunkqueue_reset(con->write_queue);
        con->file_finished = 1;
        break;
    default:
        // Only DIRECT responses get the error page; a response produced by a handler keeps its own
        // body.
        if (con->mode == DIRECT && con->http_status >= 400 && con->http_status < 600) appendErrorPage(srv, con);
        break;
    }

    bool chunked = con->response.transfer_encoding == response::HTTP_TRANSFER_ENCODING_CHUNKED;
    // Once the body is complete, its length is known and Content-Length can be set when no handler
    // gave one.
    if (con->file_finished) {
        if (!chunked && !(con->parsed_response & HTTP_CONTENT_LENGTH)) {
            // 1xx, 204 and 304 carry no body, so a Content-Length header that is already present
            // has its value cleared instead of being set.
            if ((con->http_status >= 100 && con->http_status < 200) || con->http_status == 204 ||
                con->http_status == 304) {
                data_string *ds =
                    reinterpret_cast<data_string *>(array_get_element(con->response.headers, "Content-Length"));
                if (ds) buffer_reset(ds->value);
            } else {
                off_t qlen = chunkqueue_length(con->write_queue);
                if (qlen > 0 || m != HTTP_METHOD_HEAD) {
                    buffer_copy_long(srv->tmp_buf, static_cast<long>(qlen));
                    response_header_overwrite(srv, con, CONST_STR_LEN("Content-Length"), CONST_BUF_LEN(srv->tmp_buf));
                }
            }
        }
    } else {
        // Without a length or chunked coding, the end of the body can only be shown by closing the
        // connection.
        if (!chunked && !(con->parsed_response & HTTP_CONTENT_LENGTH)) con->keep_alive = 0;
        // An application that asked for the connection to close is obeyed.
        if ((con->parsed_response & HTTP_CONNECTION) && !con->response.keep_alive) con->keep_alive = 0;
    }

    // HEAD sends the headers only, so the body is dropped and no chunked framing is used.
    if (m == HTTP_METHOD_HEAD) {
        con->file_finished = 1;
        chunkqueue_reset(con->write_queue);
        con->response.transfer_encoding = response::HTTP_TRANSFER_ENCODING_IDENTITY;
    }
    http_response_write_header(srv, con);
    return 0;
}

void logState(server *srv, connection *con, const char *what)
{
    if (srv->srvconf.log_state_handling)
        log_error_write(srv, __FILE__, __LINE__, "sds", what, con->fd, connection_get_state(con->state));
}

}  // namespace

extern "C" {

// Long state names used in log lines; unknown values give "(unknown)".
const char *connection_get_state(connection_state_t state)
{
    switch (state) {
    case CON_STATE_CONNECT: return "connect";
    case CON_STATE_REQUEST_START: return "req-start";
    case CON_STATE_READ: return "read";
    case CON_STATE_REQUEST_END: return "req-end";
    case CON_STATE_READ_POST: return "readpost";
    case CON_STATE_HANDLE_REQUEST: return "handle-req";
    case CON_STATE_RESPONSE_START: return "resp-start";
    case CON_STATE_WRITE: return "write";
    case CON_STATE_RESPONSE_END: return "resp-end";
    case CON_STATE_ERROR: return "error";
    case CON_STATE_CLOSE: return "close";
    }
    return "(unknown)";
}

// One-character state codes, "x" for a value not in the list.
const char *connection_get_short_state(connection_state_t state)
{
    switch (state) {
    case CON_STATE_CONNECT: return ".";
    case CON_STATE_REQUEST_START: return "q";
    case CON_STATE_READ: return "r";
    case CON_STATE_REQUEST_END: return "Q";
    case CON_STATE_READ_POST: return "R";
    case CON_STATE_HANDLE_REQUEST: return "h";
    case CON_STATE_RESPONSE_START: return "s";
    case CON_STATE_WRITE: return "W";
    case CON_STATE_RESPONSE_END: return "S";
    case CON_STATE_ERROR: return "E";
    case CON_STATE_CLOSE: return "C";
    }
    return "x";
}

// Only stores the state. The server argument is unused, and no plugin or event update happens
// here.
int connection_set_state(server *srv, connection *con, connection_state_t state)
{
    (void)srv;
    con->state = state;
    return 0;
}

// Ends request reading with an error status. HANDLE_REQUEST then produces the response, keep-alive
// is off so the connection closes afterwards, and `request_refused` keeps a POST body from
// reaching the application.
void connection_refuse(server *srv, connection *con, int status)
{
    con->http_status = status;
    con->keep_alive = 0;
    con->request_refused = 1;
    connection_set_state(srv, con, CON_STATE_HANDLE_REQUEST);
}

// Closes the socket and returns the record to the spare part of the array. The record is kept for
// reuse, in CONNECT state with `fd` of -1. It always returns 0.
int connection_close(server *srv, connection *con)
{
    // Unlinking first keeps `findRoom` from choosing a record that no longer has a socket.
    roomListUnlink(con);
    if (con->fd >= 0) {
        fdevent_event_del(srv->ev, &con->fde_ndx, con->fd);
        fdevent_unregister(srv->ev, con->fd);
        if (close(con->fd) != 0)
            log_error_write(srv, __FILE__, __LINE__, "sds", "(warning) close:", con->fd, strerror(errno));
        // `cur_fds` is lowered only when a descriptor was actually closed.
        srv->cur_fds--;
    }
    if (srv->srvconf.log_state_handling) log_error_write(srv, __FILE__, __LINE__, "sd", "connection closed for fd", con->fd);
    con->fd = -1;
    // After this the caller must not rely on `ndx`. The record may be reused by the next
    // `connectionsGetNew`.
    connectionsDel(srv, con);
    connection_set_state(srv, con, CON_STATE_CONNECT);
    return 0;
}

// Clears all per-request state so a connection can start its next request. It keeps the socket,
// the read queue with any bytes of a pipelined next request, the request count and the timestamps.
// Plugins are told first so they can release their contexts.
int connection_reset(server *srv, connection *con)
{
    plugins_call_connection_reset(srv, con);
    // is_readable stays as the last read left it: the next request is read
    // at once only when bytes are known to be waiting (a read that filled
    // its buffer); otherwise the event set reports them.
    con->is_writable = 1;
    con->http_status = 0;
    con->file_finished = 0;
    con->file_started = 0;
    con->parsed_response = 0;
    con->bytes_written = 0;
    con->bytes_written_cur_second = 0;
    con->bytes_read = 0;
    con->bytes_header = 0;
    con->loops_per_request = 0;
    con->request.http_method = HTTP_METHOD_UNSET;
    con->request.http_version = HTTP_VERSION_UNSET;
    con->request.http_if_modified_since = nullptr;
    con->request.http_if_none_match = nullptr;
    con->request.http_range = nullptr;
    con->request.http_content_type = nullptr;
    con->request.http_host = nullptr;
    con->request.content_length = 0;
    buffer *bufs[] = {con->request.uri, con->request.request_line, con->request.pathinfo, con->request.request,
                      con->request.orig_uri, con->uri.scheme, con->uri.authority, con->uri.path, con->uri.path_raw,
                      con->uri.query, con->physical.doc_root, con->physical.path, con->physical.basedir,
                      con->physical.rel_path, con->physical.etag, con->parse_request, con->server_name,
                      con->error_handler};
    // Most requests touch few of these: only what was used is reset.
    for (buffer *b : bufs)
        if (b->used != 0 || b->size > BUFFER_MAX_REUSE_SIZE) buffer_reset(b);
    array_reset(con->request.headers);
    array_reset(con->response.headers);
    array_reset(con->environment);
    chunkqueue_reset(con->write_queue);
    chunkqueue_reset(con->request_content_queue);
    // A context still set after the plugins' reset hook is logged and cleared. The slot is only
    // nulled here, not freed.
    for (size_t i = 0; i < srv->plugins.used; ++i) {
        if (con->plugin_ctx[i] != nullptr) {
            log_error_write(srv, __FILE__, __LINE__, "sb", "missing cleanup in", srv->plugins.ptr[i]->name);
            con->plugin_ctx[i] = nullptr;
        }
    }
    con->header_len = 0;
    con->in_error_handler = 0;
    con->mode = DIRECT;
    con->response.transfer_encoding = response::HTTP_TRANSFER_ENCODING_IDENTITY;
    con->response.keep_alive = 0;
    con->request_refused = 0;
    con->is_large_data = 0;
    con->traffic_limit_reached = 0;
    // Per-connection configuration is rebuilt, since the settings of the last request may have
    // differed.
    config_setup_connection(srv, con);
    return 0;
}

// Accepts one pending connection from a listening socket and sets up a record for it in
// REQUEST_START state. It returns null when nothing was accepted, for example at the limit with no
// room, on accept errors, or when the descriptor is too high.
connection *connection_accept(server *srv, server_socket *srv_socket)
{
    // At the connection limit a new connection is taken only in the place
    // of one that waits or closes.
    connection *room = nullptr;
    // The room is chosen before `accept4`, so at the limit with every connection busy the pending
    // connection stays in the listen backlog.
    if (srv->conns->used >= srv->max_conns) {
        room = findRoom(srv);
        if (room == nullptr) return nullptr;
    }
    sock_addr cnt_addr;
    socklen_t cnt_len = sizeof(cnt_addr);
    // An aborted or interrupted accept and an empty backlog are silent. Running out of descriptors
    // pauses accepting.
    int cnt = accept4(srv_socket->fd, &cnt_addr.plain, &cnt_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (cnt < 0) {
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
            break;
        case EMFILE:
        case ENFILE:
            pauseAccepting(srv);
            break;
        default:
            log_error_write(srv, __FILE__, __LINE__, "ssd", "accept failed:", strerror(errno), errno);
            break;
        }
        return nullptr;
    }
    // With the select handler, descriptors at or above FD_SETSIZE cannot be placed in its sets.
    if (static_cast<size_t>(cnt) >= srv->ev->maxfds ||
        (srv->event_handler == 1 /* select */ && cnt >= static_cast<int>(FD_SETSIZE))) {
        // The rest of the application holds descriptors too: this one lies
        // beyond what the event set can watch.
        close(cnt);
        pauseAccepting(srv);
        return nullptr;
    }
    // The room is closed only after a new socket was obtained, so a failed accept never costs an
    // existing connection.
    if (room != nullptr) {
        if (room->state == CON_STATE_CLOSE) {
            // What it sent since the last drain would turn the close into
            // a reset, which may cost its client the answer still on the way.
            char buf[1024];
            ssize_t n = recv(room->fd, buf, sizeof buf, MSG_DONTWAIT);
            (void)n;
        } else {
            // A connection in CLOSE was already counted in `con_closed` when it entered that
            // state. Only an idle one is counted here.
            srv->con_closed++;
        }
        connection_close(srv, room);
    }
    srv->cur_fds++;
    srv->con_opened++;
    // The closed room's record usually sits in the spare slot that this call reuses.
    connection *con = connectionsGetNew(srv);
    con->fd = cnt;
    con->fde_ndx = -1;
    fdevent_register(srv->ev, con->fd, connection_handle_fdevent, con);
    connection_set_state(srv, con, CON_STATE_REQUEST_START);
    con->connection_start = srv->cur_ts;
    con->dst_addr = cnt_addr;
    buffer_copy_string(con->dst_addr_buf, inet_ntop_cache_get_ip(srv, &cnt_addr));
    con->srv_socket = srv_socket;
    // Tags the connection with the current poll pass; `connection_handle_fdevent` compares against
    // it.
    con->accept_pass = srv->poll_pass;
    con->peer_closed = 0;
    con->header_scanned = 0;
    con->header_start_ts = 0;
    con->request_count = 0;
    chunkqueue_reset(con->read_queue);
    connection_reset(srv, con);
    // accept4 made the descriptor non-blocking and close-on-exec. The first
    // request is read at once: a connection served straight away gives its
    // descriptor back before the next one is accepted.
    con->is_readable = 1;
    return con;
}

// Event callback for a client socket. It records readiness, turns hang-ups and errors into ERROR
// or a prompt close, then reads or writes directly when the state allows. The connection is queued
// on the job list so the state machine runs for it. It always returns HANDLER_FINISHED.
handler_t connection_handle_fdevent(server *srv, void *context, int revents)
{
    connection *con = static_cast<connection *>(context);
    // Accepted after the wait that reported this event: it was meant for
    // the connection that held the descriptor number before.
    if (con->accept_pass == srv->poll_pass) return HANDLER_FINISHED;
    joblist_append(srv, con);
    if (revents & FDEVENT_IN) con->is_readable = 1;
    if (revents & FDEVENT_OUT) con->is_writable = 1;
    // Bits other than readable and writable are hang-up, error or something unexpected.
    if (revents & ~(FDEVENT_IN | FDEVENT_OUT)) {
        if (revents & FDEVENT_HUP) {
            // A hang-up during CLOSE means draining is over. Moving the timestamp 7 seconds back
            // makes the CLOSE check (more than 5 seconds) close it on the next run.
            if (con->state == CON_STATE_CLOSE) {
                con->close_timeout_ts = srv->cur_ts - 7;
            } else {
                connection_set_state(srv, con, CON_STATE_ERROR);
            }
        } else if (revents & FDEVENT_ERR) {
            connection_set_state(srv, con, CON_STATE_ERROR);
        } else {
            log_error_write(srv, __FILE__, __LINE__, "sd", "connection closed: poll() -> ???", revents);
        }
    }
    // Reading here as well as in the state machine drains the socket while the event is fresh.
    if (con->state == CON_STATE_READ || con->state == CON_STATE_READ_POST) connectionHandleReadState(srv, con);
    if (con->state == CON_STATE_WRITE && !chunkqueue_is_empty(con->write_queue) && con->is_writable) {
        connectionHandleWrite(srv, con);
        if (con->state == CON_STATE_ERROR) log_error_write(srv, __FILE__, __LINE__, "ds", con->fd, "handle write failed.");
    }
    // In CLOSE, incoming data is read and discarded. End of stream or a hard error ends the wait
    // early, using the same 7-second shift.
    if (con->state == CON_STATE_CLOSE) {
        char buf[1024];
        ssize_t len = read(con->fd, buf, sizeof buf);
        if (len == 0 || (len < 0 && errno != EAGAIN && errno != EINTR)) con->close_timeout_ts = srv->cur_ts - 7;
    }
    return HANDLER_FINISHED;
}

// Runs the connection through states until a pass leaves the state unchanged, or loops again when
// a handler asks to. It then files the connection in the room lists and sets which socket events
// the loop watches for. It always returns 0.
int connection_state_machine(server *srv, connection *con)
{
    int done = 0;
    logState(srv, con, "state at start");
    // Each pass handles one state. A state change causes another pass, so several steps can finish
    // in one call.
    while (!done) {
        connection_state_t ostate = con->state;
        bool again = false;
        logState(srv, con, "state for fd");
        switch (con->state) {
        case CON_STATE_REQUEST_START:
            // Its time as an idle connection begins again after this request.
            roomListUnlink(con);
            con->request_start = srv->cur_ts;
            con->read_idle_ts = srv->cur_ts;
            con->request_count++;
            con->loops_per_request = 0;
            connection_set_state(srv, con, CON_STATE_READ);
            break;
        case CON_STATE_REQUEST_END:
            // Fields that parsing fills are cleared so values from a previous request on the same
            // connection do not remain.
            buffer_reset(con->uri.authority);
            buffer_reset(con->uri.path);
            buffer_reset(con->uri.query);
            buffer_reset(con->request.orig_uri);
            // A true result means a body is expected; otherwise the request is handled at once.
            if (http_request_parse(srv, con)) {
                con->body_start_ts = srv->cur_ts;
                // The application decides per request whether the body is spooled to files or kept
                // in memory.
                con->is_large_data = httpd_CallProcessIsLargeData(con) ? 1 : 0;
                chunkqueue_set_tempdirs(con->request_content_queue, srv->srvconf.upload_tempdirs);
                connection_set_state(srv, con, CON_STATE_READ_POST);
            } else {
                connection_set_state(srv, con, CON_STATE_HANDLE_REQUEST);
            }
            break;
        case CON_STATE_HANDLE_REQUEST: {
            handler_t r = http_response_prepare(srv, con);
            switch (r) {
            case HANDLER_FINISHED:
                // A 404 or 403 from a DIRECT request may be retried once at the configured
                // error-handler URI, keeping the first status to restore later.
                if (con->mode == DIRECT && (con->http_status == 404 || con->http_status == 403)) {
                    // A handler set on the connection takes precedence over the configured one.
                    buffer *handler = con->error_handler->used > 1 ? con->error_handler : con->conf.error_handler;
                    if (handler != nullptr && handler->used > 1 && !con->in_error_handler &&
                        con->request.http_method != HTTP_METHOD_POST) {
                        con->error_handler_saved_status = con->http_status;
                        con->http_status = 0;
                        buffer_copy_string_buffer(con->request.uri, handler);
                        buffer_reset(con->physical.path);
                        con->in_error_handler = 1;
                        again = true;
                        break;
                    } else if (con->in_error_handler) {
                        con->http_status = con->error_handler_saved_status;
                    }
                } else if (con->in_error_handler && con->http_status == 0) {
                    con->http_status = con->error_handler_saved_status;
                }
                // A handler that finished without setting a status answers 200.
                if (con->http_status == 0) con->http_status = 200;
                connection_set_state(srv, con, CON_STATE_RESPONSE_START);
                break;
            // The handler wants the same state run again, for example after rewriting the request.
            case HANDLER_COMEBACK:
                again = true;
                break;
            case HANDLER_WAIT_FOR_EVENT:
                break;
            case HANDLER_ERROR:
                connection_set_state(srv, con, CON_STATE_ERROR);
                break;
            // Out of descriptors: the connection waits in the fd wait queue, stays in this state,
            // and is resumed from there.
            case HANDLER_WAIT_FOR_FD:
                srv->want_fds++;
                fdwaitqueue_append(srv, con);
                break;
            default:
                log_error_write(srv, __FILE__, __LINE__, "sdd", "unknown ret-value: ", con->fd, static_cast<int>(r));
                break;
            }
            break;
        }
        // `connectionHandleWritePrepare` always returns 0, so this always moves to WRITE.
        case CON_STATE_RESPONSE_START:
            if (connectionHandleWritePrepare(srv, con) == -1)
                connection_set_state(srv, con, CON_STATE_ERROR);
            else
                connection_set_state(srv, con, CON_STATE_WRITE);
            break;
        case CON_STATE_RESPONSE_END:
            plugins_call_handle_request_done(srv, con);
            srv->con_written++;
            if (con->keep_alive) {
                connection_set_state(srv, con, CON_STATE_REQUEST_START);
            } else {
                handler_t r = plugins_call_handle_connection_close(srv, con);
                if (r != HANDLER_GO_ON && r != HANDLER_FINISHED)
                    log_error_write(srv, __FILE__, __LINE__, "sd", "unhandling return value", static_cast<int>(r));
                // Shutting down only the write side lets the client read the whole answer before
                // the socket closes. If shutdown fails, the socket is closed at once.
                if (shutdown(con->fd, SHUT_WR) == 0) {
                    con->close_timeout_ts = srv->cur_ts;
                    connection_set_state(srv, con, CON_STATE_CLOSE);
                } else {
                    connection_close(srv, con);
                }
                srv->con_closed++;
            }
            // This also runs after `connection_close`, and clears the request state for the
            // record's next use.
            connection_reset(srv, con);
            break;
        // A record in CONNECT has no socket. Its read queue and count are cleared for reuse.
        case CON_STATE_CONNECT:
            chunkqueue_reset(con->read_queue);
            con->request_count = 0;
            break;
        case CON_STATE_CLOSE:
            // A connection in CLOSE lingers at most 5 seconds after its shutdown before the socket
            // is closed.
            if (srv->cur_ts - con->close_timeout_ts > 5) connection_close(srv, con);
            break;
        case CON_STATE_READ_POST:
        case CON_STATE_READ:
            connectionHandleReadState(srv, con);
            break;
        case CON_STATE_WRITE:
            if (!chunkqueue_is_empty(con->write_queue) && con->is_writable) {
                connectionHandleWrite(srv, con);
                if (con->state == CON_STATE_ERROR)
                    log_error_write(srv, __FILE__, __LINE__, "ds", con->fd, "handle write failed.");
            }
            break;
        // The same close path as RESPONSE_END but without keep-alive. Plugins hear of the request
        // only if a status was set, and of the close only when not in DIRECT mode.
        case CON_STATE_ERROR:
            if (con->http_status) plugins_call_handle_request_done(srv, con);
            if (con->mode != DIRECT) plugins_call_handle_connection_close(srv, con);
            connection_reset(srv, con);
            if (shutdown(con->fd, SHUT_WR) == 0) {
                con->close_timeout_ts = srv->cur_ts;
                connection_set_state(srv, con, CON_STATE_CLOSE);
                if (srv->srvconf.log_state_handling)
                    log_error_write(srv, __FILE__, __LINE__, "sd", "shutdown for fd", con->fd);
            } else {
                connection_close(srv, con);
            }
            // Clearing keep-alive after the reset makes sure the connection is not used for
            // another request.
            con->keep_alive = 0;
            srv->con_closed++;
            break;
        default:
            log_error_write(srv, __FILE__, __LINE__, "sdd", "unknown state:", con->fd, static_cast<int>(con->state));
            break;
        }
        // `again` loops even when the state did not change, so the same state runs once more.
        if (again) continue;
        if (ostate == con->state) done = 1;
    }
    logState(srv, con, "state at exit:");

    // A closed connection has no descriptor to file or watch.
    if (con->fd < 0) return 0;
    // Filing follows the final state of this run, so the room lists reflect it.
    roomListFile(srv, con);
    // Reading states and CLOSE watch for input. WRITE watches for output only while data is
    // waiting on a full socket. Any other state watches nothing, since the job list drives it.
    switch (con->state) {
    case CON_STATE_READ_POST:
    case CON_STATE_READ:
    case CON_STATE_CLOSE:
        fdevent_event_set(srv->ev, &con->fde_ndx, con->fd, FDEVENT_IN);
        break;
    case CON_STATE_WRITE:
        // A connection held back by its traffic limit is not woken by writability.
        if (!chunkqueue_is_empty(con->write_queue) && !con->is_writable && !con->traffic_limit_reached)
            fdevent_event_set(srv->ev, &con->fde_ndx, con->fd, FDEVENT_OUT);
        else
            fdevent_event_del(srv->ev, &con->fde_ndx, con->fd);
        break;
    default:
        fdevent_event_del(srv->ev, &con->fde_ndx, con->fd);
        break;
    }
    return 0;
}

// Frees every record in the array, spare ones included. Only live records have sockets to close,
// and each record is reset before it is freed so plugins can release their contexts.
void connections_free(server *srv)
{
    connections *conns = srv->conns;
    if (conns == nullptr) return;
    // The loop goes up to `size`, not `used`, because spare records past `used` hold memory too.
    for (size_t i = 0; i < conns->size; ++i) {
        connection *con = conns->ptr[i];
        if (con == nullptr) continue;
        // A spare record has already had its socket closed by `connection_close`, so only live
        // ones are closed here.
        if (i < conns->used && con->fd >= 0) {
            fdevent_event_del(srv->ev, &con->fde_ndx, con->fd);
            fdevent_unregister(srv->ev, con->fd);
            close(con->fd);
            srv->cur_fds--;
        }
        connection_reset(srv, con);
        connection_free(con);
    }
    free(conns->ptr);
    free(conns);
    srv->conns = nullptr;
    srv->idle_conns.first = srv->idle_conns.last = nullptr;
    srv->closing_conns.first = srv->closing_conns.last = nullptr;
}

}  // extern "C"
