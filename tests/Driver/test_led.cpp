// The status LED: colours, the start-up blink and the HDMI card's
// supervision, with the back board as a chassis-link peer in a namespace.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "Common/Led/led.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "zk_test.h"

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);
constexpr u32 BACKBOARD_IP = 0xC0000210u;  // 192.0.2.16

// Returns the GPIO journal lines for one pin, without its export lines, each cut to start at the
// sysfs name; for pin 26 it searches " gpio932 ", and the spaces on both sides keep gpio93 from
// matching gpio932.
std::vector<std::string> pinJournal(u32 pin)
{
    std::vector<std::string> lines;
    std::string name = " gpio" + std::to_string(pin + 906) + " ";
    for (const auto &line : zktest::ReadLines(zktest::RootPath("/sim/gpio.journal"))) {
        size_t at = line.find(name);
        if (at != std::string::npos && line.find(" export") == std::string::npos) lines.push_back(line.substr(at + 1));
    }
    return lines;
}

// The levels driven onto a pin, in order.
std::vector<int> levels(u32 pin)
{
    std::vector<int> result;
    for (const auto &line : pinJournal(pin)) {
        // Only the last word counts: "direction low" gives 0, "direction high" or "value 1" gives
        // 1, any other word gives 0.
        std::string word = line.substr(line.rfind(' ') + 1);
        result.push_back(word == "high" || word == "1" ? 1 : 0);
    }
    return result;
}

// Guards s_led, which tap fills from the simulator's write path while the blink test reads it from
// its own thread.
std::mutex s_tapMutex;
std::vector<u32> s_led;

// Keeps only writes to register 24, the front LED register, in order; every other register write
// is dropped.
void tap(u32 index, u32 value)
{
    std::lock_guard<std::mutex> lock(s_tapMutex);
    if (index == 24) s_led.push_back(value);
}

// Swapping out the vector both returns and clears the writes, so each call sees only the writes
// since the previous one.
std::vector<u32> takeLed()
{
    std::lock_guard<std::mutex> lock(s_tapMutex);
    std::vector<u32> v;
    v.swap(s_led);
    return v;
}

// Encode_Status reads these two fields: in ChannelStatus, resolution 12 with rate 0 and resolution
// 3 with rate 5000 give green, while 3 or 7 with rate 0 give red.
void setStatus(u32 channel, u32 resolution, u32 effective)
{
    EncodeStatus &status = Encode_GetEncodeParams(channel)->stEncodeStatus;
    status.u32VideoInputResolution = resolution;
    status.u32EffetiveRate = effective;
}

// The back board's chassis-link server: takes every frame, answers success
// and keeps (command, data).
class BackBoard {
public:
    // The server thread starts even when bind or listen fails; callers must check ok() before
    // expecting frames.
    BackBoard()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(8000);
        a.sin_addr.s_addr = htonl(BACKBOARD_IP);
        m_ok = bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(m_fd, 8) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    // m_stop is set before join, so serve leaves its loop after at most one 50 ms poll, or after a
    // 2 s receive deadline if a client is mid-frame.
    ~BackBoard()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    bool ok() const { return m_ok; }
    std::vector<std::pair<u32, std::string>> frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    // Handles one frame per connection: accept, receive within 2 s, parse, record, answer success,
    // close; a frame that fails to parse is not recorded and gets no answer.
    void serve()
    {
        while (!m_stop) {
            struct pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            u8 buffer[IPCOMM_RECV_LEN];
            ssize_t n = IPComm_RecvFrame(c, buffer, sizeof buffer, OS_MonotonicUs() + 2000000);
            static ST_ZK_IPCOMM frame;
            if (n > 0 && IPComm_ParseData(buffer, (s32)n, &frame) == ZK_SUCCESS) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // The payload is copied into a std::string under the lock while the receive
                    // buffer is still in scope.
                    m_frames.emplace_back(frame.u16CMD, std::string((const char *)frame.pu8Data, frame.u32Length));
                }
                IPComm_ResponseSuccess(c);
            }
            close(c);
        }
    }
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::pair<u32, std::string>> m_frames;
    std::thread m_thread;
};

// SetUp drains leftover register 24 writes and deletes the GPIO journal, so each test sees only
// its own; both channels start at resolution 12 with rate 0, which ChannelStatus shows is green.
class Led : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(FPGA_Init(), 0);
        SimLogic_SetTap(tap);
        takeLed();
        GPIO_SimSetJournal(true);
        unlink(zktest::RootPath("/sim/gpio.journal").c_str());
        setStatus(0, 12, 0);
        setStatus(1, 12, 0);
    }
    // Without this the tap would keep collecting writes from later tests into s_led.
    void TearDown() override { SimLogic_SetTap(nullptr); }
};

typedef std::vector<std::pair<u32, std::string>> Frames;

}  // namespace

TEST_F(Led, ChannelStatus)
{
    EXPECT_EQ(Encode_Status(), LED_STATUS_GREEN);
    setStatus(1, 3, 0);
    EXPECT_EQ(Encode_Status(), LED_STATUS_RED);
    setStatus(1, 3, 5000);
    EXPECT_EQ(Encode_Status(), LED_STATUS_GREEN);
    setStatus(0, 7, 0);
    EXPECT_EQ(Encode_Status(), LED_STATUS_RED);
}

// Colour changes drive each element once and send one status byte, and
// the supervision reacts to changes only.
TEST_F(Led, ColoursAndSupervisionMessages)
{
    // The chassis link talks only from inside a private network namespace:
    // run this test again in one, with the back board beside the card.
    const char *inside = getenv("ZK_NETNS");
    // Outside a namespace the test builds one, puts the back board address on its loopback, and
    // reruns only itself in it with ZK_NETNS set; the outer result is the inner exit status plus
    // its PASSED line.
    if (inside == nullptr || *inside == '\0') {
        if (!zktest::NetNs::Available()) GTEST_SKIP() << "no network namespaces here";
        zktest::NetNs ns("led");
        ASSERT_TRUE(ns.Ok());
        ASSERT_EQ(ns.Exec("ip addr add 192.0.2.16/24 dev lo"), 0);
        char self[512] = {0};
        // readlink does not terminate the string; reading at most sizeof - 1 bytes into a zeroed
        // buffer keeps a terminating zero.
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        std::string output;
        int status = zktest::Run("ip netns exec " + ns.Name() + " env ZK_NETNS=" + ns.Name() + " " + self +
                                     " --gtest_filter=Led.ColoursAndSupervisionMessages 2>&1",
                                 &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    BackBoard backboard;
    ASSERT_TRUE(backboard.ok());
    // Points the card's chassis-link sends at the BackBoard server started just above.
    Resource_SetBackBoardIpAddr(BACKBOARD_IP);

    PIN_LEDRedLight();
    EXPECT_EQ(pinJournal(LED1_PIN), (std::vector<std::string>{"gpio932 direction low"}));
    EXPECT_EQ(pinJournal(LED2_PIN), (std::vector<std::string>{"gpio923 direction high"}));
    EXPECT_EQ(backboard.frames(), (Frames{{IPCOMM_SEND_INDSTATUS, std::string("\x02", 1)}}));

    // The journal is cleared so the green step is checked alone, while the back board's frames
    // keep accumulating, hence a count of 2 next.
    unlink(zktest::RootPath("/sim/gpio.journal").c_str());
    PIN_LEDGreenLight();
    EXPECT_EQ(pinJournal(LED2_PIN), (std::vector<std::string>{"gpio923 value 0"}));
    EXPECT_EQ(pinJournal(LED1_PIN), (std::vector<std::string>{"gpio932 value 1"}));
    EXPECT_EQ(backboard.frames().size(), 2u);
    EXPECT_EQ(backboard.frames()[1].second, std::string("\x01", 1));

    // Supervision: 1 -> 2 -> 2 gives one register write and one message.
    setStatus(0, 3, 0);
    // Led_ControlPass takes the previous state and returns the new one; green to red writes 1 to
    // register 24 and sends byte 2 once, and the repeated red pass writes and sends nothing,
    // giving one write and three frames in all.
    int state = Led_ControlPass(LED_STATUS_GREEN);
    EXPECT_EQ(state, LED_STATUS_RED);
    state = Led_ControlPass(state);
    EXPECT_EQ(state, LED_STATUS_RED);
    EXPECT_EQ(takeLed(), (std::vector<u32>{1}));
    ASSERT_EQ(backboard.frames().size(), 3u);
    EXPECT_EQ(backboard.frames()[2], (std::pair<u32, std::string>{IPCOMM_SEND_INDSTATUS, std::string("\x02", 1)}));
    // Back to normal: green on the front LED, byte 1.
    setStatus(0, 3, 8000);
    // Red to green writes 2 to register 24 and sends byte 1, the fourth frame.
    EXPECT_EQ(Led_ControlPass(state), LED_STATUS_GREEN);
    EXPECT_EQ(takeLed(), (std::vector<u32>{2}));
    ASSERT_EQ(backboard.frames().size(), 4u);
    EXPECT_EQ(backboard.frames()[3].second, std::string("\x01", 1));
}

// Only the HDMI card supervises its LED: another board type, or no logic
// at all, ends the thread at once.
TEST_F(Led, SupervisionOnlyOnTheHdmiCard)
{
    // Register 14 at 0 is taken as another board type; after logic_CloseDevice reads return all
    // ones, and that case also exits at once with the same message.
    Logic_SimPoke(14, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Led_Control(nullptr), nullptr);
    logic_CloseDevice();
    EXPECT_EQ(Led_Control(nullptr), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Not Board_HDMI Led_Control thread exit,no add"), std::string::npos);
    // Reopening the device leaves later tests a working logic; the empty tap shows that neither
    // exit path wrote the LED register.
    ASSERT_EQ(FPGA_Init(), 0);
    EXPECT_TRUE(takeLed().empty());
}

// A stop that comes before the blink thread runs still ends the blink,
// after one cycle.
TEST_F(Led, StopBeforeTheBlinkStarts)
{
    // With the stop already requested, PIN_LEDRedfresh runs in the test thread, returns, and
    // leaves the flag at 0.
    Logic_SimPoke(14, 0);
    PIN_LEDfresh_Stop();
    EXPECT_EQ(PIN_LEDRedfresh(nullptr), nullptr);
    EXPECT_EQ(g_LEDfresh_flag.load(), 0);
    // One cycle: red (26 low, 17 high), then element 26 on.
    EXPECT_EQ(levels(LED1_PIN), (std::vector<int>{0, 1}));
    EXPECT_EQ(levels(LED2_PIN), (std::vector<int>{1}));
}

// The HDMI card blinks its front LED through register 24 until stopped.
TEST(LedBlink, HdmiFrontLedUntilStopped)
{
    // Not in the fixture, so it opens the logic and installs the tap itself; register 14 at 1
    // takes the HDMI path, which blinks through register 24.
    ASSERT_EQ(FPGA_Init(), 0);
    Logic_SimPoke(14, 1);
    SimLogic_SetTap(tap);
    takeLed();
    std::atomic<bool> ended{false};
    std::thread blink([&] {
        PIN_LEDRedfresh(nullptr);
        ended = true;
    });
    // Polls up to 500 × 10 ms for four writes, reading s_led under the lock without draining it.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(s_tapMutex);
            if (s_led.size() >= 4) break;
        }
        usleep(10000);
    }
    EXPECT_EQ(g_LEDfresh_flag.load(), 1);
    PIN_LEDfresh_Stop();
    blink.join();
    EXPECT_TRUE(ended.load());
    std::vector<u32> writes = takeLed();
    ASSERT_GE(writes.size(), 4u);
    // Even writes are 1 and odd ones 3, with an even total: the blink stops only after a whole
    // on-off pair.
    for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i], i % 2 == 0 ? 1u : 3u) << i;
    EXPECT_EQ(writes.size() % 2, 0u);
    // No TearDown here, so the tap is removed by hand.
    SimLogic_SetTap(nullptr);
}
