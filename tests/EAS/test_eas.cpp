// The alert switch's start and stop as the simulated logic and the SI
// store see them, for each channel setting and both PCR layouts.
#include <gtest/gtest.h>

#include <set>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_records.h"
#include "Common/EAS/eas.h"
#include "Common/common.h"
#include "Driver/sim_logic.h"
#include "TSProcess/tsp_dest.h"
#include "TSProcess/tsp_lut.h"
#include "si_fixture.h"

using namespace sitest;

namespace {

[[maybe_unused]] const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

// Brings the card to a known state for each case: logs, parameters, board and input streams are
// rebuilt, then the EAS enable is written to the working parameters and the whole set copied to
// the web copy, so both hold the same setting.
void FreshCard(u32 enable)
{
    LogCapture::Get().Clear();
    Parameter_Init();
    FreshBoard();
    for (u8 n = 0; n < 4; ++n) TSP_SetDestSlotRecordEntry(n, 0xFF);
    // ASSERT_EQ in a void helper only leaves FreshCard on failure; the calling test goes on
    // running.
    ASSERT_EQ(TSP_ConstructInputTS(), ZK_SUCCESS);
    EAS_Param_init();
    Parameter_GetEASparamsHandle()->EASEnable.value = enable;
    *Parameter_GetEASparamsHandle_Web() = *Parameter_GetEASparamsHandle();
}

// Builds a control message of EAS_MSG_BYTES, each field four bytes low byte first, with bytes 8 to
// 11 left zero; a rate of 2000000 (0x001E8480) lands as 80 84 1E 00 at offsets 32 to 35.
std::vector<u8> Wire(u32 cmd, u32 pcr, u32 video, u32 audio, u32 rate)
{
    std::vector<u8> d(EAS_MSG_BYTES, 0);
    auto put = [&d](size_t o, u32 v) {
        for (int b = 0; b < 4; ++b) d[o + b] = (u8)(v >> (8 * b));
    };
    put(0, EAS_MSG_HEADER);
    put(4, cmd);
    put(12, 0);  // H.264
    put(16, ENCODER_EAS_MPEG2_AAC);
    put(20, pcr);
    put(24, video);
    put(28, audio);
    put(32, rate);
    return d;
}

// (source PID, destination logic channel, destination PID) of the committed
// multiplex rows.
std::set<std::tuple<u32, u32, u32>> MuxRows()
{
    std::set<std::tuple<u32, u32, u32>> out;
    // Committed rows keyed below 0x100 are bypass rows, read by BypassRows instead.
    for (const auto &row : SimLogic_OutputLut(SIM_LUT_COMMITTED)) {
        if (row.first < 0x100) continue;
        const u32 dest = row.second.low & 0x7FFFFF;
        // The source PID is split across both words: the low 20 bits of high shifted up 9, joined
        // to the top 9 bits of low; only its low 13 bits are kept.
        const u32 src = (row.second.high & 0xFFFFF) << 9 | row.second.low >> 23;
        // All-zero rows are empty slots, not routes.
        if (dest == 0 && src == 0) continue;
        // The destination packs the logic channel above a 13-bit PID: 0x1FC100 gives channel 254
        // and PID 0x100.
        out.insert({src & 0x1FFF, dest >> 13, dest & 0x1FFF});
    }
    return out;
}

// Bypass rows by source logic channel -> destination.
std::map<u32, u32> BypassRows()
{
    std::map<u32, u32> out;
    for (const auto &row : SimLogic_OutputLut(SIM_LUT_COMMITTED))
        if (row.first < 0x100) out[(row.second.low >> 10) & 0x3FF] = row.second.low & 0x3FF;
    return out;
}

// Table ids sent on a PID to a logic channel.
std::set<u8> TablesOn(u16 pid, u8 logic)
{
    std::set<u8> ids;
    // Only packets that start a section are counted, so the table id is read from a section's
    // first byte.
    for (const Sent &s : SentPackets())
        if (s.logicChannel == logic && s.pid() == pid && s.unitStart()) ids.insert(s.tableId());
    return ids;
}

}  // namespace

TEST(EasControl, ShortOrForeignDatagramsAreNoMessages)
{
    ST_ZK_EAS_CTRL_MSG msg;
    std::vector<u8> d = Wire(ZK_EAS_START, 0x31, 0x31, 0x34, 2000000);
    EXPECT_TRUE(EAS_ParseCtrlMsg(d.data(), d.size(), &msg));
    EXPECT_EQ(msg.u32VideoPid, 0x31u);
    // A message one byte short is rejected, and so is one whose header has its lowest bit flipped.
    EXPECT_FALSE(EAS_ParseCtrlMsg(d.data(), d.size() - 1, &msg));
    d[0] ^= 1;
    EXPECT_FALSE(EAS_ParseCtrlMsg(d.data(), d.size(), &msg));
}

TEST(EasSwitch, StartAndStopPerSetting)
{
    struct Case {
        u32 enable;
        bool pcrOwnPid;
    };
    // Each enable setting is tried with the alert's PCR on the video PID and on a PID of its own.
    for (const Case c : {Case{1, false}, Case{1, true}, Case{2, false}, Case{2, true}, Case{3, false}, Case{3, true}}) {
        SCOPED_TRACE(testing::Message() << "enable " << c.enable << " pcr own " << c.pcrOwnPid);
        FreshCard(c.enable);
        const Encoder_Parameter *p = Parameter_GetParamsHandle();
        const u32 alertVideo = 0x31, alertAudio = 0x34, alertPcr = c.pcrOwnPid ? 0x30 : alertVideo;
        const std::vector<u8> d = Wire(ZK_EAS_START, alertPcr, alertVideo, alertAudio, 2000000);
        ST_ZK_EAS_CTRL_MSG msg;
        ASSERT_TRUE(EAS_ParseCtrlMsg(d.data(), d.size(), &msg));
        EAS_start(&msg);
        SSD_SendBroadcastSI();

        // Enable 1 paves channel 0 only, 2 channel 1 only, 3 both.
        const bool paved[2] = {c.enable != 2, c.enable != 1};
        const EAS_Params *eas = Parameter_GetEASparamsHandle_Web();
        auto entries = SimLogic_TsipCpuEntries();
        EXPECT_EQ(entries[1], (SimLogicRow{eas->EasDataPort.value, eas->EASSourceIp.value})) << "receive entry";
        std::set<std::tuple<u32, u32, u32>> want;
        for (u32 ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(EAS_IsChannelPave((u8)ch), paved[ch]);
            if (!paved[ch]) continue;
            // Channels 0 and 1 leave on logic channels 254 and 255.
            const u32 logic = 254 + ch;
            want.insert({alertVideo, logic, p->TS_Video_PID[ch].value});
            want.insert({alertAudio, logic, p->TS_HW_Audio_PID[ch].value});
            want.insert({alertPcr, logic, EAS_GetPCRPID((u16)ch, &msg)});
            // The null PID 0x1FFF passes through unchanged.
            want.insert({0x1FFF, logic, 0x1FFF});
            // Channels 0 and 1 use engines 4 and 5.
            EXPECT_TRUE(SimLogic_DDRRates().count(ch + 4)) << "DDR rate of engine " << ch + 4;
            // The alert's PAT, PMT and SDT on the paved channel's stream.
            EXPECT_EQ(TablesOn(0, (u8)logic), (std::set<u8>{0x00}));
            EXPECT_EQ(TablesOn(0x11, (u8)logic), (std::set<u8>{0x42}));
            EXPECT_EQ(TablesOn((u16)p->TS_PMT_PID[ch].value, (u8)logic), (std::set<u8>{0x02}));
        }
        EXPECT_EQ(MuxRows(), want);
        const auto bypass = BypassRows();
        // A paved channel loses its bypass row while the alert is on.
        EXPECT_EQ(bypass.count(254), paved[0] ? 0u : 1u);
        EXPECT_EQ(bypass.count(255), paved[1] ? 0u : 1u);

        // A second start changes nothing.
        SimLogic_ResetTables();
        EAS_start(&msg);
        EXPECT_TRUE(MuxRows().empty());

        EAS_stop(&msg);
        EXPECT_FALSE(EAS_IsChannelPave(0));
        EXPECT_FALSE(EAS_IsChannelPave(1));
        EXPECT_TRUE(MuxRows().empty());
        const auto back = BypassRows();
        EXPECT_EQ(back.count(254), 1u);
        EXPECT_EQ(back.count(255), 1u);
        // The store holds the normal tables again: no alert PAT goes out.
        SimLogic_ResetTables();
        SSD_SendBroadcastSI();
        EXPECT_TRUE(TablesOn(0, 254).empty());
        EXPECT_TRUE(TablesOn(0, 255).empty());
    }
}

// The PCR rule: the channel's video PID, its PCR PID, or 51/52.
TEST(EasSwitch, PcrPidRule)
{
    FreshCard(3);
    Encoder_Parameter *p = Parameter_GetParamsHandle();
    ST_ZK_EAS_CTRL_MSG msg;
    memset(&msg, 0, sizeof msg);
    msg.u32VideoPid = 0x31;
    msg.u32PCRPid = 0x31;
    // A PCR shared with the alert's video maps to the channel's video PID.
    EXPECT_EQ(EAS_GetPCRPID(0, &msg), p->TS_Video_PID[0].value);
    msg.u32PCRPid = 0x30;
    p->TS_PCR_PID[0].value = p->TS_Video_PID[0].value;
    // With its own PCR PID, when the channel's PCR PID equals its video PID, 51 is used.
    EXPECT_EQ(EAS_GetPCRPID(0, &msg), 51);
    msg.u32VideoPid = 51;
    // If the alert's video PID is itself 51, 52 is used.
    EXPECT_EQ(EAS_GetPCRPID(0, &msg), 52);
    p->TS_PCR_PID[0].value = 0x123;
    // A channel PCR PID apart from its video PID is used as it stands.
    EXPECT_EQ(EAS_GetPCRPID(0, &msg), 0x123);
}

TEST(EasConfig, StoredRestoredAndDefaults)
{
    FreshCard(3);
    // Without the file EAS_init takes the defaults and does not write them out.
    unlink(zktest::RootPath(EAS_CONFIG_FILE).c_str());
    EAS_init();
    EXPECT_EQ(Parameter_GetEASparamsHandle()->EASSourceIp.value, 0xE30A323Cu);
    EXPECT_NE(access(zktest::RootPath(EAS_CONFIG_FILE).c_str(), F_OK), 0) << "defaults are not written";
    Parameter_GetEASparamsHandle()->EASEnable.value = 2;
    ASSERT_EQ(EAS_StoreEASConfiguration(), ZK_SUCCESS);
    Parameter_GetEASparamsHandle()->EASEnable.value = 0;
    EAS_init();
    // The stored enable comes back in the web copy, although the working value was zeroed.
    EXPECT_EQ(Parameter_GetEASparamsHandle_Web()->EASEnable.value, 2u);
    // A damaged file falls back to the defaults.
    FILE *f = fopen(zktest::RootPath(EAS_CONFIG_FILE).c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Overwriting the first byte damages the file, so the next init falls back to enable 3 and
    // command port 1235.
    fputc(0x55, f);
    fclose(f);
    EAS_init();
    EXPECT_EQ(Parameter_GetEASparamsHandle()->EASEnable.value, 3u);
    EXPECT_EQ(Parameter_GetEASparamsHandle()->EasCommandPort.value, 1235u);
}
