// The alert switch driven over the network by the simulated source board
// (sim/peers/eas_source.py) in its own namespace, multicast across the back
// board's bridge to the card's eth0. The card's receive and heartbeat
// threads run in this process, inside the card's namespace; an output board
// in slot 3 (sim/peers/chassis_slot.py) records what the card tells it, and
// Debian's libdvbpsi decodes the SI the simulated logic captured.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "Comm/IPComm/IPComm.h"
#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_records.h"
#include "Common/EAS/eas.h"
#include "StatusProcess/resource.h"
#include "TSProcess/tsp_dest.h"
#include "chassis_sim.h"
#include "si_fixture.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// Heartbeat checks every 1 s of real time; the source beats every 0.2 s.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.1", 1), true);

constexpr u8 kSlotBoard = 3;
constexpr const char *kBoardIp = "198.51.100.33";
constexpr const char *kSourceIp = "198.51.100.40";
constexpr u32 kAlertVideo = 0x31, kAlertAudio = 0x34, kAlertOwnPcr = 0x30;

std::string sourceTool() { return "/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) + "/sim/peers/eas_source.py "; }

std::string logicFile(const std::string &name) { return zktest::ReadFile(zktest::RootPath("/sim/logic/" + name)); }

// "<key> 0x<word>" lines of a table file.
std::map<u32, u32> wordTable(const std::string &name)
{
    std::map<u32, u32> out;
    std::istringstream in(logicFile(name));
    std::string key, word;
    while (in >> key >> word) out[(u32)std::stoul(key)] = (u32)std::stoul(word, nullptr, 16);
    return out;
}

u32 field(const std::string &line, const std::string &name)
{
    const size_t at = line.find(name + "=");
    return at == std::string::npos ? 0 : (u32)std::stoul(line.substr(at + name.size() + 1), nullptr, 0);
}

// The committed output table from output_lut.txt: multiplex rows as
// (source PID, destination logic channel, destination PID), bypass rows as
// source logic channel -> destination.
struct OutputTable {
    std::set<std::tuple<u32, u32, u32>> mux;
    std::map<u32, u32> bypass;
};

OutputTable outputTable()
{
    OutputTable t;
    std::istringstream in(logicFile("output_lut.txt"));
    std::string line;
    while (std::getline(in, line)) {
        const u32 high = field(line, "high"), low = field(line, "low");
        if (line.rfind("mux ", 0) == 0) {
            const u32 dest = low & 0x7FFFFF;
            const u32 src = (high & 0xFFFFF) << 9 | low >> 23;
            if (dest != 0 || src != 0) t.mux.insert({src & 0x1FFF, dest >> 13, dest & 0x1FFF});
        } else if (line.rfind("bypass ", 0) == 0) {
            t.bypass[(low >> 10) & 0x3FF] = low & 0x3FF;
        }
    }
    return t;
}

// What libdvbpsi makes of a logic channel's SI capture: its lines, and the
// checker's exit status.
std::vector<std::string> decodeCapture(u32 logic, int *status)
{
    const std::string capture = zktest::RootPath("/sim/logic/si_" + std::to_string(logic) + ".ts");
    std::string out;
    *status = -1;
    if (!zktest::FileExists(capture)) return {};
    *status = zktest::Run(std::string(ZK_BINARY_DIR) + "/tests/SIprocess/si_dvbpsi_check " + capture + " 2>&1", &out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

size_t countPrefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    size_t n = 0;
    for (const auto &l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

// The tables go out once, into fresh captures.
void sendTablesOnce()
{
    unlink(zktest::RootPath("/sim/logic/si_254.ts").c_str());
    unlink(zktest::RootPath("/sim/logic/si_255.ts").c_str());
    SSD_SendBroadcastSI();
}

void setSlotRecord(u8 slot, u32 ip)
{
    TResource_TS record;
    memset(&record, 0, sizeof record);
    record.u8SlotID = slot;
    record.u32IPAddress = ip;
    u8 wire[RESOURCE_RECORD_SIZE];
    Resource_ToWire(record, wire);
    Resource_SetSlotResource(slot, wire);
}

// The monitor records a board received: (destination channel, PID type,
// stream type, old PID, new PID).
using Record = std::tuple<u32, u32, u32, u32, u32>;
std::vector<Record> monitorRecords(const std::vector<PeerFrame> &frames)
{
    std::vector<Record> out;
    for (const PeerFrame &f : frames) {
        if (!f.ok || f.cmd != IPCOMM_MONITOR_PID || f.data.size() < 12) continue;
        const auto &b = f.data;
        out.push_back({(u32)(b[10] | b[11] << 8), b[0], b[1], (u32)(b[2] | b[3] << 8), (u32)(b[4] | b[5] << 8)});
    }
    return out;
}

bool joinedOnEth0(const std::string &hexGroup)
{
    std::ifstream in("/proc/net/igmp");
    std::string line, device;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] != '\t' && line[0] != ' ') {
            std::istringstream f(line);
            std::string idx;
            f >> idx >> device;
        } else if (device == "eth0" && line.find(hexGroup) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class EasNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        // Group traffic floods the bridge; the card's join decides what it hears.
        ASSERT_EQ(m_net->Exec(m_net->BackBoardNs(), "ip link set br0 type bridge mcast_snooping 0"), 0);
        m_source = m_net->AddSlot(40, kSourceIp);
        ASSERT_FALSE(m_source.empty());
        ASSERT_EQ(m_net->Exec(m_source, "ip route add 224.0.0.0/4 dev eth0"), 0);
        ASSERT_TRUE(m_net->EnterCard());

        sitest::LogCapture::Get().Clear();
        Parameter_Init();
        sitest::FreshBoard();
        Status_SetSlotID(sitest::kSlot);
        Resource_SetSelfIpAddr(kCardAddr);
        for (u8 n = 0; n < 4; ++n) TSP_SetDestSlotRecordEntry(n, 0xFF);
        ASSERT_EQ(TSP_ConstructInputTS(), ZK_SUCCESS);
        // Both channels' streams go to the board in slot 3, channel 0 to its
        // output 0 and channel 1 to its output 1.
        TSP_SetDestSlotRecordEntry(0, kSlotBoard);
        TSInfo *m = TSP_GetTSParamHandle();
        for (u16 c = 0; c < 2; ++c) {
            u16 ts = TSP_INDEX_NONE;
            ASSERT_EQ(TSP_GetInputTSIndex(c, m, &ts), ZK_SUCCESS);
            m->pInputTS[ts].aru8DestSlot[0] = kSlotBoard;
            m->pInputTS[ts].aru32DestChannel[0][0] |= 1u << c;
        }
        setSlotRecord(kSlotBoard, IpValue(kBoardIp));
        m_board.reset(new SlotPeer(*m_net, kSlotBoard, kBoardIp));
        ASSERT_TRUE(m_board->Ready());

        // Both channels carry video: outside an alert each has its own SDT.
        for (u32 c = 0; c < 2; ++c) {
            Parameter_GetParamsHandle()->VID_InputResolution[c].value = 0;
            Parameter_GetParamsHandle_Web()->VID_InputResolution[c].value = 0;
        }
        EAS_Param_init();
        *Parameter_GetEASparamsHandle_Web() = *Parameter_GetEASparamsHandle();
        m_threads = true;
        std::thread(task_EASProcess, nullptr).detach();
        std::thread(EAS_heartbeatCheckThread, nullptr).detach();
        // 227.10.50.60 as /proc/net/igmp prints it.
        ASSERT_TRUE(WaitUntil(10000, [] { return joinedOnEth0("3C320AE3"); })) << "the card joined on eth0";
    }

    // Once the card's threads run, the process ends here with them still
    // running, the namespaces removed first.
    void TearDown() override
    {
        if (!m_threads) return;
        m_beats.reset();
        m_board.reset();
        m_net.reset();
        FinishWithThreadsRunning();
    }

    int Source(const std::string &args)
    {
        return m_net->Exec(m_source, sourceTool() + args + " --ifaddr " + kSourceIp);
    }

    void StartHeartbeats()
    {
        m_beats.reset(new Peer(m_source, "eas_source.py",
                               {"send", "heartbeat", "--count", "100000", "--interval", "0.2", "--ifaddr", kSourceIp},
                               ""));
    }

    // Once the test has seen a start or stop under way (the channels' pave
    // flags changed), a repeat of it waits for its work to end and changes
    // nothing: the switch takes one command at a time and ignores a start
    // while on and a stop while off.
    static void waitForSwitchWork()
    {
        ST_ZK_EAS_CTRL_MSG none;
        memset(&none, 0, sizeof none);
        if (EAS_IsChannelPave(0) || EAS_IsChannelPave(1))
            EAS_start(&none);
        else
            EAS_stop(&none);
    }

    void SetEnable(u32 enable)
    {
        Parameter_GetEASparamsHandle()->EASEnable.value = enable;
        Parameter_GetEASparamsHandle_Web()->EASEnable.value = enable;
    }

    std::unique_ptr<ChassisNet> m_net;
    std::string m_source;
    std::unique_ptr<SlotPeer> m_board;
    std::unique_ptr<Peer> m_beats;
    bool m_threads = false;
};

TEST_F(EasNet, SourceBoardScenariosShortDatagramsAndHeartbeatLoss)
{
    const Encoder_Parameter *p = Parameter_GetParamsHandle();
    const EAS_Params *eas = Parameter_GetEASparamsHandle_Web();
    StartHeartbeats();

    // Datagrams shorter than a message, a message with another header and
    // an unknown command: nothing is switched.
    SetEnable(3);
    ASSERT_EQ(Source("send short --length 43 --pcr 0x30"), 0);
    ASSERT_EQ(Source("send short --length 40 --pcr 0x30"), 0);
    ASSERT_EQ(Source("send garbage --length 44"), 0);
    SleepMs(1500);
    EXPECT_FALSE(EAS_IsChannelPave(0));
    EXPECT_FALSE(EAS_IsChannelPave(1));
    EXPECT_TRUE(outputTable().mux.empty());
    EXPECT_TRUE(wordTable("ddr_rate.txt").count(4) == 0 || wordTable("ddr_rate.txt")[4] != 0xB8000000u);

    struct Case {
        u32 enable;
        bool pcrOwnPid;
        u32 rate;
    };
    const Case cases[] = {{1, false, 2000000}, {1, true, 3000000}, {2, false, 4000000},
                          {2, true, 5000000},  {3, false, 6000000}, {3, true, 1500000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "enable " << c.enable << " pcr own " << c.pcrOwnPid);
        SetEnable(c.enable);
        SimLogic_ResetTables();
        const size_t framesBefore = monitorRecords(m_board->Frames()).size();
        const u32 alertPcr = c.pcrOwnPid ? kAlertOwnPcr : kAlertVideo;
        char args[160];
        snprintf(args, sizeof args, "send start --pcr 0x%x --video 0x%x --audio 0x%x --rate %u --audio-type 3", alertPcr,
                 kAlertVideo, kAlertAudio, c.rate);
        ASSERT_EQ(Source(args), 0);
        const bool paved[2] = {c.enable != 2, c.enable != 1};
        ASSERT_TRUE(WaitUntil(10000, [&] {
            return EAS_IsChannelPave(0) == paved[0] && EAS_IsChannelPave(1) == paved[1] &&
                   logicFile("tsip_cpu.txt").find("0x001 ") != std::string::npos;
        })) << "starts logged " << sitest::LogCapture::Get().Count("EAS_start")
            << ", heartbeats counted " << sitest::LogCapture::Get().Count("s_EASheartBeatCnt:");
        // The start's work ends with the tables: wait for its multiplex rows,
        // then for the whole start.
        ASSERT_TRUE(WaitUntil(10000, [&] { return !outputTable().mux.empty(); }));
        waitForSwitchWork();

        // The logic's receive entry of the alert stream: group and data port.
        char recv[80];
        snprintf(recv, sizeof recv, "0x001 high=0x%08x low=0x%08x", eas->EasDataPort.value, eas->EASSourceIp.value);
        EXPECT_NE(logicFile("tsip_cpu.txt").find(recv), std::string::npos) << logicFile("tsip_cpu.txt");

        ST_ZK_EAS_CTRL_MSG msg;
        memset(&msg, 0, sizeof msg);
        msg.u32PCRPid = alertPcr;
        msg.u32VideoPid = kAlertVideo;
        const OutputTable table = outputTable();
        std::set<std::tuple<u32, u32, u32>> want;
        const auto ddr = wordTable("ddr_rate.txt");
        const u32 a = 4060800 / c.rate;
        sendTablesOnce();
        for (u32 ch = 0; ch < 2; ++ch) {
            const u32 logic = 254 + ch;
            int status = 0;
            const std::vector<std::string> si = decodeCapture(logic, &status);
            if (!paved[ch]) {
                EXPECT_EQ(countPrefix(si, "PAT "), 0u) << "channel " << ch << " keeps its own tables";
                EXPECT_EQ(countPrefix(si, "SDT "), 1u) << "channel " << ch << " keeps its SDT";
                EXPECT_EQ(table.bypass.count(logic), 1u) << "channel " << ch << " keeps its bypass row";
                continue;
            }
            const u32 pcr = EAS_GetPCRPID((u16)ch, &msg);
            want.insert({kAlertVideo, logic, p->TS_Video_PID[ch].value});
            want.insert({kAlertAudio, logic, p->TS_HW_Audio_PID[ch].value});
            want.insert({alertPcr, logic, pcr});
            want.insert({0x1FFF, logic, 0x1FFF});
            EXPECT_EQ(table.bypass.count(logic), 0u) << "channel " << ch << " lost its bypass row";
            ASSERT_TRUE(ddr.count(ch + 4)) << "DDR rate of engine " << ch + 4;
            EXPECT_EQ(ddr.at(ch + 4), 0xB8000000u | a * 35);
            ASSERT_TRUE(ddr.count(0x100 | (ch + 4)));
            EXPECT_EQ(ddr.at(0x100 | (ch + 4)), (a / 300) << 9 | (a % 300));
            // The alert's tables as a receiver decodes them.
            EXPECT_EQ(status, 0) << testing::PrintToString(si);
            EXPECT_EQ(countPrefix(si, "PAT "), 1u) << testing::PrintToString(si);
            EXPECT_EQ(countPrefix(si, "SDT "), 1u) << testing::PrintToString(si);
            const std::string pmt = "PMT program=";
            bool found = false;
            for (const auto &l : si) {
                if (l.rfind(pmt, 0) != 0) continue;
                found = true;
                EXPECT_NE(l.find(" pcr=" + std::to_string(pcr) + " "), std::string::npos) << l;
                EXPECT_NE(l.find(" 27:" + std::to_string(p->TS_Video_PID[ch].value)), std::string::npos) << l;
                EXPECT_NE(l.find(" 15:" + std::to_string(p->TS_HW_Audio_PID[ch].value)), std::string::npos) << l;
            }
            EXPECT_TRUE(found) << testing::PrintToString(si);
        }
        EXPECT_EQ(table.mux, want);

        // The board in slot 3 heard about the paved channels only, and the
        // PCR it was told is the alert's.
        std::vector<Record> records;
        WaitUntil(5000, [&] { return monitorRecords(m_board->Frames()).size() > framesBefore; });
        records = monitorRecords(m_board->Frames());
        records.erase(records.begin(), records.begin() + (long)std::min(framesBefore, records.size()));
        ASSERT_FALSE(records.empty());
        for (const Record &r : records) {
            const u32 ch = std::get<0>(r);
            EXPECT_TRUE(ch < 2 && paved[ch]) << "record for channel " << ch;
            if (ch < 2 && std::get<1>(r) == 2) {
                EXPECT_EQ(std::get<4>(r), EAS_GetPCRPID((u16)ch, &msg));
            }
        }

        // A second start while on changes nothing.
        SimLogic_ResetTables();
        ASSERT_EQ(Source(args), 0);
        SleepMs(500);
        EXPECT_TRUE(SimLogic_OutputLut(SIM_LUT_COMMITTED).empty());
        EXPECT_TRUE(SimLogic_TsipCpuEntries().empty());

        // Stop: the channels, their bypass rows and their tables return.
        ASSERT_EQ(Source("send stop"), 0);
        ASSERT_TRUE(WaitUntil(10000, [] { return !EAS_IsChannelPave(0) && !EAS_IsChannelPave(1); }));
        waitForSwitchWork();
        const OutputTable back = outputTable();
        EXPECT_TRUE(back.mux.empty());
        EXPECT_EQ(back.bypass.count(254), 1u);
        EXPECT_EQ(back.bypass.count(255), 1u);
        sendTablesOnce();
        for (u32 logic : {254u, 255u}) {
            int status = 0;
            const std::vector<std::string> si = decodeCapture(logic, &status);
            EXPECT_EQ(countPrefix(si, "PAT "), 0u) << "no alert PAT on " << logic;
            EXPECT_EQ(countPrefix(si, "SDT "), 1u) << "the normal SDT on " << logic;
        }
    }

    // Heartbeat loss while on: one stop, logged once; the normal SDTs return.
    SetEnable(3);
    ASSERT_EQ(Source("send start --pcr 0x30 --video 0x31 --audio 0x34"), 0);
    ASSERT_TRUE(WaitUntil(10000, [] { return EAS_IsChannelPave(0) && EAS_IsChannelPave(1); }));
    SleepMs(1500);
    EXPECT_TRUE(EAS_IsChannelPave(0)) << "heartbeats keep the alert on";
    EXPECT_TRUE(EAS_IsBoardExist());
    sitest::LogCapture::Get().Clear();
    m_beats.reset();
    ASSERT_TRUE(WaitUntil(10000, [] { return !EAS_IsChannelPave(0) && !EAS_IsChannelPave(1); }));
    EXPECT_TRUE(WaitUntil(30000, [] { return sitest::LogCapture::Get().Count("EAS board Stop Send heartbeat") > 0; }));
    // Three more checks of the heartbeat: no second stop.
    SleepMs(3000);
    EXPECT_EQ(sitest::LogCapture::Get().Count("EAS board Stop Send heartbeat"), 1u);
    EXPECT_EQ(sitest::LogCapture::Get().Count("EAS_stop Start"), 1u);
    EXPECT_FALSE(EAS_IsBoardExist());
    const OutputTable back = outputTable();
    EXPECT_TRUE(back.mux.empty());
    sendTablesOnce();
    for (u32 logic : {254u, 255u}) {
        int status = 0;
        const std::vector<std::string> si = decodeCapture(logic, &status);
        EXPECT_EQ(countPrefix(si, "PAT "), 0u) << logic;
        EXPECT_EQ(countPrefix(si, "SDT "), 1u) << logic << " " << testing::PrintToString(si);
        EXPECT_EQ(status, 0) << testing::PrintToString(si);
    }
}

}  // namespace
