// The event back-ends, and the server thread started, stopped and started
// again inside one process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "OS/zk_platform.h"
#include "Web/httpd/fdevent.h"
#include "Web/httpd/httpd.h"
#include "httpd_test_util.h"

namespace {

// Handler registered for each pipe; the test reads readiness through the poll and index calls
// itself, so this only returns HANDLER_GO_ON.
handler_t noop(server *, void *, int)
{
    return HANDLER_GO_ON;
}

class Backend : public ::testing::TestWithParam<fdevent_handler_t> {};

TEST_P(Backend, ReportsReadinessAndForgetsDeletedDescriptors)
{
    httpdtest::Srv s;
    fdevents *ev = fdevent_init(s.srv, 1024, GetParam());
    ASSERT_NE(ev, nullptr);
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    int ia = -1, ib = -1;
    fdevent_register(ev, a[0], noop, nullptr);
    fdevent_register(ev, b[0], noop, nullptr);
    // ia and ib start at -1 and receive each descriptor's slot index from the set call.
    fdevent_event_set(ev, &ia, a[0], FDEVENT_IN);
    fdevent_event_set(ev, &ia, a[0], FDEVENT_IN);   // set again: a change, not a second entry
    fdevent_event_set(ev, &ib, b[0], FDEVENT_IN);
    // Nothing has been written yet, so a zero-timeout poll must report no ready descriptors.
    EXPECT_EQ(fdevent_poll(ev, 0), 0);

    ASSERT_EQ(write(b[1], "x", 1), 1);
    // Only b gets a byte, so exactly one descriptor is ready within the 1000 ms wait.
    ASSERT_EQ(fdevent_poll(ev, 1000), 1);
    // Passing -1 asks for the first ready index; the descriptor and its returned events are then
    // read at that index.
    int ndx = fdevent_event_next_fdndx(ev, -1);
    ASSERT_NE(ndx, -1);
    EXPECT_EQ(fdevent_event_get_fd(ev, static_cast<size_t>(ndx)), b[0]);
    EXPECT_TRUE(fdevent_event_get_revent(ev, static_cast<size_t>(ndx)) & FDEVENT_IN);

    fdevent_event_del(ev, &ib, b[0]);
    EXPECT_EQ(ib, -1);
    fdevent_event_del(ev, &ib, b[0]);   // a second delete does nothing
    // The byte written to b is still unread, so a zero count here shows the deleted descriptor is
    // no longer watched.
    EXPECT_EQ(fdevent_poll(ev, 0), 0);
    fdevent_unregister(ev, b[0]);

    if (GetParam() == FDEVENT_HANDLER_POLL) {
        // The freed slot is taken by the next new descriptor.
        int c[2];
        ASSERT_EQ(pipe(c), 0);
        int ic = -1;
        fdevent_register(ev, c[0], noop, nullptr);
        fdevent_event_set(ev, &ic, c[0], FDEVENT_IN);
        // a holds slot 0 and b held slot 1; with b deleted, c is expected to reuse slot 1 rather
        // than take a new slot 2.
        EXPECT_EQ(ic, 1);
        fdevent_event_del(ev, &ic, c[0]);
        fdevent_unregister(ev, c[0]);
        close(c[0]);
        close(c[1]);
    }
    fdevent_event_del(ev, &ia, a[0]);
    fdevent_unregister(ev, a[0]);
    fdevent_free(ev);
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(All, Backend,
                         ::testing::Values(FDEVENT_HANDLER_LINUX_SYSEPOLL, FDEVENT_HANDLER_POLL,
                                           FDEVENT_HANDLER_SELECT));

TEST(BackendRefusals, OtherSystemsRefuseWithAdvice)
{
    httpdtest::Srv s;
    EXPECT_EQ(fdevent_init(s.srv, 16, FDEVENT_HANDLER_SOLARIS_DEVPOLL), nullptr);
    EXPECT_EQ(fdevent_init(s.srv, 16, FDEVENT_HANDLER_LIBEV), nullptr);
    // An integer cast to the handler type, which the test expects to be logged as unknown.
    EXPECT_EQ(fdevent_init(s.srv, 16, static_cast<fdevent_handler_t>(9)), nullptr);
    std::string log = s.log();
    EXPECT_NE(log.find("solaris-devpoll not supported, try to set server.event-handler = \"poll\" or \"select\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("libev not supported"), std::string::npos);
    EXPECT_NE(log.find("event-handler is unknown"), std::string::npos);
}

// sin_port stays 0 from the value-initialisation, so bind lets the kernel pick a loopback port;
// getsockname reads it back, and the socket is closed so the server can bind that port itself.
int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Calls probe every 20 ms, 50 times per second, so 30 seconds means up to 1500 calls; returns true
// as soon as probe yields want.
bool waitFor(int (*probe)(), int want, int seconds)
{
    for (int i = 0; i < seconds * 50; ++i) {
        if (probe() == want) return true;
        usleep(20000);
    }
    return false;
}

TEST(ServerThread, StartsStopsAndStartsAgain)
{
    // Builds the tree the server start reads under the test root: a document root, a config
    // directory, and a lib directory holding links to the three built plugins.
    std::string web = zktest::Root() + "/zelkor_app/web";
    zktest::MakeDirs(web);
    zktest::MakeDirs(zktest::Root() + "/zelkor_app/tools/httpd/config");
    zktest::MakeDirs(zktest::Root() + "/zelkor_app/tools/httpd/lib");
    for (const char *m : {"mod_indexfile", "mod_dirlisting", "mod_staticfile"}) {
        std::string from = std::string(ZK_HTTPD_PLUGIN_DIR) + "/" + m + ".so";
        std::string to = zktest::Root() + "/zelkor_app/tools/httpd/lib/" + m + ".so";
        ASSERT_EQ(symlink(from.c_str(), to.c_str()), 0);
    }
    zktest::WriteFile(zktest::Root() + "/zelkor_app/tools/httpd/config/httpd.conf",
                      "server.document-root = \"" + web + "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " +
                          std::to_string(freePort()) + "\n");
    // Two rounds check that a stopped server can start again in the same process;
    // httpd_shutdown(0) precedes each start, including the one after round one's
    // httpd_shutdown(1).
    for (int round = 0; round < 2; ++round) {
        httpd_shutdown(0);
        ASSERT_EQ(httpd_Start(), 0);
        ASSERT_TRUE(waitFor(httpd_isServerWorking, 1, 30));
        EXPECT_EQ(httpd_isServerClose(), 0);
        httpd_shutdown(1);
        // Not working from the moment a shutdown is asked for.
        EXPECT_EQ(httpd_isServerWorking(), 0);
        ASSERT_TRUE(waitFor(httpd_isServerClose, 1, 30));
        EXPECT_EQ(g_ServerWorking.load(), 0);
    }
}

}  // namespace
