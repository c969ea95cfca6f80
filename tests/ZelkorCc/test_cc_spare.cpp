// The spare stream utilities: the second bit reader, the exp-Golomb
// self-test, named pipes and the UDP operations with the multicast relay.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "ZelkorCc/ibuf_fifo.h"
#include "ZelkorCc/zk_bs.h"
#include "ZelkorCc/zk_udp.h"
#include "zk_test.h"

namespace {

TEST(CcSpareBits, ReadsAcrossBytesAndStopsAtTheEnd)
{
    // The 24 bits are 10100101 00111100 11110000; the reads below take 3 + 10 + 1 + 10 of them,
    // exactly all, which is why bs_eof holds straight after.
    const u8 data[] = {0xA5, 0x3C, 0xF0};
    bs_t s;
    bs_init(&s, data, sizeof data);
    EXPECT_EQ(0x5u, bs_read(&s, 3));     // 101
    EXPECT_EQ(0x0A7u, bs_read(&s, 10));  // 00101 00111
    EXPECT_EQ(1u, bs_read1(&s));
    EXPECT_EQ(0x0F0u, bs_read(&s, 10));  // 00 11110000
    EXPECT_TRUE(bs_eof(&s));
    // Once the data is used up, both single-bit and multi-bit reads return 0 rather than an error.
    EXPECT_EQ(0u, bs_read1(&s));
    EXPECT_EQ(0u, bs_read(&s, 8));
    bs_init(&s, data, sizeof data);
    // From the start, 32 bits are the 24 real ones followed by 8 zero bits: 0xA53CF0 shifted left
    // by 8 gives 0xA53CF000.
    EXPECT_EQ(0xA53CF000u, bs_read(&s, 32)) << "bits past the end read as 0";
}

TEST(CcSpareBits, ExpGolomb)
{
    // 1 010 011 00100: 0, 1, 2, 3.
    const u8 codes[] = {0xA6, 0x40};
    bs_t s;
    bs_init(&s, codes, sizeof codes);
    for (s64 want : {0, 1, 2, 3}) EXPECT_EQ(want, bs_read_ue(&s));
    // 31 leading zeros are the most we read; 32 are refused.
    const u8 longest[] = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE};
    // 31 zeros, the 1, then a 31-bit suffix of all ones: codeNum is (2^31 - 1) + (2^31 - 1), which
    // is 0xFFFFFFFE.
    bs_init(&s, longest, sizeof longest);
    EXPECT_EQ((s64)0xFFFFFFFEu, bs_read_ue(&s));
    const u8 tooLong[] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bs_init(&s, tooLong, sizeof tooLong);
    EXPECT_EQ(-1, bs_read_ue(&s));
    const u8 cut[] = {0x00, 0x1F};
    // 00000000 00011111 has 11 leading zeros and so needs an 11-bit suffix, but only 4 bits remain
    // after the 1.
    bs_init(&s, cut, sizeof cut);
    EXPECT_EQ(-1, bs_read_ue(&s)) << "suffix cut by the end";
}

TEST(CcSpareBits, SelfTestDecodesItsSample)
{
    // The self-test prints each value it decodes; the captured text is checked only for the first
    // and the last of the ten it reports.
    testing::internal::CaptureStdout();
    int n = expGolobmTest();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(10, n);
    EXPECT_NE(std::string::npos, out.find("ExpoColumb codeNum = 0\n"));
    EXPECT_NE(std::string::npos, out.find("ExpoColumb codeNum = 9\n"));
}

TEST(CcSpareFifo, CreateReplacesAndOpensWithoutAReader)
{
    // The library is given "/run/cc.fifo" while the test inspects zktest::RootPath of it; the
    // regular file placed there first must be replaced by the FIFO.
    zktest::MakeDirs(zktest::RootPath("/run"));
    zktest::WriteFile(zktest::RootPath("/run/cc.fifo"), "old file");
    ASSERT_EQ(0, IBUF_CreateFifo("/run/cc.fifo"));
    struct stat st;
    ASSERT_EQ(0, stat(zktest::RootPath("/run/cc.fifo").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 0777);

    // Opening for write must succeed although no other process has the FIFO open for reading, and
    // the test then reads its own bytes back through the same descriptor.
    int fd = IBUF_OpenFifoForWrite("/run/cc.fifo");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "bytes", 5));
    char back[8] = {0};
    ASSERT_EQ(5, read(fd, back, sizeof back));
    EXPECT_STREQ("bytes", back);
    close(fd);
    EXPECT_EQ(-2, IBUF_OpenFifoForWrite(nullptr));
    EXPECT_EQ(-1, IBUF_CreateFifo("/no/such/dir/fifo"));
}

TEST(CcSpareUdp, NullArguments)
{
    sockaddr_in a{};
    u8 buf[4];
    int len;
    // Each call gets one null pointer; the descriptor 3 and the sizes are arbitrary, as only the
    // parameter check is under test.
    EXPECT_EQ(ZK_UDP_PARAM_ERR, zkUDP_OpenSockfd(nullptr));
    EXPECT_EQ(ZK_UDP_PARAM_ERR, zkUDP_Sendto(3, nullptr, buf, 4));
    EXPECT_EQ(ZK_UDP_PARAM_ERR, zkUDP_Recvform(3, &a, nullptr, 4, &len));
    EXPECT_EQ(ZK_UDP_PARAM_ERR, zkCreate_RecvMulticast(nullptr));
    EXPECT_EQ(ZK_UDP_PARAM_ERR, zkCreate_Multicast(nullptr, &a));
}

// Steps of the check that runs inside its own network namespace; the exit
// status names the step that failed.
int udpInNamespace()
{
    // Called in a forked child, so the new network namespace replaces only that child's and the
    // test process keeps its own.
    if (unshare(CLONE_NEWNET) != 0) return 10;
    if (system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
        return 11;

    // Unicast through the plain operations.
    int rx = -1, tx = -1;
    if (zkUDP_OpenSockfd(&rx) != ZK_UDP_SUCCESS || zkUDP_OpenSockfd(&tx) != ZK_UDP_SUCCESS) return 12;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(40000);
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    if (bind(rx, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) return 13;
    const u8 hello[] = {'c', 'c', 1, 2, 3};
    if (zkUDP_Sendto(tx, &local, hello, sizeof hello) != ZK_UDP_SUCCESS) return 14;
    u8 buf[64];
    int len = 0;
    sockaddr_in from{};
    if (zkUDP_Recvform(rx, &from, buf, sizeof buf, &len) != ZK_UDP_SUCCESS || len != 5 || memcmp(buf, hello, 5) != 0)
        return 15;
    zkUDP_CloseSocketfd(rx);
    zkUDP_CloseSocketfd(tx);

    int uni = -1;
    sockaddr_in dest{};
    if (zkCreate_UniCast(&uni, &dest) != ZK_UDP_SUCCESS || ntohs(dest.sin_port) != 8888) return 16;
    char ip[32];
    inet_ntop(AF_INET, &dest.sin_addr, ip, sizeof ip);
    if (strcmp(ip, "127.255.255.255") != 0) return 17;
    zkUDP_CloseSocketfd(uni);

    // The relay: 227.10.20.31:1234 in, 228.10.20.31:1235 out.
    zktest::MakeDirs(zktest::RootPath("/run"));
    // The relay runs detached and is never stopped; it ends when the child exits.
    std::thread(ZelkorCcUdp2FIFO, nullptr).detach();
    int sink = -1;
    if (zkUDP_OpenSockfd(&sink) != ZK_UDP_SUCCESS) return 18;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(ZK_UDP_SEND_PORT);
    // The sink binds the relay's output port on any address and joins its output group, standing
    // in for a downstream receiver.
    if (bind(sink, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) return 19;
    ip_mreq group{};
    inet_pton(AF_INET, ZK_UDP_SEND_GROUP, &group.imr_multiaddr);
    if (setsockopt(sink, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) return 20;
    // Each recv waits at most 100 ms, so the 300 tries below bound the wait at about 30 seconds.
    timeval wait{0, 100000};
    setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int source = -1;
    if (zkUDP_OpenSockfd(&source) != ZK_UDP_SUCCESS) return 21;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(ZK_UDP_RECV_PORT);
    inet_pton(AF_INET, ZK_UDP_RECV_GROUP, &in.sin_addr);
    const u8 packet[] = {0x47, 0x1F, 0xFF, 0x10};
    // Until the relay has joined its group, what is sent before is lost: send again.
    for (int tries = 0; tries < 300; ++tries) {
        zkUDP_Sendto(source, &in, packet, sizeof packet);
        ssize_t n = recv(sink, buf, sizeof buf, 0);
        if (n == (ssize_t)sizeof packet && memcmp(buf, packet, sizeof packet) == 0) return 0;
    }
    return 22;
}

TEST(CcSpareUdp, UnicastAndMulticastRelayInANamespace)
{
    if (!zktest::NetNs::Available()) GTEST_SKIP() << "no network namespaces here";
    // Flushing first keeps buffered output from being written twice, once by each process after
    // the fork.
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves with _exit so no test framework or atexit handlers run in it; its status is
    // the failing step number, or 0.
    if (pid == 0) _exit(udpInNamespace());
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "failed step";
}

}  // namespace
