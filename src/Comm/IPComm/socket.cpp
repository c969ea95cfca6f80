/*
 * Wraps the chassis link's TCP sockets: one shared listening descriptor for the server, client
 * sockets whose connect has a bounded wait, and sends and receives that stop at a caller's
 * deadline. Every wait goes through poll against an absolute monotonic deadline, so repeated tries
 * share one time budget. Connects and binds are refused with ENETUNREACH outside the card's
 * private network. The open, connect, bind and listen calls return 0 on success and a small
 * nonzero code on failure.
 */
#include "Comm/IPComm/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

// The server's listening descriptor, -1 while closed; socketS_open, socketS_bind and
// socketS_listen must run in that order, and the later two return 2 while it is negative.
int socketSfd = -1;

namespace {

// A connect to a chassis peer takes milliseconds; one that has not finished
// after this long goes to a slot that is not there.
constexpr u64 kConnectTimeoutUs = 3000000;
// A peer answers a frame at once; this covers a busy one.
constexpr u64 kReceiveTimeoutUs = 5000000;
// Scaled time-outs never drop below this, so that a loaded test machine is
// not mistaken for a silent peer.
constexpr u64 kTimeoutFloorUs = 50000;

int remainingMs(u64 deadlineUs)
{
    u64 now = OS_MonotonicUs();
    if (now >= deadlineUs) return 0;
    // Rounds up, so a deadline 1 µs away still waits 1 ms rather than busy-polling with 0; for
    // example, 2500 µs left gives 3 ms.
    u64 ms = (deadlineUs - now + 999) / 1000;
    // poll takes an int, so very distant deadlines are clamped to the largest int.
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : (int)ms;
}

// Waits for `events` until the deadline: true when they came.
bool waitFor(int fd, short events, u64 deadlineUs)
{
    for (;;) {
        struct pollfd p = {fd, events, 0};
        // A deadline already passed gives a timeout of 0, so poll only checks readiness once.
        int n = poll(&p, 1, remainingMs(deadlineUs));
        if (n > 0) return true;
        if (n == 0) {
            // Sets ETIMEDOUT so that callers logging errno report a time-out rather than a stale
            // value.
            errno = ETIMEDOUT;
            return false;
        }
        // After a signal, the loop polls again with the time still left before the same deadline.
        if (errno != EINTR) return false;
    }
}

sockaddr_in addressOf(u32 ip)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(IPCOMM_PORT);
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

}  // namespace

// The scaled time-out is never below 50 ms; for example, a scale that yields 20 ms comes out as 50
// ms.
u64 Socket_ConnectTimeoutUs() { return std::max(ZK_ScaleUs(kConnectTimeoutUs), kTimeoutFloorUs); }
u64 Socket_ReceiveTimeoutUs() { return std::max(ZK_ScaleUs(kReceiveTimeoutUs), kTimeoutFloorUs); }

int socketC_open(int *fd)
{
    if (fd == nullptr) {
        ZK_LOG(LOG_ERROR, "SOCKET", "Param NULL\n");
        return 4;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "socketCfd open error: %s(errno: %d)!\n", strerror(errno), errno);
        return 2;
    }
    *fd = s;
    return 0;
}

int socketC_connect(int fd, u32 ip)
{
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "socketCfd open error!\n");
        return 2;
    }
    int err = 0;
    if (!ZK_NetIsPrivate()) {
        err = ENETUNREACH;
    } else {
        int flags = fcntl(fd, F_GETFL);
        // With O_NONBLOCK set, connect returns at once with EINPROGRESS, so the wait can be
        // bounded by the connect time-out.
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        sockaddr_in a = addressOf(ip);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                err = 0;
                if (!waitFor(fd, POLLOUT, OS_MonotonicUs() + Socket_ConnectTimeoutUs())) {
                    err = errno;
                } else {
                    socklen_t len = sizeof err;
                    // Writability only says the attempt ended; SO_ERROR tells whether it succeeded
                    // or failed, for example with ECONNREFUSED.
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                }
            }
        }
    }
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "connect server error: %s(errno: %d) ip 0x%x\n", strerror(err), err, ip);
        return 4;
    }
    return 0;
}

int socketS_open()
{
    if (socketSfd > 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "socketSfd already open!\n");
        return 0;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "socketSfd open error: %s(errno: %d)!\n", strerror(errno), errno);
        return 2;
    }
    socketSfd = s;
    return 0;
}

int socketS_bind()
{
    if (socketSfd < 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "socketSfd open error!\n");
        return 2;
    }
    int on = 1;
    // SO_REUSEADDR lets a restarted server bind the port again while earlier connections linger in
    // TIME_WAIT.
    if (setsockopt(socketSfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "reuse socket error: %s(errno: %d)\n", strerror(errno), errno);
        return 4;
    }
    if (!ZK_NetIsPrivate()) {
        ZK_LOG(LOG_ERROR, "SOCKET", "bind socket error: %s(errno: %d)\n", strerror(ENETUNREACH), ENETUNREACH);
        return 4;
    }
    sockaddr_in a = addressOf(INADDR_ANY);
    if (bind(socketSfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "bind socket error: %s(errno: %d)\n", strerror(errno), errno);
        return 4;
    }
    return 0;
}

int socketS_listen()
{
    if (socketSfd < 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "socketSfd open error!\n");
        return 2;
    }
    if (listen(socketSfd, IPCOMM_LISTEN_BACKLOG) != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "listen socket error: %s(errno: %d)\n\n", strerror(errno), errno);
        return 5;
    }
    return 0;
}

bool Socket_SendAll(int fd, const void *data, size_t length, u64 deadlineUs)
{
    const u8 *p = static_cast<const u8 *>(data);
    size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, and MSG_DONTWAIT
        // leaves all waiting to the deadline.
        ssize_t n = send(fd, p + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadlineUs)) return false;
            continue;
        }
        // A zero return or any other error ends with false, and the count already sent is not
        // reported.
        return false;
    }
    return true;
}

ssize_t Socket_RecvSome(int fd, void *buffer, size_t length, u64 deadlineUs)
{
    for (;;) {
        ssize_t n = recv(fd, buffer, length, MSG_DONTWAIT);
        // A return of 0 means the peer closed and is passed on as is; the function waits only when
        // nothing is pending.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!waitFor(fd, POLLIN, deadlineUs)) return -1;
    }
}

ssize_t Socket_RecvPending(int fd, void *buffer, size_t length)
{
    for (;;) {
        ssize_t n = recv(fd, buffer, length, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // Never waits: with nothing pending it returns 0, the same value as a closed peer.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}
