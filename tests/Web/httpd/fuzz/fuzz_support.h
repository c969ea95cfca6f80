// What the server's fuzz targets share: a private card root, a server read
// from a small configuration, and a connection for it.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "Web/httpd/configfile.h"
#include "Web/httpd/server.h"

namespace fuzzhttpd {

// Runs once before the first input: every card path of the server lands in
// a directory of its own.
inline void initRoot()
{
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/zk-httpd-fuzz-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir != nullptr) setenv("ZK_ROOT", dir, 1);
}

struct Fixture {
    server *srv;
    connection *con;
    Fixture()
    {
        initRoot();
        srv = server_init();
        srv->errorlog_fd = -1;   // nothing is logged
        static const char conf[] = "server.document-root = \"/\"\nserver.max-request-size = 64\n";
        if (config_read_text(srv, "/fuzz.conf", conf, sizeof conf - 1) != 0 || config_set_defaults(srv) != 0) abort();
        con = connection_init(srv);
    }
};

}  // namespace fuzzhttpd
