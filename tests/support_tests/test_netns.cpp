// The namespace helper that network tests stand on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "zk_test.h"

TEST(NetNs, PairOfHostsTalkAndVanish)
{
    // Without root or iproute2 the test is skipped; both namespaces live only inside the inner
    // block, so the final check runs after their destructors.
    if (!zktest::NetNs::Available()) GTEST_SKIP() << "network namespaces are not available";
    const std::string recv = zktest::RootPath("/recv.py");
    const std::string send = zktest::RootPath("/send.py");
    const std::string got = zktest::RootPath("/got.txt");
    // The receiver binds the board's address, waits up to ten seconds, and writes the first
    // datagram it gets into got.txt.
    zktest::WriteFile(recv,
                      "import socket\n"
                      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                      "s.bind(('192.0.2.16', 5000))\n"
                      "s.settimeout(10)\n"
                      "open('" + got + "', 'w').write(s.recv(64).decode())\n");
    // The sender repeats fifty times, a tenth of a second apart, because the receiver starts in
    // the background and may not be bound yet.
    zktest::WriteFile(send,
                      "import socket, time\n"
                      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                      "for _ in range(50):\n"
                      "    s.sendto(b'hello', ('192.0.2.16', 5000))\n"
                      "    time.sleep(0.1)\n");
    std::string name;
    {
        zktest::NetNs card("zkcard");
        zktest::NetNs board("zkboard");
        ASSERT_TRUE(card.Ok());
        ASSERT_TRUE(board.Ok());
        // The name is copied out because the object is destroyed at the end of the block.
        name = card.Name();
        ASSERT_TRUE(card.Link(board, "eth0", "192.0.2.10/24", "bb0", "192.0.2.16/24"));
        std::string out;
        EXPECT_EQ(card.Exec("ip -4 addr show eth0", &out), 0);
        EXPECT_NE(out.find("192.0.2.10/24"), std::string::npos);
        // A datagram crosses the pair: the board listens, the card sends
        // until the board has it.
        zktest::Run("ip netns exec " + board.Name() + " timeout 20 /usr/bin/python3 " + recv + " >/dev/null 2>&1 &");
        EXPECT_EQ(card.Exec("timeout 20 /usr/bin/python3 " + send + " >/dev/null 2>&1 &"), 0);
        // Polls up to 200 times at 50 ms, about ten seconds, for the file to fill.
        for (int i = 0; i < 200 && zktest::ReadFile(got).empty(); ++i) usleep(50000);
        EXPECT_EQ(zktest::ReadFile(got), "hello");
        // The sender may still be looping after delivery; || true keeps the status zero when it
        // has already ended.
        card.Exec("pkill -f " + send + " || true");
    }
    std::string list;
    zktest::Run("ip netns list", &list);
    // The pid-suffixed name must be absent once the NetNs destructors have deleted both
    // namespaces.
    EXPECT_EQ(list.find(name), std::string::npos);
}
