/*
 * Wraps three readiness back-ends, epoll, poll and select, behind one fdevents object whose
 * function pointers fdevent_init fills in from the chosen back-end. The public fdevent_* calls
 * then dispatch through those pointers. Callers register a handler and context per descriptor in
 * fdarray, which is indexed by descriptor number, then call fdevent_event_set and keep the index
 * it stores in *fde_ndx. After fdevent_poll returns a count, callers walk the ready entries with
 * fdevent_event_next_fdndx, starting from -1, and read each entry's descriptor and events. A watch
 * must be dropped with fdevent_event_del before fdevent_unregister, which asserts that no events
 * remain.
 */
#include "Web/httpd/fdevent.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Web/httpd/errorlog.h"

namespace {

// Appended to back-end failure messages; it points at the two back-ends whose setup here always
// returns success.
const char kAdvice[] = ", try to set server.event-handler = \"poll\" or \"select\"";

// ---- linux-sysepoll ----

void epollFree(fdevents *ev)
{
    // Also runs when epoll_create1 failed. Then epoll_fd is -1 and epoll_events is null, so close
    // only returns an error and free does nothing.
    close(ev->epoll_fd);
    free(ev->epoll_events);
}

int epollEventDel(fdevents *ev, int fde_ndx, int fd)
{
    // A negative index means the descriptor was never added, so there is nothing to remove. Either
    // way the result is -1, the "not watched" index.
    if (fde_ndx < 0) return -1;
    struct epoll_event e;
    // The event is ignored for EPOLL_CTL_DEL, but it is still passed zeroed and non-null.
    memset(&e, 0, sizeof e);
    if (epoll_ctl(ev->epoll_fd, EPOLL_CTL_DEL, fd, &e) != 0) {
        log_error_write(ev->srv, __FILE__, __LINE__, "SSS", "epoll_ctl failed: ", strerror(errno), ", dying");
        // Any epoll_ctl failure is treated as fatal: it is logged, then SEGFAULT is called.
        SEGFAULT();
    }
    return -1;
}

int epollEventSet(fdevents *ev, int fde_ndx, int fd, int events)
{
    struct epoll_event e;
    memset(&e, 0, sizeof e);
    // An index of -1 means the descriptor is not yet in the epoll set, so it is added; any other
    // index means it was added before, so it is modified. This back-end returns the fd as the
    // index, so a caller's stored index is the fd itself.
    int add = fde_ndx == -1;
    if (events & FDEVENT_IN) e.events |= EPOLLIN;
    if (events & FDEVENT_OUT) e.events |= EPOLLOUT;
    // Error and hang-up are requested on every watch, so a descriptor watched for neither IN nor
    // OUT still wakes on failure.
    e.events |= EPOLLERR | EPOLLHUP;
    // The fd is stored in the event data so that epollGetFd can recover it from the result array.
    e.data.fd = fd;
    if (epoll_ctl(ev->epoll_fd, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &e) != 0) {
        log_error_write(ev->srv, __FILE__, __LINE__, "SSS", "epoll_ctl failed: ", strerror(errno), ", dying");
        SEGFAULT();
    }
    return fd;
}

int epollPoll(fdevents *ev, int timeout_ms)
{
    // Fills epoll_events from index 0 with up to maxfds ready entries and returns their count, or
    // -1 on error. The array holds maxfds entries, as allocated in epollInit.
    return epoll_wait(ev->epoll_fd, ev->epoll_events, static_cast<int>(ev->maxfds), timeout_ms);
}

int epollGetRevent(fdevents *ev, size_t ndx)
{
    // ndx is a position in the result array of the last epollPoll, not a descriptor number.
    uint32_t e = ev->epoll_events[ndx].events;
    int r = 0;
    if (e & EPOLLIN) r |= FDEVENT_IN;
    if (e & EPOLLOUT) r |= FDEVENT_OUT;
    if (e & EPOLLERR) r |= FDEVENT_ERR;
    if (e & EPOLLHUP) r |= FDEVENT_HUP;
    if (e & EPOLLPRI) r |= FDEVENT_PRI;
    return r;
}

int epollGetFd(fdevents *ev, size_t ndx)
{
    return ev->epoll_events[ndx].data.fd;
}

int epollNextFdndx(fdevents *ev, int ndx)
{
    (void)ev;
    // Result entries are packed from 0, so the next entry is ndx + 1, or 0 when ndx is -1. This
    // function never returns -1, so callers must stop at the count fdevent_poll returned.
    return ndx < 0 ? 0 : ndx + 1;
}

int epollInit(fdevents *ev)
{
    // The methods are installed before the instance is created, so that on failure fdevent_init
    // can still call ev->free. No reset is installed, because the kernel keeps the watch set.
    ev->type = FDEVENT_HANDLER_LINUX_SYSEPOLL;
    ev->free = epollFree;
    ev->event_set = epollEventSet;
    ev->event_del = epollEventDel;
    ev->event_get_revent = epollGetRevent;
    ev->event_get_fd = epollGetFd;
    ev->event_next_fdndx = epollNextFdndx;
    ev->poll = epollPoll;
    // EPOLL_CLOEXEC keeps the instance from passing into programs started with exec.
    ev->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (ev->epoll_fd == -1) {
        log_error_write(ev->srv, __FILE__, __LINE__, "SSSS", "epoll_create failed (", strerror(errno), ")",
                        kAdvice);
        return -1;
    }
    // One slot per possible descriptor, so a single epoll_wait can report every watched fd.
    ev->epoll_events = static_cast<struct epoll_event *>(calloc(ev->maxfds, sizeof(struct epoll_event)));
    if (ev->epoll_events == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: ev->epoll_events");
    return 0;
}

// ---- poll ----

void pollFree(fdevents *ev)
{
    // Both arrays are null when nothing was ever set, and free of null does nothing.
    free(ev->pollfds);
    free(ev->unused.ptr);
}

int pollEventDel(fdevents *ev, int fde_ndx, int fd)
{
    // A negative index means the descriptor was never given a slot; -1 is the "not watched" index.
    if (fde_ndx < 0) return -1;
    size_t k = static_cast<size_t>(fde_ndx);
    // The index must name a slot handed out by pollEventSet that still holds the same fd; a
    // mismatch in either is fatal.
    if (k >= ev->used) {
        log_error_write(ev->srv, __FILE__, __LINE__, "SdD", "del! out of range ", fde_ndx, static_cast<int>(ev->used));
        SEGFAULT();
    }
    if (ev->pollfds[k].fd != fd) {
        log_error_write(ev->srv, __FILE__, __LINE__, "SdD", "del! ", ev->pollfds[k].fd, fd);
        SEGFAULT();
    }
    // The array is not compacted. Setting fd to -1 makes poll skip the slot, and its index goes on
    // the unused stack for reuse, so the indexes other descriptors hold stay valid.
    ev->pollfds[k].fd = -1;
    // The free-slot stack grows 16 entries at a time; for example, the 17th pending free slot
    // grows size from 16 to 32.
    if (ev->unused.size == ev->unused.used) {
        ev->unused.size += 16;
        ev->unused.ptr = static_cast<int *>(realloc(ev->unused.ptr, sizeof(int) * ev->unused.size));
        if (ev->unused.ptr == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: ev->unused.ptr");
    }
    ev->unused.ptr[ev->unused.used++] = fde_ndx;
    return -1;
}

int pollEventSet(fdevents *ev, int fde_ndx, int fd, int events)
{
    // Only IN and OUT are requested; poll reports POLLERR, POLLHUP and POLLNVAL without being
    // asked.
    short pevents = 0;
    if (events & FDEVENT_IN) pevents |= POLLIN;
    if (events & FDEVENT_OUT) pevents |= POLLOUT;
    // An existing index only updates the events in place. It must be in range and still hold this
    // fd, otherwise the process dies.
    if (fde_ndx != -1) {
        size_t k = static_cast<size_t>(fde_ndx);
        if (k < ev->used && ev->pollfds[k].fd == fd) {
            ev->pollfds[k].events = pevents;
            return fde_ndx;
        }
        log_error_write(ev->srv, __FILE__, __LINE__, "SdD", "set: ", fde_ndx, fd);
        SEGFAULT();
    }
    size_t k;
    // A new watch first reuses the most recently freed slot, so the array grows only when no hole
    // is left.
    if (ev->unused.used > 0) {
        k = static_cast<size_t>(ev->unused.ptr[--ev->unused.used]);
    } else {
        // The array grows by 16 pollfd entries when full. realloc may move it, but callers hold
        // indexes, not pointers.
        if (ev->size == ev->used) {
            ev->size += 16;
            ev->pollfds = static_cast<struct pollfd *>(realloc(ev->pollfds, sizeof(struct pollfd) * ev->size));
            if (ev->pollfds == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: ev->pollfds");
        }
        k = ev->used++;
    }
    ev->pollfds[k].fd = fd;
    ev->pollfds[k].events = pevents;
    // revents is cleared so that a reused slot carries no stale result into pollNextFdndx before
    // the next poll.
    ev->pollfds[k].revents = 0;
    return static_cast<int>(k);
}

int pollPoll(fdevents *ev, int timeout_ms)
{
    // All used slots are passed, holes included; poll ignores negative fds and sets their revents
    // to 0.
    return poll(ev->pollfds, ev->used, timeout_ms);
}

int pollGetRevent(fdevents *ev, size_t ndx)
{
    // Here ndx is a slot index from pollNextFdndx; an out-of-range index is fatal.
    if (ndx >= ev->used) {
        log_error_write(ev->srv, __FILE__, __LINE__, "sii", "dying because: event: ", static_cast<int>(ndx),
                        static_cast<int>(ev->used));
        SEGFAULT();
    }
    short e = ev->pollfds[ndx].revents;
    if (e & POLLNVAL) {
        // A descriptor closed while it was still watched: a fault of ours.
        SEGFAULT();
    }
    // FDEVENT_NVAL is never produced, since POLLNVAL stops the process above.
    int r = 0;
    if (e & POLLIN) r |= FDEVENT_IN;
    if (e & POLLOUT) r |= FDEVENT_OUT;
    if (e & POLLERR) r |= FDEVENT_ERR;
    if (e & POLLHUP) r |= FDEVENT_HUP;
    if (e & POLLPRI) r |= FDEVENT_PRI;
    return r;
}

int pollGetFd(fdevents *ev, size_t ndx)
{
    return ev->pollfds[ndx].fd;
}

int pollNextFdndx(fdevents *ev, int ndx)
{
    // Scans the slots after ndx, or from 0 when ndx is -1, for one with results and a live fd,
    // skipping holes. It returns -1 when none remain, which ends the caller's loop. For example,
    // with used 5 and revents set on slots 1 and 3, successive calls from -1 give 1, then 3, then
    // -1.
    size_t i = ndx >= 0 ? static_cast<size_t>(ndx) + 1 : 0;
    for (; i < ev->used; ++i)
        if (ev->pollfds[i].revents != 0 && ev->pollfds[i].fd >= 0) return static_cast<int>(i);
    return -1;
}

int pollInit(fdevents *ev)
{
    // No setup is needed: the arrays start null from the calloc in fdevent_init and grow on first
    // use. No reset is installed.
    ev->type = FDEVENT_HANDLER_POLL;
    ev->free = pollFree;
    ev->event_set = pollEventSet;
    ev->event_del = pollEventDel;
    ev->event_get_revent = pollGetRevent;
    ev->event_get_fd = pollGetFd;
    ev->event_next_fdndx = pollNextFdndx;
    ev->poll = pollPoll;
    return 0;
}

// ---- select ----

int selectReset(fdevents *ev)
{
    // Empties the three wanted sets and forgets the highest fd. fdevent_init runs this once, and
    // fdevent_reset runs it again.
    FD_ZERO(&ev->select_set_read);
    FD_ZERO(&ev->select_set_write);
    FD_ZERO(&ev->select_set_error);
    ev->select_max_fd = -1;
    return 0;
}

int selectEventDel(fdevents *ev, int fde_ndx, int fd)
{
    // Clears the fd from every wanted set. select_max_fd is left unchanged, so the scan bound only
    // grows.
    if (fde_ndx < 0) return -1;
    FD_CLR(fd, &ev->select_set_read);
    FD_CLR(fd, &ev->select_set_write);
    FD_CLR(fd, &ev->select_set_error);
    return -1;
}

int selectEventSet(fdevents *ev, int fde_ndx, int fd, int events)
{
    (void)fde_ndx;
    // An fd_set holds only FD_SETSIZE descriptors, so any higher fd is stopped by the assertion.
    force_assert(fd < ((int)FD_SETSIZE));
    if (events & FDEVENT_IN)
        FD_SET(fd, &ev->select_set_read);
    else
        FD_CLR(fd, &ev->select_set_read);
    if (events & FDEVENT_OUT)
        FD_SET(fd, &ev->select_set_write);
    else
        FD_CLR(fd, &ev->select_set_write);
    // Every watched fd also goes into the error set, so exceptional conditions are reported
    // whatever was asked for.
    FD_SET(fd, &ev->select_set_error);
    // select takes the highest fd plus one; this keeps the highest fd.
    if (fd > ev->select_max_fd) ev->select_max_fd = fd;
    // The select back-end's index is the fd itself.
    return fd;
}

int selectPoll(fdevents *ev, int timeout_ms)
{
    struct timeval tv;
    // Splits milliseconds into seconds and microseconds; for example, 2500 ms gives 2 s and 500000
    // µs.
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    // select overwrites the sets it is given with its results, so the wanted sets are copied
    // first. The wanted sets survive for the next call, and the results stay for selectGetRevent
    // and selectNextFdndx.
    ev->select_read = ev->select_set_read;
    ev->select_write = ev->select_set_write;
    ev->select_error = ev->select_set_error;
    return select(ev->select_max_fd + 1, &ev->select_read, &ev->select_write, &ev->select_error, &tv);
}

int selectGetRevent(fdevents *ev, size_t ndx)
{
    // For select, the entry index is the descriptor number.
    int fd = static_cast<int>(ndx);
    int r = 0;
    // Results come from the sets of the last selectPoll; HUP and PRI are never reported by this
    // back-end.
    if (FD_ISSET(fd, &ev->select_read)) r |= FDEVENT_IN;
    if (FD_ISSET(fd, &ev->select_write)) r |= FDEVENT_OUT;
    if (FD_ISSET(fd, &ev->select_error)) r |= FDEVENT_ERR;
    return r;
}

int selectGetFd(fdevents *ev, size_t ndx)
{
    (void)ev;
    return static_cast<int>(ndx);
}

int selectNextFdndx(fdevents *ev, int ndx)
{
    // Scans descriptors above ndx up to select_max_fd for one in any result set, and returns -1
    // when none is found. The cost grows with the highest fd, not with the number that are ready.
    for (int i = ndx < 0 ? 0 : ndx + 1; i <= ev->select_max_fd; ++i) {
        if (FD_ISSET(i, &ev->select_read) || FD_ISSET(i, &ev->select_write) || FD_ISSET(i, &ev->select_error))
            return i;
    }
    return -1;
}

int selectInit(fdevents *ev)
{
    // Only this back-end installs reset, which fdevent_init runs to start with empty sets. No free
    // is installed, since nothing is allocated.
    ev->type = FDEVENT_HANDLER_SELECT;
    ev->reset = selectReset;
    ev->event_set = selectEventSet;
    ev->event_del = selectEventDel;
    ev->event_get_revent = selectGetRevent;
    ev->event_get_fd = selectGetFd;
    ev->event_next_fdndx = selectNextFdndx;
    ev->poll = selectPoll;
    return 0;
}

// Back-ends of other systems exist only to refuse with a clear message.
int refuse(fdevents *ev, const char *what)
{
    // fdevent_init ignores this result; its rc stays -1 for these cases, so initialisation fails.
    log_error_write(ev->srv, __FILE__, __LINE__, "SS", what, kAdvice);
    return -1;
}

}  // namespace

extern "C" {

fdevents *fdevent_init(server *srv, size_t maxfds, fdevent_handler_t type)
{
    // calloc zeroes every pointer, so methods a back-end leaves unset, such as reset and free,
    // read as null and the checks below skip them.
    fdevents *ev = static_cast<fdevents *>(calloc(1, sizeof(fdevents)));
    if (ev == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: ev");
    ev->srv = srv;
    // One slot per descriptor number below maxfds; register and unregister index it by fd.
    ev->fdarray = static_cast<fdnode **>(calloc(maxfds, sizeof(fdnode *)));
    if (ev->fdarray == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: ev->fdarray");
    ev->maxfds = maxfds;
    // Set before any back-end runs, so that a free after a failed epoll setup closes -1 rather
    // than descriptor 0.
    ev->epoll_fd = -1;

    // Starts as failure, so the unsupported and unknown cases, which never assign rc, end in the
    // cleanup below.
    int rc = -1;
    switch (type) {
    case FDEVENT_HANDLER_SELECT:
        rc = selectInit(ev);
        if (rc != 0) log_error_write(srv, __FILE__, __LINE__, "S", "event-handler select failed");
        break;
    case FDEVENT_HANDLER_POLL:
        rc = pollInit(ev);
        if (rc != 0) log_error_write(srv, __FILE__, __LINE__, "S", "event-handler poll failed");
        break;
    case FDEVENT_HANDLER_LINUX_SYSEPOLL:
        rc = epollInit(ev);
        if (rc != 0)
            log_error_write(srv, __FILE__, __LINE__, "SS", "event-handler linux-sysepoll failed", kAdvice);
        break;
    case FDEVENT_HANDLER_SOLARIS_DEVPOLL:
        refuse(ev, "solaris-devpoll not supported");
        log_error_write(srv, __FILE__, __LINE__, "SS", "event-handler solaris-devpoll failed", kAdvice);
        break;
    case FDEVENT_HANDLER_SOLARIS_PORT:
        refuse(ev, "solaris-eventports not supported");
        log_error_write(srv, __FILE__, __LINE__, "SS", "event-handler solaris-eventports failed", kAdvice);
        break;
    case FDEVENT_HANDLER_FREEBSD_KQUEUE:
        refuse(ev, "kqueue not available");
        log_error_write(srv, __FILE__, __LINE__, "SS", "event-handler freebsd-kqueue failed", kAdvice);
        break;
    case FDEVENT_HANDLER_LIBEV:
        refuse(ev, "libev not supported");
        log_error_write(srv, __FILE__, __LINE__, "SS", "event-handler libev failed", kAdvice);
        break;
    default:
        log_error_write(srv, __FILE__, __LINE__, "SS", "event-handler is unknown", kAdvice);
        break;
    }
    // On failure the back-end's own free runs first, if it has one, then the shared parts are
    // freed and the caller gets null.
    if (rc != 0) {
        if (ev->free) ev->free(ev);
        free(ev->fdarray);
        free(ev);
        return nullptr;
    }
    // Only select has a reset, which gives it empty sets before first use.
    if (ev->reset) ev->reset(ev);
    return ev;
}

void fdevent_free(fdevents *ev)
{
    // Accepts null. Frees the back-end state, then every node still held in fdarray; unregistered
    // slots are null.
    if (ev == nullptr) return;
    if (ev->free) ev->free(ev);
    for (size_t i = 0; i < ev->maxfds; ++i) free(ev->fdarray[i]);
    free(ev->fdarray);
    free(ev);
}

int fdevent_reset(fdevents *ev)
{
    // Only the select back-end has anything to reset; the others report 0.
    if (ev->reset) return ev->reset(ev);
    return 0;
}

int fdevent_register(fdevents *ev, int fd, fdevent_handler handler, void *ctx)
{
    // fd must lie in [0, maxfds), because it indexes fdarray directly.
    force_assert(fd >= 0 && static_cast<size_t>(fd) < ev->maxfds);
    fdnode *fdn = static_cast<fdnode *>(calloc(1, sizeof(fdnode)));
    if (fdn == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: fdn");
    fdn->handler = handler;
    fdn->fd = fd;
    fdn->ctx = ctx;
    fdn->events = 0;
    // Registering the same fd again frees and replaces the old node; the new node starts with
    // events 0.
    free(ev->fdarray[fd]);
    ev->fdarray[fd] = fdn;
    return 0;
}

int fdevent_unregister(fdevents *ev, int fd)
{
    // A null ev, an out-of-range fd or an fd that was never registered is ignored, with result 0.
    if (ev == nullptr || fd < 0 || static_cast<size_t>(fd) >= ev->maxfds) return 0;
    fdnode *fdn = ev->fdarray[fd];
    if (fdn == nullptr) return 0;
    // The watch must first be dropped with fdevent_event_del, which zeroes events; unregistering a
    // watched fd trips this assertion.
    force_assert(fdn->events == 0);
    free(fdn);
    ev->fdarray[fd] = nullptr;
    return 0;
}

int fdevent_event_del(fdevents *ev, int *fde_ndx, int fd)
{
    // Unknown or unregistered fds are ignored.
    if (fd < 0 || static_cast<size_t>(fd) >= ev->maxfds) return 0;
    if (ev->fdarray[fd] == nullptr) return 0;
    // The back-end is asked only when the caller holds an index. events and *fde_ndx are reset in
    // every case, so a second del does nothing.
    if (*fde_ndx != -1 && ev->event_del) ev->event_del(ev, *fde_ndx, fd);
    ev->fdarray[fd]->events = 0;
    *fde_ndx = -1;
    return 0;
}

int fdevent_event_set(fdevents *ev, int *fde_ndx, int fd, int events)
{
    // Asking again for what is already watched costs a system call for nothing.
    if (*fde_ndx != -1 && fd >= 0 && static_cast<size_t>(fd) < ev->maxfds && ev->fdarray[fd] &&
        ev->fdarray[fd]->events == events)
        return 0;
    // The back-end returns the index to keep: the fd for epoll and select, the slot number for
    // poll. For an unregistered fd the watch is still set, but its events are not recorded, so the
    // shortcut above never applies to it.
    if (ev->event_set) *fde_ndx = ev->event_set(ev, *fde_ndx, fd, events);
    // Recorded so that the shortcut can spot a repeat request and fdevent_unregister can check the
    // watch was dropped.
    if (fd >= 0 && static_cast<size_t>(fd) < ev->maxfds && ev->fdarray[fd]) ev->fdarray[fd]->events = events;
    return 0;
}

int fdevent_poll(fdevents *ev, int timeout_ms)
{
    // Returns the number of ready entries, 0 on timeout or -1 on error. Until the next call they
    // are held in the epoll result array, in the pollfd revents or in the select result sets.
    return ev->poll(ev, timeout_ms);
}

int fdevent_event_get_revent(fdevents *ev, size_t ndx)
{
    return ev->event_get_revent(ev, ndx);
}

int fdevent_event_get_fd(fdevents *ev, size_t ndx)
{
    // ndx is an entry from fdevent_event_next_fdndx; the fd returned is what fdevent_get_handler
    // takes.
    return ev->event_get_fd(ev, ndx);
}

fdevent_handler fdevent_get_handler(fdevents *ev, int fd)
{
    // The lookup requires a registered fd whose node still names it; anything else fails an
    // assertion.
    force_assert(fd >= 0 && static_cast<size_t>(fd) < ev->maxfds);
    force_assert(ev->fdarray[fd] != nullptr);
    force_assert(ev->fdarray[fd]->fd == fd);
    return ev->fdarray[fd]->handler;
}

void *fdevent_get_context(fdevents *ev, int fd)
{
    force_assert(fd >= 0 && static_cast<size_t>(fd) < ev->maxfds);
    force_assert(ev->fdarray[fd] != nullptr);
    force_assert(ev->fdarray[fd]->fd == fd);
    return ev->fdarray[fd]->ctx;
}

int fdevent_event_next_fdndx(fdevents *ev, int ndx)
{
    // Start the walk with -1; each back-end defines which entry comes next.
    if (ev->event_next_fdndx) return ev->event_next_fdndx(ev, ndx);
    return -1;
}

void fd_close_on_exec(int fd)
{
    if (fd < 0) return;
    // Negative fds are skipped; a failing fcntl is fatal.
    force_assert(fcntl(fd, F_SETFD, FD_CLOEXEC) != -1);
}

int fdevent_fcntl_set(fdevents *ev, int fd)
{
    (void)ev;
    fd_close_on_exec(fd);
    // F_SETFL replaces the status flags with O_NONBLOCK, and Linux ignores the access-mode bits
    // here. The result is fcntl's, -1 on failure.
    return fcntl(fd, F_SETFL, O_NONBLOCK | O_RDWR);
}

}  // extern "C"
