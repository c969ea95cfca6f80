// Making and freeing the server and connection records (the server thread
// uses them; so do the tests and the fuzz targets of the parsers).
#pragma once

#include "Web/httpd/base.h"

// A server record with its buffers and lists, before any configuration.
server *server_init();
// Frees the record with everything it still holds.
void server_free(server *srv);

// A connection record for this server's configuration and plug-ins.
connection *connection_init(server *srv);
void connection_free(connection *con);
