// The live-log cache: a ring of the newest 200 lines, each cut to 255 bytes
// of valid UTF-8, taken over whole by a read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommonModules/Log/log.h"
#include "Web/web.h"

namespace {

std::vector<std::string> readAll(u32 *count = nullptr)
{
    static RealTimeLog_st lines[WEB_REALTIME_LOG_NUM];
    u32 n = Web_RealTimeLogRead(0, lines);
    if (count != nullptr) *count = n;
    std::vector<std::string> out;
    for (u32 i = 0; i < n; ++i) out.emplace_back(reinterpret_cast<const char *>(lines[i].aru8Str));
    return out;
}

class LogCache : public ::testing::Test {
protected:
    void SetUp() override { Web_RealTimeLogClear(); }
};

TEST_F(LogCache, NewestTwoHundredInOrderAndReadEmptiesIt)
{
    for (int i = 1; i <= 201; ++i) Web_RealTimeLogWrite(LOG_INFO, "WEB", ("line " + std::to_string(i)).c_str());
    std::vector<std::string> got = readAll();
    ASSERT_EQ(got.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], "line " + std::to_string(i + 2));
    EXPECT_TRUE(readAll().empty());
    // The ring goes on from where it stopped.
    for (int i = 0; i < 450; ++i) Web_RealTimeLogWrite(LOG_INFO, "WEB", std::to_string(i).c_str());
    got = readAll();
    ASSERT_EQ(got.size(), 200u);
    EXPECT_EQ(got.front(), "250");
    EXPECT_EQ(got.back(), "449");
}

TEST_F(LogCache, LevelNumberAndTime)
{
    Web_RealTimeLogWrite(LOG_ERROR, "WEB", "e");
    Web_RealTimeLogWrite(LOG_DEBUG, "WEB", "d");
    RealTimeLog_st lines[WEB_REALTIME_LOG_NUM];
    ASSERT_EQ(Web_RealTimeLogRead(0, lines), 2u);
    Log_LogCrtlInit();  // the level lookup present
    EXPECT_GT(lines[0].s64Time, 1600000000);
    Web_RealTimeLogWrite(LOG_ERROR, "WEB", "e");
    Web_RealTimeLogWrite(LOG_DEBUG, "WEB", "d");
    ASSERT_EQ(Web_RealTimeLogRead(0, lines), 2u);
    EXPECT_EQ(lines[0].s8LogLevel, Log_GetLogLevel(LOG_ERROR));
    EXPECT_EQ(lines[1].s8LogLevel, Log_GetLogLevel(LOG_DEBUG));
}

TEST_F(LogCache, MissingDestinationLeavesTheLines)
{
    Web_RealTimeLogWrite(LOG_INFO, "WEB", "kept");
    EXPECT_EQ(Web_RealTimeLogRead(0, nullptr), 0u);
    EXPECT_EQ(readAll(), std::vector<std::string>{"kept"});
}

TEST_F(LogCache, TextsAreCutOnCharacterBoundariesAndMadeValid)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string(300, 'a'), std::string(255, 'a')},
        // 254 bytes, then a two-byte character that would end at byte 256.
        {std::string(254, 'a') + "\xC3\xA9", std::string(254, 'a')},
        {std::string(253, 'a') + "\xC3\xA9" + "b", std::string(253, 'a') + "\xC3\xA9"},
        // A four-byte character straddling the end.
        {std::string(253, 'a') + "\xF0\x9F\x98\x80", std::string(253, 'a')},
        // Bytes that start no character, a cut sequence, overlong and surrogate forms.
        {"x\xFF\xFEy", "x??y"},
        {"\xC3(", "?("},
        {"\xC0\xAF", "??"},
        {"\xED\xA0\x80", "???"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    for (const Case &c : cases) {
        Web_RealTimeLogWrite(LOG_INFO, "WEB", c.in.c_str());
        std::vector<std::string> got = readAll();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.out) << c.in.size();
    }
}

TEST_F(LogCache, TheLogModulesClearEmptiesIt)
{
    Log_LogCrtlInit();
    Web_RealTimeLogInit();
    Web_RealTimeLogWrite(LOG_INFO, "WEB", "x");
    LogVoidFn clear = Log_GetLogCtrlParams()->CustomLogClr;
    ASSERT_NE(clear, nullptr);
    clear();
    EXPECT_TRUE(readAll().empty());
}

}  // namespace
