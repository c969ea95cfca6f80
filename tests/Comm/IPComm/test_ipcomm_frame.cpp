// IPComm frames as the card builds and checks them, compared with the
// simulated chassis's own encoder and decoder.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

std::string proto(const std::string &args)
{
    std::string out;
    zktest::Run("/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) + "/sim/peers/chassis_proto.py " + args, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<u8> built(const std::string &args) { return FromHex(proto("build-ipcomm " + args)); }

}  // namespace

// The card's wire image of frames of every length class, decoded by the
// simulator: size, zero padding, and a CRC over header and unpadded data.
TEST(IPCommFrame, WireImageAsTheChassisDecodesIt)
{
    Status_SetSlotID(3);
    const u32 lengths[] = {0, 1, 3, 4, 5, 1399, 1400};
    for (u32 length : lengths) {
        ST_ZK_IPCOMM frame;
        IPComm_SetStruct(&frame, IPCOMM_SEND_DATA, 2, 5);
        frame.u32Length = length;
        for (u32 i = 0; i < length; ++i) frame.pu8Data[i] = (u8)(i * 7 + 1);
        u8 wire[IPCOMM_MAX_FRAME_LEN + 4];
        u32 size = IPComm_LoadData(&frame, wire, sizeof wire);
        u32 padded = (length + 3) / 4 * 4;
        ASSERT_EQ(size, 20 + padded) << length;

        cJSON *d = cJSON_Parse(proto("decode-ipcomm " + ToHex(wire, size)).c_str());
        ASSERT_NE(d, nullptr) << length;
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(d, "ok"))) << length;
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(d, "pad_zero"))) << length;
        EXPECT_EQ(NumberField(d, "slot"), 3) << length;
        EXPECT_EQ(NumberField(d, "cmd"), IPCOMM_SEND_DATA) << length;
        EXPECT_EQ(NumberField(d, "cur"), 2) << length;
        EXPECT_EQ(NumberField(d, "total"), 5) << length;
        EXPECT_EQ(NumberField(d, "len"), length) << length;
        EXPECT_EQ(FromHex(StringField(d, "data")), std::vector<u8>(frame.pu8Data, frame.pu8Data + length));
        cJSON_Delete(d);
    }
    // The edge case spelled out: 5 data bytes make 28 bytes on the wire.
    ST_ZK_IPCOMM five;
    IPComm_SetStruct(&five, IPCOMM_SEND_RESOUR, 0, 1);
    five.u32Length = 5;
    memcpy(five.pu8Data, "abcde", 5);
    u8 wire[64];
    EXPECT_EQ(IPComm_LoadData(&five, wire, sizeof wire), 28u);
    EXPECT_EQ(ToHex(wire + 21, 3), "000000");

    ST_ZK_IPCOMM tooLong;
    IPComm_SetStruct(&tooLong, IPCOMM_SEND_DATA, 0, 1);
    tooLong.u32Length = 1401;
    u8 big[2048];
    EXPECT_EQ(IPComm_LoadData(&tooLong, big, sizeof big), 0u);
}

// Received buffers, built by the simulator with and without faults.
TEST(IPCommFrame, ParseTable)
{
    struct Case {
        const char *name;
        std::vector<u8> wire;
        zkErrCode expected;
    };
    std::vector<u8> valid = built("16 513 0500");
    std::vector<u8> oversized = valid;
    oversized.insert(oversized.end(), {0, 0, 0, 0});
    std::vector<u8> full = built("16 258 " + std::string(2800, 'a'));
    std::vector<Case> cases = {
        {"valid", valid, ZK_SUCCESS},
        {"1400 data bytes", full, ZK_SUCCESS},
        {"19 bytes", std::vector<u8>(valid.begin(), valid.begin() + 19), ZK_ERR_COMM_IP_RECV_MISS},
        {"length field 1401", built("16 258 " + std::string(2802, 'b') + " 0 1"), ZK_ERR_COMM_IP_RECV_MISS},
        {"length field says more than came", built("16 513 0500 0 1 8"), ZK_ERR_COMM_IP_RECV_MISS},
        {"bytes beyond the frame", oversized, ZK_ERR_COMM_IP_RECV_MISS},
        {"CRC over the padding too", built("16 257 6162636465 0 1 - crc_over_padding"), ZK_ERR_CRC},
        {"wrong CRC", built("16 513 0500 0 1 - bad_crc"), ZK_ERR_CRC},
    };
    for (const Case &c : cases) {
        ST_ZK_IPCOMM frame;
        memset(&frame, 0, sizeof frame);
        EXPECT_EQ(IPComm_ParseData(c.wire.data(), (s32)c.wire.size(), &frame), c.expected) << c.name;
    }
    ST_ZK_IPCOMM frame;
    ASSERT_EQ(IPComm_ParseData(valid.data(), (s32)valid.size(), &frame), ZK_SUCCESS);
    EXPECT_EQ(frame.u8SlotID, 16);
    EXPECT_EQ(frame.u16CMD, IPCOMM_SEND_SUBPLUGFLAG);
    EXPECT_EQ(frame.u32Length, 2u);
    EXPECT_EQ(frame.pu8Data[0], 5);
}

// Packets of a multi-packet message are joined per sender and command; a
// repeated packet is not stored twice; a new packet 0 starts the message
// afresh; a full table refuses new messages.
TEST(IPCommFrame, Reassembly)
{
    // Frames of the card's own encoder (checked above against the chassis's).
    auto parse = [](const std::string &args) {
        unsigned slot = 0, cmd = 0, cur = 0, total = 0;
        char hex[64] = {0};
        sscanf(args.c_str(), "%u %u %63s %u %u", &slot, &cmd, hex, &cur, &total);
        ST_ZK_IPCOMM frame;
        Status_SetSlotID((u8)slot);
        IPComm_SetStruct(&frame, (u16)cmd, cur, total);
        std::vector<u8> data = FromHex(hex);
        frame.u32Length = (u32)data.size();
        memcpy(frame.pu8Data, data.data(), data.size());
        u8 wire[IPCOMM_MAX_FRAME_LEN];
        u32 size = IPComm_LoadData(&frame, wire, sizeof wire);
        return IPComm_ParseData(wire, (s32)size, &frame);
    };
    ASSERT_EQ(parse("7 261 aabb 0 3"), ZK_SUCCESS);
    ASSERT_EQ(parse("7 261 ccdd 1 3"), ZK_SUCCESS);
    ASSERT_EQ(parse("7 261 ccdd 1 3"), ZK_SUCCESS);  // repeated
    int entry = IPComm_FindTmpData(7, 261);
    ASSERT_GE(entry, 0);
    u8 joined[16];
    u32 length = 0;
    ASSERT_TRUE(IPComm_GetTmpData(entry, joined, sizeof joined, &length));
    EXPECT_EQ(ToHex(joined, length), "aabbccdd");
    EXPECT_EQ(IPComm_TmpDataPacket(entry), 1);

    // A new start from the same sender and command replaces the old message.
    ASSERT_EQ(parse("7 261 11 0 2"), ZK_SUCCESS);
    EXPECT_EQ(IPComm_FindTmpData(7, 261), entry);
    ASSERT_TRUE(IPComm_GetTmpData(entry, joined, sizeof joined, &length));
    EXPECT_EQ(ToHex(joined, length), "11");

    // Other commands free their entry once complete.
    ASSERT_EQ(parse("8 258 01 0 2"), ZK_SUCCESS);
    EXPECT_GE(IPComm_FindTmpData(8, 258), 0);
    ASSERT_EQ(parse("8 258 02 1 2"), ZK_SUCCESS);
    EXPECT_EQ(IPComm_FindTmpData(8, 258), -1);

    // Fill the table: one entry is in use (7/261), fourteen more fit.
    for (int slot = 0; slot < 14; ++slot) parse(std::to_string(slot) + " 260 00 0 2");
    for (int slot = 0; slot < 14; ++slot) EXPECT_GE(IPComm_FindTmpData((u8)slot, 260), 0) << slot;
    EXPECT_EQ(IPComm_CombinePack([] {
                  static ST_ZK_IPCOMM f;
                  f.u8SlotID = 15;
                  f.u16CMD = 260;
                  f.u32CurTansNum = 0;
                  f.u32SumTansNum = 2;
                  f.u32Length = 1;
                  return &f;
              }()),
              ZK_ERR_COMM_IP_TEMP_FULL);
    EXPECT_EQ(IPComm_FindTmpData(15, 260), -1);
}
