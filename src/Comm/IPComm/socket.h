// TCP sockets of the chassis link: a client socket per message towards port
// 8000 of a peer, and the one listening socket of the card on port 8000.
//
// Every socket is close-on-exec. A client connect gives up after a time-out
// instead of hanging on a peer that does not answer; sends never raise
// SIGPIPE. In the host build no socket reaches a peer unless the process
// runs in the card's own network namespace.
#pragma once

#include <sys/types.h>

#include "Common/zk_types.h"

constexpr u16 IPCOMM_PORT = 8000;
constexpr int IPCOMM_LISTEN_BACKLOG = 16;

// The one listening socket of the process; -1 until opened.
extern int socketSfd;

// 0; 2 when the socket cannot be created; 4 for a null pointer.
int socketC_open(int *fd);
// Connects to ip:8000 (host-order address) within the connect time-out:
// 0; 2 for a negative descriptor; 4 when the connection fails.
int socketC_connect(int fd, u32 ip);

// 0 (also when already open, which is logged), or 2.
int socketS_open();
// 0; 2 without a socket; 4 when address reuse or the bind fails.
int socketS_bind();
// 0; 2 without a socket; 5 when listening fails.
int socketS_listen();

// ---- I/O with deadlines (monotonic microseconds, see OS_MonotonicUs) ----

// The card's time-outs of the chassis link, scaled for this machine.
u64 Socket_ConnectTimeoutUs();
u64 Socket_ReceiveTimeoutUs();

// Sends all bytes before the deadline: true when they went.
bool Socket_SendAll(int fd, const void *data, size_t length, u64 deadlineUs);
// Receives up to `length` bytes, waiting until the deadline for the first:
// the count, 0 when the peer closed, -1 on error or time-out.
ssize_t Socket_RecvSome(int fd, void *buffer, size_t length, u64 deadlineUs);
// Bytes that are already waiting, without waiting: the count (0 when none
// or the peer closed), -1 on error.
ssize_t Socket_RecvPending(int fd, void *buffer, size_t length);
