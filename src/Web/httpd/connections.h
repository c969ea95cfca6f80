// The connection table and the state machine that drives every client
// connection from accept to close.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

connection *connection_accept(server *srv, server_socket *srv_sock);
int connection_state_machine(server *srv, connection *con);
int connection_set_state(server *srv, connection *con, connection_state_t state);
// Answers the request with this status and closes the connection after it;
// the request is not handed to the web application.
void connection_refuse(server *srv, connection *con, int status);
int connection_close(server *srv, connection *con);
int connection_reset(server *srv, connection *con);
handler_t connection_handle_fdevent(server *srv, void *context, int revents);
const char *connection_get_state(connection_state_t state);
const char *connection_get_short_state(connection_state_t state);
void connections_free(server *srv);

}  // extern "C"
