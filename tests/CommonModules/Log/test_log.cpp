// The log module's filters, text cleaning, outputs, device log,
// settings file and behaviour under many threads.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace {

// Card-side paths; every file access maps them under the test root with P.
const std::string kDeviceLog = "/zelkor_data/log/device.log";
const std::string kDeviceLogOld = "/zelkor_data/log/device.log.0";
// The syslog file, which the host build writes in the card's syslogd layout.
const std::string kSyslogFile = "/zelkor_data/log/log.txt";
// The settings file that log init reads and, when it is missing, writes with the defaults.
const std::string kSettings = "/zelkor_data/logSetting.json";

// A stored device-log line: two stamps, the repeat field, "[tid][LEVEL][MODULE]text".
const std::regex kDeviceLine(
    R"(^[A-Z][a-z]{2} [ 123]\d \d{2}:\d{2}:\d{2} [A-Z][a-z]{2} [ 123]\d \d{2}:\d{2}:\d{2}( \d{4}  | 9999\+ )\[\d+\]\[(ERROR|WARNING|INFO|DEBUG)\]\[[A-Z]+\][^\n]*$)");
// A line of the host's syslog file, in the card's syslogd layout.
const std::regex kSyslogLine(
    R"(^[A-Z][a-z]{2} [ 123]\d \d{2}:\d{2}:\d{2} \S+ user\.(err|warning|info|debug) \[Encoder\]\[\d+\]: \[[A-Z]+\][^\n]*$)");

// The kernel thread id, which the device log puts in brackets at the start of each line's text;
// two threads logging the same words therefore store different texts.
long Tid() { return (long)syscall(SYS_gettid); }

// Maps a card path under the test root, so tests never touch the host's own directories.
std::string P(const std::string &cardPath) { return zktest::RootPath(cardPath); }

std::vector<std::string> DeviceLines() { return zktest::ReadLines(P(kDeviceLog)); }

std::string Device() { return zktest::ReadFile(P(kDeviceLog)); }

// The text part of a device-log line (after its 38-character prefix).
std::string TextOf(const std::string &line) { return line.size() >= 38 ? line.substr(38) : std::string(); }

// The repeat count sits at characters 32 to 36, after the two 15-character stamps, the space
// between them and the field's leading blank. " 0002  " gives 2, and " 9999+ " reads as 9999
// because atoi stops at the plus sign.
int RepeatOf(const std::string &line) { return atoi(line.substr(32, 5).c_str()); }

// The repeat argument must be exactly seven characters, like " 0000  ", so that the text starts at
// character 38: 15 + 1 + 15 + 7.
std::string Stored(const std::string &first, const std::string &last, const std::string &repeat,
                   const std::string &text)
{
    return first + " " + last + repeat + text + "\n";
}

// Well-formed lines of a thread that does not exist, to bring the device log
// past the size below which nothing is merged.
std::string Filler(int lines)
{
    // Each line is 68 bytes (38 of prefix, 29 of text, the newline), so six lines make 408 bytes
    // and five make 340, both past the 257 bytes from which repeats are merged.
    std::string s;
    for (int i = 0; i < lines; ++i) {
        char t[64];
        snprintf(t, sizeof t, "[1][INFO][SYS]filler line %03d", i);
        s += Stored("Jan  1 00:00:00", "Jan  1 00:00:00", " 0000  ", t);
    }
    return s;
}

// One well-formed line of thread 1 of exactly `length` bytes (newline included).
std::string PaddedLine(size_t length)
{
    const std::string head = "[1][INFO][SYS]pad ";
    // The head is 18 characters, so `length` must be at least 57 (no padding at all); a length of
    // 100 gives 43 padding characters.
    return Stored("Jan  1 00:00:00", "Jan  1 00:00:00", " 0000  ", head + std::string(length - 38 - head.size() - 1, 'p'));
}

// Well-formed lines of thread 1 making up exactly `size` bytes.
std::string FillerOfSize(size_t size)
{
    std::string s;
    s.reserve(size);
    while (size - s.size() >= 200) s += PaddedLine(100);
    s += PaddedLine(size - s.size());
    return s;
}

// What this thread's line text looks like in the device log at INFO level in module SYS.
std::string Mine(const std::string &text) { return "[" + std::to_string(Tid()) + "][INFO][SYS]" + text; }

// Records the order in which log_string calls its outputs, then runs the real one.
std::mutex g_orderMutex;
// Output names in the order log_printf called the recorders, guarded by g_orderMutex because the
// stress test logs from many threads at once.
std::vector<std::string> g_order;
std::vector<std::string> g_custom;
// Atomic because the clear recorder takes no lock.
std::atomic<int> g_customClears{0};

int RecordConsole(const char *l, const char *m, const char *t)
{
    {
        std::lock_guard<std::mutex> lock(g_orderMutex);
        g_order.push_back("CONSOLE");
    }
    // Forwards to the module's own output, so the test still sees what it writes.
    return ConsoleLog(l, m, t);
}
int RecordSys(const char *l, const char *m, const char *t)
{
    {
        std::lock_guard<std::mutex> lock(g_orderMutex);
        g_order.push_back("SYSLOG");
    }
    return SysLog(l, m, t);
}
int RecordUniq(const char *l, const char *m, const char *t)
{
    {
        std::lock_guard<std::mutex> lock(g_orderMutex);
        g_order.push_back("UNIQLOG");
    }
    return UniqLog(l, m, t);
}
int RecordCustom(const char *l, const char *m, const char *t)
{
    // Unlike the other recorders it writes nowhere; it only keeps "level|module|text", which tests
    // compare and count.
    std::lock_guard<std::mutex> lock(g_orderMutex);
    g_order.push_back("CUSTOM");
    g_custom.push_back(std::string(l) + "|" + m + "|" + t);
    return 0;
}
int RecordCustomClr()
{
    // Counts calls, so a test can see that a clear reached the custom slot.
    ++g_customClears;
    return 0;
}

// Each test starts from an empty data directory and a freshly initialised module, and leaves the
// function table and switches at their defaults, because both are process-wide and tests replace
// them.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removing the whole tree also removes the settings file, so init writes the defaults
        // again.
        zktest::RemoveTree(P("/zelkor_data"));
        zktest::ClearJournal();
        {
            std::lock_guard<std::mutex> lock(g_orderMutex);
            g_order.clear();
            g_custom.clear();
        }
        g_customClears = 0;
        // Capturing swallows what init prints to standard output, the missing settings file among
        // it.
        testing::internal::CaptureStdout();
        ZKLog_Init();
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // Back to the module's own functions and the defaults for the next test.
        Log_LogCrtlInit();
        LogSetting_ParamInit();
    }

    // Log with the console on and return what it printed.
    std::string Console(const char *level, const char *module, const char *text)
    {
        Log_GetLogCtrlParams()->stLogParams.stLogOutputMode[0].u8Value = 1;  // CONSOLE
        testing::internal::CaptureStdout();
        log_printf(level, module, "%s", text);
        std::string out = testing::internal::GetCapturedStdout();
        // Back off, its default, so other tests' standard output stays quiet.
        Log_GetLogCtrlParams()->stLogParams.stLogOutputMode[0].u8Value = 0;
        return out;
    }
};

// ---- switches and filters ----

TEST_F(LogTest, DefaultSwitchesAndNames)
{
    EXPECT_TRUE(Log_IsLevelEnable("ERROR"));
    EXPECT_TRUE(Log_IsLevelEnable("WARNING"));
    EXPECT_TRUE(Log_IsLevelEnable("INFO"));
    EXPECT_FALSE(Log_IsLevelEnable("DEBUG"));
    EXPECT_FALSE(Log_IsLevelEnable("TRACE"));
    EXPECT_FALSE(Log_IsLevelEnable(nullptr));
    EXPECT_FALSE(Log_IsOutputModeEnable("CONSOLE"));
    EXPECT_TRUE(Log_IsOutputModeEnable("SYSLOG"));
    EXPECT_TRUE(Log_IsOutputModeEnable("UNIQLOG"));
    EXPECT_TRUE(Log_IsOutputModeEnable("CUSTOM"));
    const char *modules[] = {"ALL", "SYS", "PARAM", "UPGRADE", "TSP", "SIP", "SOCKET", "HW", "WEB", "SNMP", "ENCODE"};
    // Eleven named modules, in this order; the module table has more slots than that.
    ASSERT_EQ(ZKLog_GetModuleNumber(), 11u);
    for (u32 i = 0; i < 11; ++i) {
        EXPECT_STREQ(ZKLog_GetModuleName(i), modules[i]);
        EXPECT_TRUE(Log_IsModuleEnable(modules[i]));
    }
    EXPECT_STREQ(ZKLog_GetModuleName(11), "Unknown");
    EXPECT_STREQ(ZKLog_GetModuleName(1000), "Unknown");
    EXPECT_FALSE(Log_IsModuleEnable("NOPE"));
    EXPECT_FALSE(Log_IsModuleEnable(nullptr));
    EXPECT_EQ(ZKLog_GetLevelNumber(), 4u);
    EXPECT_EQ(ZKLog_GetOutputModeNumber(), 4u);
    // Empty module slots have no name.
    const LogParams &p = Log_GetLogCtrlParams()->stLogParams;
    // Slots past the eleventh, up to slot 31 at least, carry no name.
    EXPECT_EQ(p.stLogModule[11].pcstr.load(), nullptr);
    EXPECT_EQ(p.stLogModule[31].pcstr.load(), nullptr);

    EXPECT_EQ(Log_GetLogLevel("DEBUG"), 0);
    EXPECT_EQ(Log_GetLogLevel("INFO"), 1);
    EXPECT_EQ(Log_GetLogLevel("WARNING"), 2);
    EXPECT_EQ(Log_GetLogLevel("ERROR"), 3);
    // Anything unknown, null included, ranks as INFO.
    EXPECT_EQ(Log_GetLogLevel("other"), 1);
    EXPECT_EQ(Log_GetLogLevel(nullptr), 1);

    EXPECT_STREQ(Log_SyslogPriorityStr(4), "WARNING");
    EXPECT_STREQ(Log_SyslogPriorityStr(5), "INFO");
    // Syslog priorities 5 and 6 both name INFO, while 3, 0 and a value past 7 such as 99 name
    // ERROR.
    EXPECT_STREQ(Log_SyslogPriorityStr(6), "INFO");
    EXPECT_STREQ(Log_SyslogPriorityStr(7), "DEBUG");
    EXPECT_STREQ(Log_SyslogPriorityStr(3), "ERROR");
    EXPECT_STREQ(Log_SyslogPriorityStr(0), "ERROR");
    EXPECT_STREQ(Log_SyslogPriorityStr(99), "ERROR");
}

TEST_F(LogTest, OperationsTableHoldsTheModulesFunctions)
{
    LogCtrl *c = Log_GetLogCtrlParams();
    ASSERT_NE(c, nullptr);
    // Each slot is an atomic function pointer; load() gives the plain pointer, so it can be
    // compared with the module's function and called directly.
    EXPECT_EQ(c->log_Init.load(), &log_Init);
    EXPECT_EQ(c->log_DeInit.load(), &log_DeInit);
    EXPECT_EQ(c->LogSetting_ParamInit.load(), &LogSetting_ParamInit);
    EXPECT_EQ(c->ConsoleLog.load(), &ConsoleLog);
    EXPECT_EQ(c->ConsoleLogClr.load(), &ConsoleLogClr);
    EXPECT_EQ(c->SysLog.load(), &SysLog);
    EXPECT_EQ(c->SysLogClr.load(), &SysLogClr);
    EXPECT_EQ(c->UniqLog.load(), &UniqLog);
    EXPECT_EQ(c->UniqLogClr.load(), &UniqLogClr);
    EXPECT_EQ(c->CustomLog.load(), &CustomLog);
    EXPECT_EQ(c->CustomLogClr.load(), &CustomLogClr);
    EXPECT_EQ(c->Log_GetLogLevel.load(), &Log_GetLogLevel);
    EXPECT_EQ(c->Log_SetModule.load(), &Log_SetModule);
    EXPECT_EQ(c->Log_SetLevel.load(), &Log_SetLevel);
    EXPECT_EQ(c->Log_IsLevelEnable.load(), &Log_IsLevelEnable);
    EXPECT_EQ(c->Log_IsModuleEnable.load(), &Log_IsModuleEnable);
    EXPECT_EQ(c->Log_IsOutputModeEnable.load(), &Log_IsOutputModeEnable);
    EXPECT_EQ(c->LogSetting_StoreParam.load(), &LogSetting_StoreParam);
    EXPECT_EQ(c->Log_ClearLog.load(), &Log_ClearLog);
    EXPECT_EQ(c->Log_GetLogLevel.load()("ERROR"), 3);
    EXPECT_TRUE(c->Log_IsModuleEnable.load()("WEB"));
}

TEST_F(LogTest, DebugIsDroppedByDefault)
{
    // DEBUG is off by default, so neither the device log nor the syslog file receives this line.
    log_printf(LOG_DEBUG, "SYS", "[f:1] debug text\n");
    EXPECT_EQ(Device().find("debug text"), std::string::npos);
    EXPECT_EQ(zktest::ReadFile(P(kSyslogFile)).find("debug text"), std::string::npos);

    EXPECT_EQ(Log_SetLevel("DEBUG", 1), 0);
    log_printf(LOG_DEBUG, "SYS", "[f:1] debug text\n");
    // The format's trailing newline is gone from the stored text.
    EXPECT_NE(Device().find("[DEBUG][SYS][f:1] debug text\n"), std::string::npos);
    EXPECT_NE(zktest::ReadFile(P(kSyslogFile)).find("user.debug [Encoder]"), std::string::npos);
}

TEST_F(LogTest, UnknownModuleOrLevelIsDropped)
{
    // An unknown or null module or level drops the line before any output sees it.
    log_printf(LOG_INFO, "NOPE", "unknown module");
    log_printf("LOUD", "SYS", "unknown level");
    log_printf(nullptr, "SYS", "null level");
    log_printf(LOG_INFO, nullptr, "null module");
    log_printf(LOG_INFO, "SYS", "known");
    std::string device = Device();
    EXPECT_EQ(device.find("unknown"), std::string::npos);
    EXPECT_EQ(device.find("null"), std::string::npos);
    // Only the known module at a known level reaches the device log.
    EXPECT_NE(device.find("[INFO][SYS]known\n"), std::string::npos);
}

TEST_F(LogTest, ModuleAndLevelSwitches)
{
    // Switching an unknown or null module, or an unknown level, fails with -1 and changes nothing.
    EXPECT_EQ(Log_SetModule("SYS", 0), 0);
    EXPECT_EQ(Log_SetModule("NOPE", 0), -1);
    EXPECT_EQ(Log_SetModule(nullptr, 0), -1);
    EXPECT_EQ(Log_SetLevel("LOUD", 1), -1);
    log_printf(LOG_INFO, "SYS", "sys off");
    log_printf(LOG_INFO, "PARAM", "param on");
    // "ALL" is a module of its own name and switches nothing else.
    Log_SetModule("ALL", 0);
    log_printf(LOG_INFO, "PARAM", "still on");
    // With "ALL" off, only lines logged under "ALL" itself are dropped.
    log_printf(LOG_INFO, "ALL", "all off");
    Log_SetModule("ALL", 1);
    log_printf(LOG_INFO, "ALL", "all on");
    // Turning WARNING off drops warning lines while INFO stays on.
    Log_SetLevel("WARNING", 0);
    log_printf(LOG_WARNING, "PARAM", "warning off");
    std::string device = Device();
    EXPECT_EQ(device.find("sys off"), std::string::npos);
    EXPECT_NE(device.find("[PARAM]param on"), std::string::npos);
    EXPECT_NE(device.find("[PARAM]still on"), std::string::npos);
    EXPECT_EQ(device.find("all off"), std::string::npos);
    EXPECT_NE(device.find("[ALL]all on"), std::string::npos);
    EXPECT_EQ(device.find("warning off"), std::string::npos);
}

TEST_F(LogTest, NotInitialisedPrintsToStandardOutputOnly)
{
    // Closing the module still writes a "close log" line through its outputs first.
    ZKLog_DeInit();
    testing::internal::CaptureStdout();
    log_printf(LOG_ERROR, "SYS", "[f:2] early\n");
    std::string out = testing::internal::GetCapturedStdout();
    // With the module down, only the formatted text goes to standard output, without level or
    // module prefix, followed by a notice that the module is not initialised.
    EXPECT_EQ(out, "[f:2] early\n\n log module is not initialized\n");
    EXPECT_EQ(Device().find("early"), std::string::npos);
    // "close log" was still written while the module was up.
    EXPECT_NE(Device().find("close log"), std::string::npos);
}

// ---- text cleaning ----

TEST_F(LogTest, ZelkorIsWrittenAsProductInAnyCase)
{
    // The word is replaced in lower, upper and mixed case, inside a path too, and in every output
    // alike.
    std::string out = Console(LOG_INFO, "SYS", "zelkor ZELKOR Zelkor zElKoR /zelkor_data");
    EXPECT_EQ(out, "[INFO][SYS]product product product product /product_data\n");
    EXPECT_NE(Device().find("]product product product product /product_data\n"), std::string::npos);
    EXPECT_NE(zktest::ReadFile(P(kSyslogFile)).find("[SYS]product product product product /product_data\n"),
              std::string::npos);
}

TEST_F(LogTest, TrailingStopsExclamationsAndBlanksAreStripped)
{
    // Trailing stops, exclamation marks and blanks (tab, CR and newline included) are stripped one
    // after another, however they mix; the console then adds its own newline.
    EXPECT_EQ(Console(LOG_INFO, "SYS", "done. ! \t\r\n"), "[INFO][SYS]done\n");
    // Stops and exclamation marks inside the text stay.
    EXPECT_EQ(Console(LOG_INFO, "SYS", "a.b!c ..!"), "[INFO][SYS]a.b!c\n");
    // Never the first character.
    EXPECT_EQ(Console(LOG_INFO, "SYS", "!!!"), "[INFO][SYS]!\n");
    // A lone newline is the first character, so it stays, and the console's own newline follows
    // it.
    EXPECT_EQ(Console(LOG_INFO, "SYS", "\n"), "[INFO][SYS]\n\n");
}

TEST_F(LogTest, LongTextsAreCutAt255Characters)
{
    // The text is cut to 255 characters before it is printed.
    std::string text(400, 'x');
    EXPECT_EQ(Console(LOG_INFO, "SYS", text.c_str()), "[INFO][SYS]" + std::string(255, 'x') + "\n");
    // Replacements grow the text; the result is still cut at 255.
    std::string many;
    for (int i = 0; i < 42; ++i) many += "zelkor";  // 252 characters, 294 once replaced
    std::string out = Console(LOG_INFO, "SYS", many.c_str());
    std::string expect;
    for (int i = 0; i < 42; ++i) expect += "product";
    // The cut comes after replacement, so 294 characters become 255.
    EXPECT_EQ(out, "[INFO][SYS]" + expect.substr(0, 255) + "\n");
}

// ---- outputs ----

TEST_F(LogTest, OutputsRunInOrderConsoleSyslogDeviceCustom)
{
    // Every output slot is replaced with a recorder that notes its name; the custom recorder does
    // not forward anywhere.
    LogCtrl *c = Log_GetLogCtrlParams();
    c->ConsoleLog = RecordConsole;
    c->SysLog = RecordSys;
    c->UniqLog = RecordUniq;
    c->CustomLog = RecordCustom;
    Log_GetLogCtrlParams()->stLogParams.stLogOutputMode[0].u8Value = 1;
    testing::internal::CaptureStdout();
    // The arguments are expanded and the trailing "!" and newline stripped before any output sees
    // the text.
    log_printf(LOG_WARNING, "HW", "[f:3] ordered %s!\n", "message");
    std::string out = testing::internal::GetCapturedStdout();
    {
        std::lock_guard<std::mutex> lock(g_orderMutex);
        EXPECT_EQ(g_order, (std::vector<std::string>{"CONSOLE", "SYSLOG", "UNIQLOG", "CUSTOM"}));
        ASSERT_EQ(g_custom.size(), 1u);
        EXPECT_EQ(g_custom[0], "WARNING|HW|[f:3] ordered message");
    }
    EXPECT_EQ(out, "[WARNING][HW][f:3] ordered message\n");
    // The syslog file carries the process id, while the device log carries the thread id.
    EXPECT_NE(zktest::ReadFile(P(kSyslogFile)).find("user.warning [Encoder][" + std::to_string(getpid()) +
                                                    "]: [HW][f:3] ordered message\n"),
              std::string::npos);
    EXPECT_NE(Device().find("[" + std::to_string(Tid()) + "][WARNING][HW][f:3] ordered message\n"),
              std::string::npos);

    // Outputs switched off are skipped; a cleared slot is skipped too.
    {
        std::lock_guard<std::mutex> lock(g_orderMutex);
        g_order.clear();
    }
    // Console (slot 0) and device log (slot 2) are switched off and the syslog slot is emptied, so
    // only the custom recorder runs.
    Log_GetLogCtrlParams()->stLogParams.stLogOutputMode[0].u8Value = 0;
    Log_GetLogCtrlParams()->stLogParams.stLogOutputMode[2].u8Value = 0;
    c->SysLog = nullptr;
    log_printf(LOG_INFO, "HW", "second");
    std::lock_guard<std::mutex> lock(g_orderMutex);
    EXPECT_EQ(g_order, (std::vector<std::string>{"CUSTOM"}));
}

TEST_F(LogTest, SyslogFileLinesAreSyslogLikeAndTextIsNeverAFormat)
{
    // The text comes in through "%s", and the outputs must print it as it is, percent signs and
    // all, without formatting it a second time.
    log_printf(LOG_ERROR, "SYS", "%s", "100% sure %s %n %x");
    log_printf(LOG_INFO, "SYS", "two\nlines");
    std::vector<std::string> lines = zktest::ReadLines(P(kSyslogFile));
    ASSERT_GE(lines.size(), 2u);
    for (const std::string &line : lines) EXPECT_TRUE(std::regex_match(line, kSyslogLine)) << line;
    EXPECT_NE(lines[lines.size() - 2].find("user.err [Encoder]["), std::string::npos);
    EXPECT_NE(lines[lines.size() - 2].find("]: [SYS]100% sure %s %n %x"), std::string::npos);
    // The newline inside the text is written as "^J", so the record stays one line.
    EXPECT_NE(lines.back().find("]: [SYS]two^Jlines"), std::string::npos);
    // No syslog daemon is started or signalled in the host build.
    for (const std::string &cmd : zktest::JournalLines()) EXPECT_EQ(cmd.find("syslogd"), std::string::npos) << cmd;
}

TEST_F(LogTest, InitCreatesTheLogDirectoryWithMkdir)
{
    // Removes the directory so that init has to create it.
    zktest::RemoveTree(P("/zelkor_data"));
    testing::internal::CaptureStdout();
    // The path's directory is created with mkdir; the path itself names the syslog file.
    EXPECT_EQ(log_Init("/zelkor_data/log/log.txt"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    struct stat st;
    ASSERT_EQ(stat(P("/zelkor_data/log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // mkdir is harmless: it ran for real, under the root.
    EXPECT_TRUE(zktest::JournalLines().empty());
    // The settings file was missing: reported before the module counts as up, defaults written.
    EXPECT_NE(out.find("file: /zelkor_data/logSetting.json is not exist\n\n log module is not initialized"),
              std::string::npos);
    // Init wrote the default settings file.
    EXPECT_TRUE(zktest::FileExists(P(kSettings)));

    testing::internal::CaptureStdout();
    // A null path fails with -1, while "log.txt", with no slash, still returns 0.
    EXPECT_EQ(log_Init(nullptr), -1);
    EXPECT_EQ(log_Init("log.txt"), 0);
    // After deinit, a log line goes only to standard output.
    ZKLog_DeInit();
    log_printf(LOG_INFO, "SYS", "after deinit");
    out = testing::internal::GetCapturedStdout();
    // The module was up: the null path is reported through its outputs; a
    // path without '/' is reported while the module starts again.
    EXPECT_NE(Device().find("[ERROR][SYS][log_Init:"), std::string::npos);
    EXPECT_NE(Device().find("] Param is NULL\n"), std::string::npos);  // "!" stripped
    EXPECT_NE(out.find("log_init Logs save path isn't absolute path"), std::string::npos);
    EXPECT_NE(out.find("after deinit\n log module is not initialized\n"), std::string::npos);
}

TEST_F(LogTest, ClearLogRunsEveryClearInOrder)
{
    // The custom clear is replaced by a counter, and a rotated device log and two core files are
    // seeded for the clear to remove.
    LogCtrl *c = Log_GetLogCtrlParams();
    c->CustomLogClr = RecordCustomClr;
    log_printf(LOG_INFO, "SYS", "before clear");
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLogOld), "old\n"));
    ASSERT_TRUE(zktest::WriteFile(P("/zelkor_data/log/core.1234"), "core"));
    ASSERT_TRUE(zktest::WriteFile(P("/zelkor_data/log/core"), "core"));
    // Clears the journal so that only the clear's own commands are counted.
    zktest::ClearJournal();

    // Called through the table slot, the way other modules reach it.
    EXPECT_EQ(c->Log_ClearLog.load()(), 0);
    EXPECT_FALSE(zktest::FileExists(P(kDeviceLog)));
    EXPECT_FALSE(zktest::FileExists(P(kDeviceLogOld)));
    EXPECT_FALSE(zktest::FileExists(P("/zelkor_data/log/core.1234")));
    EXPECT_FALSE(zktest::FileExists(P("/zelkor_data/log/core")));
    EXPECT_EQ(g_customClears.load(), 1);
    // The syslogd restart is one command line and not harmless: journalled, not run.
    std::vector<std::string> journal = zktest::JournalLines();
    // The syslogd restart is a single journal line.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0],
              "syslogd -s 0 && rm -f '/zelkor_data/log/log.txt'* && syslogd -O '/zelkor_data/log/log.txt' -s 2097152");

    // A cleared slot is skipped.
    c->UniqLogClr = nullptr;
    log_printf(LOG_INFO, "SYS", "kept");
    EXPECT_EQ(Log_ClearLog(), 0);
    // With the device log's clear slot empty, the file written just before stays.
    EXPECT_TRUE(zktest::FileExists(P(kDeviceLog)));
    // The custom clear still runs.
    EXPECT_EQ(g_customClears.load(), 2);
}

// ---- device log ----

TEST_F(LogTest, ThreeRepeatsLeaveOneLineWithCountTwoAndTheFirstStamp)
{
    // Past the merge size, so a repeat is merged instead of appended.
    const std::string filler = Filler(6);
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), filler));
    log_printf(LOG_INFO, "SYS", "[f:4] repeated text\n");
    // Mark the first-seen stamp so that it can be told from the later ones.
    std::string content = Device();
    // The first log is appended as a 38-byte prefix, the text and a newline.
    ASSERT_EQ(content.size(), filler.size() + 38 + Mine("[f:4] repeated text").size() + 1);
    // The new line starts right after the filler; its first 15 characters are the first-seen
    // stamp.
    content.replace(filler.size(), 15, "Feb  2 02:02:02");
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), content));
    // Another line comes in between, so the stored copy is no longer the last line.
    log_printf(LOG_INFO, "SYS", "[f:4] other text\n");
    log_printf(LOG_INFO, "SYS", "[f:4] repeated text\n");
    // The trailing "." is stripped, so this is the same text again, and the stored copy's count
    // goes to 2.
    log_printf(LOG_INFO, "SYS", "[f:4] repeated text.\n");

    std::vector<std::string> lines = DeviceLines();
    // Six filler lines, the other text, and one merged line, which has moved after "other text".
    ASSERT_EQ(lines.size(), 6u + 2u);
    for (const std::string &line : lines) EXPECT_TRUE(std::regex_match(line, kDeviceLine)) << line;
    EXPECT_EQ(TextOf(lines[6]), Mine("[f:4] other text"));
    const std::string &last = lines[7];
    EXPECT_EQ(TextOf(last), Mine("[f:4] repeated text"));
    // The first stamp survives the merge, while the last-seen stamp changes.
    EXPECT_EQ(last.substr(0, 15), "Feb  2 02:02:02");
    EXPECT_NE(last.substr(16, 15), "Feb  2 02:02:02");
    EXPECT_EQ(last.substr(31, 7), " 0002  ");
    // The file keeps its length while a repeat moves.
    EXPECT_EQ(Device().size(), content.size() + 38 + Mine("[f:4] other text").size() + 1);
}

TEST_F(LogTest, TwoThreadsLeaveTwoLines)
{
    // The filler puts the file past the merge size, so both threads' second calls are merged.
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), Filler(6)));
    // Both threads stay alive until both have logged: their ids differ.
    std::atomic<int> done{0};
    // Each thread logs twice; its second call merges into its own first line.
    auto twice = [&done] {
        log_printf(LOG_INFO, "SYS", "shared text");
        log_printf(LOG_INFO, "SYS", "shared text");
        ++done;
        while (done < 2) std::this_thread::yield();
    };
    std::thread a(twice);
    std::thread b(twice);
    a.join();
    b.join();
    int count = 0;
    std::set<std::string> tids;
    for (const std::string &line : DeviceLines()) {
        if (line.find("]shared text") == std::string::npos) continue;
        ++count;
        // Each thread's line counted one repeat: neither thread merged into the other's line.
        EXPECT_EQ(line.substr(31, 7), " 0001  ") << line;
        // The tid part, up to its closing bracket.
        tids.insert(TextOf(line).substr(0, TextOf(line).find(']')));
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(tids.size(), 2u);
}

TEST_F(LogTest, BelowTheMergeSizeRepeatsAreAppended)
{
    // A new file is under 257 bytes, so repeats are appended as lines of their own with count 0.
    log_printf(LOG_INFO, "SYS", "x");
    log_printf(LOG_INFO, "SYS", "x");
    log_printf(LOG_INFO, "SYS", "x");
    std::vector<std::string> lines = DeviceLines();
    ASSERT_EQ(lines.size(), 3u);
    // The file was under 257 bytes even before the third line went in.
    ASSERT_LT(Device().size() - lines.back().size() - 1, 257u);
    for (const std::string &line : lines) {
        EXPECT_EQ(TextOf(line), Mine("x"));
        EXPECT_EQ(line.substr(31, 7), " 0000  ");
    }
    // Once the file holds 257 bytes, the first stored copy takes the repeat.
    while (Device().size() < 257) log_printf(LOG_INFO, "SYS", "y");
    size_t size = Device().size();
    log_printf(LOG_INFO, "SYS", "x");
    lines = DeviceLines();
    // The repeat did not grow the file: a stored copy moved to the end with count 1.
    EXPECT_EQ(Device().size(), size);
    EXPECT_EQ(TextOf(lines.back()), Mine("x"));
    EXPECT_EQ(lines.back().substr(31, 7), " 0001  ");
    // The oldest copy at the top stays as it was.
    EXPECT_EQ(TextOf(lines[0]), Mine("x"));
    EXPECT_EQ(lines[0].substr(31, 7), " 0000  ");
}

TEST_F(LogTest, RepeatCountIsCappedAt9999Plus)
{
    const std::string text = Mine("capped");
    // Five filler lines and this thread's line, already counted 9998 times.
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog),
                                  Filler(5) + Stored("Mar  3 03:03:03", "Mar  3 03:03:03", " 9998  ", text)));
    log_printf(LOG_INFO, "SYS", "capped");
    // 9998 + 1 is still written in full.
    EXPECT_EQ(DeviceLines().back().substr(31, 7), " 9999  ");
    log_printf(LOG_INFO, "SYS", "capped");
    // Past 9999 the field shows "9999+" and keeps showing it.
    EXPECT_EQ(DeviceLines().back().substr(31, 7), " 9999+ ");
    log_printf(LOG_INFO, "SYS", "capped");
    std::vector<std::string> lines = DeviceLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back().substr(31, 7), " 9999+ ");
    // The first stamp is kept throughout.
    EXPECT_EQ(lines.back().substr(0, 15), "Mar  3 03:03:03");
    EXPECT_EQ(TextOf(lines.back()), text);
    EXPECT_TRUE(std::regex_match(lines.back(), kDeviceLine));
}

TEST_F(LogTest, OnlyWholeLinesAreMerged)
{
    const std::string filler = Filler(5);
    // A stored "value 10" line of this thread with count 5.
    const std::string ten = Stored("Apr  4 04:04:04", "Apr  4 04:04:04", " 0005  ", Mine("value 10"));
    // A line of another thread whose text ends with this thread's whole line.
    const std::string inside =
        Stored("Apr  4 04:04:04", "Apr  4 04:04:04", " 0003  ", "[1][INFO][SYS]note: " + Mine("value 1"));
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), filler + ten + inside));
    // "value 1" is a prefix of "value 10" and the tail of `inside`, but neither is a whole stored
    // line with this text, so it is appended.
    log_printf(LOG_INFO, "SYS", "value 1");
    std::string content = Device();
    std::vector<std::string> lines = DeviceLines();
    // Five filler lines, `ten`, `inside` and the new line.
    ASSERT_EQ(lines.size(), 8u);
    // Neither stored line took the new one over.
    EXPECT_EQ(content.compare(0, filler.size() + ten.size() + inside.size(), filler + ten + inside), 0);
    EXPECT_EQ(TextOf(lines.back()), Mine("value 1"));
    EXPECT_EQ(lines.back().substr(31, 7), " 0000  ");
    EXPECT_EQ(content.size(), filler.size() + ten.size() + inside.size() + 38 + Mine("value 1").size() + 1);

    // A stored "value 1" is merged by "value 1", not by "value 10".
    log_printf(LOG_INFO, "SYS", "value 10");
    lines = DeviceLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(TextOf(lines.back()), Mine("value 10"));
    EXPECT_EQ(lines.back().substr(31, 7), " 0006  ");
    EXPECT_EQ(lines.back().substr(0, 15), "Apr  4 04:04:04");
    EXPECT_EQ(TextOf(lines[6]), Mine("value 1"));
    EXPECT_EQ(lines[6].substr(31, 7), " 0000  ");
}

TEST_F(LogTest, RewriteLeavesNoTrailingBytes)
{
    // The stored copy sits in the middle of the window, longer lines after it.
    const std::string filler = Filler(5);
    const std::string stored = Stored("May  5 05:05:05", "May  5 05:05:05", " 0001  ", Mine("short"));
    const std::string after1 = Stored("May  5 05:05:05", "May  5 05:05:05", " 0000  ",
                                      "[1][INFO][SYS]a much longer line that follows the stored one");
    const std::string after2 = Stored("May  5 05:05:05", "May  5 05:05:05", " 0000  ", Mine("short and longer"));
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), filler + stored + after1 + after2));
    // The stored copy moves to the end with count 2; the lines after it move up, and the file
    // keeps its length because the line is as long as before.
    log_printf(LOG_INFO, "SYS", "short");
    std::string content = Device();
    const std::string rest = filler + after1 + after2;
    ASSERT_EQ(content.size(), rest.size() + stored.size());
    EXPECT_EQ(content.substr(0, rest.size()), rest);
    std::string last = content.substr(rest.size());
    EXPECT_EQ(last.substr(0, 15), "May  5 05:05:05");
    EXPECT_EQ(last.substr(31), " 0002  " + Mine("short") + "\n");

    // A seeded file longer than what is rewritten (a line cut short by a
    // power loss at the end): the file ends with the new line, no old bytes.
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), filler + stored + "Jan  1 00:00:00 Jan  1 0"));
    log_printf(LOG_INFO, "SYS", "short");
    content = Device();
    EXPECT_EQ(content.substr(0, filler.size()), filler);
    std::vector<std::string> lines = DeviceLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "Jan  1 00:00:00 Jan  1 0");
    EXPECT_EQ(TextOf(lines[6]), Mine("short"));
    EXPECT_EQ(lines[6].substr(31, 7), " 0002  ");
    EXPECT_EQ(content.back(), '\n');
    // One byte longer than seeded: the newline added to the cut-short line.
    EXPECT_EQ(content.size(), filler.size() + stored.size() + 24 + 1);
}

TEST_F(LogTest, RotationPast2MiBReplacesThePreviousFile)
{
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLogOld), "previous rotated file\n"));
    // Ten bytes short of 2 MiB, so the next line crosses the limit.
    const std::string big = FillerOfSize(2097152 - 10);
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), big));
    // The crossing line is written, then the file is renamed to device.log.0 over the previous
    // one, so device.log is gone until the next line.
    log_printf(LOG_INFO, "SYS", "crosses the limit");
    EXPECT_FALSE(zktest::FileExists(P(kDeviceLog)));
    std::string old = zktest::ReadFile(P(kDeviceLogOld));
    // The rotated file holds the big content plus the crossing line.
    EXPECT_GT(old.size(), 2097152u);
    EXPECT_EQ(old.find("previous rotated file"), std::string::npos);
    EXPECT_EQ(old.compare(0, big.size(), big), 0);
    log_printf(LOG_INFO, "SYS", "starts a new file");
    std::vector<std::string> lines = DeviceLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), Mine("starts a new file"));
}

TEST_F(LogTest, ExactlyTheLimitIsNotRotated)
{
    // The next line brings the file to exactly 2097152 bytes.
    const std::string line = "exact";
    // Prefix, this thread's text and the newline.
    const size_t record = 38 + Mine(line).size() + 1;
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), FillerOfSize(2097152 - record)));
    log_printf(LOG_INFO, "SYS", "%s", line.c_str());
    struct stat st;
    ASSERT_EQ(stat(P(kDeviceLog).c_str(), &st), 0);
    // Reaching exactly 2097152 bytes keeps the file; only going past the limit rotates.
    EXPECT_EQ(st.st_size, 2097152);
    EXPECT_FALSE(zktest::FileExists(P(kDeviceLogOld)));
}

// ---- a full partition ----

// The text of a syslog-file line after its "...[pid]: " head.
std::string SyslogTextOf(const std::string &line)
{
    size_t at = line.find("]: ");
    // A line without "]: " yields an empty text.
    return at == std::string::npos ? std::string() : line.substr(at + 3);
}

// With the log's partition full a line is written whole or not at all, to
// the syslog file and to the device log, and once there is room again the
// lines go on whole: no line cut short and run into the next.
TEST_F(LogTest, FullPartitionWritesLinesWholeOrNotAtAll)
{
    // Mounting needs root; without it the test is skipped.
    if (!zktest::TmpfsMount::Available()) GTEST_SKIP() << "mounting a tmpfs takes root";
    // A 64 KiB tmpfs over the log directory puts both files on a partition the test can fill.
    zktest::TmpfsMount small(P(LOG_SAVE_DIR), "64k");
    ASSERT_TRUE(small.Ok()) << small.Failure();
    std::vector<std::string> texts;
    auto say = [&texts](const std::string &text) {
        texts.push_back(text);
        log_printf(LOG_INFO, "SYS", "%s", text.c_str());
    };
    // Past the size below which the device log only appends.
    for (int i = 0; i < 8; ++i) say("before the partition fills " + std::to_string(i));
    const std::string filler = P(std::string(LOG_SAVE_DIR) + "/filler");
    // dd writes until the partition has no room; its failure message is discarded.
    zktest::Run("dd if=/dev/zero of='" + filler + "' bs=4k 2>/dev/null");
    struct statvfs fs;
    ASSERT_EQ(statvfs(P(LOG_SAVE_DIR).c_str(), &fs), 0);
    // Checks that no block is left.
    ASSERT_EQ(fs.f_bavail, 0u);
    // Lines of many lengths: what is left of each file's last page takes
    // some of them, and one at least runs past it.
    constexpr int kWhileFull = 80;
    for (int i = 0; i < kWhileFull; ++i)
        say("while full " + std::to_string(i) + " " + std::string(1 + i * 37 % 150, 'w'));
    // A repeat of the device log's last line is rewritten in place: it needs
    // no room and is counted while the partition is full.
    std::vector<std::string> lines = DeviceLines();
    ASSERT_FALSE(lines.empty());
    // The text of the last stored line without this thread's "[tid][INFO][SYS]" head, so it can be
    // logged again.
    const std::string last = TextOf(lines.back()).substr(Mine("").size());
    const size_t sizeFull = Device().size();
    say(last);
    lines = DeviceLines();
    EXPECT_EQ(TextOf(lines.back()), Mine(last));
    EXPECT_EQ(lines.back().substr(31, 7), " 0001  ");
    // The merge rewrote the line in place, so the file did not grow.
    EXPECT_EQ(Device().size(), sizeFull);
    // Removing the filler frees the partition again.
    unlink(filler.c_str());
    for (int i = 0; i < 4; ++i) say("room again " + std::to_string(i));

    std::set<std::string> said(texts.begin(), texts.end());
    // Checks one file: every line well formed with the expected head, every text one the test
    // said, some but not all "while full" lines kept, and the four "room again" lines last and in
    // order.
    auto check = [&](const std::vector<std::string> &lines, const std::regex &shape,
                     std::string (*textOf)(const std::string &), const std::string &head) {
        std::vector<std::string> kept;
        for (const std::string &line : lines) {
            EXPECT_TRUE(std::regex_match(line, shape)) << line;
            std::string text = textOf(line);
            EXPECT_EQ(text.compare(0, head.size(), head), 0) << line;
            text.erase(0, head.size());
            // The set holds each said text once, so this checks that the line's text was said and
            // is whole.
            EXPECT_EQ(said.count(text), 1u) << line;
            kept.push_back(text);
        }
        size_t full = 0;
        for (const std::string &text : kept) full += text.compare(0, 11, "while full ") == 0;
        EXPECT_GT(full, 0u);
        // If all 80 lines were kept, the partition never ran out of room.
        EXPECT_LT(full, (size_t)kWhileFull) << "the partition never ran out of room";
        ASSERT_GE(kept.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(kept.end() - 4, kept.end()),
                  (std::vector<std::string>{"room again 0", "room again 1", "room again 2", "room again 3"}));
    };
    const std::string sys = zktest::ReadFile(P(kSyslogFile));
    ASSERT_FALSE(sys.empty());
    // Ending with a newline means no cut-short line at the end.
    EXPECT_EQ(sys.back(), '\n');
    check(zktest::ReadLines(P(kSyslogFile)), kSyslogLine, SyslogTextOf, "[SYS]");
    const std::string device = Device();
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(device.back(), '\n');
    check(DeviceLines(), kDeviceLine, TextOf, Mine(""));
}

// A repeat whose rewrite would grow the file (the text after the stored
// copy ends without its newline) and cannot: the device log stays exactly
// as it was, the window it began to rewrite included.
TEST_F(LogTest, RewriteWithoutRoomLeavesTheFileAsItWas)
{
    // This thread's "again" is stored with count 1, with three lines after it and a 24-byte line
    // without newline at the end; a merge would move "again" to the end and add that newline,
    // growing the file by one byte.
    const std::string seeded = Filler(5) + Stored("Jun  6 06:06:06", "Jun  6 06:06:06", " 0001  ", Mine("again")) +
                               Filler(3) + "Jan  1 00:00:00 Jan  1 0";
    ASSERT_TRUE(zktest::WriteFile(P(kDeviceLog), seeded));
    // Writing past the size limit then fails with an error instead of the process being killed by
    // SIGXFSZ.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old, limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The file size limit equals the seeded size, so any growth fails.
    limit = {(rlim_t)seeded.size(), old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    log_printf(LOG_INFO, "SYS", "again");
    // The old limit is restored before anything is checked.
    setrlimit(RLIMIT_FSIZE, &old);
    // The failed rewrite left every byte where it was.
    EXPECT_EQ(Device(), seeded);
    // With room the same repeat goes through.
    log_printf(LOG_INFO, "SYS", "again");
    std::vector<std::string> lines = DeviceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(TextOf(lines.back()), Mine("again"));
    // The first stamp is kept and the count is 2.
    EXPECT_EQ(lines.back().substr(0, 15) + lines.back().substr(31, 7), "Jun  6 06:06:06 0002  ");
}

// ---- settings ----

cJSON *ReadSettings()
{
    // Null when the file is missing or is not JSON; the caller deletes the tree.
    return cJSON_Parse(zktest::ReadFile(P(kSettings)).c_str());
}

int Member(cJSON *root, const char *group, const char *name)
{
    cJSON *g = cJSON_GetObjectItemCaseSensitive(root, group);
    cJSON *item = cJSON_GetObjectItemCaseSensitive(g, name);
    // -1 for a missing group or member, or for one that is not a number; cJSON's lookup in a null
    // group yields null.
    return cJSON_IsNumber(item) ? item->valueint : -1;
}

TEST_F(LogTest, MissingSettingsFileGetsTheDefaults)
{
    // SetUp started without a settings file.
    cJSON *root = ReadSettings();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Member(root, "LogLevel", "ERROR"), 1);
    EXPECT_EQ(Member(root, "LogLevel", "WARNING"), 1);
    EXPECT_EQ(Member(root, "LogLevel", "INFO"), 1);
    EXPECT_EQ(Member(root, "LogLevel", "DEBUG"), 0);
    EXPECT_EQ(Member(root, "LogOutputMode", "CONSOLE"), 0);
    EXPECT_EQ(Member(root, "LogOutputMode", "SYSLOG"), 1);
    EXPECT_EQ(Member(root, "LogOutputMode", "UNIQLOG"), 1);
    EXPECT_EQ(Member(root, "LogOutputMode", "CUSTOM"), 1);
    cJSON *modules = cJSON_GetObjectItemCaseSensitive(root, "LogModule");
    ASSERT_NE(modules, nullptr);
    // Eleven modules, one member each.
    EXPECT_EQ(cJSON_GetArraySize(modules), 11);
    // In table order.
    const cJSON *first = modules->child;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->string, "ALL");
    EXPECT_EQ(Member(root, "LogModule", "ENCODE"), 1);
    cJSON_Delete(root);
    // Written with the formatted printer.
    EXPECT_NE(zktest::ReadFile(P(kSettings)).find("\n\t\"LogLevel\":\t{\n"), std::string::npos);
}

TEST_F(LogTest, SettingsWithDebugAndNoModulesSwitchDebugOnAndKeepModules)
{
    // Only the DEBUG level is given; everything else keeps its default.
    ASSERT_TRUE(zktest::WriteFile(P(kSettings), R"({"LogLevel": {"DEBUG": 1}})"));
    testing::internal::CaptureStdout();
    ZKLog_Init();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Log_IsLevelEnable("DEBUG"));
    EXPECT_TRUE(Log_IsLevelEnable("ERROR"));
    EXPECT_TRUE(Log_IsLevelEnable("INFO"));
    for (u32 i = 0; i < ZKLog_GetModuleNumber(); ++i) EXPECT_TRUE(Log_IsModuleEnable(ZKLog_GetModuleName(i)));
    EXPECT_TRUE(Log_IsOutputModeEnable("UNIQLOG"));
    // Missing groups are reported; the level group is present, so it is not.
    EXPECT_NE(out.find("Can't find LogOutputMode"), std::string::npos);
    EXPECT_NE(out.find("Can't find LogModule"), std::string::npos);
    EXPECT_EQ(out.find("Can't find LogLevel"), std::string::npos);
    log_printf(LOG_DEBUG, "ENCODE", "debug now");
    EXPECT_NE(Device().find("[DEBUG][ENCODE]debug now"), std::string::npos);
}

TEST_F(LogTest, MalformedSettingsKeepTheDefaults)
{
    // JSON cut short, so parsing fails.
    const std::string broken = R"({"LogLevel": {"DEBUG": 1, "ERROR": 0)";
    ASSERT_TRUE(zktest::WriteFile(P(kSettings), broken));
    // INFO is switched off in memory; the failed load restores the defaults instead of keeping
    // this.
    Log_SetLevel("INFO", 0);
    testing::internal::CaptureStdout();
    ZKLog_Init();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("root parse failed"), std::string::npos);
    EXPECT_FALSE(Log_IsLevelEnable("DEBUG"));
    EXPECT_TRUE(Log_IsLevelEnable("ERROR"));
    EXPECT_TRUE(Log_IsLevelEnable("INFO"));
    // The file is left as it was.
    EXPECT_EQ(zktest::ReadFile(P(kSettings)), broken);
}

TEST_F(LogTest, NonNumberMembersAreIgnored)
{
    // String, boolean, null, array and object values are skipped, so only numbers change a switch,
    // and names not in the tables are ignored.
    ASSERT_TRUE(zktest::WriteFile(P(kSettings), R"({
        "LogLevel": {"ERROR": "0", "INFO": false, "WARNING": 0, "DEBUG": null, "LOUD": 1},
        "LogOutputMode": {"CONSOLE": 1, "SYSLOG": [0], "UNIQLOG": {"x": 0}},
        "LogModule": {"SYS": 0, "PARAM": "off", "NEW": 0}
    })"));
    testing::internal::CaptureStdout();
    ZKLog_Init();
    testing::internal::GetCapturedStdout();
    // "0" as a string leaves ERROR on, and false leaves INFO on.
    EXPECT_TRUE(Log_IsLevelEnable("ERROR"));
    EXPECT_TRUE(Log_IsLevelEnable("INFO"));
    EXPECT_FALSE(Log_IsLevelEnable("WARNING"));
    EXPECT_FALSE(Log_IsLevelEnable("DEBUG"));
    EXPECT_FALSE(Log_IsLevelEnable("LOUD"));
    EXPECT_TRUE(Log_IsOutputModeEnable("CONSOLE"));
    EXPECT_TRUE(Log_IsOutputModeEnable("SYSLOG"));
    EXPECT_TRUE(Log_IsOutputModeEnable("UNIQLOG"));
    EXPECT_FALSE(Log_IsModuleEnable("SYS"));
    EXPECT_TRUE(Log_IsModuleEnable("PARAM"));
    // "NEW" is not in the module table, so it is not added.
    EXPECT_FALSE(Log_IsModuleEnable("NEW"));
}

TEST_F(LogTest, StoreWritesTheWholeFileThroughARename)
{
    const std::string path = P(kSettings);
    const std::string link = P("/zelkor_data/logSetting.before");
    // A second name for the settings file's inode, to see whether the store writes into that
    // inode.
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    const std::string before = zktest::ReadFile(path);
    struct stat st1, st2;
    ASSERT_EQ(stat(path.c_str(), &st1), 0);

    Log_SetLevel("DEBUG", 1);
    Log_SetModule("WEB", 0);
    Log_GetLogCtrlParams()->stLogParams.stLogOutputMode[0].u8Value = 1;
    // Called through the table slot, the way other modules reach it.
    EXPECT_EQ(Log_GetLogCtrlParams()->LogSetting_StoreParam.load()(), 0);

    ASSERT_EQ(stat(path.c_str(), &st2), 0);
    EXPECT_NE(st1.st_ino, st2.st_ino);                // a new file took the name
    EXPECT_EQ(zktest::ReadFile(link), before);        // the old one was never rewritten in place
    EXPECT_FALSE(zktest::FileExists(path + ".tmp"));  // no temporary left behind
    cJSON *root = ReadSettings();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Member(root, "LogLevel", "DEBUG"), 1);
    EXPECT_EQ(Member(root, "LogModule", "WEB"), 0);
    EXPECT_EQ(Member(root, "LogOutputMode", "CONSOLE"), 1);
    cJSON_Delete(root);

    // What is stored is what the next start restores.
    testing::internal::CaptureStdout();
    // Reloads the file just stored.
    ZKLog_Init();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Log_IsLevelEnable("DEBUG"));
    EXPECT_FALSE(Log_IsModuleEnable("WEB"));
    EXPECT_TRUE(Log_IsOutputModeEnable("CONSOLE"));

    // The factory default restores and stores the defaults.
    ZKLog_ParamInit();
    EXPECT_FALSE(Log_IsLevelEnable("DEBUG"));
    EXPECT_TRUE(Log_IsModuleEnable("WEB"));
    root = ReadSettings();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Member(root, "LogLevel", "DEBUG"), 0);
    EXPECT_EQ(Member(root, "LogModule", "WEB"), 1);
    cJSON_Delete(root);
}

TEST_F(LogTest, StoreIntoAMissingDirectoryIsSkippedQuietly)
{
    zktest::RemoveTree(P("/zelkor_data"));
    Log_SetLevel("DEBUG", 1);
    testing::internal::CaptureStdout();
    // With the directory gone, the store returns -1 and prints nothing.
    EXPECT_EQ(LogSetting_StoreParam(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The in-memory switch is kept.
    EXPECT_TRUE(Log_IsLevelEnable("DEBUG"));
}

// ---- carried helpers ----

TEST_F(LogTest, HexDumpIs80BytesALine)
{
    u8 bytes[81];
    // Byte 80 is 80 * 3 = 240, F0, which lands alone on the second line.
    for (int i = 0; i < 81; ++i) bytes[i] = (u8)(i * 3);
    Log_GetLogCtrlParams()->stLogParams.stLogOutputMode[0].u8Value = 1;
    testing::internal::CaptureStdout();
    log_printfArray(LOG_INFO, "SYS", bytes, 81);
    // A null buffer prints nothing.
    log_printfArray(LOG_INFO, "SYS", nullptr, 10);
    std::string out = testing::internal::GetCapturedStdout();
    std::string first = "[INFO][SYS]";
    for (int i = 0; i < 80; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        first += hex;
    }
    first.pop_back();  // the trailing blank is stripped like any other
    EXPECT_EQ(out, first + "\n[INFO][SYS]F0\n");
}

TEST_F(LogTest, AssertFailedReportsAndGoesOn)
{
    testing::internal::CaptureStderr();
    errno = ENOENT;
    // With errno set, its code and message are printed as an extra line.
    assert_failed("file.cpp", 42, "func", "value %d", 7);
    errno = 0;
    // errno 0 prints no errno line.
    assert_failed("file.cpp", 43, "func", "no errno");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "\n##################################################\n"
              "### ASSERT FAILED file.cpp(42):func\n"
              "### value 7\n"
              "### errno:2(No such file or directory)\n"
              "##################################################\n\n"
              "\n##################################################\n"
              "### ASSERT FAILED file.cpp(43):func\n"
              "### no errno\n"
              "##################################################\n\n");
}

// ---- many threads ----

TEST_F(LogTest, ManyThreadsLeaveOnlyWellFormedLines)
{
    constexpr int kThreads = 16;
    // Each thread logs 150 lines: i % 3 == 2 holds for 50 of them, which repeat one text per
    // thread, and the other 100 are distinct.
    constexpr int kDistinct = 100;
    constexpr int kRepeats = 50;
    LogCtrl *c = Log_GetLogCtrlParams();
    // The custom recorder counts every call.
    c->CustomLog = RecordCustom;
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &go] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kDistinct + kRepeats; ++i) {
                if (i % 3 == 2)
                    log_printf(LOG_INFO, "SYS", "[stress:%d] thread %02d repeated\n", __LINE__, t);
                else
                    log_printf(LOG_WARNING, "TSP", "[stress:%d] thread %02d message %04d\n", __LINE__, t, i);
            }
        });
    }
    // The web flips switches meanwhile; the filters read them without a lock.
    std::thread flipper([&go] {
        while (!go) std::this_thread::yield();
        // Toggles WEB and DEBUG 200 times while the threads log; neither switch affects SYS INFO
        // or TSP WARNING lines.
        for (int i = 0; i < 200; ++i) {
            Log_SetModule("WEB", (u8)(i & 1));
            Log_SetLevel("DEBUG", (u8)(i & 1));
        }
    });
    go = true;
    for (auto &th : threads) th.join();
    flipper.join();

    std::vector<std::string> lines = DeviceLines();
    std::map<std::string, int> distinct;
    std::map<std::string, int> repeatedTotal;
    for (const std::string &line : lines) {
        // Every device-log line must be well formed and be a stress line, so nothing else is in
        // the file.
        ASSERT_TRUE(std::regex_match(line, kDeviceLine)) << line;
        std::string text = TextOf(line);
        size_t at = text.find("[stress:");
        ASSERT_NE(at, std::string::npos) << line;
        std::string body = text.substr(at);
        if (body.find("repeated") != std::string::npos)
            repeatedTotal[body] += RepeatOf(line) + 1;
        else
            ++distinct[body];
    }
    // Every message is there once; the repeats add up to what each thread logged.
    int distinctPerThread = 0, repeatsPerThread = 0;
    for (int i = 0; i < kDistinct + kRepeats; ++i) (i % 3 == 2 ? repeatsPerThread : distinctPerThread)++;
    // 16 * 100 = 1600 distinct messages.
    EXPECT_EQ(distinct.size(), (size_t)(kThreads * distinctPerThread));
    for (const auto &d : distinct) EXPECT_EQ(d.second, 1) << d.first;
    // One repeated text per thread.
    EXPECT_EQ(repeatedTotal.size(), (size_t)kThreads);
    // Each thread's repeats, summed over the lines that hold them, make 50.
    for (const auto &r : repeatedTotal) EXPECT_EQ(r.second, repeatsPerThread) << r.first;

    std::vector<std::string> sys = zktest::ReadLines(P(kSyslogFile));
    size_t stressLines = 0;
    for (const std::string &line : sys) {
        ASSERT_TRUE(std::regex_match(line, kSyslogLine)) << line;
        if (line.find("[stress:") != std::string::npos) ++stressLines;
    }
    // The syslog file merges nothing: 16 * 150 = 2400 lines.
    EXPECT_EQ(stressLines, (size_t)(kThreads * (kDistinct + kRepeats)));
    std::lock_guard<std::mutex> lock(g_orderMutex);
    // The custom output received every call too.
    EXPECT_EQ(g_custom.size(), (size_t)(kThreads * (kDistinct + kRepeats)));
}

}  // namespace
