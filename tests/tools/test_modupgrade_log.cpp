// modupgrade's own log module: control word, outputs and the syslogd commands.
#include <gtest/gtest.h>

#include <string>

#include "OS/zk_platform.h"
#include "modupgrade_log.h"
#include "zk_test.h"

using namespace modupgrade;

namespace {

// log_Reset runs before and after each test, so the init state and control word one test leaves
// cannot shape the next. The journal is cleared so that JournalLines shows only this test's
// syslogd commands.
class ModUpgradeLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_Reset();
        zktest::ClearJournal();
    }
    void TearDown() override { log_Reset(); }

    // What `fn` prints on standard output.
    template <typename Fn>
    static std::string consoleOf(Fn fn)
    {
        ::testing::internal::CaptureStdout();
        fn();
        return ::testing::internal::GetCapturedStdout();
    }
    // This is the file syslogd writes, read under the simulated root.
    static std::string syslogFile() { return zktest::ReadFile(zktest::RootPath(MLOG_SAVE_PATH)); }
};

TEST_F(ModUpgradeLog, BeforeInitEveryLineSaysSo)
{
    std::string out = consoleOf([] { log_printf(MLOG_INFO, MLOG_SYS, "hello %d", 7); });
    // Before log_Init the line is still printed, followed by a notice that the log module is not
    // initialized.
    EXPECT_EQ(out, "[INFO][SYS]hello 7\n log module isn't initialized \n\n");
}

TEST_F(ModUpgradeLog, InitStartsSyslogdAndWritesBothOutputs)
{
    zktest::MakeDirs(zktest::RootPath("/zelkor_data/log"));
    std::string out = consoleOf([] { EXPECT_EQ(log_Init(MLOG_SAVE_PATH, MLOG_SAVE_SIZE), 0); });
    EXPECT_EQ(out, "pu8LogSavepath = /zelkor_data/log/log.txt  u8LogSavedir = /zelkor_data/log\n");
    // The size given to log_Init becomes syslogd's -s value.
    EXPECT_EQ(zktest::JournalLines(), std::vector<std::string>{"syslogd -O /zelkor_data/log/log.txt -s 4096"});

    out = consoleOf([] { log_printf(MLOG_ERROR, MLOG_UPGRADE, "sent %s\n", "file"); });
    EXPECT_EQ(out, "[ERROR][UPGRADE]sent file\n");
    const std::string file = syslogFile();
    // Each system log line carries the user.debug priority and the tool's bracketed identity ahead
    // of the same text the console showed.
    EXPECT_NE(file.find(" user.debug [4U_4QV]["), std::string::npos) << file;
    EXPECT_NE(file.find("]: [ERROR][UPGRADE]sent file\n"), std::string::npos) << file;
}

TEST_F(ModUpgradeLog, MissingDirectoryKeepsTheConsoleAndReportsTheClosedSyslog)
{
    std::string out = consoleOf([] { EXPECT_EQ(log_Init("/zelkor_data/nolog/log.txt", 4096), -1); });
    EXPECT_NE(out.find("/zelkor_data/nolog dir isn't exist!"), std::string::npos) << out;
    EXPECT_TRUE(zktest::JournalLines().empty()) << "no syslogd without its directory";

    out = consoleOf([] { log_printf(MLOG_DEBUG, MLOG_ENCODER, "still here\n"); });
    // rfind at position 0 checks that the output starts with the line itself, and the report that
    // syslogd is closed follows it.
    EXPECT_EQ(out.rfind("[DEBUG][ENCODER]still here\n[log_printf:", 0), 0u) << out;
    EXPECT_NE(out.find("]Syslogd isn't open!\n"), std::string::npos) << out;
}

TEST_F(ModUpgradeLog, ControlWordFiltersByLevelAndModule)
{
    zktest::MakeDirs(zktest::RootPath("/zelkor_data/log"));
    consoleOf([] { log_Init(MLOG_SAVE_PATH, MLOG_SAVE_SIZE); });

    // Leaving the upgrade module's bit out of the word drops only that module's lines, while a SYS
    // line at the same level still prints.
    log_Control(~(u32)MLOG_UPGRADE);
    EXPECT_EQ(consoleOf([] { log_printf(MLOG_INFO, MLOG_UPGRADE, "gone\n"); }), "");
    EXPECT_EQ(consoleOf([] { log_printf(MLOG_INFO, MLOG_SYS, "kept\n"); }), "[INFO][SYS]kept\n");
    log_Control(~(u32)MLOG_DEBUG);
    EXPECT_EQ(consoleOf([] { log_printf(MLOG_DEBUG, MLOG_SYS, "gone\n"); }), "");
    log_Control(MLOG_UPGRADE);
    EXPECT_EQ(consoleOf([] { log_printf(MLOG_INFO, MLOG_UPGRADE, "back\n"); }), "[INFO][UPGRADE]back\n");

    // Outputs are bits too: the console off, the system log still written.
    log_Control(~(u32)MLOG_CONSOLE);
    EXPECT_EQ(consoleOf([] { log_printf(MLOG_INFO, MLOG_SYS, "quiet\n"); }), "");
    EXPECT_NE(syslogFile().find("[INFO][SYS]quiet"), std::string::npos);
    // A filtered line reaches neither output, so none of the earlier "gone" lines is in the file.
    EXPECT_EQ(syslogFile().find("gone"), std::string::npos);

    // The time mark ignores the control word.
    EXPECT_EQ(consoleOf([] { log_TimeMark("mark %d", 1); }), "\nmark 1\r\n");
    EXPECT_NE(syslogFile().find("user.info [4U_4QV]"), std::string::npos);
}

TEST_F(ModUpgradeLog, LongLinesAreCutAtTheLineLength)
{
    zktest::MakeDirs(zktest::RootPath("/zelkor_data/log"));
    consoleOf([] { log_Init(MLOG_SAVE_PATH, MLOG_SAVE_SIZE); });
    const std::string longText(600, 'x');
    std::string out = consoleOf([&] { log_printf(MLOG_INFO, MLOG_SYS, "%s", longText.c_str()); });
    // The whole line is held to 255 characters: the 11 of [INFO][SYS] plus 244 of the text. There
    // is no newline, since the 600-character text never reaches its end.
    EXPECT_EQ(out, "[INFO][SYS]" + std::string(255 - 11, 'x'));
}

TEST_F(ModUpgradeLog, ClearLogRestartsSyslogdOnAnEmptyFile)
{
    zktest::MakeDirs(zktest::RootPath("/zelkor_data/log"));
    consoleOf([] { log_Init(MLOG_SAVE_PATH, MLOG_SAVE_SIZE); });
    consoleOf([] { log_printf(MLOG_INFO, MLOG_SYS, "old\n"); });
    ASSERT_FALSE(syslogFile().empty());
    zktest::ClearJournal();

    // log_ClearLog stops syslogd, empties the file and starts syslogd again with the new size,
    // 1024 here. Without a path it returns -1.
    EXPECT_EQ(log_ClearLog(MLOG_SAVE_PATH, 1024), 0);
    EXPECT_EQ(syslogFile(), "");
    EXPECT_EQ(zktest::JournalLines(),
              (std::vector<std::string>{"syslogd -s 0", "syslogd -O /zelkor_data/log/log.txt -s 1024"}));
    EXPECT_EQ(log_ClearLog(nullptr, 1024), -1);
}

}  // namespace
