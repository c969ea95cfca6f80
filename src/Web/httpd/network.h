// Listening sockets and the writers that send a chunk queue to a socket.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

int network_init(server *srv);
int network_close(server *srv);
int network_register_fdevents(server *srv);
handler_t network_server_handle_fdevent(server *srv, void *context, int revents);
// 0 all sent, 1 bytes remain (or would block), -1 error, -2 peer closed.
int network_write_chunkqueue(server *srv, connection *con, chunkqueue *cq, off_t max_bytes);

int network_write_chunkqueue_write(server *srv, connection *con, int fd, chunkqueue *cq, off_t max_bytes);
int network_write_chunkqueue_writev(server *srv, connection *con, int fd, chunkqueue *cq, off_t max_bytes);

}  // extern "C"
