// The server thread: start-up in a fixed order, the event loop and the
// orderly shutdown. Everything of the server runs on this one thread.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "OS/os.h"
#include "OS/zk_platform.h"
#include "OS/zk_signal.h"
#include "Web/httpd/configfile.h"
#include "Web/httpd/connections.h"
#include "Web/httpd/errorlog.h"
#include "Web/httpd/fdevent.h"
#include "Web/httpd/httpd.h"
#include "Web/httpd/joblist.h"
#include "Web/httpd/network.h"
#include "Web/httpd/plugin.h"
#include "Web/httpd/server.h"
#include "Web/httpd/stat_cache.h"

// Set to 1 just before the event loop starts and back to 0 after teardown; httpd_isServerWorking
// reads it together with the shutdown flags.
std::atomic<int> g_ServerWorking{0};
// Set to 1 only once teardown has freed the server; httpd_configuration clears it at start, so it
// describes the latest run.
std::atomic<int> g_ServerFinished{0};

namespace {

// Passed through ZK_Path before config_read opens it; any failure to read it ends start-up before
// plugins load.
const char kConfigPath[] = "/zelkor_app/tools/httpd/config/httpd.conf";
const char kModulesDir[] = "/zelkor_app/tools/httpd/lib";
// Upper bound on server.max-fds and on the descriptor count when the event handler is select;
// httpd_configuration refuses a larger configured value and clamps the process limit to it.
const int kSelectMaxFds = 824;
// Bytes a second that a request body must average once it has had
// server.max-read-idle seconds to begin.
const off_t kMinBodyRate = 500;

// Ends the loop at the top of its next pass. SIGTERM, a second SIGINT and a nonzero httpd_shutdown
// set it, and so does the loop itself once a graceful shutdown has no connections left.
std::atomic<int> srv_shutdown{0};
// Closes the listeners and lets open connections finish. The first SIGINT or httpd_shutdown sets
// it, and once it is set manageListeners no longer enables the sockets again.
std::atomic<int> graceful_shutdown{0};
// Set in the signal handler and cleared by runLoop before it calls the sighup plugins and cycles
// the logs, so a SIGHUP arriving during that work is handled on the next pass.
std::atomic<int> handle_sig_hup{0};
// While set, the next SIGHUP is consumed by clearing this flag instead of cycling the logs.
std::atomic<int> forwarded_sig_hup{0};
// Gates the once-a-second work in runLoop; it starts at 1.
std::atomic<int> handle_sig_alarm{1};
// Copies of the sender's siginfo; their si_uid and si_pid are logged when the server stops or
// cycles its logs.
siginfo_t last_sigterm_info;
siginfo_t last_sighup_info;

// Runs in signal context, so it only sets atomic flags and copies siginfo; all real work happens
// later in runLoop.
void signalHandler(int sig, siginfo_t *si, void *context)
{
    (void)context;
    static siginfo_t empty;
    if (si == nullptr) si = &empty;
    switch (sig) {
    case SIGTERM:
        srv_shutdown = 1;
        last_sigterm_info = *si;
        break;
    case SIGINT:
        // The first SIGINT asks for a graceful shutdown; a second one while that is still running
        // forces an immediate stop.
        if (graceful_shutdown)
            srv_shutdown = 1;
        else
            graceful_shutdown = 1;
        last_sigterm_info = *si;
        break;
    case SIGHUP:
        if (!forwarded_sig_hup) {
            handle_sig_hup = 1;
            last_sighup_info = *si;
        } else {
            forwarded_sig_hup = 0;
        }
        break;
    default:
        break;
    }
}

// Adapts the handler to the callback form ZK_SignalAdd takes; the const is dropped only because
// signalHandler reassigns its own pointer parameter, and it never writes through it.
void serverSignal(int sig, const siginfo_t *si, void *) { signalHandler(sig, const_cast<siginfo_t *>(si), nullptr); }

// The handlers hold for the whole application. They restart interrupted
// calls so that no other thread's blocking read or write fails because of
// them; SIGCHLD and SIGALRM are left alone (the server forks no workers, and
// its loop looks at the clock on every pass anyway).
void installSignals()
{
    struct sigaction act;
    memset(&act, 0, sizeof act);
    sigemptyset(&act.sa_mask);
    act.sa_handler = SIG_IGN;
    // Ignoring SIGPIPE makes a write to a peer that has closed fail with EPIPE instead of killing
    // the whole process.
    sigaction(SIGPIPE, &act, nullptr);
    sigaction(SIGUSR1, &act, nullptr);

    // The process's other loops (the SNMP agent) hear these signals too:
    // the server adds itself to the one handler per signal, once for the
    // life of the process, however often the server is started.
    static std::once_flag once;
    // call_once keeps a restarted server from registering the same callback a second time for each
    // signal.
    std::call_once(once, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) ZK_SignalAdd(sig, serverSignal, nullptr);
    });
}

// The server's own second: monotonic and scaled like every period of the card.
time_t serverSecond()
{
    // ZK_ScaleUs(1000000) is the length of one scaled second in microseconds; a zero is raised to
    // 1 so the division below cannot trap.
    u64 unit = ZK_ScaleUs(1000000);
    if (unit == 0) unit = 1;
    // The +1 keeps the result at 1 or more. Example: a unit of 1,000,000 and 2,500,000 µs elapsed
    // gives 2 + 1 = 3.
    return static_cast<time_t>(OS_MonotonicUs() / unit) + 1;
}

int pollTimeoutMs()
{
    // One scaled second in milliseconds, floored at 1 so poll never returns at once in a busy
    // spin. Example: 500,000 µs gives 500 ms; 400 µs gives 0, raised to 1.
    u64 ms = ZK_ScaleUs(1000000) / 1000;
    return ms == 0 ? 1 : static_cast<int>(ms);
}

}  // namespace

server *server_init()
{
    // calloc zeroes every field not set below, including the counters, flags and null pointers
    // that later code tests.
    server *srv = static_cast<server *>(calloc(1, sizeof(server)));
    if (srv == nullptr) return nullptr;
    // Until log_error_open succeeds, log_error_write goes to stderr.
    srv->errorlog_fd = STDERR_FILENO;
    srv->errorlog_mode = ERRORLOG_FD;
    srv->errorlog_pid = -1;
    srv->breakagelog_pid = -1;
    // The same ten buffers are listed again in server_free, which releases them; the two lists
    // must stay in step.
    buffer **bufs[] = {&srv->errorlog_buf, &srv->parse_full_path, &srv->response_header, &srv->response_range,
                       &srv->tmp_buf, &srv->tmp_chunk_len, &srv->empty_string, &srv->cond_check_buf,
                       &srv->ts_debug_str, &srv->ts_date_str};
    for (buffer **b : bufs) *b = buffer_init();
    buffer_copy_string_len(srv->empty_string, CONST_STR_LEN(""));
    // Each of the 16 slots starts with mtime -1 and its own buffer; server_free releases the same
    // 16 buffers.
    for (int i = 0; i < 16; ++i) {
        srv->mtime_cache[i].mtime = -1;
        srv->mtime_cache[i].str = buffer_init();
    }
    srv->split_vals = array_init();
    srv->config_touched = array_init();
    srv->config_context = array_init();
    srv->status = array_init();
    srv->conns = static_cast<connections *>(calloc(1, sizeof(connections)));
    srv->joblist = static_cast<connections *>(calloc(1, sizeof(connections)));
    srv->fdwaitqueue = static_cast<connections *>(calloc(1, sizeof(connections)));
    // A failed allocation of any of the three connection lists is reported through
    // log_failed_assert.
    if (srv->conns == nullptr || srv->joblist == nullptr || srv->fdwaitqueue == nullptr)
        log_failed_assert(__FILE__, __LINE__, "assertion failed: srv->conns");

    server_config &sc = srv->srvconf;
    buffer **sbufs[] = {&sc.bindhost, &sc.errorlog_file, &sc.breakagelog_file, &sc.changeroot, &sc.username,
                        &sc.groupname, &sc.pid_file, &sc.event_handler, &sc.modules_dir, &sc.network_backend};
    for (buffer **b : sbufs) *b = buffer_init();
    sc.modules = array_init();
    sc.upload_tempdirs = array_init();
    sc.reject_expect_100_with_417 = 1;
    // Default modules directory; config_read runs later and sees this value already set.
    std::string dir = ZK_Path(kModulesDir);
    buffer_copy_string_len(sc.modules_dir, dir.data(), dir.size());

    // Entropy for the random generator: the kernel's, else time and pid.
    bool real = false;
    // /dev/urandom is tried first; /dev/random is the fallback only when that open or read fails.
    const char *sources[] = {"/dev/urandom", "/dev/random"};
    for (const char *src : sources) {
        int fd = open(ZK_Path(src).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // Only a full read counts; a short read leaves real false and moves on to the next source.
        if (read(fd, srv->entropy, sizeof srv->entropy) == static_cast<ssize_t>(sizeof srv->entropy)) real = true;
        close(fd);
        if (real) break;
    }
    if (real) {
        unsigned int seed;
        // The first sizeof(unsigned) bytes of the kernel entropy seed rand().
        memcpy(&seed, srv->entropy, sizeof seed);
        srand(seed);
    } else {
        // Fallback: seed from time XOR pid, then fill the entropy bytes from rand().
        srand(static_cast<unsigned int>(time(nullptr) ^ getpid()));
        for (char &c : srv->entropy) c = static_cast<char>(rand());
    }
    // Records which of the two paths filled the entropy.
    srv->is_real_entropy = real ? 1 : 0;
    // startup_ts and cur_ts share the scaled monotonic clock of serverSecond, not wall-clock time.
    srv->cur_ts = serverSecond();
    srv->startup_ts = srv->cur_ts;
    // Connections made outside the loop's passes (tests) never count as
    // accepted in the current one.
    srv->poll_pass = 1;
    return srv;
}

void server_free(server *srv)
{
    // A null server is accepted, so error paths can call this without checking.
    if (srv == nullptr) return;
    // Connections are freed first, while the buffers and config they may refer to still exist.
    connections_free(srv);
    buffer *bufs[] = {srv->errorlog_buf, srv->parse_full_path, srv->response_header, srv->response_range,
                      srv->tmp_buf, srv->tmp_chunk_len, srv->empty_string, srv->cond_check_buf,
                      srv->ts_debug_str, srv->ts_date_str};
    for (buffer *b : bufs) buffer_free(b);
    for (int i = 0; i < 16; ++i) buffer_free(srv->mtime_cache[i].str);
    // config_free runs before config_context is released on the next line.
    config_free(srv);
    array_free(srv->config_context);
    array_free(srv->config_touched);
    array_free(srv->split_vals);
    array_free(srv->status);
    joblist_free(srv, srv->joblist);
    fdwaitqueue_free(srv, srv->fdwaitqueue);
    server_config &sc = srv->srvconf;
    buffer *sbufs[] = {sc.bindhost, sc.errorlog_file, sc.breakagelog_file, sc.changeroot, sc.username,
                       sc.groupname, sc.pid_file, sc.event_handler, sc.modules_dir, sc.network_backend};
    for (buffer *b : sbufs) buffer_free(b);
    array_free(sc.modules);
    array_free(sc.upload_tempdirs);
    stat_cache_free(srv->stat_cache);
    fdevent_free(srv->ev);
    free(srv);
}

namespace {

void removePidFile(server *srv)
{
    // A pid_file buffer with used of one or less holds no path, meaning no pid file is configured.
    if (srv->srvconf.pid_file->used <= 1) return;
    // EACCES and EPERM are not logged; any other unlink failure is.
    if (unlink(srv->srvconf.pid_file->ptr) != 0 && errno != EACCES && errno != EPERM)
        log_error_write(srv, __FILE__, __LINE__, "sbds", "unlink failed for:", srv->srvconf.pid_file, errno,
                        strerror(errno));
}

void closeListeners(server *srv)
{
    for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
        server_socket *s = srv->srv_sockets.ptr[i];
        if (s->fd == -1) continue;
        // The listener is removed from the event set and unregistered before close, so the event
        // backend holds no stale descriptor.
        fdevent_event_del(srv->ev, &s->fde_ndx, s->fd);
        fdevent_unregister(srv->ev, s->fd);
        close(s->fd);
        // -1 marks the socket as closed; manageListeners and this loop skip such entries.
        s->fd = -1;
    }
}

// A body that trickles: past its first max_read_idle seconds it has come in
// at less than the minimum rate on average. Each byte keeps the connection
// from being idle, so only this ends it.
bool bodyTooSlow(const server *srv, const connection *con)
{
    // Seconds past the grace period. Example: cur_ts 100, body_start_ts 60, max_read_idle 30 gives
    // late 10, so at least 5000 bytes must have arrived; 4000 counts as too slow.
    time_t late = srv->cur_ts - con->body_start_ts - con->conf.max_read_idle;
    return late > 0 && con->request_content_queue->bytes_in < static_cast<off_t>(late) * kMinBodyRate;
}

// Once a second: time-outs, the trigger hooks and the stat cache.
void everySecond(server *srv, time_t now)
{
    // Trigger plugins run before cur_ts moves forward, so they still see the previous second.
    handler_t r = plugins_call_handle_trigger(srv);
    if (r == HANDLER_ERROR)
        log_error_write(srv, __FILE__, __LINE__, "s", "one of the triggers failed");
    else if (r != HANDLER_GO_ON)
        log_error_write(srv, __FILE__, __LINE__, "d", static_cast<int>(r));
    srv->cur_ts = now;
    stat_cache_trigger_cleanup(srv);

    connections *conns = srv->conns;
    // Backwards: a connection closed here swaps a later (already seen) one into its place.
    for (size_t n = conns->used; n-- > 0;) {
        // Closing one connection can remove more than one entry, leaving n past the end; such
        // indexes are skipped.
        if (n >= conns->used) continue;
        connection *con = conns->ptr[n];
        bool changed = false;
        if (con->state == CON_STATE_READ && con->header_start_ts != 0 &&
            srv->cur_ts - con->header_start_ts > con->conf.max_read_idle) {
            // A header trickled in byte by byte: each byte keeps the connection
            // from being idle, but the whole header has its own time limit.
            if (con->conf.log_timeouts)
                log_error_write(srv, __FILE__, __LINE__, "sd", "connection closed - request-header timeout:", con->fd);
            connection_set_state(srv, con, CON_STATE_ERROR);
            changed = true;
        } else if (con->state == CON_STATE_READ_POST && bodyTooSlow(srv, con)) {
            if (con->conf.log_timeouts)
                log_error_write(srv, __FILE__, __LINE__, "sd", "request-body too slow -> sending Status 408:", con->fd);
            connection_refuse(srv, con, 408);
            changed = true;
        } else if (con->state == CON_STATE_READ || con->state == CON_STATE_READ_POST) {
            // Only the first request on a connection uses max_read_idle; later keep-alive requests
            // use keep_alive_idle.
            if (con->request_count == 1) {
                if (srv->cur_ts - con->read_idle_ts > con->conf.max_read_idle) {
                    if (con->conf.log_timeouts)
                        log_error_write(srv, __FILE__, __LINE__, "sd", "connection closed - read-timeout:", con->fd);
                    connection_set_state(srv, con, CON_STATE_ERROR);
                    changed = true;
                }
            } else if (srv->cur_ts - con->read_idle_ts > con->keep_alive_idle) {
                if (con->conf.log_timeouts)
                    log_error_write(srv, __FILE__, __LINE__, "sd", "connection closed - keep-alive timeout:", con->fd);
                connection_set_state(srv, con, CON_STATE_ERROR);
                changed = true;
            }
        }
        // Checked after the read checks, so a connection in the write state can also be timed out
        // in the same pass.
        if (con->state == CON_STATE_WRITE && con->write_request_ts != 0 &&
            srv->cur_ts - con->write_request_ts > con->conf.max_write_idle) {
            if (con->conf.log_timeouts) {
                log_error_write(srv, __FILE__, __LINE__, "sbsosds", "NOTE: a request for", con->request.uri,
                                "timed out after writing", con->bytes_written, "bytes. We waited",
                                static_cast<int>(con->conf.max_write_idle),
                                "seconds. If this a problem increase server.max-write-idle");
            }
            connection_set_state(srv, con, CON_STATE_ERROR);
            changed = true;
        }
        // A closing connection is handed back to the state machine once it has lingered more than
        // five seconds.
        if (con->state == CON_STATE_CLOSE && srv->cur_ts - con->close_timeout_ts > 5) changed = true;
        // Throttling ends once the average rate drops below the limit. Example: kbytes_per_second
        // 10 means 10240 bytes/s; 20000 bytes over 2 s is 10000 bytes/s, so the flag is cleared.
        if (con->traffic_limit_reached) {
            time_t t = srv->cur_ts - con->connection_start;
            // Clamped to one second so a connection in its first second never divides by zero.
            if (t < 1) t = 1;
            if (con->conf.kbytes_per_second == 0 ||
                con->bytes_written / t < static_cast<off_t>(con->conf.kbytes_per_second) * 1024) {
                con->traffic_limit_reached = 0;
                changed = true;
            }
        }
        if (changed) connection_state_machine(srv, con);
        // Per-second byte counters restart every second, whether or not the connection changed
        // state.
        con->bytes_written_cur_second = 0;
        *(con->conf.global_bytes_per_second_cnt_ptr) = 0;
    }
    // The per-context global counters are reset too; the guard covers a config that was never
    // loaded.
    for (size_t i = 0; srv->config_storage && i < srv->config_context->used; ++i)
        srv->config_storage[i]->global_bytes_per_second_cnt = 0;
}

void manageListeners(server *srv)
{
    // Example: with max_conns 100, up to 90 connections counts as roomy.
    bool roomy = srv->conns->used <= srv->max_conns * 9 / 10;
    // At the limit a new connection can take the place of an idle or closing
    // one; that frees no descriptor for one the process has none for.
    bool reusable = srv->idle_conns.first != nullptr || srv->closing_conns.first != nullptr;
    if (roomy) srv->conn_limit_noted = 0;
    if (srv->sockets_disabled) {
        // After running out of descriptors, the listeners stay off until sockets_disabled_until
        // has passed.
        bool heldBack = srv->sockets_out_of_fds && srv->cur_ts < srv->sockets_disabled_until;
        // The thresholds leave a gap: sockets switch off above 90% of max_fds and back on only
        // below 80%. Example: with max_fds 1000 they go off past 900 and on again under 800, so
        // they do not flap.
        if (!heldBack && srv->cur_fds + srv->want_fds < srv->max_fds * 8 / 10 &&
            (roomy || (reusable && !srv->sockets_out_of_fds)) && !graceful_shutdown) {
            for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
                server_socket *s = srv->srv_sockets.ptr[i];
                if (s->fd != -1) fdevent_event_set(srv->ev, &s->fde_ndx, s->fd, FDEVENT_IN);
            }
            // Taking turns at the limit is not noted every time.
            if (!srv->conn_limit_noted) log_error_write(srv, __FILE__, __LINE__, "s", "[note] sockets enabled again");
            srv->sockets_disabled = 0;
            srv->sockets_out_of_fds = 0;
        }
    } else if (srv->cur_fds + srv->want_fds > srv->max_fds * 9 / 10 ||
               (srv->conns->used >= srv->max_conns && !reusable) || graceful_shutdown) {
        for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
            server_socket *s = srv->srv_sockets.ptr[i];
            if (s->fd != -1) fdevent_event_del(srv->ev, &s->fde_ndx, s->fd);
        }
        // A graceful shutdown also closes the listeners and removes the pid file, which is why the
        // exit path skips removePidFile in that case.
        if (graceful_shutdown) {
            closeListeners(srv);
            removePidFile(srv);
            log_error_write(srv, __FILE__, __LINE__, "s", "[note] graceful shutdown started");
        } else if (srv->conns->used >= srv->max_conns) {
            if (!srv->conn_limit_noted)
                log_error_write(srv, __FILE__, __LINE__, "s", "[note] sockets disabled, connection limit reached");
            srv->conn_limit_noted = 1;
        } else {
            log_error_write(srv, __FILE__, __LINE__, "s", "[note] sockets disabled, out-of-fds");
        }
        // Set in each of the three cases, so this branch runs once until the first branch enables
        // the sockets again.
        srv->sockets_disabled = 1;
    }
}

void runLoop(server *srv, int *result)
{
    time_t lastSecond = srv->cur_ts;
    while (!srv_shutdown) {
        if (handle_sig_hup) {
            handle_sig_hup = 0;
            handler_t r = plugins_call_handle_sighup(srv);
            if (r != HANDLER_GO_ON)
                log_error_write(srv, __FILE__, __LINE__, "sd", "sighup-handler return with an error", static_cast<int>(r));
            // If the error log cannot be reopened, the loop stops with result -1, and teardown
            // still runs in httpd_configuration.
            if (log_error_cycle(srv) == -1) {
                log_error_write(srv, __FILE__, __LINE__, "s", "cycling errorlog failed, dying");
                *result = -1;
                return;
            }
            log_error_write(srv, __FILE__, __LINE__, "sdsd", "logfiles cycled UID =",
                            static_cast<int>(last_sighup_info.si_uid), "PID =", static_cast<int>(last_sighup_info.si_pid));
        }

        if (handle_sig_alarm) {
            time_t now = serverSecond();
            // Once-a-second work runs only when the scaled second has moved on, however many
            // passes fall within it.
            if (now != lastSecond) {
                lastSecond = now;
                everySecond(srv, now);
            }
        }

        // Runs before the exit test, so a graceful shutdown has closed the listeners before the
        // zero-connection check ends the loop.
        manageListeners(srv);
        if (graceful_shutdown && srv->conns->used == 0) {
            srv_shutdown = 1;
            break;
        }

        if (srv->fdwaitqueue->used > 0) {
            // Keeps 16 descriptors in reserve; when room is zero or negative, no waiting
            // connection is resumed.
            int room = srv->max_fds - srv->cur_fds - 16;
            for (int i = 0; i < room; ++i) {
                connection *con = fdwaitqueue_unshift(srv, srv->fdwaitqueue);
                if (con == nullptr) break;
                connection_state_machine(srv, con);
                // Each resumed connection no longer counts toward the descriptors still wanted,
                // which manageListeners adds to cur_fds.
                srv->want_fds--;
            }
        }

        int n = fdevent_poll(srv->ev, pollTimeoutMs());
        // Incremented after every poll, whatever it returned, so each pass has a distinct number.
        srv->poll_pass++;
        if (n > 0) {
            int ndx = -1;
            // n bounds the walk to the reported count, and fdevent_event_next_fdndx returning -1
            // ends it early.
            while (n-- > 0 && (ndx = fdevent_event_next_fdndx(srv->ev, ndx)) != -1) {
                int revents = fdevent_event_get_revent(srv->ev, static_cast<size_t>(ndx));
                int fd = fdevent_event_get_fd(srv->ev, static_cast<size_t>(ndx));
                // A descriptor closed earlier in this pass has no handler any more.
                if (fd < 0 || static_cast<size_t>(fd) >= srv->ev->maxfds || srv->ev->fdarray[fd] == nullptr) continue;
                fdevent_handler handler = fdevent_get_handler(srv->ev, fd);
                void *context = fdevent_get_context(srv->ev, fd);
                handler_t r = handler(srv, context, revents);
                switch (r) {
                case HANDLER_FINISHED:
                case HANDLER_GO_ON:
                case HANDLER_WAIT_FOR_EVENT:
                case HANDLER_WAIT_FOR_FD:
                    break;
                case HANDLER_ERROR:
                    SEGFAULT();
                    break;
                default:
                    log_error_write(srv, __FILE__, __LINE__, "d", static_cast<int>(r));
                    break;
                }
            }
        } else if (n < 0 && errno != EINTR) {
            log_error_write(srv, __FILE__, __LINE__, "ss", "fdevent_poll failed:", strerror(errno));
        }

        // Connections queued during this pass run their state machine once more, then the joblist
        // plugins see them.
        for (size_t i = 0; i < srv->joblist->used; ++i) {
            connection *con = srv->joblist->ptr[i];
            connection_state_machine(srv, con);
            handler_t r = plugins_call_handle_joblist(srv, con);
            if (r != HANDLER_GO_ON && r != HANDLER_FINISHED)
                log_error_write(srv, __FILE__, __LINE__, "d", static_cast<int>(r));
            // Clearing in_joblist lets the connection be queued again in a later pass; used is
            // reset once the whole list has run.
            con->in_joblist = 0;
        }
        srv->joblist->used = 0;
    }
}

void *serverThread(void *argument)
{
    (void)argument;
    // Runs the full server on this thread and ends when httpd_configuration returns.
    Thread_SetName("httpd");
    httpd_configuration(0, nullptr);
    return nullptr;
}

}  // namespace

extern "C" {

int httpd_configuration(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    server *srv = server_init();
    if (srv == nullptr) {
        fprintf(stderr, "did this really happen?\n");
        return -1;
    }
    // Both status flags are reset at each start, so httpd_isServerWorking reports 0 until the loop
    // is about to begin.
    g_ServerFinished = 0;
    g_ServerWorking = 0;
    srv->srvconf.port = 0;
    srv->srvconf.dont_daemonize = 0;
    int pid_fd = -1;

    // Captures pid_fd by reference, so it closes whatever pid file is open at the moment of
    // failure.
    auto failAfterPlugins = [&]() {
        if (pid_fd >= 0) close(pid_fd);
        network_close(srv);
        plugins_free(srv);
        log_error_close(srv);
        server_free(srv);
        return -1;
    };

    // Before plugins load, failures free only the server; there is nothing else to undo yet.
    if (config_read(srv, ZK_Path(kConfigPath).c_str()) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "s", "No configuration available. Try using -f option.");
        server_free(srv);
        return -1;
    }
    if (config_set_defaults(srv) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "s", "setting default values failed");
        server_free(srv);
        return -1;
    }
    bool i_am_root = getuid() == 0;
    // A non-root process whose effective ids differ from its real ids is refused.
    if (!i_am_root && (geteuid() != getuid() || getegid() != getgid())) {
        log_error_write(srv, __FILE__, __LINE__, "s", "Are you nuts ? Don't apply a SUID bit to this binary");
        server_free(srv);
        return -1;
    }
    // config_storage[0] is the global context; a document_root with used of one or less holds no
    // path.
    if (srv->config_storage[0]->document_root->used <= 1) {
        log_error_write(srv, __FILE__, __LINE__, "s", "document-root is not set\n");
        server_free(srv);
        return -1;
    }
    if (plugins_load(srv) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "s", "loading plugins finally failed");
        return failAfterPlugins();
    }

    if (srv->srvconf.pid_file->used > 1) {
        const char *pf = srv->srvconf.pid_file->ptr;
        // O_EXCL creates a new pid file; if one already exists and is a regular file, it is
        // reopened and truncated below, while anything else ends start-up.
        pid_fd = open(pf, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0644);
        if (pid_fd == -1) {
            struct stat st;
            if (errno != EEXIST) {
                log_error_write(srv, __FILE__, __LINE__, "sbs", "opening pid-file failed:", srv->srvconf.pid_file,
                                strerror(errno));
                return failAfterPlugins();
            }
            if (stat(pf, &st) != 0) {
                log_error_write(srv, __FILE__, __LINE__, "sbs", "stating existing pid-file failed:",
                                srv->srvconf.pid_file, strerror(errno));
                return failAfterPlugins();
            }
            if (!S_ISREG(st.st_mode)) {
                log_error_write(srv, __FILE__, __LINE__, "sb", "pid-file exists and isn't regular file:",
                                srv->srvconf.pid_file);
                return failAfterPlugins();
            }
            pid_fd = open(pf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (pid_fd == -1) {
                log_error_write(srv, __FILE__, __LINE__, "sbs", "opening pid-file failed:", srv->srvconf.pid_file,
                                strerror(errno));
                return failAfterPlugins();
            }
        }
    }

    // Descriptor limits. The process limit belongs to the whole application:
    // it is read, never changed; server.max-fds can only lower the server's share.
    bool isSelect = srv->event_handler == FDEVENT_HANDLER_SELECT;
    struct rlimit rlim;
    if (getrlimit(RLIMIT_NOFILE, &rlim) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "couldn't get 'max filedescriptors'", strerror(errno));
        return failAfterPlugins();
    }
    // An unlimited process limit counts as 65536; a nonzero server.max-fds can only lower the
    // value.
    long maxfds = rlim.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<long>(rlim.rlim_cur);
    if (srv->srvconf.max_fds != 0 && srv->srvconf.max_fds < maxfds) maxfds = srv->srvconf.max_fds;
    // This checks the configured value, not the process limit; a process limit above the cap is
    // simply clamped on the next step. Example: limit 4096 with select and no server.max-fds gives
    // 824.
    if (isSelect && srv->srvconf.max_fds > kSelectMaxFds) {
        log_error_write(srv, __FILE__, __LINE__, "sds", "can't raise max filedescriptors above", kSelectMaxFds,
                        "if event-handler is 'select'. Use 'poll' or something else or reduce server.max-fds.");
        return failAfterPlugins();
    }
    if (isSelect && maxfds > kSelectMaxFds) maxfds = kSelectMaxFds;
    srv->max_fds = static_cast<int>(maxfds);

    if (network_init(srv) != 0) return failAfterPlugins();

    // Example: with max_fds 1024, a configured 600 is logged and lowered to 512, and 0 gives 341.
    if (srv->srvconf.max_conns > srv->max_fds / 2) {
        log_error_write(srv, __FILE__, __LINE__, "sdd", "can't have more connections than fds/2: ",
                        static_cast<int>(srv->srvconf.max_conns), srv->max_fds);
        srv->max_conns = static_cast<size_t>(srv->max_fds / 2);
    } else if (srv->srvconf.max_conns) {
        srv->max_conns = srv->srvconf.max_conns;
    } else {
        srv->max_conns = static_cast<size_t>(srv->max_fds / 3);
    }

    if (plugins_call_init(srv) != HANDLER_GO_ON) {
        log_error_write(srv, __FILE__, __LINE__, "s", "Initialization of plugins failed. Going down.");
        return failAfterPlugins();
    }

    // Signals are installed only after plugin init succeeds, so a failed start adds no callbacks.
    installSignals();
    srv->uid = getuid();
    srv->gid = getgid();
    if (pid_fd != -1) {
        // The pid is written only once init has succeeded, and the descriptor is closed at once.
        std::string pid = std::to_string(getpid()) + "\n";
        ssize_t w = write(pid_fd, pid.data(), pid.size());
        (void)w;
        close(pid_fd);
        pid_fd = -1;
    }

    // From here on log_error_write goes to the configured error log instead of stderr.
    if (log_error_open(srv) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "s", "Opening errorlog failed. Going down.");
        return failAfterPlugins();
    }

    if (plugins_call_set_defaults(srv) != HANDLER_GO_ON) {
        log_error_write(srv, __FILE__, __LINE__, "s", "Configuration of plugins failed. Going down.");
        return failAfterPlugins();
    }
    for (size_t i = 0; i < srv->config_context->used; ++i) {
        array *a = reinterpret_cast<data_config *>(srv->config_context->data[i])->value;
        for (size_t j = 0; j < a->used; ++j) {
            data_unset *du = a->data[j];
            // Keys starting with "var." are user variables and are never reported as unknown.
            if (du->key->used > 4 && strncmp(du->key->ptr, "var.", 4) == 0) continue;
            // Unknown keys only produce a warning; unsupported or deprecated keys below stop
            // start-up.
            if (array_get_element(srv->config_touched, du->key->ptr) == nullptr)
                log_error_write(srv, __FILE__, __LINE__, "sbs", "WARNING: unknown config-key:", du->key, "(ignored)");
        }
    }
    if (srv->config_unsupported) {
        log_error_write(srv, __FILE__, __LINE__, "s", "Configuration contains unsupported keys. Going down.");
        return failAfterPlugins();
    }
    if (srv->config_deprecated) {
        log_error_write(srv, __FILE__, __LINE__, "s", "Configuration contains deprecated keys. Going down.");
        return failAfterPlugins();
    }

    // One slot more than max_fds; every listener descriptor must fit below ev->maxfds, which the
    // loop below checks.
    srv->ev = fdevent_init(srv, static_cast<size_t>(srv->max_fds) + 1, static_cast<fdevent_handler_t>(srv->event_handler));
    if (srv->ev == nullptr) {
        log_error_write(srv, __FILE__, __LINE__, "s", "fdevent_init failed");
        return failAfterPlugins();
    }
    for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
        if (static_cast<size_t>(srv->srv_sockets.ptr[i]->fd) >= srv->ev->maxfds) {
            log_error_write(srv, __FILE__, __LINE__, "s", "fdevent_init failed");
            return failAfterPlugins();
        }
    }
    if (network_register_fdevents(srv) != 0) return failAfterPlugins();
    srv->stat_cache = stat_cache_init();
    if (srv->stat_cache == nullptr) {
        log_error_write(srv, __FILE__, __LINE__, "s", "stat-cache could not be setup, dieing.");
        return failAfterPlugins();
    }
    // The lowest free descriptor number is the first count of descriptors in use.
    int probe = eventfd(0, EFD_CLOEXEC);
    // Example: if descriptors 0 to 9 are in use, eventfd returns 10 and cur_fds starts at 10. If
    // eventfd fails, cur_fds keeps its zero from calloc.
    if (probe >= 0) {
        srv->cur_fds = probe;
        close(probe);
    }
    for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
        // fdevent_fcntl_set is applied to every listener before the loop starts; any failure ends
        // start-up.
        if (fdevent_fcntl_set(srv->ev, srv->srv_sockets.ptr[i]->fd) == -1) {
            log_error_write(srv, __FILE__, __LINE__, "ss", "fcntl failed:", strerror(errno));
            return failAfterPlugins();
        }
    }

    g_ServerWorking = 1;
    int result = 0;
    runLoop(srv, &result);

    // On a graceful shutdown the pid file was already removed when the listeners closed.
    if (!graceful_shutdown) removePidFile(srv);
    log_error_write(srv, __FILE__, __LINE__, "sdsd", "server stopped by UID =",
                    static_cast<int>(last_sigterm_info.si_uid), "PID =", static_cast<int>(last_sigterm_info.si_pid));
    // Teardown order: error log, sockets, remaining connections, plugins, then the server itself.
    log_error_close(srv);
    network_close(srv);
    connections_free(srv);
    plugins_free(srv);
    server_free(srv);
    // Finished is set before Working is cleared, so httpd_isServerWorking already reports 0
    // between the two stores.
    g_ServerFinished = 1;
    g_ServerWorking = 0;
    return result;
}

int httpd_Start(void)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    // A detached thread; a 0 return means only that the thread was created, and
    // httpd_isServerWorking tells when the server is running.
    int rc = pthread_create(&tid, &attr, serverThread, nullptr);
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int httpd_isServerWorking(void)
{
    // 1 only while the loop may be running and no shutdown of either kind has been asked for.
    return !srv_shutdown && !graceful_shutdown && !g_ServerFinished && g_ServerWorking ? 1 : 0;
}

int httpd_isServerClose(void)
{
    return g_ServerFinished ? 1 : 0;
}

void httpd_shutdown(int isShutDown)
{
    // Only the low byte counts: any nonzero value sets both flags, while 0 or 0x100 clears both.
    int v = isShutDown & 0xFF;
    srv_shutdown = v;
    graceful_shutdown = v;
}

}  // extern "C"
