// The supervision with the module simulators on both lines: the
// configuration a channel start sends, the rate watchdog's restarts up to
// the module's fatal reset with its reset pulse and probes, and a dead
// module's recovery while the other channel goes on being checked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "Encoder/encode/encode_internal.h"
#include "OS/zk_platform.h"
#include "StatusProcess/resource.h"
#include "encode_test.h"
#include "oxbin_sim.h"
#include "oxbin_testlog.h"
#include "zk_test.h"

using namespace encodetest;
using namespace oxbintest;

namespace {

// Module replies take tens of milliseconds: a tenth of card time leaves the
// reply windows half a second.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.1", 1), true);

Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }

// Until `done` holds, for at most 20 s.
template <typename F>
bool waitUntil(F done)
{
    const u64 end = OS_MonotonicUs() + 20000000;
    while (!done()) {
        if (OS_MonotonicUs() >= end) return false;
        usleep(5000);
    }
    return true;
}

void clearPending(u32 ch)
{
    for (int i = 0; i < 6; ++i) Encode_SetEncodeChannelReset(ch, 0);
}

// Distinct version requests (retries of one request count once).
size_t versionRequests(const ModuleSim &module)
{
    std::set<int> orders;
    for (const RxFrame &f : module.Received())
        if (f.cmd == 9) orders.insert(f.order);
    return orders.size();
}

// The card time this thread has slept since `startUs` (an OS_SleptUs()).
double cardMsSleptSince(u64 startUs) { return (double)(OS_SleptUs() - startUs) / 1000.0; }

size_t requestsOf(const ModuleSim &module, int cmd)
{
    size_t n = 0;
    for (const RxFrame &f : module.Received()) n += f.cmd == cmd && !f.retx;
    return n;
}

class EncodeModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        CaptureLog();
        StartCard(kBoardHdmi);
        SilenceEncoderAlarms();
        UseScriptedReceiver();
        m_module[0] = std::make_unique<ModuleSim>(0, R"({"version":[2,0,1]})");
        m_module[1] = std::make_unique<ModuleSim>(1, R"({"version":[2,0,1]})");
        ASSERT_TRUE(m_module[0]->Ready());
        ASSERT_TRUE(m_module[1]->Ready());
        oxbin_UART_Open();
        ClearLog();
        ClearPinJournal();
    }
    void TearDown() override
    {
        oxbin_UART_close();
        m_module[0].reset();
        m_module[1].reset();
    }
    std::unique_ptr<ModuleSim> m_module[2];
};

}  // namespace

TEST_F(EncodeModules, StartSendsTheChannelsConfiguration)
{
    live().VID_EncoderType[0].value = 0;      // H.264
    live().VID_StandardMode[0].value = 0;     // output follows the input
    live().MbDCTtype[0].value = 0;
    live().AspectRatio[0].value = 0;          // automatic
    live().VID_InputResolution[0].value = 8;  // 1080p50
    live().VID_EncodeRate[0].value = 8000;
    live().DelVideoNullPacket[0].value = 1;
    live().VID_GOP_Struct[0].value = 0;
    live().VID_GOP_Size[0].value = 12;
    ASSERT_EQ(Encode_Start(0), 0);
    EXPECT_EQ(LogCount("Configurate Encode[0] end"), 1);
    const auto dialogues = Dialogues(m_module[0]->Received());
    ASSERT_FALSE(dialogues.empty());
    std::map<unsigned, unsigned> sent(dialogues.back().begin(), dialogues.back().end());
    EXPECT_EQ(sent[0x10008], 7771000u + 530000);  // TS_TotalRate after the null-packet adjustment
    EXPECT_EQ(sent[0x10009], 7771u * 900);        // VID_EncodeRate
    EXPECT_EQ(sent[0x1000E], 3u);                 // 1080p50 in the module's codes
    EXPECT_EQ(sent[0x10080], 1920u);
    EXPECT_EQ(sent[0x10081], 1080u);
    EXPECT_EQ(sent[0x10082], 50u);
    EXPECT_EQ(sent[0x10083], 1u);
    EXPECT_EQ(sent[0x10015], 9u);  // GOP size 12 less two B pictures and the I picture
    EXPECT_EQ(sent[0x10018], 3u);  // automatic aspect: 16:9 for HD on HDMI
    EXPECT_EQ(requestsOf(*m_module[0], 4), 2u);  // after the caption switch-off, and after the pairs
    EXPECT_TRUE(m_module[1]->Received().empty());
    // The logic reads the channel's stream at the default rate.
    EXPECT_EQ(SimLogic_DDRRates().count(8), 1u);
    EXPECT_EQ(LogCount("Default Setting DDRRate[0] 100M"), 1);

    // A module that refuses the configuration does not stop the start: the
    // watchdog notices the missing rate.
    m_module[1]->SetFaults(R"([{"cmd":1,"count":99,"fault":"nack"}])");
    live().VID_InputResolution[1].value = 3;
    EXPECT_EQ(Encode_Start(1), 0);
    EXPECT_EQ(LogCount("start error port = 1"), 1);
    EXPECT_EQ(LogCount("Configurate Encode[1] end"), 1);
}

// Eleven fresh samples without rate restart the channel; the fourth such
// restart in a row declares the module fatal, and the next passes reset it
// (its reset line pulsed), probe it every 3 s and, once it answers, start
// the channel again.
TEST_F(EncodeModules, LowRateRestartsUpToTheFatalReset)
{
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    Encode_Check(0);
    clearPending(0);
    for (int restart = 1; restart <= 4; ++restart) {
        for (int sample = 0; sample < 11; ++sample) {
            ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
            Encode_Check(0);
        }
        EXPECT_EQ(LogCount("Port-0 work is abnormal, need reset"), restart);
        EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u) << restart;
        // The module answers its probe: not dead, but the fourth in a row
        // asks for its reset all the same.
        EXPECT_EQ(LogCount("Port-0 encoder is abnormal"), 0);
        EXPECT_EQ(Encode_GetChannelFatalErr(0), restart == 4 ? 1u : 0u) << restart;
        clearPending(0);
    }
    EXPECT_EQ(LogCount("Port-0 Code reconfiguration multiple time,serror count (4), need to reboot the coding chip"), 1);
    EXPECT_EQ(Encode_GetChannelFatalErr(1), 0u);

    Encode_SetEncodeChannelReset(0, 1);
    const size_t configsBefore = requestsOf(*m_module[0], 1);
    const size_t probesBefore = versionRequests(*m_module[0]);
    Encode_SupervisionPass();
    EXPECT_EQ(LogCount("port-0 reset encoder-chip because fatal error"), 1);
    const std::vector<std::string> levels = PinLevels(OXBIN_RESET_PIN_CH0);
    ASSERT_GE(levels.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(levels.end() - 3, levels.end()), (std::vector<std::string>{"1", "0", "1"}));
    EXPECT_TRUE(m_module[0]->WaitFor("reset high", 2000));
    EXPECT_TRUE(Encode_IsRecovering(0));
    EXPECT_EQ(requestsOf(*m_module[0], 1), configsBefore);  // no start while it restarts

    AdvanceClockMs(3000);
    Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Port-0 reconfiguration successfully"), 1);
    EXPECT_EQ(versionRequests(*m_module[0]), probesBefore + 1);
    EXPECT_EQ(Encode_GetChannelFatalErr(0), 0u);
    EXPECT_FALSE(Encode_IsRecovering(0));
    EXPECT_EQ(LogCount("Configurate Encode[0] end"), 1);
    EXPECT_GT(requestsOf(*m_module[0], 1), configsBefore);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
}

// A module that stopped answering costs one probe per pass: channel 0 is
// checked on every pass and started when its input changes, no version
// report waits on the dead module, and the recovery ends when it answers.
TEST_F(EncodeModules, ADeadModuleLeavesTheOtherChannelSupervised)
{
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    Encode_SupervisionPass();  // learns both versions, starts channel 0
    ASSERT_NE(Resource_GetOxbinVersion(0), 0u);
    ASSERT_NE(Resource_GetOxbinVersion(1), 0u);
    ASSERT_EQ(LogCount("Configurate Encode[0] end"), 1);
    // The card time a pass waits with both modules answering and nothing
    // to start: the checks' own pauses, counted by the card's sleeps in
    // this thread, which a busy machine does not stretch.
    AdvanceClockMs(3000);
    u64 slept = OS_SleptUs();
    Encode_SupervisionPass();
    const double checksMs = cardMsSleptSince(slept);
    m_module[1]->SetFaults(R"([{"cmd":null,"count":1000000,"fault":"silence"}])");
    Encode_SetChannelFatalErr(1, 1);
    Encode_SupervisionPass();  // reset pulse, recovery begins
    ASSERT_TRUE(Encode_IsRecovering(1));

    // Each pass probes the dead module with one version read: the module
    // sees one request (its retries carry the request's number and count
    // once, so the count cannot tell how many tries were made), and the
    // pass's card time, counted by the sleeps, is the checks' and at most
    // the read's two tries of 5 s, with half a try to spare. A read with
    // more tries, or a second read, would hold channel 0 5 s or 10 s more.
    constexpr double kVersionReadMs = 2 * 5000, kSpareMs = 2500;
    for (u32 probe = 1; probe <= 3; ++probe) {
        const u32 reads = Scripted(0).formatReads.load();
        const size_t kernelReads = requestsOf(*m_module[1], 15);
        const size_t probes = versionRequests(*m_module[1]);
        AdvanceClockMs(3000);
        slept = OS_SleptUs();
        Encode_SupervisionPass();
        EXPECT_LE(cardMsSleptSince(slept), checksMs + kVersionReadMs + kSpareMs)
            << "card time of probe pass " << probe << ", ms";
        // Counted as the module saw them, once it has caught up with the pass.
        EXPECT_TRUE(waitUntil([&] { return versionRequests(*m_module[1]) > probes; })) << probe;
        EXPECT_EQ(versionRequests(*m_module[1]), probes + 1) << probe;
        EXPECT_EQ(Scripted(0).formatReads.load(), reads + 2) << probe;
        EXPECT_EQ(requestsOf(*m_module[1], 15), kernelReads) << probe;
        EXPECT_TRUE(Encode_IsRecovering(1));
    }
    EXPECT_EQ(LogCount("Port-1 is reset ...(3)"), 1);

    Scripted(0).format = ENCODER_HDHDMI_RES1280x720_50p;
    AdvanceClockMs(3000);
    Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Input Resolution[0] Modify, [7] -> [4]"), 1);
    EXPECT_EQ(LogCount("Configurate Encode[0] end"), 2);
    EXPECT_EQ(LogCount("Configurate Encode[1]"), 0);

    m_module[1]->SetFaults("[]");
    AdvanceClockMs(3000);
    Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Port-1 reconfiguration successfully"), 1);
    EXPECT_FALSE(Encode_IsRecovering(1));
    EXPECT_EQ(Encode_GetChannelFatalErr(1), 0u);
}
