// The transport-stream pages' own pieces: the PID and stream-type texts,
// and the destination block read from a request and written into a reply.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "CommonModules/System/system.h"
#include "StatusProcess/resource.h"
#include "UserAuthor/user_author.h"
#include "Web/httpd/base.h"
#include "Web/httpd/chunk.h"
#include "Web/web_adapter_ts.h"
#include "Web/web_dest.h"
#include "Web/web_internal.h"

namespace {

std::string streamText(u32 streamType)
{
    // Filling with 'x' first means the expected texts can only match if the function writes its
    // own terminator.
    char out[WEB_TYPE_DESC_SIZE];
    memset(out, 'x', sizeof out);
    web_GetStreamTypeDesc(streamType, out);
    return out;
}

std::string pidText(u32 type, u32 streamType)
{
    // Filled the same way as in streamText, for the same reason.
    char out[WEB_TYPE_DESC_SIZE];
    memset(out, 'x', sizeof out);
    web_GetPIDTypeDesc(type, streamType, out);
    return out;
}

// Known codes read "StreamType:<decimal>-<name>", and any other code gets the name "User Private".
TEST(TypeTexts, StreamTypes)
{
    const struct {
        u32 streamType;
        const char *text;
    } cases[] = {
        {0x01, "StreamType:1-Video(MPEG2)"},      {0x02, "StreamType:2-Video(MPEG2)"},
        {0x03, "StreamType:3-Audio"},             {0x04, "StreamType:4-Audio"},
        {0x05, "StreamType:5-Private Data"},      {0x06, "StreamType:6-Private Data/AC3"},
        {0x09, "StreamType:9-ECM"},               {0x0F, "StreamType:15-Audio(MPEG2_AAC)"},
        {0x10, "StreamType:16-Video(MPEG4)"},     {0x11, "StreamType:17-Audio(MPEG4_AAC)"},
        {0x1B, "StreamType:27-Video(H264)"},      {0x24, "StreamType:36-Video(H265)"},
        {0x42, "StreamType:66-Video(AVS)"},       {0x81, "StreamType:129-Audio(AC3)"},
        {0x00, "StreamType:0-User Private"},      {0x07, "StreamType:7-User Private"},
        {0x80, "StreamType:128-User Private"},    {0xFF, "StreamType:255-User Private"},
        // The whole text is cut to 31 characters.
        {4294967295u, "StreamType:4294967295-User Priv"},
    };
    for (const auto &c : cases) EXPECT_EQ(streamText(c.streamType), c.text) << c.streamType;
}

// Types 0 and 1 give a plain "Video" or "Audio" when the stream type is 0. Types 4 and 5 both read
// "ECM", and 12 and above, up to 200, read "Unknown".
TEST(TypeTexts, PIDClasses)
{
    const struct {
        u32 type, streamType;
        const char *text;
    } cases[] = {
        {0, 0, "Video"},
        {0, 0x1B, "StreamType:27-Video(H264)"},
        {1, 0, "Audio"},
        {1, 0x81, "StreamType:129-Audio(AC3)"},
        // Only video and audio are named by their stream type.
        {2, 0x1B, "PCR"},
        {3, 0, "EMM"},
        {4, 0, "ECM"},
        {5, 9, "ECM"},
        {6, 0, "Other"},
        {7, 0, "PAT"},
        {8, 0, "PMT"},
        {9, 0, "SDT"},
        {10, 0, "CAT"},
        {11, 0, "PrivateData"},
        {12, 0, "Unknown"},
        {200, 0x1B, "Unknown"},
    };
    for (const auto &c : cases) EXPECT_EQ(pidText(c.type, c.streamType), c.text) << c.type << "/" << c.streamType;
    // A null output pointer must be tolerated, and these calls only have to return.
    web_GetPIDTypeDesc(0, 0, nullptr);
    web_GetStreamTypeDesc(0, nullptr);
}

// ---- the destination block ----

struct Parsed {
    zkErrCode rc;
    DEST dest;
};

// The record is first filled with 0xA5, so bytes left unwritten are visible to cleared() and to
// the field checks. A null text parses to no list, which the last case of
// RefusedListsLeaveTheRecordCleared relies on.
Parsed parse(const char *json, bool withBypass)
{
    Parsed p;
    memset(&p.dest, 0xA5, sizeof p.dest);
    cJSON *list = cJSON_Parse(json);
    p.rc = web_ReadDestBoardList(list, withBypass, &p.dest);
    cJSON_Delete(list);
    return p;
}

// Compares every byte, padding included, with zero.
bool cleared(const DEST &d)
{
    DEST zero;
    memset(&zero, 0, sizeof zero);
    return memcmp(&d, &zero, sizeof d) == 0;
}

class DestBlock : public ::testing::Test {
protected:
    // Chassis type 0 numbers the slots as the hardware does.
    void SetUp() override { ZKSYS_SetHxpType(0); }
};

// Of the five elements, 7 and "x" are skipped, leaving three entries. Lists shorter than eight
// words are padded with zeros, and the bypass list is read because withBypass is true.
TEST_F(DestBlock, ReadsBoardsAndWords)
{
    Parsed p = parse(R"([{"board": 3, "channellist": [5, 0, 4294967295], "bypasslist": [1]},
                         7, "x", {},
                         {"board": 9, "channellist": ["a", 2, null, 0, 0, 0, 0, 8]}])",
                     true);
    ASSERT_EQ(p.rc, ZK_SUCCESS);
    // Elements that are not objects are no entries; {} is one, for slot 0.
    ASSERT_EQ(p.dest.u8DestSlotNum, 3);
    const DEST_INFO &a = p.dest.arstDestSlotInfo[0];
    EXPECT_EQ(a.u8Slot, 3);
    EXPECT_EQ(std::vector<u32>(a.aru32Channel, a.aru32Channel + 8),
              (std::vector<u32>{5, 0, 4294967295u, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a.aru32BypassFlag[0], 1u);
    const DEST_INFO &empty = p.dest.arstDestSlotInfo[1];
    EXPECT_EQ(empty.u8Slot, 0);
    EXPECT_EQ(std::vector<u32>(empty.aru32Channel, empty.aru32Channel + 8), std::vector<u32>(8, 0));
    const DEST_INFO &c = p.dest.arstDestSlotInfo[2];
    EXPECT_EQ(c.u8Slot, 9);
    // A word that is not a number stays 0.
    EXPECT_EQ(std::vector<u32>(c.aru32Channel, c.aru32Channel + 8), (std::vector<u32>{0, 2, 0, 0, 0, 0, 0, 8}));
}

TEST_F(DestBlock, BypassOnlyWhereTheCommandTakesIt)
{
    // With withBypass false, the bypass list is ignored even though it is present.
    Parsed p = parse(R"([{"board": 2, "channellist": [3], "bypasslist": [1]}])", false);
    ASSERT_EQ(p.rc, ZK_SUCCESS);
    EXPECT_EQ(p.dest.arstDestSlotInfo[0].aru32BypassFlag[0], 0u);
}

TEST_F(DestBlock, RefusedListsLeaveTheRecordCleared)
{
    // These exceed a limit in turn: five boards, nine channel or bypass words, channel words of
    // -1, 1.5 and 2^32, and boards of -1, 2.5, 256 (beyond u8) and 1e300.
    const char *refused[] = {
        R"([{"board": 1}, {"board": 2}, {"board": 3}, {"board": 4}, {"board": 5}])",
        R"([{"board": 1, "channellist": [0, 0, 0, 0, 0, 0, 0, 0, 0]}])",
        R"([{"board": 1, "bypasslist": [0, 0, 0, 0, 0, 0, 0, 0, 0]}])",
        R"([{"board": 1, "channellist": [-1]}])",
        R"([{"board": 1, "channellist": [1.5]}])",
        R"([{"board": 1, "channellist": [4294967296]}])",
        R"([{"board": -1}])",
        R"([{"board": 2.5}])",
        R"([{"board": 256}])",
        R"([{"board": 1e300}])",
    };
    for (const char *json : refused) {
        Parsed p = parse(json, true);
        EXPECT_EQ(p.rc, ZK_ERR_WEB_POST_PARAM) << json;
        EXPECT_TRUE(cleared(p.dest)) << json;
    }
    // Four boards and eight words are the most a record holds.
    Parsed full = parse(R"([{"board": 1, "channellist": [1, 2, 3, 4, 5, 6, 7, 8]}, {"board": 2}, {"board": 3},
                            {"board": 4}])",
                        true);
    EXPECT_EQ(full.rc, ZK_SUCCESS);
    EXPECT_EQ(full.dest.u8DestSlotNum, 4);
    // No list at all is accepted and yields a cleared record.
    Parsed none = parse(nullptr, true);
    EXPECT_EQ(none.rc, ZK_SUCCESS);
    EXPECT_TRUE(cleared(none.dest));
}

TEST_F(DestBlock, BoardOfNoSlotIsKeptForTheRoutingToRefuse)
{
    // Under chassis type 1, page slot 7 becomes 0xFF and page slot 2 becomes hardware slot 8.
    // Under type 0, page slot 3 stayed 3.
    ZKSYS_SetHxpType(1);
    // Page slot 7 has no hardware slot in that chassis.
    Parsed p = parse(R"([{"board": 7, "channellist": [1]}, {"board": 2, "channellist": [1]}])", true);
    // Restored before the ASSERT below, because a failing ASSERT returns from the test and would
    // leave type 1 set.
    ZKSYS_SetHxpType(0);
    ASSERT_EQ(p.rc, ZK_SUCCESS);
    EXPECT_EQ(p.dest.arstDestSlotInfo[0].u8Slot, 0xFF);
    EXPECT_EQ(p.dest.arstDestSlotInfo[1].u8Slot, 8);
}

// Builds a TS resource record with only slot, port count and output channel count set, converts it
// to its wire form and installs it for that slot.
void setBoard(u8 slot, u8 ports, u16 channels)
{
    TResource_TS record;
    memset(&record, 0, sizeof record);
    record.u8SlotID = slot;
    record.u8PortNum = ports;
    record.u16OutputChannelNum = channels;
    u8 wire[RESOURCE_RECORD_SIZE];
    Resource_ToWire(record, wire);
    Resource_SetSlotResource(slot, wire);
}

TEST_F(DestBlock, ReplyNamesEachBoardWithItsPortsAndChannels)
{
    // 64 channels over 4 ports gives a portlist of [16,16,16,16]. Slot 11, with no ports, gives an
    // empty portlist.
    setBoard(3, 4, 64);
    setBoard(11, 0, 16);  // a record without ports: no division
    DEST d;
    memset(&d, 0, sizeof d);
    d.u8DestSlotNum = 2;
    d.arstDestSlotInfo[0].u8Slot = 3;
    // The 20-byte name fills the field with no NUL, yet it appears whole in the reply.
    memcpy(d.arstDestSlotInfo[0].aru8BoardName, "OUT-BOARD-NAME-20CHR", 20);  // no NUL inside
    // Printed unsigned: 0x80000001 is 2147483649.
    d.arstDestSlotInfo[0].aru32Channel[1] = 0x80000001u;
    d.arstDestSlotInfo[0].aru32BypassFlag[7] = 2;
    d.arstDestSlotInfo[1].u8Slot = 11;
    cJSON *obj = cJSON_CreateObject();
    _web_GetOutDestInfo(obj, &d);
    char *text = cJSON_PrintUnformatted(obj);
    EXPECT_STREQ(text,
                 "{\"destboardnumber\":2,\"destboardlist\":["
                 "{\"board\":3,\"boardname\":\"OUT-BOARD-NAME-20CHR\",\"portnumber\":4,\"portlist\":[16,16,16,16],"
                 "\"channelnumber\":64,\"channellist\":[0,2147483649,0,0,0,0,0,0],"
                 "\"bypasslist\":[0,0,0,0,0,0,0,2]},"
                 "{\"board\":11,\"boardname\":\"\",\"portnumber\":0,\"portlist\":[],\"channelnumber\":16,"
                 "\"channellist\":[0,0,0,0,0,0,0,0],\"bypasslist\":[0,0,0,0,0,0,0,0]}]}");
    cJSON_free(text);
    cJSON_Delete(obj);
}

}  // namespace

// ---- the commands before the TS model exists ----

namespace {

// setenv runs during static initialisation, before any test body. The comma expression then yields
// true, which the test asserts.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

}  // namespace

// Every command of these pages answers, and answers with JSON, while the
// card has built no TS model yet (the pages can be asked that early).
TEST(TSCommands, AnswerBeforeTheModelExists)
{
    ASSERT_TRUE(s_scaled);
    ZKUser_InitUserAuthority();
    // The body carries every member that any of these commands reads.
    const std::string body = R"({"token": "t", "tsversion": 1, "destversion": 1, "port": 1, "channel": 0,
        "serviceid": 1, "destboardlist": [{"board": 3, "channellist": [6]}],
        "programlist": [{"port": 0, "channel": 0, "serviceid": 1, "destboardlist": [{}]}]})";
    const struct {
        const char *name;
        WEBProcess handler;
    } commands[] = {
        {"GetSubboardDetail", web_processGetSubboardDetail},
        {"GetSubboardTSInfo", web_processGetSubboardTSInfo},
        {"GetOutputBoardInfo", web_processGetOutputBoardInfo},
        {"GetTSDetailStatus", web_processGetTSDetailStatus},
        {"ClearAllErr", web_processClearAllErr},
        {"SetTsOutput", web_processSetTsOutput},
        {"SetProgramOutput", web_processSetProgramOutput},
        {"GetInputTSStatus", web_processGetInputTSStatus},
        {"GetInputProgramStatus", web_processGetInputProgramStatus},
        {"ApplyOutputSetting", web_processApplyOutputSetting},
        {"ClearAllTS", web_processClearAllTS},
    };
    chunkqueue *cq = chunkqueue_init();
    connection con{};
    con.request_content_queue = cq;
    for (const auto &c : commands) {
        chunkqueue_reset(cq);
        // The queue is refilled for each command, because freeRevData at the end of each pass
        // releases the previous body.
        chunkqueue_append_mem(cq, body.c_str(), body.size() + 1);
        ASSERT_TRUE(web_GatherRevData(&con));
        buffer *out = buffer_init();
        const zkErrCode rc = c.handler(out);
        // A success must come with a reply that parses as JSON. Other error codes are allowed, but
        // not ZK_ERR_WEB_NOTEXIST.
        if (rc == ZK_SUCCESS) {
            cJSON *reply = cJSON_Parse(out->ptr);
            EXPECT_NE(reply, nullptr) << c.name;
            cJSON_Delete(reply);
        }
        EXPECT_NE(rc, ZK_ERR_WEB_NOTEXIST) << c.name;
        buffer_free(out);
        freeRevData();
    }
    chunkqueue_free(cq);
}
