// Readiness of descriptors through one event object with three back-ends:
// epoll ("linux-sysepoll", the default), poll and select.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>

#include "Web/httpd/base.h"

extern "C" {

// Bit flags shared by all back-ends. event_set takes IN and OUT, and readiness results are
// reported with these same bits.
#define FDEVENT_IN (1 << 0)
#define FDEVENT_PRI (1 << 1)
#define FDEVENT_OUT (1 << 2)
#define FDEVENT_ERR (1 << 3)
#define FDEVENT_HUP (1 << 4)
#define FDEVENT_NVAL (1 << 5)

// The back-end passed to fdevent_init. Only SELECT, POLL and LINUX_SYSEPOLL can be set up; any
// other value makes it return null.
typedef enum {
    FDEVENT_HANDLER_UNSET,
    FDEVENT_HANDLER_SELECT,
    FDEVENT_HANDLER_POLL,
    FDEVENT_HANDLER_LINUX_SYSEPOLL,
    FDEVENT_HANDLER_SOLARIS_DEVPOLL,
    FDEVENT_HANDLER_SOLARIS_PORT,
    FDEVENT_HANDLER_FREEBSD_KQUEUE,
    FDEVENT_HANDLER_LIBEV
} fdevent_handler_t;

// Takes the context given to fdevent_register and a set of FDEVENT_* bits.
typedef handler_t (*fdevent_handler)(server *srv, void *ctx, int revents);

typedef struct _fdnode {
    fdevent_handler handler;
    void *ctx;
    void *handler_ctx;
    int fd;
    // events holds the bits last passed to fdevent_event_set, and must be 0 before
    // fdevent_unregister.
    int events;
} fdnode;

// A growable int stack: used counts the entries and size is the capacity.
typedef struct {
    int *ptr;
    size_t used;
    size_t size;
} buffer_int;

typedef struct fdevents {
    server *srv;
    fdevent_handler_t type;

    // Indexed by descriptor number, maxfds long, and null where nothing is registered.
    fdnode **fdarray;
    size_t maxfds;

    int epoll_fd;
    struct epoll_event *epoll_events;

    // pollfds has size slots, of which the first used have been handed out; unused lists freed
    // slot indexes for reuse.
    struct pollfd *pollfds;
    size_t size;
    size_t used;
    buffer_int unused;

    // Result sets that select writes and the lookups read.
    fd_set select_read;
    fd_set select_write;
    fd_set select_error;
    // Wanted sets kept across calls and copied into the result sets before each select.
    fd_set select_set_read;
    fd_set select_set_write;
    fd_set select_set_error;
    int select_max_fd;

    // Filled in by the chosen back-end's init; reset and free may stay null.
    int (*reset)(struct fdevents *ev);
    void (*free)(struct fdevents *ev);
    int (*event_set)(struct fdevents *ev, int fde_ndx, int fd, int events);
    int (*event_del)(struct fdevents *ev, int fde_ndx, int fd);
    int (*event_get_revent)(struct fdevents *ev, size_t ndx);
    int (*event_get_fd)(struct fdevents *ev, size_t ndx);
    int (*event_next_fdndx)(struct fdevents *ev, int ndx);
    int (*poll)(struct fdevents *ev, int timeout_ms);
    int (*fcntl_set)(struct fdevents *ev, int fd);
} fdevents;

fdevents *fdevent_init(server *srv, size_t maxfds, fdevent_handler_t type);
int fdevent_reset(fdevents *ev);
void fdevent_free(fdevents *ev);

int fdevent_event_set(fdevents *ev, int *fde_ndx, int fd, int events);
int fdevent_event_del(fdevents *ev, int *fde_ndx, int fd);
int fdevent_event_get_revent(fdevents *ev, size_t ndx);
int fdevent_event_get_fd(fdevents *ev, size_t ndx);
fdevent_handler fdevent_get_handler(fdevents *ev, int fd);
void *fdevent_get_context(fdevents *ev, int fd);
int fdevent_event_next_fdndx(fdevents *ev, int ndx);
int fdevent_poll(fdevents *ev, int timeout_ms);
int fdevent_register(fdevents *ev, int fd, fdevent_handler handler, void *ctx);
int fdevent_unregister(fdevents *ev, int fd);
int fdevent_fcntl_set(fdevents *ev, int fd);
void fd_close_on_exec(int fd);

}  // extern "C"
