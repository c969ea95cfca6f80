// A server record with a configuration read from text, its error log in a
// file, and connection records for it: the fixture of the server's unit tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "Web/httpd/configfile.h"
#include "Web/httpd/server.h"
#include "zk_test.h"

namespace httpdtest {

class Srv {
public:
    // Reads `config` (written to a file of its own) unless it is empty.
    explicit Srv(const std::string &config = "", const std::string &name = "httpd.conf")
    {
        static int n = 0;
        m_dir = zktest::Root() + "/conf" + std::to_string(++n);
        zktest::MakeDirs(m_dir);
        m_log = m_dir + "/error.log";
        srv = server_init();
        srv->errorlog_fd = open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (!config.empty()) {
            zktest::WriteFile(m_dir + "/" + name, config);
            readRc = config_read(srv, (m_dir + "/" + name).c_str());
            if (readRc == 0) defaultsRc = config_set_defaults(srv);
        }
    }
    ~Srv()
    {
        close(srv->errorlog_fd);
        srv->errorlog_fd = -1;
        server_free(srv);
    }
    Srv(const Srv &) = delete;
    Srv &operator=(const Srv &) = delete;

    std::string dir() const { return m_dir; }
    std::string log() const { return zktest::ReadFile(m_log); }

    server *srv;
    int readRc = -1;
    int defaultsRc = -1;

private:
    std::string m_dir;
    std::string m_log;
};

class Con {
public:
    explicit Con(server *srv) : m_srv(srv), con(connection_init(srv)) {}
    ~Con() { connection_free(con); }
    Con(const Con &) = delete;
    Con &operator=(const Con &) = delete;

    server *m_srv;
    connection *con;
};

inline std::string str(const buffer *b)
{
    return b && b->used > 1 ? std::string(b->ptr, b->used - 1) : std::string();
}

}  // namespace httpdtest
