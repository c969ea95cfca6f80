// The module configuration against the simulated module: the pairs that
// reach it for several parameter sets (golden lists beside this file), the
// first-time caption switch-off, failures part-way, the upgrade flag, the
// null-packet adjustment, and the reset line with the module's recovery.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "oxbin_sim.h"
#include "oxbin_testlog.h"
#include "zk_test.h"

using namespace oxbintest;

namespace {

// Must match the string set on the next line; cardMsSince divides by it.
constexpr double kScale = 0.1;
// Runs during static initialisation, before any test code; SetUp asserts that setenv succeeded.
const bool s_scaled = [] { return setenv("ZK_TIME_SCALE", "0.1", 1) == 0; }();

// Converts real microseconds into card milliseconds: at scale 0.1, 50 ms of real time is 500 card
// ms.
double cardMsSince(u64 startUs) { return (double)(OS_MonotonicUs() - startUs) / 1000.0 / kScale; }

typedef std::vector<std::pair<unsigned, unsigned>> Pairs;

// Each line holds a hex register and a hex value, e.g. "10017 1" becomes {0x10017, 1}; blank and
// '#' lines are skipped, and a missing file fails the expectation and yields an empty list.
Pairs golden(const std::string &name)
{
    Pairs out;
    std::ifstream in(std::string(ZK_SOURCE_DIR) + "/tests/Encoder/Oxbin/golden/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        unsigned reg = 0, value = 0;
        std::istringstream(line) >> std::hex >> reg >> value;
        out.emplace_back(reg, value);
    }
    return out;
}

// The logic's board-type register: 1 HDMI card, 0 SDI/composite card.
void setBoardType(u32 type)
{
    ASSERT_EQ(logic_OpenDevice(), 0);
    REG_Write(14, type);
}

struct LiveSettings {
    u32 delNull = 0, ccSwitch = 0, source = PE_INPUT_HDMI, inputRes = 12;
};

void setLive(u32 port, const LiveSettings &s)
{
    // These are the live parameters the configuration reads for the port, as opposed to the module
    // table that the cases edit.
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    live->DelVideoNullPacket[port].value = s.delNull;
    live->Status_HW_CCSwitch[port].value = s.ccSwitch;
    live->InputSourceType[port].value = s.source;
    live->VID_InputResolution[port].value = s.inputRes;
}

class OxbinConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table and upgrade flag are reset for every test, so no test sees another's changes.
        ASSERT_TRUE(s_scaled);
        CaptureLog();
        PARAMS_Oxbin_Init_ENCODER();
        oxbin_upgrade_flag_set(0);
    }
    void TearDown() override
    {
        oxbin_UART_close();
        m_sim.reset();
    }
    void start(const std::string &config = "{}", double bootMs = 0)
    {
        // One simulator on channel 0 per test; clearing the log after opening the link leaves only
        // lines from the test's own calls.
        m_sim = std::make_unique<ModuleSim>(0, config, bootMs);
        ASSERT_TRUE(m_sim->Ready());
        oxbin_UART_Open();
        ClearLog();
    }
    std::unique_ptr<ModuleSim> m_sim;
};

struct GoldenCase {
    const char *file;
    u32 boardType;
    LiveSettings live;
    // Applied after the table is reset to its defaults, so each case starts from the same table.
    std::function<void(Parameter_Oxbin &)> table;  // what the parameters would have put in the table
};

}  // namespace

TEST_F(OxbinConfig, ConfigurationsSendTheGoldenPairs)
{
    const GoldenCase cases[] = {
        {"h264_audio2_off_hdmi.txt", 1, {1, 1, PE_INPUT_HDMI, 3},
         [](Parameter_Oxbin &t) {
             t.VID_EncoderMode[0].value = 0;
             t.VID_EncodeRate[0].value = 8000000;
             t.EIA_708_SWITCH[0].value = 1;
         }},
        {"mpeg2_audio2_on_sdi_576i.txt", 0, {0, 1, PE_INPUT_SDI, 6},
         [](Parameter_Oxbin &t) {
             t.VID_EncoderMode[0].value = 1;
             t.VID_EncodeRate[0].value = 12000000;
             t.AUD2_Enable[0].value = 1;
             t.AUD2_Mode[0].value = 5;
             t.AUD2_FLAG[0].value = 1;
             t.AUD2_EncodeRate[0].value = 9;
             t.AUD2_SampleRate[0].value = 1;
             t.TS_AUDPID2[0].value = 0x46;
             t.VID_InputResolution[0].value = 6;
         }},
        {"h264_sdi_1080i_cc.txt", 0, {1, 1, PE_INPUT_SDI, 1},
         [](Parameter_Oxbin &t) {
             t.VID_EncoderMode[0].value = 0;
             t.VID_EncodeRate[0].value = 3000000;
             t.VID_InputResolution[0].value = 1;
         }},
        // Captions off on the SDI card: whatever the table held, none go out.
        {"sdi_cc_off.txt", 0, {0, 0, PE_INPUT_SDI, 6},
         [](Parameter_Oxbin &t) {
             t.VID_EncoderMode[0].value = 0;
             t.VID_EncodeRate[0].value = 500000;
             t.EIA_708_SWITCH[0].value = 1;
         }},
    };
    // One simulator serves every case, so each case looks only at frames received after its own
    // call began.
    start();
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.file);
        setBoardType(c.boardType);
        setLive(0, c.live);
        // Reset before the case's edits, so no case inherits the previous case's changes.
        PARAMS_Oxbin_Init_ENCODER();
        c.table(*Oxbin_Gethandler());
        const size_t before = m_sim->Received().size();
        ASSERT_EQ(Oxbin_ConfigEncoder(0), 0);
        const std::vector<RxFrame> all = m_sim->Received();
        const std::vector<RxFrame> rx(all.begin() + (long)before, all.end());
        const auto dialogues = Dialogues(rx);
        ASSERT_FALSE(dialogues.empty());
        // Only the last dialogue is compared, because a call can send an earlier one first, such
        // as the first configuration's caption switch-off.
        EXPECT_EQ(dialogues.back(), golden(c.file));
        // START, the pairs, END, then RESET to run with them.
        std::vector<int> frame;
        for (const RxFrame &f : rx)
            if (!f.retx) frame.push_back(f.cmd);
        ASSERT_GE(frame.size(), 3u);
        // After the pairs, the last two non-retransmitted commands must be END (2) and then RESET
        // (4).
        EXPECT_EQ(frame[frame.size() - 2], 2);
        EXPECT_EQ(frame.back(), 4);
    }
}

TEST_F(OxbinConfig, OnlyTheFirstConfigurationIsPrecededByTheCaptionSwitchOff)
{
    start();
    setBoardType(1);
    setLive(0, {0, 1, PE_INPUT_HDMI, 3});
    Oxbin_Gethandler()->EIA_708_SWITCH[0].value = 1;
    ASSERT_EQ(Oxbin_ConfigEncoder(0), 0);
    ASSERT_EQ(Oxbin_ConfigEncoder(0), 0);
    const auto dialogues = Dialogues(m_sim->Received());
    // Two calls give three dialogues: the one-pair switch-off {0x10017, 0} and two 72-pair
    // configurations, each still carrying {0x10017, 1} from EIA_708_SWITCH.
    ASSERT_EQ(dialogues.size(), 3u);
    const Pairs off = {{0x10017, 0}};
    EXPECT_EQ(dialogues[0], off);
    for (size_t i = 1; i < dialogues.size(); ++i) {
        EXPECT_EQ(dialogues[i].size(), 72u);
        EXPECT_NE(dialogues[i], off);
        // The switch-off did not overwrite what the channel's parameters asked.
        bool captions = false;
        for (const auto &p : dialogues[i]) captions |= p == std::make_pair(0x10017u, 1u);
        EXPECT_TRUE(captions);
    }
    // The switch-off dialogue is a whole one: START, the pair, END, RESET.
    std::vector<int> head;
    for (const RxFrame &f : m_sim->Received())
        if (!f.retx && head.size() < 4) head.push_back(f.cmd);
    EXPECT_EQ(head, (std::vector<int>{1, 3, 2, 4}));
}

TEST_F(OxbinConfig, AFailedPairStopsBeforeEndNamingTheMember)
{
    start();
    setBoardType(1);
    setLive(0, {0, 0, PE_INPUT_HDMI, 3});
    // Done here so that every fault case below sees only the 72-pair configuration, with no
    // switch-off dialogue before it.
    ASSERT_EQ(Oxbin_ConfigEncoder(0), 0);  // the first one, with its switch-off

    struct Case {
        int pair;  // 1-based position of the refused pair in the configuration
        const char *line;
    };
    const Case cases[] = {
        {1, "send para error port = 0"},
        {7, "send para error port = 0"},    // TS_TotalRate
        {29, "send CC_Field_Flag error port = 0"},
        {30, "send Comb_Dot_Crawl_Detect error port = 0"},
        {47, "send PSI_Output_Interval error port = 0"},
        {72, "send Standard error port = 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pair);
        const size_t before = m_sim->Received().size();
        // The rule skips the first pair-1 PAIR frames and refuses the next 9, e.g. pair 29 gives
        // skip 28; refusing 9 also refuses every retry of that pair.
        m_sim->SetFaults("[{\"cmd\":3,\"skip\":" + std::to_string(c.pair - 1) + ",\"count\":9,\"fault\":\"nack\"}]");
        ClearLog();
        EXPECT_EQ(Oxbin_ConfigEncoder(0), -1);
        EXPECT_EQ(LogCount(c.line), 1);
        const std::vector<RxFrame> all = m_sim->Received();
        int pairs = 0, ends = 0, resets = 0;
        for (size_t i = before; i < all.size(); ++i) {
            // The expected count c.pair + 1 is the pairs up to and including the refused one, plus
            // its second try, which the transcript does not mark as a retransmission.
            pairs += all[i].cmd == 3 && !all[i].retx;
            // ENDs and RESETs are counted with their retransmissions, so none at all may go out.
            ends += all[i].cmd == 2;
            resets += all[i].cmd == 4;
        }
        // Every pair up to the refused one went out; nothing after it.
        EXPECT_EQ(pairs, c.pair + 1);  // the refused pair is tried twice
        EXPECT_EQ(ends, 0);
        EXPECT_EQ(resets, 0);
    }
    // With the faults cleared, a whole configuration must succeed again before the START, END and
    // RESET cases.
    m_sim->SetFaults("[]");
    EXPECT_EQ(Oxbin_ConfigEncoder(0), 0);

    // A refused START or END names itself.
    m_sim->SetFaults(R"([{"cmd":1,"count":9,"fault":"nack"}])");
    ClearLog();
    EXPECT_EQ(Oxbin_ConfigEncoder(0), -1);
    EXPECT_EQ(LogCount("start error port = 0"), 1);
    m_sim->SetFaults(R"([{"cmd":2,"count":9,"fault":"nack"}])");
    ClearLog();
    EXPECT_EQ(Oxbin_ConfigEncoder(0), -1);
    EXPECT_EQ(LogCount("End error port = 0"), 1);
    m_sim->SetFaults(R"([{"cmd":4,"count":9,"fault":"nack"}])");
    ClearLog();
    EXPECT_EQ(Oxbin_ConfigEncoder(0), -1);
    EXPECT_EQ(LogCount("Reset Oxbin Failed port = 0"), 1);
}

TEST_F(OxbinConfig, NothingIsSentWhileAModuleUpgradeRuns)
{
    start();
    oxbin_upgrade_flag_set(1);
    EXPECT_EQ(g_isUpgrading.load(), 1);
    // -2 tells the upgrade refusal apart from the -1 of other failures, and no frame reaches the
    // module.
    EXPECT_EQ(Oxbin_ConfigEncoder(0), -2);
    EXPECT_EQ(LogCount("oxbin is upgrading, not config encoder"), 1);
    EXPECT_TRUE(m_sim->Received().empty());
    oxbin_upgrade_flag_set(0);
    EXPECT_EQ(g_isUpgrading.load(), 0);
    EXPECT_EQ(oxbin_upgrade_flag_get(), 0);
    // Port 2 is out of range and returns -1.
    EXPECT_EQ(Oxbin_ConfigEncoder(2), -1);
}

TEST(OxbinTable, DefaultsAddressesAndEndMarkers)
{
    PARAMS_Oxbin_Init_ENCODER();
    const Parameter_Oxbin &t = *Oxbin_Gethandler();
    EXPECT_EQ(t.TS_ProgramNumber[1].address, 0x10001u);
    EXPECT_EQ(t.TS_ProgramNumber[1].value, 2u);
    // Channel 1's PIDs sit 64 above channel 0's: PMT 0x41 + 64 = 0x81.
    EXPECT_EQ(t.TS_PMTPID[1].value, 0x41u + 64);
    EXPECT_EQ(t.TS_AUDPID2[1].value, 0x45u + 64);
    EXPECT_EQ(t.Standard[0].address, 0x10090u);
    EXPECT_EQ(t.VID_OutputVideoResWidth[0].address, 0x10080u);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(t.ReservedArray[0][ch].address, 0xFFFFFFFFu);
        EXPECT_EQ(t.ReservedArray[0][ch].value, 0xFFFFFFFFu);
        EXPECT_EQ(t.ReservedArray[1][ch].address, 0u);
    }
    Oxbin_Gethandler()->AUD2_Enable[1].value = 1;
    EXPECT_EQ(Param_Oxbin_GetAudio2Enable(1), 1u);
    EXPECT_EQ(Param_Oxbin_GetAudio2Enable(0), 0u);
    // Channel 2 is out of range and reads as 0 rather than failing.
    EXPECT_EQ(Param_Oxbin_GetAudio2Enable(2), 0u);
}

TEST(OxbinTable, NullPacketAdjustment)
{
    struct Case {
        u32 del, rate, total;  // requested video rate, total rate in the table
        u32 wantTotal, wantVideo;
    };
    // A total that stays T means the requested rate fell below every band that adds overhead.
    const u32 T = 12345678;  // "unchanged"
    // The video rate is truncated to whole thousands and multiplied by 900, e.g. 3999999 becomes
    // 3999 and then 3599100. The total is the truncated rate plus the overhead of its band. For
    // example {1, 10001000} gives total 10001000 + 560000 = 10561000 and video 900 * 10001 -
    // 500000 = 8500900. Above 10000999 both settings also take 500000 off the video rate.
    const Case cases[] = {
        {1, 1000999, T, T, 900 * 1000},
        {1, 1001000, T, 1001000 + 260000, 900 * 1001},
        {1, 3999999, T, 3999000 + 260000, 900 * 3999},
        {1, 4000000, T, 4000000 + 330000, 900 * 4000},
        {1, 5000000, T, 5000000 + 430000, 900 * 5000},
        {1, 7699000, T, 7699000 + 430000, 900 * 7699},
        {1, 7700000, T, 7700000 + 530000, 900 * 7700},
        {1, 8000000, T, 8000000 + 530000, 900 * 8000},
        {1, 10000999, T, 10000000 + 530000, 900 * 10000},
        {1, 10001000, T, 10001000 + 560000, 900 * 10001 - 500000},
        {1, 12000000, T, 12000000 + 560000, 900 * 12000 - 500000},
        {1, 12001000, T, 12001000 + 260000, 900 * 12001 - 500000},
        {0, 799999, T, T, 900 * 799},
        {0, 800000, T, 800000 + 760000, 900 * 800},
        {0, 4999000, T, 4999000 + 760000, 900 * 4999},
        {0, 5000000, T, 5000000 + 360000, 900 * 5000},
        {0, 8000000, T, 8000000 + 360000, 900 * 8000},
        {0, 10000000, T, 10000000 + 360000, 900 * 10000},
        {0, 10001000, T, 10001000 + 360000, 900 * 10001 - 500000},
        {2, 20000000, T, 20000000 + 360000, 900 * 20000 - 500000},
    };
    Encoder_Parameter params;
    // Zeroed so that only the fields each case sets are nonzero; each case also starts from a
    // zeroed table.
    memset(&params, 0, sizeof params);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.del) + "/" + std::to_string(c.rate));
        Parameter_Oxbin table;
        memset(&table, 0, sizeof table);
        params.DelVideoNullPacket[1].value = c.del;
        table.VID_EncodeRate[1].value = c.rate;
        table.TS_TotalRate[1].value = c.total;
        ASSERT_EQ(Oxbin_VideoNullPacketAdjust(&params, &table, 1), 0);
        EXPECT_EQ(table.TS_TotalRate[1].value, c.wantTotal);
        EXPECT_EQ(table.VID_EncodeRate[1].value, c.wantVideo);
    }
    Parameter_Oxbin table;
    // A null parameter block, a null table or channel 2 all return -1.
    EXPECT_EQ(Oxbin_VideoNullPacketAdjust(nullptr, &table, 0), -1);
    EXPECT_EQ(Oxbin_VideoNullPacketAdjust(&params, nullptr, 0), -1);
    EXPECT_EQ(Oxbin_VideoNullPacketAdjust(&params, &table, 2), -1);
}

TEST_F(OxbinConfig, TheResetPulseSilencesTheModuleUntilItHasBooted)
{
    // 3 s of boot after the pulse: three times a version read's two tries
    // (2 x 500 ms here, counted in polls that a loaded machine stretches),
    // half the recovery's patience (some 6 s here).
    start(R"({"version":[3,1,7]})", 3000);
    const u64 t0 = OS_MonotonicUs();
    ASSERT_EQ(Oxbin_Reset(0), 0);
    // At least 500 card ms with a 5% allowance for the pulse and its waits.
    EXPECT_GE(cardMsSince(t0), 500 * 0.95);  // 100 + 100 + 300 ms
    // After the pulse the reset line's value file is left high.
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/sys/class/gpio/gpio933/value")).substr(0, 1), "1");
    EXPECT_TRUE(m_sim->WaitFor("reset high", 20000));
    u32 version = 0;
    // While the module boots it does not answer, so the read fails and version stays 0.
    EXPECT_EQ(Oxbin_GetCurFirmVersion(0, &version), -1);
    EXPECT_EQ(version, 0u);

    ClearLog();
    const u64 t1 = OS_MonotonicUs();
    ASSERT_EQ(Oxbin_Reconfig(0), 0);
    // The 3000 ms simulator boot is 30000 card ms at scale 0.1, and the recovery cannot finish
    // before it.
    EXPECT_GE(cardMsSince(t1), 30000 * 0.95);  // the boot time, in card time
    EXPECT_EQ(LogCount("Port-0 reconfiguration successfully"), 1);
    EXPECT_GE(LogCount("Port-0 is reset ...("), 2);
    ASSERT_EQ(Oxbin_GetCurFirmVersion(0, &version), 0);
    // Version 3.1.7 is packed as 3 * 1000000 + 1 * 1000 + 7 = 3001007, and as 0x030107 in the
    // resource form.
    EXPECT_EQ(version, 3001007u);
    EXPECT_EQ(Resource_GetOxbinVersion(0), 0x030107u);
}

TEST_F(OxbinConfig, RecoveryGivesUpAfterTwentyProbes)
{
    start();  // nothing answers on channel 1's line
    const u64 t0 = OS_MonotonicUs();
    EXPECT_EQ(Oxbin_Reconfig(1), -1);
    // Recovery that gets no answer spends at least 21 periods of 3000 card ms before giving up.
    EXPECT_GE(cardMsSince(t0), 21 * 3000 * 0.95);
    EXPECT_EQ(LogCount("Port-1 reconfiguration failed"), 1);
    EXPECT_EQ(LogCount("Port-1 is reset ...(20)"), 1);
    // Probe 20 is logged but 21 never is, so the count stops at twenty.
    EXPECT_EQ(LogCount("Port-1 is reset ...(21)"), 0);
    // After the recovery gives up, channel 1's reset line is left high.
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/sys/class/gpio/gpio945/value")).substr(0, 1), "1");
}
