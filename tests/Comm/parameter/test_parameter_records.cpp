// RTMP settings: defaults, the change test that asks for push restarts, the
// codec check, and the apply path that stores them; credentials stay out of
// the log.
#include <gtest/gtest.h>

#include <string>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_json.h"
#include "Params/params_backup.h"
#include "Rtmp/rtmp.h"
#include "UserAuthor/user_author.h"
#include "param_test_support.h"

namespace {

// Each test starts from a reset store with superuser rights, board type and hardware version 0,
// fresh defaults and both RTMP restart flags cleared.
class ParameterRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        ptest::LogCapture::Get().Clear();
        ptest::ResetStore();
        ZKUser_SetSuperUser();
        ptest::SetBoardType(0);
        ptest::SetHWVersion(0);
        PARAMS_Encode_Default();
        ClearResets();
    }
    // Zeroes the per-channel flags that the change test sets to ask for an RTMP push restart;
    // tests call it to discard flags left by earlier steps.
    static void ClearResets()
    {
        g_isResetRtmp[0] = 0;
        g_isResetRtmp[1] = 0;
    }
    // Writes text into a fixed-size field; snprintf truncates to size - 1 characters and always
    // terminates.
    static void SetText(u8 *field, size_t size, const char *text) { snprintf((char *)field, size, "%s", text); }
};

TEST_F(ParameterRecords, RtmpDefaults)
{
    const Rtmp_Params *r = Parameter_GetRtmpParamsHandle();
    for (u32 ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(r->u8Enable[ch], 0u);
        EXPECT_EQ(r->u16Port[ch], 1935u);
        EXPECT_EQ(r->u8Encryt[ch], 0u);
        std::string url((const char *)r->u8FMSURL[ch]);
        // Only the scheme prefix and the "/live" suffix are checked, not the host in between.
        EXPECT_EQ(url.compare(0, 7, "rtmp://"), 0) << url;
        EXPECT_EQ(url.substr(url.size() - 5), "/live") << url;
        EXPECT_EQ(std::string((const char *)r->u8StreamName[ch]), "live_stream" + std::to_string(ch));
        EXPECT_STREQ((const char *)r->u8UserName[ch], "qzmvt");
        EXPECT_STREQ((const char *)r->u8Password[ch], "qzmvt");
    }
    EXPECT_NE(Parameter_GetRtmpStatusHandle(), nullptr);
    // The TS-over-IP and EAS records each have separate live and web copies.
    EXPECT_NE(Parameter_GetTsipParamsHandle(), Parameter_GetTsipParamsHandle_Web());
    EXPECT_NE(Parameter_GetEASparamsHandle(), Parameter_GetEASparamsHandle_Web());
}

TEST_F(ParameterRecords, ChangeTestFlagsOnlyChangedChannelsAndHidesCredentials)
{
    // The first test after start-up compares with an all-zero record.
    EXPECT_EQ(Parameter_InitRtmpParameter(), 0);
    // Every channel is disabled by default, so the output flag is false.
    EXPECT_FALSE(Parameter_GetRtmpOutputFlag());
    EXPECT_EQ(g_isResetRtmp[0].load(), 1u);
    EXPECT_EQ(g_isResetRtmp[1].load(), 1u);

    ClearResets();
    Rtmp_Params next = *Parameter_GetRtmpParamsHandle();
    EXPECT_EQ(Parameter_isModifyRtmpParames(0, &next), ZK_SUCCESS);
    EXPECT_EQ(Parameter_isModifyRtmpParames(1, &next), ZK_SUCCESS);
    // Comparing the record with an identical copy must flag neither channel.
    EXPECT_EQ(g_isResetRtmp[0].load() | g_isResetRtmp[1].load(), 0u) << "nothing changed";

    ptest::LogCapture::Get().Clear();
    SetText(next.u8Password[1], RTMP_USER_LEN, "s3cr3t-pass");
    SetText(next.u8UserName[1], RTMP_USER_LEN, "broadcaster");
    // Only channel 1 is edited, so only channel 1 may be flagged.
    next.u16Port[1] = 1940;
    EXPECT_EQ(Parameter_isModifyRtmpParames(0, &next), ZK_SUCCESS);
    EXPECT_EQ(Parameter_isModifyRtmpParames(1, &next), ZK_SUCCESS);
    EXPECT_EQ(g_isResetRtmp[0].load(), 0u);
    EXPECT_EQ(g_isResetRtmp[1].load(), 1u);
    ptest::LogCapture &log = ptest::LogCapture::Get();
    // Ordinary fields are logged with their old and new values.
    EXPECT_TRUE(log.Contains("channel = 1 u16Port 1935 --> 1940"));
    // Credential fields are logged by name only.
    EXPECT_TRUE(log.Contains("channel = 1 u8Password"));
    EXPECT_TRUE(log.Contains("channel = 1 u8UserName"));
    // No log line may contain a user name or password, whether the new ones or the defaults.
    for (const std::string &line : log.Lines()) {
        EXPECT_EQ(line.find("s3cr3t-pass"), std::string::npos) << line;
        EXPECT_EQ(line.find("broadcaster"), std::string::npos) << line;
        EXPECT_EQ(line.find("qzmvt"), std::string::npos) << line;
    }

    // A channel of 2 is out of range and, like a null record, returns failure with the error log.
    EXPECT_EQ(Parameter_isModifyRtmpParames(2, &next), ZK_ERR_FAILURE);
    EXPECT_EQ(Parameter_isModifyRtmpParames(0, nullptr), ZK_ERR_FAILURE);
    EXPECT_TRUE(log.Contains("Input Parameter is ERROR"));
}

TEST_F(ParameterRecords, CodecCheckAllowsOnlyH264AndAac)
{
    // Each case sets channel 0's video coding, its first audio coding, and its second audio source
    // and coding, plus channel 1's video coding. By the case names, video 0 is H.264 and 1 is
    // MPEG-2, and audio 3 is Layer II, 4 is MPEG-2 AAC and 5 is MPEG-4 AAC.
    struct Case {
        const char *what;
        u8 enable0, enable1;
        u32 video, audio, audio2Source, audio2Type;  // channel 0
        u32 video1;                                   // channel 1's video coding
        zkErrCode rc;
    } cases[] = {
        {"off: anything goes", 0, 0, 1, 3, 0, 0, 1, ZK_SUCCESS},
        {"MPEG-2 refused", 1, 0, 1, 4, 0, 0, 1, ZK_ERR_RTMP_AUDIO_FORMAT},
        {"Layer II refused", 1, 0, 0, 3, 0, 0, 1, ZK_ERR_RTMP_AUDIO_FORMAT},
        {"H.264 and MPEG-2 AAC", 1, 0, 0, 4, 0, 0, 1, ZK_SUCCESS},
        {"H.264 and MPEG-4 AAC", 1, 0, 0, 5, 0, 0, 1, ZK_SUCCESS},
        {"audio 2 on and not AAC", 1, 0, 0, 5, 1, 1, 1, ZK_ERR_RTMP_AUDIO_FORMAT},
        {"audio 2 on and AAC", 1, 0, 0, 5, 1, 5, 1, ZK_SUCCESS},
        {"channel 1 refused", 1, 1, 0, 5, 0, 0, 1, ZK_ERR_RTMP_AUDIO_FORMAT},
    };
    for (const Case &c : cases) {
        // The check reads the coding from the web copy, so the cases write there.
        Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
        web->VID_EncoderType[0].value = c.video;
        web->HW_AudioEncoderType[0].value = c.audio;
        web->HW_Audio2_Source[0].value = c.audio2Source;
        web->HW_Audio2EncoderType[0].value = c.audio2Type;
        web->VID_EncoderType[1].value = c.video1;
        // Channel 1's audio stays AAC, so the last case is refused only because of its video
        // coding.
        web->HW_AudioEncoderType[1].value = 4;
        Rtmp_Params record = *Parameter_GetRtmpParamsHandle();
        record.u8Enable[0] = c.enable0;
        record.u8Enable[1] = c.enable1;
        // The record only supplies the enable flags, and the cases with both channels disabled
        // must pass whatever the coding.
        EXPECT_EQ(Parameter_AudioEncodeTypeWitchCheck(&record), c.rc) << c.what;
    }
    // The log names the refused channel and, separately, the case where audio 2 is on but not AAC.
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("channel:1 rtmp is enable but video or audio encode type is not support"));
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("channel:0 Audio2 Enable, rtmp is enable but audio encode type is not aac formate"));
    EXPECT_EQ(Parameter_AudioEncodeTypeWitchCheck(nullptr), ZK_ERR_FAILURE);
}

TEST_F(ParameterRecords, ApplyStoresAcceptedSettingsAndRefusesOthers)
{
    // After the start-up comparison the flags are cleared, so any flag seen later comes from the
    // apply call.
    Parameter_InitRtmpParameter();
    ClearResets();
    const Rtmp_Params before = *Parameter_GetRtmpParamsHandle();
    Rtmp_Params next = before;
    next.u8Enable[0] = 1;
    SetText(next.u8StreamName[0], RTMP_URL_LEN, "evening-news");
    // The default coding is MPEG-2 with Layer II: refused, nothing changes.
    EXPECT_EQ(Parameter_ApplayRtmpParames(&next), ZK_ERR_RTMP_AUDIO_FORMAT);
    EXPECT_EQ(memcmp(Parameter_GetRtmpParamsHandle(), &before, sizeof before), 0);
    EXPECT_EQ(g_isResetRtmp[0].load(), 0u);

    // Switching channel 0 to H.264 with MPEG-4 AAC makes the same record acceptable.
    Parameter_GetParamsHandle_Web()->VID_EncoderType[0].value = 0;
    Parameter_GetParamsHandle_Web()->HW_AudioEncoderType[0].value = 5;
    EXPECT_EQ(Parameter_ApplayRtmpParames(&next), ZK_SUCCESS);
    EXPECT_EQ(memcmp(Parameter_GetRtmpParamsHandle(), &next, sizeof next), 0);
    // Only the channel whose settings changed gets the restart flag.
    EXPECT_EQ(g_isResetRtmp[0].load(), 1u);
    EXPECT_EQ(g_isResetRtmp[1].load(), 0u);
    // Stored in the image and mirrored in the JSON file.
    EXPECT_EQ(PARAMS_VerifyConfigFiles(), 0);
    EXPECT_STREQ((const char *)PARAMS_GetCurParamsHandler()->stQV_4_Params.stRtmpParams.u8StreamName[0],
                 "evening-news");
    EXPECT_NE(zktest::ReadFile(ptest::JsonPath()).find("\"evening-news\""), std::string::npos);
    EXPECT_EQ(Parameter_ApplayRtmpParames(nullptr), ZK_ERR_FAILURE);
}

}  // namespace
