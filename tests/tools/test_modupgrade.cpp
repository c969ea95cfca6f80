// modupgrade run as a program against two simulated encoder modules.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Encoder/Oxbin/oxbin_uart.h"
#include "OS/line_lock.h"
#include "modupgrade_flow.h"
#include "oxbin_sim.h"
#include "zk_test.h"

using oxbintest::ModuleSim;
using oxbintest::RxFrame;

namespace {

const std::string kModUpgrade = std::string(ZK_BINARY_DIR) + "/tools/modupgrade/modupgrade";
// Card time at a tenth: the tool gives a module 500 ms to answer each try,
// which a module simulator kept waiting by a busy machine still meets (at a
// hundredth it missed the 50 ms now and then); a module that stays silent
// costs half a second a try.
const char kScale[] = "0.1";
// The same for the tool's code run inside this test.
const bool s_scaled = setenv("ZK_TIME_SCALE", kScale, 1) == 0;

const char kPackageVersion[] = R"({"BigVerNum": 2, "MidVerNum": 1, "MinVerNum": 3})";

// Firmware of a few file parts, the last one short.
std::string firmware(int length = 1000)
{
    std::string data;
    for (int i = 0; i < length; ++i) data += (char)(i * 7 + 3);
    return data;
}

// The package a card upgrade leaves: vixs_upgrade/ with the version file
// and the firmware, as a bzip2-compressed tar.
void makePackage(const std::string &versionJson, int firmwareLength = 1000)
{
    const std::string stage = zktest::RootPath("/stage");
    zktest::MakeDirs(stage + "/vixs_upgrade");
    zktest::MakeDirs(zktest::RootPath("/var/upgrade"));
    ASSERT_TRUE(zktest::WriteFile(stage + "/vixs_upgrade/vixs_upgrade_version.json", versionJson));
    ASSERT_TRUE(zktest::WriteFile(stage + "/vixs_upgrade/updata.tar.gz", firmware(firmwareLength)));
    ASSERT_EQ(zktest::Run("tar -cjf " + zktest::RootPath("/var/upgrade/vixs_upgrade.tar.bz2") + " -C " + stage +
                          " vixs_upgrade"),
              0);
}

std::string versionConfig(int major, int middle, int minor, bool logParts = false)
{
    return "{\"version\": [" + std::to_string(major) + ", " + std::to_string(middle) + ", " + std::to_string(minor) +
           "], \"log_file_parts\": " + (logParts ? "true" : "false") + "}";
}

int framesOf(const ModuleSim &sim, int cmd)
{
    int n = 0;
    for (const RxFrame &f : sim.Received()) n += f.cmd == cmd;
    return n;
}

bool transferred(const ModuleSim &sim)
{
    return zktest::FileExists(sim.Dir() + "/firmware.bin") &&
           zktest::ReadFile(sim.Dir() + "/firmware.bin") == firmware();
}

// modupgrade started in the background; its output goes to a file.
class Program {
public:
    explicit Program(const char *scale = kScale) : m_out(zktest::RootPath("/modupgrade.out"))
    {
        m_pid = fork();
        if (m_pid == 0) {
            setenv("ZK_TIME_SCALE", scale, 1);
            if (freopen(m_out.c_str(), "w", stdout) == nullptr) _exit(127);
            dup2(STDOUT_FILENO, STDERR_FILENO);
            execl(kModUpgrade.c_str(), "modupgrade", (char *)nullptr);
            _exit(127);
        }
    }
    ~Program()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const { return zktest::ReadFile(m_out); }

private:
    pid_t m_pid;
    std::string m_out;
};

class ModUpgrade : public ::testing::Test {
protected:
    void SetUp() override { zktest::MakeDirs(zktest::RootPath("/zelkor_data/log")); }
    void startModules(const std::string &config0, const std::string &config1)
    {
        m_ch0 = std::make_unique<ModuleSim>(0, config0);
        m_ch1 = std::make_unique<ModuleSim>(1, config1);
        ASSERT_TRUE(m_ch0->Ready());
        ASSERT_TRUE(m_ch1->Ready());
    }
    bool marked() const { return zktest::FileExists(zktest::RootPath("/var/upgrade/vixs_upgrade_app_done")); }

    std::unique_ptr<ModuleSim> m_ch0;
    std::unique_ptr<ModuleSim> m_ch1;
};

struct Case {
    const char *name;
    const char *packageVersion;
    const char *faults1;  // fault rules of module 1
    int status;
    bool sent1;           // module 1 holds the whole firmware afterwards
    const char *line;     // a line the run must print
};

TEST_F(ModUpgrade, EqualVersionIsLeftAloneAndOthersAreSentOrReported)
{
    const Case cases[] = {
        {"module 1 differs", kPackageVersion, "[]", 0, true, "[port0]vixs version same, no need to upgrade!"},
        {"module 1 stops answering mid-file", kPackageVersion,
         R"([{"cmd": 7, "skip": 3, "count": 1000, "fault": "silence"}])", 1, false,
         "Send upgrade file to vixs failed!"},
        {"module 1 does not give its version", kPackageVersion,
         R"([{"cmd": 9, "count": 1000, "fault": "silence"}])", 1, false,
         "[port1]Get current firmware version failed!"},
        {"package version unreadable", R"({"BigVerNum": 2, "MidVerNum": 1})", "[]", 1, false,
         "[port1]Get upgrade firmware version failed!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zktest::RemoveTree(zktest::RootPath("/var/upgrade"));
        zktest::RemoveTree(zktest::RootPath("/sim/oxbin"));
        makePackage(c.packageVersion);
        startModules(versionConfig(2, 1, 3), versionConfig(1, 0, 0));
        m_ch1->SetFaults(c.faults1);

        Program run;
        EXPECT_EQ(run.Wait(), c.status);
        const std::string out = run.Output();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;

        // The module already at the package's version is never sent a file.
        EXPECT_EQ(framesOf(*m_ch0, 6) + framesOf(*m_ch0, 7) + framesOf(*m_ch0, 8), 0);
        EXPECT_FALSE(zktest::FileExists(m_ch0->Dir() + "/firmware.bin"));
        EXPECT_EQ(transferred(*m_ch1), c.sent1);
        EXPECT_TRUE(marked()) << "the pass is marked done whatever came of it";
        m_ch0.reset();
        m_ch1.reset();
    }
}

TEST_F(ModUpgrade, WritesItsOwnLog)
{
    makePackage(kPackageVersion);
    startModules(versionConfig(1, 9, 9), versionConfig(2, 1, 3));
    Program run;
    ASSERT_EQ(run.Wait(), 0);
    EXPECT_TRUE(transferred(*m_ch0));
    EXPECT_FALSE(zktest::FileExists(m_ch1->Dir() + "/firmware.bin"));

    // syslogd is started on the tool's log file (the host journals it) and
    // the tool's lines land there under its own identity.
    bool syslogd = false;
    for (const std::string &line : zktest::JournalLines())
        syslogd = syslogd || line == "syslogd -O /zelkor_data/log/log.txt -s 4096";
    EXPECT_TRUE(syslogd);
    const std::string log = zktest::ReadFile(zktest::RootPath("/zelkor_data/log/log.txt"));
    EXPECT_NE(log.find("[4U_4QV]"), std::string::npos);
    EXPECT_NE(log.find("[ERROR][SYS][oxbin_Upgrade:"), std::string::npos) << log;
    EXPECT_NE(log.find("[port1]vixs version same, no need to upgrade!"), std::string::npos);
}

TEST_F(ModUpgrade, LooksForEachAcknowledgementEveryFiftyMilliseconds)
{
    makePackage(kPackageVersion, 200);
    startModules(versionConfig(1, 0, 0, true), versionConfig(2, 1, 3));
    // Card time runs ten times slower: one look every 500 ms here, where
    // hostapp's schedule would look every 100 ms.
    Program run("10");
    ASSERT_EQ(run.Wait(), 0);
    ASSERT_EQ(zktest::ReadFile(m_ch0->Dir() + "/firmware.bin"), firmware(200));

    // The module answers at once, so each next frame comes after the
    // tool's first look at the reply, a whole poll period after the frame
    // before (less whatever the module was later to see that one).
    std::vector<double> times;
    for (const std::string &line : m_ch0->Transcript()) {
        double ms = 0;
        int cmd = 0;
        if (sscanf(line.c_str(), "%lf rx cmd=%d", &ms, &cmd) != 2) continue;
        if (cmd == 6 || !times.empty()) times.push_back(ms);
    }
    ASSERT_EQ(times.size(), 4u) << "start, 2 parts, end";
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 250.0) << "frame " << i;
}

TEST_F(ModUpgrade, WithoutPackageTheModulesAreNotTouched)
{
    startModules(versionConfig(1, 0, 0), versionConfig(1, 0, 0));
    Program run;
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_NE(run.Output().find("not find vixs upgrade file: [/var/upgrade/vixs_upgrade.tar.bz2]!"),
              std::string::npos);
    EXPECT_TRUE(m_ch0->Received().empty());
    EXPECT_TRUE(m_ch1->Received().empty());
    EXPECT_FALSE(marked());
}

// The comparison and transfer without the package around them: the files
// are already unpacked, and no done marker is written.
TEST_F(ModUpgrade, DebugPassComparesAndSendsFromTheUnpackedFiles)
{
    ASSERT_TRUE(s_scaled);
    const std::string dir = zktest::RootPath("/var/upgrade/vixs_upgrade");
    ASSERT_TRUE(zktest::WriteFile(dir + "/vixs_upgrade_version.json", kPackageVersion));
    ASSERT_TRUE(zktest::WriteFile(dir + "/updata.tar.gz", firmware()));
    startModules(versionConfig(2, 1, 3), versionConfig(1, 0, 0));
    modupgrade::modupgrade_LinkSetup();
    oxbin_UART_Open();

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(modupgrade::oxbin_debug_Upgrade(), 0);
    m_ch1->SetFaults(R"([{"cmd": 9, "count": 1000, "fault": "silence"}])");
    EXPECT_EQ(modupgrade::oxbin_debug_Upgrade(), -1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    oxbin_UART_close();

    EXPECT_NE(out.find("[port0]vixs version same, no need to upgrade!\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[port1]Get current firmware failed!\n\n"), std::string::npos) << out;
    EXPECT_FALSE(zktest::FileExists(m_ch0->Dir() + "/firmware.bin"));
    EXPECT_TRUE(transferred(*m_ch1));
    EXPECT_FALSE(marked());
}

TEST_F(ModUpgrade, WithoutAUsableLineLockTheModulesAreNotTouched)
{
    makePackage(kPackageVersion);
    startModules(versionConfig(1, 0, 0), versionConfig(1, 0, 0));
    // A plain file where the lock's directory should be.
    ASSERT_TRUE(zktest::WriteFile(zktest::RootPath("/var/lock"), ""));
    Program run;
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_NE(run.Output().find("module line lock /var/lock/oxbin.lock unusable"), std::string::npos);
    EXPECT_TRUE(m_ch0->Received().empty());
    EXPECT_TRUE(m_ch1->Received().empty());
}

// Whether /proc/locks shows `pid` waiting for a flock.
bool waitingForFlock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string tail = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (line.find("-> FLOCK") != std::string::npos && line.find(tail) != std::string::npos) return true;
    return false;
}

TEST_F(ModUpgrade, WaitsForTheModuleLinesWhileAnotherProgramHoldsThem)
{
    makePackage(kPackageVersion);
    startModules(versionConfig(2, 1, 3), versionConfig(1, 0, 0));
    // This test stands for hostapp in the middle of a dialogue.
    ASSERT_EQ(ModuleLineLock().Take(), 0);
    Program run;
    bool waiting = false;
    for (int i = 0; i < 6000 && !waiting; ++i) {
        waiting = waitingForFlock(run.Pid());
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(m_ch0->Received().empty());
    EXPECT_TRUE(m_ch1->Received().empty());
    ModuleLineLock().Give();

    EXPECT_EQ(run.Wait(), 0);
    EXPECT_TRUE(transferred(*m_ch1));
}

}  // namespace
