// The module link against the simulated module: replies, faults, tries,
// drains and waits, the order number, file parts and the dialogue lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "oxbin_sim.h"
#include "oxbin_testlog.h"
#include "zk_test.h"

using namespace oxbintest;

namespace {

// Card time runs at a tenth: a 5-second reply budget takes 500 ms here.
constexpr double kScale = 0.1;
const bool s_scaled = [] { return setenv("ZK_TIME_SCALE", "0.1", 1) == 0; }();

double cardMsSince(u64 startUs) { return (double)(OS_MonotonicUs() - startUs) / 1000.0 / kScale; }

// The card time this thread has slept since `startUs` (an OS_SleptUs()):
// the waits of the card's polls, the same on a busy machine, where each
// poll's sleep ends late and the real time of a reply budget stretches.
double cardMsSleptSince(u64 startUs) { return (double)(OS_SleptUs() - startUs) / 1000.0; }

std::vector<int> drainedCounts()
{
    std::vector<int> out;
    for (const std::string &line : LogLines()) {
        size_t at = line.find("Clear len [");
        if (at != std::string::npos) out.push_back(atoi(line.c_str() + at + 11));
    }
    return out;
}

int framesOf(const ModuleSim &sim, int cmd)
{
    int n = 0;
    for (const RxFrame &f : sim.Received()) n += f.cmd == cmd;
    return n;
}

// Until the module has taken and answered the `frames` frames the card has
// sent (a held reply answers the frame it was held for).
bool waitAnswered(const ModuleSim &sim, size_t frames)
{
    const u64 end = OS_MonotonicUs() + 20000000;
    for (;;) {
        size_t rx = 0, tx = 0;
        for (const std::string &line : sim.Transcript()) {
            rx += line.find(" rx ") != std::string::npos;
            tx += line.find(" tx ") != std::string::npos;
        }
        if (rx >= frames && tx >= frames) return true;
        if (OS_MonotonicUs() >= end) return false;
        OS_SleepUs(5000);
    }
}

class OxbinLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        CaptureLog();
    }
    void TearDown() override
    {
        oxbin_UART_close();
        m_sim.reset();
    }
    void start(const std::string &config = "{}")
    {
        m_sim = std::make_unique<ModuleSim>(0, config);
        ASSERT_TRUE(m_sim->Ready());
        oxbin_UART_Open();
        oxbin_UART_switch(0);
        ClearLog();
    }
    std::unique_ptr<ModuleSim> m_sim;
};

enum class Sender { Para, Reset, Version, KernelText, ReadReg };

int send(Sender s)
{
    u8 version[3];
    u8 text[OXBIN_TEXT_LEN + 1];
    u16 value = 0;
    switch (s) {
    case Sender::Para: return oxbin_SendEncodePara(0x10001, 7);
    case Sender::Reset: return oxbin_SendEncodeReset();
    case Sender::Version: return oxbin_GetFwVersion(version);
    case Sender::KernelText: return oxbin_GetVersionInfo(text, ZK_CMD_GET_KERNEL_VER);
    case Sender::ReadReg: return oxbin_ReadGs2970Reg(0x006, &value);
    }
    return -9;
}

struct FaultCase {
    const char *name;
    const char *faults;
    Sender sender;
    int cmd;
    int result;
    int frames;                // tries that reached the module
    std::vector<int> drained;  // "Clear len" of each failed try (-1: some)
    double minCardMs;          // card time its waits must add up to
    double maxCardMs;          // ... and may add up to at most
    const char *logText;       // a line expected ...
    int logCount;              // ... this many times
};

}  // namespace

TEST_F(OxbinLink, InjectedFaultsGiveTheirResultTriesDrainAndWait)
{
    const double kBudget = 5000;  // one reply wait, card ms
    // When no try is answered, the card's sleeps are its reply waits and
    // nothing else, on any machine: their bound is the budgets themselves
    // with room for one poll period, so a longer reply wait fails. Where a
    // try is answered, its polls until the module's answer count too, and a
    // busy machine can delay that answer: those bounds are generous.
    const double kPollRoom = 50;
    const FaultCase cases[] = {
        {"silence once", R"([{"cmd":3,"fault":"silence"}])", Sender::Para, 3, 0, 2, {0}, kBudget, 4 * kBudget,
         "Recvack failed -2. Timeout!", 1},
        {"silence on both tries", R"([{"cmd":3,"fault":"silence","count":9}])", Sender::Para, 3, -1, 2, {0, 0},
         2 * kBudget, 2 * kBudget + kPollRoom, "Send Encode Para error! Clear len", 2},
        {"silence on all five reset tries", R"([{"cmd":4,"fault":"silence","count":9}])", Sender::Reset, 4, -1, 5,
         {0, 0, 0, 0, 0}, 5 * kBudget, 5 * kBudget + kPollRoom, "Send Reset error! Clear len", 5},
        {"nack", R"([{"cmd":3,"fault":"nack"}])", Sender::Para, 3, 0, 2, {0}, 0, 3000, " Recvack failed -1! ", 1},
        {"wrong order number", R"([{"cmd":3,"fault":"wrong_order"}])", Sender::Para, 3, 0, 2, {0}, 0, 3000,
         " Recvack failed -1! ", 1},
        {"bad header", R"([{"cmd":3,"fault":"bad_header"}])", Sender::Para, 3, 0, 2, {0}, 0, 3000,
         " Recvack failed -1! ", 1},
        {"bad reply id", R"([{"cmd":3,"fault":"bad_id"}])", Sender::Para, 3, 0, 2, {0}, 0, 3000,
         " Recvack failed -1! ", 1},
        {"bad end byte", R"([{"cmd":3,"fault":"bad_end"}])", Sender::Para, 3, 0, 2, {0}, 0, 3000,
         " Recvack failed -1! ", 1},
        {"short reply waits out the budget", R"([{"cmd":3,"fault":"short","short":5}])", Sender::Para, 3, 0, 2, {0},
         kBudget, 4 * kBudget, "Recvack failed -2. Timeout!", 1},
        {"split reply is gathered", R"([{"cmd":3,"fault":"split","split_ms":30}])", Sender::Para, 3, 0, 1, {}, 0,
         3000, "Recvack failed", 0},
        {"garbage before the reply", R"([{"cmd":3,"fault":"garbage","garbage":3}])", Sender::Para, 3, 0, 2, {0}, 0,
         3000, " Recvack failed -1! ", 1},
        // More than the 140-byte reply buffer: the drain takes what the wait left.
        {"a flood before the reply is drained", R"([{"cmd":4,"fault":"garbage","garbage":200}])", Sender::Reset, 4, 0,
         2, {-1}, 0, 3000, " Recvack failed -1! ", 1},
        {"reply held until the retry", R"([{"cmd":3,"fault":"late_retry"}])", Sender::Para, 3, 0, 2, {0}, kBudget,
         4 * kBudget, "Recvack failed -2. Timeout!", 1},
        {"register reply to another frame", R"([{"cmd":13,"fault":"wrong_order"}])", Sender::ReadReg, 13, 0, 2, {0},
         0, 3000, "Send Encode Start error! Clear len", 1},
        {"silent version read logs no time-out", R"([{"cmd":9,"fault":"silence","count":9}])", Sender::Version, 9,
         -1, 2, {0, 0}, 2 * kBudget, 2 * kBudget + kPollRoom, "Timeout", 0},
        {"69-byte text reply is never judged", R"([{"cmd":15,"fault":"short","short":69,"count":9}])",
         Sender::KernelText, 15, -1, 2, {0, 0}, 2 * kBudget, 2 * kBudget + kPollRoom,
         "Get Version information error!", 2},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        m_sim->SetFaults(c.faults);
        testing::internal::CaptureStdout();
        const u64 t0 = OS_SleptUs();
        EXPECT_EQ(send(c.sender), c.result);
        const double spent = cardMsSleptSince(t0);
        const std::string dump = testing::internal::GetCapturedStdout();
        EXPECT_GE(spent, c.minCardMs * 0.95);
        EXPECT_LE(spent, c.maxCardMs);
        EXPECT_EQ(framesOf(*m_sim, c.cmd), c.frames);
        const std::vector<int> drained = drainedCounts();
        ASSERT_EQ(drained.size(), c.drained.size());
        for (size_t i = 0; i < drained.size(); ++i) {
            if (c.drained[i] < 0)
                EXPECT_GT(drained[i], 0);
            else
                EXPECT_EQ(drained[i], c.drained[i]);
        }
        EXPECT_EQ(LogCount(c.logText), c.logCount);
        // Every retry is the same frame again: a retransmission to the module
        // (unless the module refused the first).
        const std::vector<RxFrame> rx = m_sim->Received();
        const bool refused = strstr(c.faults, "nack") != nullptr;
        for (size_t i = 1; i < rx.size(); ++i) {
            EXPECT_EQ(rx[i].order, rx[0].order);
            EXPECT_EQ(rx[i].retx, !refused);
        }
        // A refused reply is dumped byte by byte on standard output.
        if (LogCount(" Recvack failed -1! ") > 0) {
            EXPECT_NE(dump.find("Order = "), std::string::npos);
            EXPECT_NE(dump.find("Ack[7] = 0x"), std::string::npos);
        }
        TearDown();
    }
}

TEST_F(OxbinLink, ALateReplyIsTakenByARetryAndTheLineRecovers)
{
    start();
    // The reply is held until the card's retry has come: later than a reply
    // budget, however the polls of the budget stretch on a loaded machine.
    m_sim->SetFaults(R"([{"cmd":4,"fault":"late_retry"}])");
    const u64 t0 = OS_MonotonicUs();
    ASSERT_EQ(oxbin_SendEncodeReset(), 0);
    EXPECT_GE(cardMsSince(t0), 5000 * 0.95);
    EXPECT_GE(LogCount("Recvack failed -2. Timeout!"), 1);
    // The module logs the retry once it has sent its late reply.
    EXPECT_TRUE(m_sim->WaitFor(" retx", 20000));
    const std::vector<RxFrame> rx = m_sim->Received();
    ASSERT_GE(rx.size(), 2u);
    for (size_t i = 1; i < rx.size(); ++i) {
        EXPECT_EQ(rx[i].order, rx[0].order);
        EXPECT_TRUE(rx[i].retx);
    }
    // The module answers every retransmission too: an echo may be left on
    // the line and cost the next command a try, never its result.
    // Every try of the card is a frame: its first and one per failed try.
    const size_t resetFrames = 1 + (size_t)LogCount("Send Reset error! Clear len");
    EXPECT_TRUE(waitAnswered(*m_sim, resetFrames));
    ASSERT_EQ(oxbin_SendEncodePara(0x10004, 0x41), 0);
    const size_t paraFrames = 1 + (size_t)LogCount("Send Encode Para error! Clear len");
    EXPECT_LE(paraFrames, 2u);
    // The echoes of those tries are on the line before it is cleared.
    EXPECT_TRUE(waitAnswered(*m_sim, resetFrames + paraFrames));
    int tries = 0;
    for (const RxFrame &f : m_sim->Received()) tries += f.cmd == 3 && f.addr == 0x10004;
    EXPECT_EQ((size_t)tries, paraFrames);
    oxbin_UART_Clear();
    ClearLog();
    ASSERT_EQ(oxbin_SendEncodePara(0x10005, 0x42), 0);
    EXPECT_EQ(LogCount("Recvack failed"), 0);
}

TEST_F(OxbinLink, OrderNumberWrapsFrom255To0)
{
    start();
    for (int i = 0; i < 300; ++i) ASSERT_EQ(oxbin_SelectSystem((u32)i), 0) << i;
    const std::vector<RxFrame> rx = m_sim->Received();
    ASSERT_EQ(rx.size(), 300u);
    bool wrapped = false;
    for (size_t i = 1; i < rx.size(); ++i) {
        EXPECT_EQ(rx[i].order, (rx[i - 1].order + 1) % 256);
        EXPECT_EQ(rx[i].value, (unsigned)i);
        EXPECT_FALSE(rx[i].retx);
        wrapped |= rx[i - 1].order == 255 && rx[i].order == 0;
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(OxbinLink, FilesGoOutIn128BytePartsAndAreReassembled)
{
    start();
    for (u32 length : {256u, 300u, 1u}) {
        SCOPED_TRACE(length);
        std::string data(length, '\0');
        for (u32 i = 0; i < length; ++i) data[i] = (char)(i * 7 + 3);
        const size_t before = m_sim->Received().size();
        ASSERT_EQ(oxbin_SendFileDataStart(), 0);
        ASSERT_EQ(oxbin_SendFile(length, (const u8 *)data.data()), 0);
        ASSERT_EQ(oxbin_SendFileDataEnd(), 0);
        std::vector<unsigned> parts;
        const std::vector<RxFrame> rx = m_sim->Received();
        for (size_t i = before; i < rx.size(); ++i)
            if (rx[i].cmd == 7) parts.push_back(rx[i].addr);
        std::vector<unsigned> expected(length / 128, 128);
        if (length % 128) expected.push_back(length % 128);
        EXPECT_EQ(parts, expected);
        EXPECT_EQ(zktest::ReadFile(m_sim->Dir() + "/firmware.bin"), data);
    }
    EXPECT_EQ(oxbin_SendFileData(nullptr, 1), -2);
    u8 big[129] = {0};
    EXPECT_EQ(oxbin_SendFileData(big, 129), -2);
}

TEST_F(OxbinLink, RepliesCarryRegistersVersionsTextsStateAndRate)
{
    start(R"({"version":[2,3,4],"kernel":"Linux 4.9.0 vixs module","state":[1,0,3],"bitrate":1193046})");
    m_sim->SetRegister(0x006, 0x1256);
    u16 value = 0;
    ASSERT_EQ(oxbin_ReadGs2970Reg(0x006, &value), 0);
    EXPECT_EQ(value, 0x1256);
    EXPECT_EQ(oxbin_ReadGs2970Reg(0x006, nullptr), -2);

    ASSERT_EQ(oxbin_WriteGs2970Reg(0x408, 0x5500), 0);
    EXPECT_EQ(m_sim->Register(0x408), 0x5500u);
    ASSERT_EQ(oxbin_ReadGs2970Reg(0x408, &value), 0);
    EXPECT_EQ(value, 0x5500);

    u8 version[3] = {0, 0, 0};
    ASSERT_EQ(oxbin_GetFwVersion(version), 0);
    EXPECT_EQ(version[0], 2);
    EXPECT_EQ(version[1], 3);
    EXPECT_EQ(version[2], 4);
    EXPECT_EQ(oxbin_GetFwVersion(nullptr), -2);

    u8 text[OXBIN_TEXT_LEN + 1];
    memset(text, 0x7F, sizeof text);
    ASSERT_EQ(oxbin_GetVersionInfo(text, ZK_CMD_GET_KERNEL_VER), 0);
    EXPECT_STREQ((const char *)text, "Linux 4.9.0 vixs module");
    EXPECT_EQ(oxbin_GetVersionInfo(nullptr, ZK_CMD_GET_KERNEL_VER), -2);
    EXPECT_EQ(oxbin_GetVersionInfo(text, ZK_CMD_GET_VERSION), -2);

    ASSERT_EQ(oxbin_ReadVixsInfo(0), 0);
    EXPECT_EQ(LogCount("Input Video Lock = 1, Input Audio Lock= 0,Video Output & Audio Output = 0x3"), 1);
    ASSERT_EQ(oxbin_ReadVixsBitrate(0), 0);
    EXPECT_EQ(LogCount("video_output_bitrate = 0x123456"), 1);
}

TEST_F(OxbinLink, ALineThatNeverOpenedFailsAtOnce)
{
    start();  // only channel 0's module is there
    EXPECT_EQ(LogCount("Open Oxbin ttyUL3"), 0);  // cleared by start(); opened again below
    oxbin_UART_Open();
    EXPECT_EQ(LogCount("Open Oxbin ttyUL3 error! "), 1);
    EXPECT_EQ(LogCount("Open Oxbin ttyUL2 Success"), 1);
    oxbin_UART_switch(1);
    const u64 t0 = OS_SleptUs();
    EXPECT_EQ(oxbin_SendEncodeReset(), -1);
    u8 version[3];
    EXPECT_EQ(oxbin_GetFwVersion(version), -1);
    EXPECT_LT(cardMsSleptSince(t0), 2000);  // five tries would wait 25 s
    EXPECT_GE(LogCount("oxbin uart not init! "), 2);
    EXPECT_EQ(oxbin_UART_Clear(), 0);
    // The open line still works once selected again.
    oxbin_UART_switch(0);
    EXPECT_EQ(oxbin_SendEncodeReset(), 0);
    EXPECT_EQ(oxbin_UART_CurrentPort(), 0u);
    oxbin_UART_switch(7);
    EXPECT_EQ(oxbin_UART_CurrentPort(), 0u);
}

TEST_F(OxbinLink, ADialogueKeepsOtherThreadsOffTheLine)
{
    start();
    std::atomic<bool> held{false}, release{false};
    std::thread owner([&] {
        OxbinDialogue dialogue(0);
        oxbin_SendEncodeStart();
        held = true;
        while (!release) OS_SleepMs(10);
        oxbin_SendEncodeEnd();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(oxbin_DialogueIsHeld());
    EXPECT_FALSE(oxbin_DialogueIsMine());
    // The supervision gate reads closed and its bounded take gives up after
    // 400 x 10 ms.
    EXPECT_EQ(Encode_GetCheckSwitch(), 0u);
    const u64 t0 = OS_MonotonicUs();
    EXPECT_EQ(Encode_SetCheckSwitch(0), -1);
    EXPECT_GE(cardMsSince(t0), 4000 * 0.95);
    EXPECT_EQ(Encode_SetCheckSwitch(1), -1);  // not ours to give back
    // A command of this thread waits for the dialogue's end.
    std::thread other([] { oxbin_SelectSystem(99); });
    OS_SleepMs(500);
    release = true;
    owner.join();
    other.join();
    const std::vector<RxFrame> rx = m_sim->Received();
    ASSERT_EQ(rx.size(), 3u);
    EXPECT_EQ(rx[0].cmd, 1);
    EXPECT_EQ(rx[1].cmd, 2);
    EXPECT_EQ(rx[2].cmd, 11);
    EXPECT_EQ(Encode_GetCheckSwitch(), 1u);
    EXPECT_EQ(Encode_SetCheckSwitch(0), 0);
    EXPECT_TRUE(oxbin_DialogueIsMine());
    EXPECT_EQ(Encode_GetCheckSwitch(), 0u);
    EXPECT_EQ(Encode_SetCheckSwitch(1), 0);
    EXPECT_FALSE(oxbin_DialogueIsHeld());
    EXPECT_EQ(Encode_GetCheckSwitch(), 1u);
}
