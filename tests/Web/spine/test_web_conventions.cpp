// What every web command shares: the body gathered from the server's
// chunks, the checks before a handler reads its members, the readers of
// members and the reply shapes.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <string>
#include <vector>

#include "Common/err.h"
#include "CommonModules/System/system.h"
#include "UserAuthor/user_author.h"
#include "Web/httpd/base.h"
#include "Web/httpd/chunk.h"
#include "Web/web_internal.h"

namespace {

struct Reply {
    cJSON *root = nullptr;
    // Parses the buffer's text from `ptr` as JSON and owns the tree, so each reply can be read
    // member by member and is freed on scope exit. A buffer that is not valid JSON leaves `root`
    // null.
    explicit Reply(const buffer *b) { root = cJSON_Parse(b->ptr); }
    ~Reply() { cJSON_Delete(root); }
    const cJSON *get(const char *name) const { return cJSON_GetObjectItemCaseSensitive(root, name); }
};

// Each test starts from restored user rights, language 1, an empty output buffer and a fresh chunk
// queue that a zeroed connection reads its request body from.
class WebConventions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Restored in every SetUp so that a test that withdraws rights, as
        // ChecksComeInOrderRightBufferJsonToken does, cannot affect the next test.
        ZKUser_InitUserAuthority();
        // Language 1 gives the English error texts that RepliesHaveOneShape compares against. That
        // test switches to 0 and back.
        err_SetLanguage(1);
        m_out = buffer_init();
        m_cq = chunkqueue_init();
        m_con = connection{};
        // web_GatherRevData takes the body from this queue. The fixture owns the queue and frees
        // it in TearDown, while the connection only points at it.
        m_con.request_content_queue = m_cq;
    }
    void TearDown() override
    {
        // Releases the body gathered by setBody. The TS command test calls it after every command
        // for the same reason.
        freeRevData();
        buffer_free(m_out);
        chunkqueue_free(m_cq);
    }

    // The body as the server hands it over: memory chunks of these sizes.
    void setBody(const std::vector<std::string> &pieces)
    {
        // setBody runs many times per test in loops, so the queue is emptied first and each body
        // stands alone.
        chunkqueue_reset(m_cq);
        // Each piece is appended with a length that counts its terminating NUL.
        // BodyArrivesWholeAndTerminatedWhateverItsSize expects the gathered body to be exactly the
        // pieces joined.
        for (const auto &p : pieces) chunkqueue_append_mem(m_cq, p.c_str(), p.size() + 1);
        // Inside a void helper, a failing ASSERT returns only from setBody. The calling test goes
        // on with whatever body was gathered.
        ASSERT_TRUE(web_GatherRevData(&m_con));
    }
    // The whole body as a single chunk.
    void setBody(const std::string &body) { setBody(std::vector<std::string>{body}); }

    buffer *m_out = nullptr;
    chunkqueue *m_cq = nullptr;
    connection m_con{};
};

TEST_F(WebConventions, BodyArrivesWholeAndTerminatedWhateverItsSize)
{
    // The sizes sit on both sides of 2048 and 4096. Size 0 appends no piece at all, and the
    // gathered body must still be an empty, terminated string.
    for (size_t size : {0u, 1u, 2047u, 2048u, 2049u, 4095u, 4096u, 4097u, 20000u}) {
        std::string body;
        // The letters cycle a..z, so a lost, doubled or reordered piece changes the text.
        for (size_t i = 0; i < size; ++i) body += (char)('a' + i % 26);
        // Cut into uneven pieces, as several TCP reads leave them.
        std::vector<std::string> pieces;
        // Steps run 1, 4, 13, 40, 121, 364, 1093, 1503, 956, … and substr clips the last one. For
        // size 2048 the first seven pieces cover 1636 bytes, and a final piece of 412 ends the
        // body.
        for (size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 1777 + 1)
            pieces.push_back(body.substr(at, step));
        setBody(pieces);
        // std::string stops at the first NUL, so equality also shows that no NUL falls inside the
        // body and that one follows its last byte.
        EXPECT_EQ(std::string(web_GetRevData()), body) << size;
    }
}

TEST_F(WebConventions, ChecksComeInOrderRightBufferJsonToken)
{
    // With every right withdrawn and a body that is not JSON, each check below can fail, so the
    // first error returned shows which check runs first.
    ZKUser_RecvUserAuthority("{\"data\":[]}");  // every right withdrawn
    setBody("not json");
    WebRequest a;
    // A modify command fails on rights even with a null output buffer, so the rights check comes
    // before the buffer check.
    EXPECT_EQ(a.Begin(nullptr, WEB_REQ_MODIFY), ZK_ERR_USER_NOT_MODUIFY_AUTHORITY);
    WebRequest b;
    // Without WEB_REQ_MODIFY the withdrawn rights are not consulted, and the null buffer is what
    // fails.
    EXPECT_EQ(b.Begin(nullptr, 0), ZK_ERR_WEB_BAD_PARAM);
    WebRequest c;
    // With a buffer present, the unparsable body is refused next.
    EXPECT_EQ(c.Begin(m_out, 0), ZK_ERR_WEB_POST_PARAM);
    ZKUser_InitUserAuthority();
    WebRequest d;
    // Once rights are restored, the modify command gets past the rights check and stops at the
    // JSON check.
    EXPECT_EQ(d.Begin(m_out, WEB_REQ_MODIFY), ZK_ERR_WEB_POST_PARAM);
}

// A string token of any value, the empty one included, is accepted. Of the chassistype values
// tried, only the number 1 changes the stored type; the string "1", 2, -1, 0.5 and 1e300 leave it
// untouched.
TEST_F(WebConventions, TokenMustBeAStringAndOnlyRealChassisTypesAreStored)
{
    struct Case {
        const char *body;
        zkErrCode code;
        u32 typeAfter;  // starting from 0
    } cases[] = {
        {"{\"token\":\"x\"}", ZK_SUCCESS, 0},
        {"{\"token\":5}", ZK_ERR_WEB_POST_PARAM, 0},
        {"{\"token\":null}", ZK_ERR_WEB_POST_PARAM, 0},
        {"{}", ZK_ERR_WEB_POST_PARAM, 0},
        {"[\"token\"]", ZK_ERR_WEB_POST_PARAM, 0},
        {"{\"token\":\"\",\"chassistype\":\"1\"}", ZK_SUCCESS, 0},
        {"{\"token\":\"\",\"chassistype\":1}", ZK_SUCCESS, 1},
        {"{\"token\":\"\",\"chassistype\":2}", ZK_SUCCESS, 0},
        {"{\"token\":\"\",\"chassistype\":-1}", ZK_SUCCESS, 0},
        {"{\"token\":\"\",\"chassistype\":0.5}", ZK_SUCCESS, 0},
        {"{\"token\":\"\",\"chassistype\":1e300}", ZK_SUCCESS, 0},
        {"", ZK_ERR_WEB_POST_PARAM, 0},
    };
    for (const Case &c : cases) {
        // The type is reset to 0 before each case, so the 1 stored by one case cannot show up as
        // the result of the next.
        ZKSYS_SetHxpType(0);
        setBody(c.body);
        WebRequest r;
        EXPECT_EQ(r.Begin(m_out, 0), c.code) << c.body;
        EXPECT_EQ(ZKSYS_GetHxpType(), c.typeAfter) << c.body;
    }
    // Commands without a token take any JSON.
    setBody("{\"chassistype\":1}");
    WebRequest r;
    // WEB_REQ_NO_TOKEN accepts an object that has no token member at all.
    EXPECT_EQ(r.Begin(m_out, WEB_REQ_NO_TOKEN), ZK_SUCCESS);
}

// web_ReadU32 accepts only a numeric member that is integral and inside [lo, hi], both bounds
// inclusive. For example, 4294967295 passes and 4294967296 (2^32) does not.
TEST_F(WebConventions, NumbersAreIntegralAndInsideTheirRange)
{
    cJSON *obj = cJSON_Parse(
        "{\"ok\":7,\"neg\":-1,\"frac\":1.5,\"big\":4294967296,\"top\":4294967295,\"text\":\"7\","
        "\"huge\":1e308,\"s\":-20}");
    struct Case {
        const char *name;
        u32 lo, hi;
        zkErrCode code;
        u32 value;
    } cases[] = {
        {"ok", 0, 10, ZK_SUCCESS, 7},
        {"ok", 8, 10, ZK_ERR_WEB_POST_PARAM, 0},
        {"neg", 0, 10, ZK_ERR_WEB_POST_PARAM, 0},
        {"frac", 0, 10, ZK_ERR_WEB_POST_PARAM, 0},
        {"big", 0, 0xFFFFFFFFu, ZK_ERR_WEB_POST_PARAM, 0},
        {"top", 0, 0xFFFFFFFFu, ZK_SUCCESS, 0xFFFFFFFFu},
        {"huge", 0, 0xFFFFFFFFu, ZK_ERR_WEB_POST_PARAM, 0},
        {"text", 0, 10, ZK_ERR_WEB_POST_PARAM, 0},  // another type: absent, and required
        {"missing", 0, 10, ZK_ERR_WEB_POST_PARAM, 0},
    };
    for (const Case &c : cases) {
        // The sentinel 12345 shows that a refused read leaves the output untouched.
        u32 v = 12345;
        EXPECT_EQ(web_ReadU32(obj, c.name, c.lo, c.hi, &v), c.code) << c.name;
        EXPECT_EQ(v, c.code == ZK_SUCCESS ? c.value : 12345u) << c.name;
    }
    bool present = true;
    u32 v = 1;
    // When a `present` pointer is passed, a member of another type counts as absent rather than as
    // an error, and `present` is set false.
    EXPECT_EQ(web_ReadU32(obj, "text", 0, 10, &v, &present), ZK_SUCCESS);
    EXPECT_FALSE(present);
    // A member that is present but fractional is still refused.
    EXPECT_EQ(web_ReadU32(obj, "frac", 0, 10, &v, &present), ZK_ERR_WEB_POST_PARAM);
    s32 s = 0;
    EXPECT_EQ(web_ReadS32(obj, "s", -20, 20, &s), ZK_SUCCESS);
    EXPECT_EQ(s, -20);
    // Both bounds are inclusive here too: -20 lies inside [-20, 20] but outside [-19, 20].
    EXPECT_EQ(web_ReadS32(obj, "s", -19, 20, &s), ZK_ERR_WEB_POST_PARAM);
    cJSON *nan = cJSON_CreateNumber(NAN);
    // NaN fails every comparison, so it is never in range.
    EXPECT_FALSE(web_NumberInRange(nan, 0, 10));
    cJSON_Delete(nan);
    cJSON_Delete(obj);
}

// Only port 0 or 1 with channel 0 is accepted, and the real channel equals the port. The port must
// be an integer; a string "1" or 0.5 fails, as does a missing port.
TEST_F(WebConventions, PortAndChannelAddressOnlyTheTwoRealChannels)
{
    struct Case {
        const char *element;
        zkErrCode code;
        u32 real;
    } cases[] = {
        {"{\"port\":0,\"channel\":0}", ZK_SUCCESS, 0},
        {"{\"port\":1,\"channel\":0}", ZK_SUCCESS, 1},
        {"{\"port\":0,\"channel\":1}", ZK_ERR_WEB_POST_PARAM, 0},
        {"{\"port\":2,\"channel\":0}", ZK_ERR_WEB_POST_PARAM, 0},
        {"{\"port\":-1,\"channel\":1}", ZK_ERR_WEB_POST_PARAM, 0},
        {"{\"port\":0.5,\"channel\":0}", ZK_ERR_WEB_POST_PARAM, 0},
        {"{\"port\":\"1\",\"channel\":0}", ZK_ERR_WEB_POST_PARAM, 0},
        {"{\"channel\":0}", ZK_ERR_WEB_POST_PARAM, 0},
    };
    for (const Case &c : cases) {
        cJSON *e = cJSON_Parse(c.element);
        u32 real = 99;
        EXPECT_EQ(web_ReadRealChannel(e, &real), c.code) << c.element;
        if (c.code == ZK_SUCCESS) {
            EXPECT_EQ(real, c.real) << c.element;
        }
        cJSON_Delete(e);
    }
    u32 port = 9, channel = 9;
    // The reverse mapping returns 1 for a real channel it knows, and real channel 1 gives port 1,
    // channel 0. It returns 0 for real channel 2.
    EXPECT_EQ(_web_GetInPortAndChannelByRealChannel(1, &port, &channel), 1);
    EXPECT_EQ(port, 1u);
    EXPECT_EQ(channel, 0u);
    EXPECT_EQ(_web_GetInPortAndChannelByRealChannel(2, &port, &channel), 0);
}

TEST_F(WebConventions, RepliesHaveOneShape)
{
    // A success reply carries code 0, a null description and no data member.
    ASSERT_EQ(web_processSuccess(m_out), ZK_SUCCESS);
    {
        Reply r(m_out);
        EXPECT_EQ(r.get("code")->valuedouble, 0);
        EXPECT_TRUE(cJSON_IsNull(r.get("description")));
        EXPECT_EQ(r.get("data"), nullptr);
    }
    // An error reply carries the numeric code, 774 for ZK_ERR_WEB_POST_PARAM, and that code's
    // text.
    ASSERT_EQ(web_processErr(m_out, ZK_ERR_WEB_POST_PARAM, nullptr), ZK_SUCCESS);
    {
        Reply r(m_out);
        EXPECT_EQ(r.get("code")->valuedouble, 774);
        EXPECT_STREQ(r.get("description")->valuestring, "Web sent wrong parameters!");
        // Members in order: code, description.
        EXPECT_STREQ(r.root->child->string, "code");
        EXPECT_STREQ(r.root->child->next->string, "description");
    }
    ASSERT_EQ(web_processErr(m_out, ZK_ERR_PARAMS, nullptr), ZK_SUCCESS);
    // ZK_ERR_PARAMS is expected to come out with a null description rather than a string.
    EXPECT_TRUE(cJSON_IsNull(Reply(m_out).get("description")));
    err_SetLanguage(0);
    ASSERT_EQ(web_processErr(m_out, ZK_ERR_WEB_POST_PARAM, nullptr), ZK_SUCCESS);
    EXPECT_STREQ(Reply(m_out).get("description")->valuestring, "Web下发参数有误");
    // Switched back so the replies built below compare against language 1 again.
    err_SetLanguage(1);
    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "value", 5);
    // The data object is nested under "data" beside the given code, and the description stays
    // null.
    ASSERT_EQ(web_ReplyData(m_out, data, 1), ZK_SUCCESS);
    {
        Reply r(m_out);
        EXPECT_EQ(r.get("code")->valuedouble, 1);
        EXPECT_TRUE(cJSON_IsNull(r.get("description")));
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(r.get("data"), "value")->valuedouble, 5);
    }
    EXPECT_EQ(web_processSuccess(nullptr), ZK_ERR_WEB_BAD_PARAM);
    EXPECT_EQ(web_processErr(nullptr, 1, nullptr), ZK_ERR_WEB_BAD_PARAM);
    // Every reply writer refuses a null output buffer. web_ReplyData is called here without its
    // code argument.
    EXPECT_EQ(web_ReplyData(nullptr, cJSON_CreateObject()), ZK_ERR_WEB_BAD_PARAM);
}

// The replies are written without a tree; they must read exactly as
// cJSON's own print of the same object.
TEST_F(WebConventions, RepliesReadAsCJsonPrintsThem)
{
    // nullptr selects the error-reply path. The other texts cover empty and nested objects,
    // escapes, non-ASCII text, a negative fraction, null, true and 4294967295.
    const char *dataCases[] = {
        nullptr,
        "{}",
        "{\"value\":5}",
        "{\"a\":[1,2,{\"b\":\"x\\ny\\t\\\"q\\\"\\u0001\"}],\"c\":{},\"d\":[],\"e\":-1.5,\"f\":null,"
        "\"g\":\"Привет 中\",\"h\":4294967295,\"i\":true}",
    };
    // The codes include 774 and the largest u32, so number printing is checked up to 4294967295.
    for (u32 code : {0u, 1u, 774u, 1794u, 4294967295u}) {
        for (const char *dataText : dataCases) {
            cJSON *expected = cJSON_CreateObject();
            cJSON_AddNumberToObject(expected, "code", code);
            // The description is added before any data, so the expected member order is code,
            // description, data.
            cJSON_AddNullToObject(expected, "description");
            if (dataText != nullptr) {
                cJSON_AddItemToObject(expected, "data", cJSON_Parse(dataText));
                ASSERT_EQ(web_ReplyData(m_out, cJSON_Parse(dataText), code), ZK_SUCCESS);
            } else {
                ASSERT_EQ(web_processErr(m_out, code, nullptr), ZK_SUCCESS);
                const char *text = err_GetErrCodeString(code);
                // On the error path the null description is replaced, either by the code's text or
                // by null again. It stays second because no data member follows.
                cJSON_DeleteItemFromObject(expected, "description");
                if (text != nullptr)
                    cJSON_AddStringToObject(expected, "description", text);
                else
                    cJSON_AddNullToObject(expected, "description");
            }
            char *printed = cJSON_Print(expected);
            // m_out->used counts one byte beyond the text, so used - 1 bytes are compared with the
            // exact formatted print.
            EXPECT_EQ(std::string(m_out->ptr, m_out->used - 1), printed) << code << " " << (dataText ? dataText : "");
            cJSON_free(printed);
            cJSON_Delete(expected);
        }
    }
}

TEST(WebCommandTable, FortyKeysNoneInsideAnother)
{
    std::vector<std::string> keys;
    // The table ends at a row whose key is empty.
    for (const WEBInterface *row = arstWEBComm; row->pcStr[0] != '\0'; ++row) keys.push_back(row->pcStr);
    ASSERT_EQ(keys.size(), 40u);
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < keys.size(); ++j)
            if (i != j) {
                // Every ordered pair i != j is checked, so two equal keys also fail, since find
                // then returns 0.
                EXPECT_EQ(keys[i].find(keys[j]), std::string::npos) << keys[i] << " holds " << keys[j];
            }
}

}  // namespace
