/*
 * UDP socket helpers over POSIX sockets, each answering with a SOCKETUDPErrCode and printing a
 * line on failure. boundSocket is the shared step behind the unicast, broadcast and
 * receiving-multicast sockets. The Fd guard closes a descriptor on every early return; release
 * hands it to the caller only once every step has succeeded, so a failed call leaves `*sock`
 * unwritten. The relay thread joins the receiving group, opens a sending socket, and then forwards
 * each datagram for as long as it runs.
 */
#include "ZelkorCc/zk_udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OS/zk_platform.h"

namespace {

// A descriptor that closes itself unless released.
class Fd {
public:
    // Takes ownership of `fd`; -1 means there is nothing to close.
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    // Gives up ownership so that the destructor leaves the descriptor open; it is the last step of
    // each success path.
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The port is put in network byte order, `ip` is read by inet_pton into sin_addr, and every other
// byte is zeroed.
sockaddr_in address(const char *ip, u16 port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A datagram socket bound to `port` with address reuse and a large receive buffer.
int boundSocket(int *sock, u16 port)
{
    int fd = -1;
    // On failure no descriptor exists yet, so there is nothing to close.
    int rc = zkUDP_OpenSockfd(&fd);
    if (rc != ZK_UDP_SUCCESS) return rc;
    // From here on, any return but the last closes the socket.
    Fd s(fd);
    int on = 1;
    int size = ZK_UDP_RECV_BUFFER;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        printf("Error: call setsockopt\n");
        return ZK_UDP_PARAM_ERR;
    }
    // Binds on every local interface.
    sockaddr_in local = address("0.0.0.0", port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        printf("Error: call bind: %s\n", strerror(errno));
        return ZK_UDP_BIND_ERR;
    }
    *sock = s.release();
    return ZK_UDP_SUCCESS;
}

}  // namespace

int zkUDP_OpenSockfd(int *sock)
{
    if (sock == nullptr) {
        printf("Error: param = NULL\n");
        return ZK_UDP_PARAM_ERR;
    }
    // SOCK_CLOEXEC keeps the descriptor from passing across an exec.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("Error: call socket: %s\n", strerror(errno));
        return ZK_UDP_OPEN_ERR;
    }
    *sock = fd;
    return ZK_UDP_SUCCESS;
}

int zkUDP_CloseSocketfd(int sock)
{
    // Only negative descriptors are refused, although the message speaks of NULL.
    if (sock < 0) {
        printf("Error: param = NULL\n");
        return ZK_UDP_PARAM_ERR;
    }
    close(sock);
    return ZK_UDP_SUCCESS;
}

int zkUDP_Sendto(int sock, const struct sockaddr_in *address, const u8 *bytes, int size)
{
    // A size of 0 is let through and sends an empty datagram.
    if (address == nullptr || bytes == nullptr || size < 0) {
        printf("Error: param = NULL\n");
        return ZK_UDP_PARAM_ERR;
    }
    if (sendto(sock, bytes, (size_t)size, 0, reinterpret_cast<const sockaddr *>(address), sizeof *address) < 0) {
        printf("Error: call sendto: %s\n", strerror(errno));
        return ZK_UDP_SENDTO_ERR;
    }
    return ZK_UDP_SUCCESS;
}

int zkUDP_Recvform(int sock, struct sockaddr_in *address, u8 *buffer, int size, int *length)
{
    if (address == nullptr || buffer == nullptr || size <= 0 || length == nullptr) {
        printf("Error: param = NULL\n");
        return ZK_UDP_PARAM_ERR;
    }
    // `len` goes in as the size of `address`; recvfrom writes the sender there.
    socklen_t len = sizeof *address;
    ssize_t n = recvfrom(sock, buffer, (size_t)size, 0, reinterpret_cast<sockaddr *>(address), &len);
    if (n < 0) {
        printf("Error: call recvfrom: %s\n", strerror(errno));
        return ZK_UDP_RECVFROM_ERR;
    }
    *length = (int)n;
    return ZK_UDP_SUCCESS;
}

int zkCreate_UniCast(int *sock, struct sockaddr_in *dest)
{
    if (sock == nullptr || dest == nullptr) {
        printf("Error: param = NULL\n");
        return ZK_UDP_PARAM_ERR;
    }
    // boundSocket writes `*sock` only on success, so a failure leaves both outputs unwritten.
    int rc = boundSocket(sock, ZK_UDP_LOCAL_PORT);
    if (rc != ZK_UDP_SUCCESS) return rc;
    *dest = address("127.255.255.255", ZK_UDP_LOCAL_PORT);
    return ZK_UDP_SUCCESS;
}

int zkCreate_BroadCast(int *sock, struct sockaddr_in *dest)
{
    if (sock == nullptr || dest == nullptr) {
        printf("Error: param = NULL\n");
        return ZK_UDP_PARAM_ERR;
    }
    int fd = -1;
    // Bound into a local descriptor so that the guard can close it if SO_BROADCAST cannot be set.
    int rc = boundSocket(&fd, ZK_UDP_LOCAL_PORT);
    if (rc != ZK_UDP_SUCCESS) return rc;
    Fd s(fd);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        printf("Error: call setsockopt\n");
        return ZK_UDP_PARAM_ERR;
    }
    *dest = address("255.255.255.255", ZK_UDP_LOCAL_PORT);
    *sock = s.release();
    return ZK_UDP_SUCCESS;
}

int zkCreate_RecvMulticast(int *sock)
{
    if (sock == nullptr) {
        printf("Error: param = NULL\n");
        return ZK_UDP_PARAM_ERR;
    }
    int fd = -1;
    int rc = boundSocket(&fd, ZK_UDP_RECV_PORT);
    if (rc != ZK_UDP_SUCCESS) return rc;
    Fd s(fd);
    // The group of ZK_UDP_RECV_GROUP is joined on whichever interface the system picks
    // (INADDR_ANY).
    ip_mreq group;
    memset(&group, 0, sizeof group);
    inet_pton(AF_INET, ZK_UDP_RECV_GROUP, &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        printf("Error: call setsockopt\n");
        return ZK_UDP_PARAM_ERR;
    }
    *sock = s.release();
    return ZK_UDP_SUCCESS;
}

int zkCreate_Multicast(int *sock, struct sockaddr_in *dest)
{
    if (sock == nullptr || dest == nullptr) {
        printf("Error: param = NULL\n");
        return ZK_UDP_PARAM_ERR;
    }
    // This socket is not bound; only the destination is filled in.
    int rc = zkUDP_OpenSockfd(sock);
    if (rc != ZK_UDP_SUCCESS) return rc;
    *dest = address(ZK_UDP_SEND_GROUP, ZK_UDP_SEND_PORT);
    return ZK_UDP_SUCCESS;
}

void *ZelkorCcUdp2FIFO(void *argument)
{
    (void)argument;
    std::string path = ZK_Path(ZK_UDP_RELAY_FILE);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    Fd keepFile(file);
    int in = -1;
    if (zkCreate_RecvMulticast(&in) != ZK_UDP_SUCCESS) {
        printf("[%s:%d] zkCreate_RecvMulticast fail\n", __FUNCTION__, __LINE__);
        return nullptr;
    }
    // From here on, the guards close both sockets on any return.
    Fd inSock(in);
    int out = -1;
    sockaddr_in dest;
    if (zkCreate_Multicast(&out, &dest) != ZK_UDP_SUCCESS) {
        printf("[%s:%d] zkCreate_Multicast fail\n", __FUNCTION__, __LINE__);
        return nullptr;
    }
    Fd outSock(out);
    std::vector<u8> buffer(ZK_UDP_RELAY_BUFFER);
    for (;;) {
        sockaddr_in from;
        int length = 0;
        // A failed receive is skipped and the loop goes on; each datagram is sent on with exactly
        // the length received.
        if (zkUDP_Recvform(in, &from, buffer.data(), (int)buffer.size(), &length) != ZK_UDP_SUCCESS) continue;
        zkUDP_Sendto(out, &dest, buffer.data(), length);
    }
    return nullptr;
}
