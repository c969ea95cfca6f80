// UDP socket operations and a multicast test relay. Carried beside the
// remux; nothing calls them.
#pragma once

#include <netinet/in.h>

#include "Common/zk_types.h"

typedef enum {
    ZK_UDP_SUCCESS = 0,
    ZK_UDP_PARAM_ERR = 1,
    ZK_UDP_OPEN_ERR = 2,
    ZK_UDP_BIND_ERR = 3,
    ZK_UDP_SENDTO_ERR = 4,
    ZK_UDP_RECVFROM_ERR = 5,
} SOCKETUDPErrCode;

// Ports and groups of the test relay.
#define ZK_UDP_LOCAL_PORT 8888
#define ZK_UDP_RECV_GROUP "227.10.20.31"
#define ZK_UDP_RECV_PORT 1234
#define ZK_UDP_SEND_GROUP "228.10.20.31"
#define ZK_UDP_SEND_PORT 1235
#define ZK_UDP_RECV_BUFFER (2 * 1024 * 1024)
#define ZK_UDP_RELAY_BUFFER (1024 * 1024)
#define ZK_UDP_RELAY_FILE "/run/test.ts"

int zkUDP_OpenSockfd(int *sock);
int zkUDP_CloseSocketfd(int sock);
int zkUDP_Sendto(int sock, const struct sockaddr_in *address, const u8 *bytes, int size);
int zkUDP_Recvform(int sock, struct sockaddr_in *address, u8 *buffer, int size, int *length);

// A socket bound to ZK_UDP_LOCAL_PORT (address reuse, 2 MiB receive buffer)
// with its destination in `dest`: 127.255.255.255, or for broadcast
// 255.255.255.255, port ZK_UDP_LOCAL_PORT.
int zkCreate_UniCast(int *sock, struct sockaddr_in *dest);
int zkCreate_BroadCast(int *sock, struct sockaddr_in *dest);
// A socket that has joined ZK_UDP_RECV_GROUP on ZK_UDP_RECV_PORT.
int zkCreate_RecvMulticast(int *sock);
// A sending socket for ZK_UDP_SEND_GROUP, port ZK_UDP_SEND_PORT.
int zkCreate_Multicast(int *sock, struct sockaddr_in *dest);

// Test relay thread body: every datagram of the receiving group is sent on to
// the sending group. Returns only when a socket cannot be made.
void *ZelkorCcUdp2FIFO(void *argument);
