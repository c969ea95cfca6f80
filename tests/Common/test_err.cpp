// The error texts in English and Chinese.
#include <gtest/gtest.h>

#include <set>

#include "Common/err.h"

namespace {

// A code and the texts expected for it in English and in Chinese.
struct Row {
    u32 code;
    const char *english;
    const char *chinese;
};

// The card's table of texts.
const Row kRows[] = {
    {0, "Success!", "成功"},
    {1, "Failure!", "失败"},
    {2, "Config timeout!", "配置超时"},
    {3, "Version error!", "版本错误"},
    {514, "Encoder config timeout!", "编码器配置超时"},
    {515, "Encoder parameters error!", "编码器参数错误"},
    {516, "Encoder firmware error!", "编码器固件错误"},
    {1794, "Rtmp output can only support H264 and AAC encoded format streams!", "Rtmp输出只能支持H264和AAC编码格式流"},
    {774, "Web sent wrong parameters!", "Web下发参数有误"},
    {775, "Get wrong parameters from server-side!", "获取服务端参数有误"},
    {779, "Compress file failed!", "压缩文件失败"},
    {780, "Failure to create directory!", "目录创建失败"},
    {771, "Open memory failed!", "开辟内存失败"},
    {772, "Get PE parameters failed!", "获取PE参数失败"},
    {773, "Set PE parameters failed!", "设置PE参数失败"},
    {776, "User authentication failed!", "用户认证失败"},
    {777, "Get player failed!", "获取播放器失败"},
    {778, "Get program list failed!", "获取列表节目失败"},
    {829, "Nonsupport softreboot!", "不支持软重启,请手动断电重启"},
    {830, "Reboot Error!", "重启失败"},
    {1032, "token error", "Token错误"},
    {1033, "token has expired", "Token已失效"},
    {1034, "User is logged in", "用户已登录"},
    {1035, "User does not have the permission to modify the module", "用户没有模块的修改权限"},
};

// Every zkErrCode value.
const u32 kCodes[] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,
                      14,   15,   16,   17,   18,   513,  514,  515,  516,  517,  518,  770,  771,  772,
                      773,  774,  775,  776,  777,  778,  779,  780,  829,  830,  1026, 1027, 1028, 1029,
                      1030, 1031, 1032, 1033, 1034, 1035, 1282, 1283, 1284, 1285, 1286, 1287, 1538, 1539,
                      1540, 1541, 1794, 2048, 2050, 2051, 2052, 2053, 2054, 2055, 2056, 2057, 2058, 2306,
                      2307, 2568};

// Language is process-wide state; resetting it to English after each test keeps a failed test from
// leaving Chinese set for the next one.
class ErrTest : public ::testing::Test {
protected:
    void TearDown() override { err_SetLanguage(1); }
};

TEST_F(ErrTest, EdgeCasesOfThePart)
{
    // Relies on 1 being English, the starting language, and on TearDown restoring it.
    EXPECT_EQ(g_enLanguage, 1u);  // English at start
    // A code without a row gives a null pointer, not an empty text.
    EXPECT_EQ(err_GetErrCodeString(ZK_ERR_TSP_INPUT_PARAM), nullptr);
    EXPECT_STREQ(err_GetErrCodeString(ZK_SUCCESS), "Success!");
    EXPECT_EQ(err_SetLanguage(0), 0);
    EXPECT_STREQ(err_GetErrCodeString(ZK_SUCCESS), "成功");
    // Only 0 and 1 are accepted; any other value returns -1 and leaves the current language in
    // force.
    EXPECT_EQ(err_SetLanguage(2), -1);
    EXPECT_STREQ(err_GetErrCodeString(ZK_SUCCESS), "成功");  // language kept
    EXPECT_EQ(err_SetLanguage(0xFFFFFFFFu), -1);
    // The refused value is neither stored nor wrapped: the language is still the Chinese set
    // above.
    EXPECT_EQ(g_enLanguage, 0u);
    EXPECT_EQ(err_SetLanguage(1), 0);
    EXPECT_STREQ(err_GetErrCodeString(ZK_SUCCESS), "Success!");
}

TEST_F(ErrTest, EveryRowInBothLanguages)
{
    // Records which codes have a row, so the second loop can require a null answer from all the
    // others.
    std::set<u32> withText;
    for (const Row &row : kRows) {
        withText.insert(row.code);
        // Switching language before each lookup checks each row in both languages rather than in
        // whichever was set last.
        ASSERT_EQ(err_SetLanguage(1), 0);
        EXPECT_STREQ(err_GetErrCodeString(row.code), row.english) << row.code;
        ASSERT_EQ(err_SetLanguage(0), 0);
        EXPECT_STREQ(err_GetErrCodeString(row.code), row.chinese) << row.code;
    }
    // Every other code has no text, in either language; so has the end row's code.
    for (u32 language : {0u, 1u}) {
        ASSERT_EQ(err_SetLanguage(language), 0);
        for (u32 code : kCodes) {
            // Codes with a row are skipped, as their texts were checked above.
            if (withText.count(code) == 0) {
                EXPECT_EQ(err_GetErrCodeString(code), nullptr) << code;
            }
        }
        // Codes outside the enumeration, large or small, also give a null pointer in either
        // language.
        EXPECT_EQ(err_GetErrCodeString(0xFFFFFFFFu), nullptr);
        EXPECT_EQ(err_GetErrCodeString(12345u), nullptr);
    }
}

}  // namespace
