// The settings commands in-process: values checked at the edge, requests
// applied whole or not at all, and the commit's refusal while the RTMP
// output is on (the switch is set here; the card's start-up keeps it off).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "ADDecode/edid.h"
#include "Comm/parameter/parameter.h"
#include "Common/err.h"
#include "UserAuthor/user_author.h"
#include "Web/httpd/base.h"
#include "Web/httpd/chunk.h"
#include "Web/web_adapter_params.h"
#include "Web/web_internal.h"
#include "Web/web_params_table.h"
#include "param_test_support.h"
#include "zk_test.h"

namespace {

bool sameRecord(const Encoder_Parameter &a, const Encoder_Parameter &b) { return memcmp(&a, &b, sizeof a) == 0; }

class WebParams : public ::testing::Test {
protected:
    void SetUp() override
    {
        ptest::LogCapture::Get();  // the log module, its lines kept here
        ZKUser_InitUserAuthority();
        ptest::SetBoardType(1);
        ptest::ResetStore();
        Parameter_Init();
        Parameter_DefaultRtmpParameter();
        Parameter_SetRtmpOutputFlag(false);
        m_out = buffer_init();
        m_cq = chunkqueue_init();
        m_con = connection{};
        m_con.request_content_queue = m_cq;
    }
    void TearDown() override
    {
        Parameter_SetRtmpOutputFlag(false);
        freeRevData();
        buffer_free(m_out);
        chunkqueue_free(m_cq);
    }

    // Runs a handler on a body; the code of the reply (or the handler's own).
    u32 call(WEBProcess handler, const std::string &body)
    {
        chunkqueue_reset(m_cq);
        chunkqueue_append_mem(m_cq, body.c_str(), body.size() + 1);
        EXPECT_TRUE(web_GatherRevData(&m_con));
        buffer_copy_string_len(m_out, "", 0);
        zkErrCode rc = handler(m_out);
        if (rc != ZK_SUCCESS) return rc;
        cJSON *reply = cJSON_Parse(m_out->ptr);
        const cJSON *code = cJSON_GetObjectItemCaseSensitive(reply, "code");
        u32 result = cJSON_IsNumber(code) ? (u32)code->valuedouble : 0xFFFFFFFFu;
        cJSON_Delete(reply);
        return result;
    }

    static std::string channelBody(u32 port, const std::string &members)
    {
        return "{\"token\":\"t\",\"portlist\":[{\"port\":" + std::to_string(port) +
               ",\"channellist\":[{\"channel\":0," + members + "}]}]}";
    }

    // Both copies stream-ready for RTMP on channel 0 (H.264 and AAC), or not.
    static void setCodecs(u32 video, u32 audio)
    {
        for (Encoder_Parameter *p : {Parameter_GetParamsHandle(), Parameter_GetParamsHandle_Web()}) {
            p->VID_EncoderType[0].value = video;
            p->HW_AudioEncoderType[0].value = audio;
        }
    }

    buffer *m_out = nullptr;
    chunkqueue *m_cq = nullptr;
    connection m_con{};
};

TEST(WebParamTable, VolumesAreThousandthsReadBackTruncated)
{
    const WebParamField *volume = web_FindParamField("audiovolume", WEB_PARAM_AUDIO1);
    ASSERT_NE(volume, nullptr);
    struct Case {
        double json;
        bool ok;
        s32 stored;
        double shown;
    } cases[] = {
        {2, true, 2000, 2},     {1.5, true, 1500, 1},         {0.5, true, 500, 0},
        {-6.5, true, -6500, -6}, {20, true, 20000, 20},       {20.001, false, 0, 0},
        {-20.5, false, 0, 0},   {NAN, false, 0, 0},           {INFINITY, false, 0, 0},
    };
    const ParamHardware hw = {HW_QN21, 0};
    for (const Case &c : cases) {
        u32 value = 0;
        EXPECT_EQ(web_ParamFieldToCell(*volume, c.json, hw, &value), c.ok) << c.json;
        if (!c.ok) continue;
        EXPECT_EQ((s32)value, c.stored) << c.json;
        EXPECT_EQ(web_ParamFieldFromCell(*volume, value), c.shown) << c.json;
    }
    // Plain cells take integral numbers only.
    const WebParamField *pid = web_FindParamField("videopid", WEB_PARAM_VIDEO);
    ASSERT_NE(pid, nullptr);
    EXPECT_FALSE(web_ParamFieldToCell(*pid, 100.5, hw, nullptr));
    EXPECT_FALSE(web_ParamFieldToCell(*pid, 8191, hw, nullptr));
    EXPECT_TRUE(web_ParamFieldToCell(*pid, 8190, hw, nullptr));
}

// A page sends its whole form back: the value a cell holds is taken again
// even where the range would not take it (a PID an older image holds below
// 32), read with the cell's sign.
TEST(WebParamTable, ACellTakesBackTheValueItHolds)
{
    const ParamHardware hw = {HW_QN21, 0};
    const WebParamField *detail = web_FindParamField("scaldetaillevel", WEB_PARAM_TUNING);
    const WebParamField *volume = web_FindParamField("audiovolume", WEB_PARAM_AUDIO1);
    const WebParamField *pid = web_FindParamField("videopid", WEB_PARAM_VIDEO);
    ASSERT_TRUE(detail != nullptr && volume != nullptr && pid != nullptr);
    struct Case {
        const WebParamField *field;
        double json;
        u32 current;
        bool ok;
    } cases[] = {
        {pid, 31, 31, true},    {pid, 30, 31, false},   {pid, 32, 31, true},
        {detail, 0, 2, true},   {detail, 4, 0, false},  {detail, 4, 4, true},
        {volume, -1, (u32)-1000, true}, {volume, 4294966.296, (u32)-1000, false},
        {pid, -1, 0xFFFFFFFFu, false}, {pid, 0.5, 0, false},
    };
    for (const Case &c : cases) {
        u32 value = 0;
        EXPECT_EQ(web_ParamFieldEdit(*c.field, c.json, hw, c.current, &value), c.ok) << c.field->jsonName << " " << c.json;
    }
}

TEST_F(WebParams, AnyBadValueRefusesTheWholeRequest)
{
    const char *bad[] = {
        "\"videopid\":-1",      "\"videopid\":8191",        "\"gopsize\":11",     "\"gopsize\":49",
        "\"goptruct\":5",       "\"videoencodertype\":0.5", "\"h264level\":1e300", "\"inputsourcetype\":5",
        "\"audioencoder\":[{\"audioencodertype\":8}]",      "\"audioencoder\":[{},{\"audiovolume\":21}]",
        "\"videoencodermaxrate\":4000000", "\"videoencoderminrate\":0", "\"videopid\":31", "\"aspectratio\":5",
        "\"scaldetaillevel\":4", "\"aspectratio\":-1",
        // What the image's load would mend: IBBP shorter than 12 or not in
        // threes, an open IPPP, a closed MPEG-2 GOP.
        "\"gopsize\":9",      "\"gopsize\":20",            "\"goptruct\":1",   "\"gopclose\":1",
        "\"goptruct\":2,\"gopsize\":13",
        // A name longer than its 32 bytes, as UTF-8 (17 Cyrillic letters,
        // 18 bytes stored) or in the stored form.
        "\"providername\":\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456\"", "\"providername\":\"\u00e9ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\"",
        "\"providername\":\"\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\"",
    };
    for (const char *member : bad) {
        const Encoder_Parameter before = *Parameter_GetParamsHandle_Web();
        // A good member and a new name come first: neither may stay behind.
        std::string body = channelBody(1, std::string("\"videoencoderrate\":1234,\"programname\":\"X\",") + member);
        EXPECT_EQ(call(web_processSetSubboardParam, body), ZK_ERR_WEB_POST_PARAM) << member;
        EXPECT_TRUE(sameRecord(before, *Parameter_GetParamsHandle_Web())) << member;
    }
    // A port or channel that addresses no channel, and a switch out of range at the top.
    const Encoder_Parameter before = *Parameter_GetParamsHandle_Web();
    EXPECT_EQ(call(web_processSetSubboardParam, channelBody(2, "\"videoencoderrate\":1234")), ZK_ERR_WEB_POST_PARAM);
    EXPECT_EQ(call(web_processSetSubboardParam,
                   "{\"token\":\"t\",\"portlist\":[{\"port\":0,\"channellist\":[{\"channel\":1}]}]}"),
              ZK_ERR_WEB_POST_PARAM);
    EXPECT_EQ(call(web_processSetSubboardParam, "{\"token\":\"t\",\"hdcpstatus\":2,\"portlist\":[]}"),
              ZK_ERR_WEB_POST_PARAM);
    // Without "portlist" the switches are not left in the web copy either.
    EXPECT_EQ(call(web_processSetSubboardParam, "{\"token\":\"t\",\"hdcpstatus\":1}"), ZK_ERR_WEB_POST_PARAM);
    EXPECT_TRUE(sameRecord(before, *Parameter_GetParamsHandle_Web()));
}

TEST_F(WebParams, WrongTypesAreSkippedTheRestApplies)
{
    EXPECT_EQ(call(web_processSetSubboardParam,
                   channelBody(0, "\"videoencoderrate\":\"8000\",\"gopsize\":24,\"audioencoder\":[{\"audiovolume\":1.5}]")),
              ZK_SUCCESS);
    const Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    EXPECT_EQ(web->VID_EncodeRate[0].value, 10000u);
    EXPECT_EQ(web->VID_GOP_Size[0].value, 24u);
    EXPECT_EQ(web->HW_AudioVolume[0].value, 1500u);
    EXPECT_EQ(web->VID_GOP_Size[1].value, 18u);  // the other channel is untouched
}

TEST_F(WebParams, LeavingComponentForHdmiChangesOnlyTheWebCopy)
{
    Parameter_GetParamsHandle()->InputSourceType[0].value = PE_INPUT_COMPONENT;
    Parameter_GetParamsHandle_Web()->InputSourceType[0].value = PE_INPUT_COMPONENT;
    Parameter_GetParamsHandle()->HW_Audio1_Source[0].value = 2;
    Parameter_GetParamsHandle_Web()->HW_Audio1_Source[0].value = 2;
    EXPECT_EQ(call(web_processSetSubboardParam, channelBody(0, "\"inputsourcetype\":1")), ZK_SUCCESS);
    EXPECT_EQ(Parameter_GetParamsHandle_Web()->HW_Audio1_Source[0].value, 1u);
    EXPECT_EQ(Parameter_GetParamsHandle_Web()->InputSourceType[0].value, 1u);
    // The refresh thread applies it; until then the running copy is as it was.
    EXPECT_EQ(Parameter_GetParamsHandle()->InputSourceType[0].value, (u32)PE_INPUT_COMPONENT);
    EXPECT_EQ(Parameter_GetParamsHandle()->HW_Audio1_Source[0].value, 2u);
}

TEST_F(WebParams, RtmpRefusalLeavesBothCopiesAndTheEdid)
{
    Parameter_GetRtmpParamsHandle()->u8Enable[0] = 1;
    Parameter_SetRtmpOutputFlag(true);
    setCodecs(0, 4);  // H.264 and AAC: streamable
    Parameter_GetParamsHandle()->InputSourceType[0].value = PE_INPUT_COMPONENT;
    Parameter_GetParamsHandle_Web()->InputSourceType[0].value = PE_INPUT_COMPONENT;
    const std::string edid(256, '\x5a');
    zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
    ASSERT_TRUE(zktest::WriteFile(zktest::RootPath(EDID_FILE), edid));
    const Encoder_Parameter live = *Parameter_GetParamsHandle(), web = *Parameter_GetParamsHandle_Web();

    // MPEG-1 Layer II audio cannot go out over RTMP: refused, and the input
    // source change that came with it is not applied anywhere.
    EXPECT_EQ(call(web_processSetSubboardParam,
                   channelBody(0, "\"inputsourcetype\":1,\"audioencoder\":[{\"audioencodertype\":3}]")),
              ZK_ERR_RTMP_AUDIO_FORMAT);
    EXPECT_TRUE(sameRecord(live, *Parameter_GetParamsHandle()));
    EXPECT_TRUE(sameRecord(web, *Parameter_GetParamsHandle_Web()));

    // The AC-3 reset brings MPEG-1 Layer II back: refused before anything moves.
    EXPECT_EQ(call(web_processSetAC3PassthroughPriority, "{\"token\":\"t\",\"isAC3PassthroughPriority\":1}"),
              ZK_ERR_RTMP_AUDIO_FORMAT);
    EXPECT_TRUE(sameRecord(live, *Parameter_GetParamsHandle()));
    EXPECT_TRUE(sameRecord(web, *Parameter_GetParamsHandle_Web()));
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath(EDID_FILE)), edid);

    // A streamable edit passes.
    EXPECT_EQ(call(web_processSetSubboardParam, channelBody(0, "\"audioencoder\":[{\"audioencodertype\":5}]")),
              ZK_SUCCESS);
    EXPECT_EQ(Parameter_GetParamsHandle_Web()->HW_AudioEncoderType[0].value, 5u);
}

TEST_F(WebParams, AcThreeValueIsCheckedBeforeTheReset)
{
    const std::string edid(128, '\x11');
    zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
    ASSERT_TRUE(zktest::WriteFile(zktest::RootPath(EDID_FILE), edid));
    Parameter_GetParamsHandle()->HW_AudioEncoderType[1].value = 4;
    Parameter_GetParamsHandle_Web()->HW_AudioEncoderType[1].value = 4;
    for (const char *value : {"2", "-1", "0.5"}) {
        EXPECT_EQ(call(web_processSetAC3PassthroughPriority,
                       std::string("{\"token\":\"t\",\"isAC3PassthroughPriority\":") + value + "}"),
                  ZK_ERR_WEB_POST_PARAM)
            << value;
        EXPECT_EQ(Parameter_GetParamsHandle()->HW_AudioEncoderType[1].value, 4u) << value;
        EXPECT_EQ(zktest::ReadFile(zktest::RootPath(EDID_FILE)), edid) << value;
    }
}

TEST_F(WebParams, RtmpSettingsThePushWouldRefuseAreRefused)
{
    const Rtmp_Params before = *Parameter_GetRtmpParamsHandle();
    const char *bad[] = {
        "\"fmsurl\":\"rtmp://host/live; reboot\"",
        "\"fmsurl\":\"rtmp://\"",
        "\"fmsurl\":\"http//x\"",
        "\"streamname\":\"a b\"",
        "\"streamname\":\"\"",
        "\"sport\":0",
        "\"sport\":65536",
        "\"enable\":2",
        "\"encrypt\":1,\"username\":\"ab\",\"password\":\"secret\"",
        "\"encrypt\":1,\"username\":\"user\",\"password\":\"p@ss word\"",
    };
    for (const char *member : bad) {
        EXPECT_EQ(call(web_processSetRtmpParameters, channelBody(1, member)),
                  ZK_ERR_WEB_POST_PARAM)
            << member;
        EXPECT_EQ(memcmp(&before, Parameter_GetRtmpParamsHandle(), sizeof before), 0) << member;
    }
    EXPECT_EQ(call(web_processSetRtmpParameters, "{\"token\":\"t\"}"), ZK_ERR_PARAMS);
    // An element without "channel" addresses nothing; the rest of the request stands.
    EXPECT_EQ(call(web_processSetRtmpParameters,
                   "{\"token\":\"t\",\"portlist\":[{\"port\":0,\"channellist\":[{\"fmsurl\":\"x y\"}]}]}"),
              ZK_SUCCESS);
    EXPECT_EQ(memcmp(&before, Parameter_GetRtmpParamsHandle(), sizeof before), 0);

    // A good set is applied, credentials and all; the password is not logged.
    ptest::LogCapture::Get().Clear();
    EXPECT_EQ(call(web_processSetRtmpParameters,
                   channelBody(1, "\"fmsurl\":\"rtmp://198.51.100.7/app\",\"streamname\":\"s1\",\"sport\":1936,"
                                  "\"encrypt\":1,\"username\":\"user1\",\"password\":\"Sesame-77\"")),
              ZK_SUCCESS);
    const Rtmp_Params *p = Parameter_GetRtmpParamsHandle();
    EXPECT_STREQ(reinterpret_cast<const char *>(p->u8FMSURL[1]), "rtmp://198.51.100.7/app");
    EXPECT_STREQ(reinterpret_cast<const char *>(p->u8Password[1]), "Sesame-77");
    EXPECT_EQ(p->u16Port[1], 1936);
    EXPECT_STREQ(reinterpret_cast<const char *>(p->u8FMSURL[0]), reinterpret_cast<const char *>(before.u8FMSURL[0]));
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("username = user1"));
    EXPECT_FALSE(ptest::LogCapture::Get().Contains("Sesame-77"));
}

TEST_F(WebParams, ServiceEasBitsFollowEachElementsPort)
{
    EAS_Params *web = Parameter_GetEASparamsHandle_Web();
    web->EASEnable.value = 0;
    struct Case {
        const char *list;
        u32 code;
        u32 bits;
    } cases[] = {
        {"[{\"port\":0,\"easenable\":1},{\"port\":1,\"easenable\":0}]", ZK_SUCCESS, 1},
        // Elements name their port: order does not matter.
        {"[{\"port\":1,\"easenable\":1},{\"port\":0,\"easenable\":0}]", ZK_SUCCESS, 2},
        {"[{\"port\":\"0\",\"easenable\":1}]", ZK_SUCCESS, 2},
        {"[{\"port\":0}]", ZK_SUCCESS, 2},
        {"[{\"port\":0,\"easenable\":2}]", ZK_ERR_WEB_POST_PARAM, 2},
        {"[{\"port\":0,\"easenable\":1},{\"port\":2,\"easenable\":1}]", ZK_ERR_WEB_POST_PARAM, 2},
        {"[{\"port\":0,\"easenable\":1},{\"port\":1,\"easenable\":1}]", ZK_SUCCESS, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call(web_processSetServiceEAS, std::string("{\"token\":\"t\",\"servicelist\":") + c.list + "}"),
                  c.code)
            << c.list;
        EXPECT_EQ(web->EASEnable.value, c.bits) << c.list;
    }
    const EAS_Params before = *web;
    EXPECT_EQ(call(web_processSetServiceEAS, "{\"token\":\"t\",\"servicelist\":[],\"command_port\":70000}"),
              ZK_ERR_WEB_POST_PARAM);
    EXPECT_EQ(call(web_processSetServiceEAS, "{\"token\":\"t\",\"command_port\":1300}"), ZK_ERR_PARAMS);
    EXPECT_EQ(memcmp(&before, web, sizeof before), 0);
}

}  // namespace
