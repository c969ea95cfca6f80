// The temperature supervision of the SDI/composite card against the
// simulated back board (alarms with their hysteresis, temperature reports),
// and the CPU and memory monitor on the simulated runner's BusyBox output.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "Comm/daemon/daemon.h"
#include "CommonModules/Alarm/alarm.h"
#include "Driver/logic_access.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// A pass every 8 s of card time: 1.6 s here. The card repeats an alarm
// report whose answer it did not get within 5 s of card time, so that time
// (1 s here) must be far longer than the simulated back board's answer on a
// busy machine, or a late answer shows as a second report.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.2", 1), true);

// How long a test waits for a few passes: only a card that never gets
// there waits it out.
constexpr int kPassesWaitMs = 60000;

const char kSensor[] = "/sys/bus/iio/devices/iio:device0/in_temp0_raw";

// The sensor's raw reading that gives `celsius` whole degrees.
void SetTemperature(int celsius)
{
    int raw = (int)ceil((celsius + 273.15) * 4096 / 503.975);
    WriteWhole(zktest::RootPath(kSensor), std::to_string(raw) + "\n");
}

struct Alarm {
    int id;
    bool active;
    bool operator==(const Alarm &o) const { return id == o.id && active == o.active; }
};

std::ostream &operator<<(std::ostream &os, const Alarm &a) { return os << a.id << (a.active ? "+" : "-"); }

class Monitors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        Status_SetSlotID(5);
        Resource_SetSelfIpAddr(kCardAddr);
        Resource_SetBackBoardIpAddr(kBackBoardAddr);
        Status_SetIPReqflag(true);
        m_bb.reset(new BackBoard(m_net.get(), false));
        ASSERT_TRUE(m_bb->Ready());
    }

    // The temperature alarms reported (the pass's input checks report
    // alarms of their own).
    std::vector<Alarm> Alarms() const
    {
        std::vector<Alarm> out;
        for (const auto &f : m_bb->FramesOf(IPCOMM_ALARM_REPORT)) {
            cJSON *root = cJSON_Parse(std::string(f.data.begin(), f.data.end()).c_str());
            const cJSON *e = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "data"), 0);
            int id = (int)NumberField(e, "id");
            if (id == ZKALM_EVENT_MODULE_TEMPERATURE_HIGH || id == ZKALM_EVENT_MODULE_OVERHEATED) {
                out.push_back({id, cJSON_IsTrue(cJSON_GetObjectItem(e, "active")) != 0});
                EXPECT_EQ(NumberField(e, "slot"), 5);
                EXPECT_EQ(NumberField(e, "location"), 1);
                EXPECT_EQ(NumberField(e, "port"), 4294967295.0);
            }
            cJSON_Delete(root);
        }
        return out;
    }

    std::vector<int> Temperatures() const
    {
        std::vector<int> out;
        for (const auto &f : m_bb->FramesOf(IPCOMM_SEND_TEMPERATURE)) {
            EXPECT_EQ(f.len, 1u);
            out.push_back(f.data.empty() ? -1 : f.data[0]);
        }
        return out;
    }

    // Waits until `celsius` has been reported `times` times in a row at the end.
    bool WaitForReports(int celsius, size_t times)
    {
        return WaitUntil(kPassesWaitMs, [&] {
            std::vector<int> t = Temperatures();
            if (t.size() < times) return false;
            for (size_t i = t.size() - times; i < t.size(); ++i)
                if (t[i] != celsius) return false;
            return true;
        });
    }

    // Waits until `passes` whole passes have been made from now. A pass
    // reports the status LED once or, when neither channel is normal (as
    // here: no channel has a rate), once for each channel: 2 x passes + 1
    // frames hold that many whole passes, however they fall.
    bool WaitForPasses(size_t passes)
    {
        const size_t leds = m_bb->FramesOf(IPCOMM_SEND_INDSTATUS).size();
        return WaitUntil(kPassesWaitMs,
                         [&] { return m_bb->FramesOf(IPCOMM_SEND_INDSTATUS).size() >= leds + 2 * passes + 1; });
    }

    void TearDown() override
    {
        if (!m_started) return;
        m_bb.reset();
        m_net.reset();
        FinishWithThreadsRunning();
    }

    void StartSupervision()
    {
        m_started = true;
        ASSERT_NE(Thread_NewDetach(Encode_AlarmDetection, nullptr, "Encode_AlarmDetection", __FILE__, __LINE__), 0u);
    }

    bool m_started = false;
    std::unique_ptr<ChassisNet> m_net;
    std::unique_ptr<BackBoard> m_bb;
};

}  // namespace

// 75 raises "overheated", 72 raises "high" (the first stays), 69 clears
// both, "overheated" first; each change is reported once.
TEST_F(Monitors, TemperatureAlarmsFollowTheirBands)
{
    SetTemperature(75);
    StartSupervision();
    ASSERT_TRUE(WaitForReports(75, 2));
    EXPECT_EQ(Encode_GetZynqTemperature(), 75u);
    EXPECT_EQ(Encode_GetZynqTemperatureFlag(), 1u);
    SetTemperature(72);
    ASSERT_TRUE(WaitForReports(72, 2));
    SetTemperature(69);
    ASSERT_TRUE(WaitForReports(69, 3));
    EXPECT_EQ(Encode_GetZynqTemperatureFlag(), 0u);
    EXPECT_EQ(Alarms(), (std::vector<Alarm>{{268, true}, {256, true}, {268, false}, {256, false}}));
}

TEST_F(Monitors, SteadyHighTemperatureRaisesOnce)
{
    SetTemperature(71);
    StartSupervision();
    ASSERT_TRUE(WaitForReports(71, 4));
    EXPECT_EQ(Alarms(), (std::vector<Alarm>{{256, true}}));
}

// A reading that fails or does not parse is no reading: nothing raised,
// nothing reported, and the last alarms stay as they were.
TEST_F(Monitors, UnreadableTemperatureIsNoReading)
{
    SetTemperature(76);
    StartSupervision();
    ASSERT_TRUE(WaitForReports(76, 1));
    WriteWhole(zktest::RootPath(kSensor), "not a number\n");
    size_t reports = Temperatures().size();
    // Three whole passes without a report (at most the pass already under
    // way reports what it read before).
    ASSERT_TRUE(WaitForPasses(3));
    EXPECT_LE(Temperatures().size(), reports + 1);
    unlink(zktest::RootPath(kSensor).c_str());
    reports = Temperatures().size();
    ASSERT_TRUE(WaitForPasses(3));
    EXPECT_LE(Temperatures().size(), reports + 1);
    EXPECT_EQ(Alarms(), (std::vector<Alarm>{{268, true}}));
    EXPECT_EQ(Encode_GetZynqTemperature(), 76u);
}

TEST_F(Monitors, HdmiCardHasNoTemperatureSupervision)
{
    ASSERT_EQ(FPGA_Init(), 0);
    Logic_SimPoke(14, 1);
    SetTemperature(80);
    EXPECT_EQ(Encode_AlarmDetection(nullptr), nullptr);
    EXPECT_EQ(Encode_GetZynqTemperature(), 0u);
    SleepMs(200);
    EXPECT_TRUE(m_bb->Frames().empty());
}

// The monitor's pipelines read the runner's BusyBox-format answers.
TEST(MemCpuMonitor, LogsALoadedProcessorAndLowMemory)
{
    std::string idle;
    ASSERT_EQ(ZK_Shell("top -n 1 | grep ^CPU: | awk '{print $8}'", &idle), 0);
    ASSERT_FALSE(idle.empty());
    EXPECT_NE(idle.find('%'), std::string::npos) << idle;
    std::string freeKb;
    ASSERT_EQ(ZK_Shell("free |grep Mem| awk '{print $4}'", &freeKb), 0);
    EXPECT_GT(atol(freeKb.c_str()), 0) << freeKb;

    LogRecorder log;
    ZK_ShellScript("top -n 1", "Mem: 100000K used, 30000K free, 0K shrd, 0K buff, 0K cached\n"
                               "CPU:  90% usr   6% sys   0% nic   4% idle   0% io   0% irq   0% sirq\n");
    ZK_ShellScript("free", "              total        used        free      shared  buff/cache   available\n"
                           "Mem:         130000      100000       30000           0           0       30000\n");
    ASSERT_EQ(Daemon_Start(), 0);
    EXPECT_TRUE(WaitUntil(kPassesWaitMs, [&] { return log.Contains("Error: cpu rate: 96 %, free mem: 29 M"); }));
    FinishWithThreadsRunning();
}
