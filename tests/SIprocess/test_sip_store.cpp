// The SI store: the logic packets it lays, what it refuses and leaves
// untouched, its limits, the sending round's choices and the continuity of
// each PID across the emptying of the store.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Common/common.h"
#include "OS/zk_platform.h"
#include "SIprocess/sip.h"
#include "SIprocess/sip_construct.h"
#include "si_fixture.h"
#include "si_test_util.h"

namespace {

using sitest::CounterTrace;
using sitest::SentPackets;

// A long-form section of `total` bytes with a correct CRC.
std::vector<u8> section(u8 tableId, u8 number, u8 last, u16 total)
{
    std::vector<u8> s(total, 0x33);
    s[0] = tableId;
    s[1] = (u8)(0xB0 | ((total - 3) >> 8 & 0x0F));
    s[2] = (u8)(total - 3);
    s[3] = 0x00;
    s[4] = 0x07;
    s[5] = 0xC1;
    s[6] = number;
    s[7] = last;
    const u32 crc = Common_CRC_Calculate(s.data(), total - 4, 0);
    for (int i = 0; i < 4; ++i) s[total - 4 + i] = (u8)(crc >> (24 - 8 * i));
    return s;
}

std::vector<u8> join(std::vector<u8> a, const std::vector<u8> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<u8> patOfNoProgram()
{
    PATTable_t pat = {};
    pat.u16TransportStreamID = 0x1234;
    std::vector<u8> buffer(64);
    u16 length = 0;
    EXPECT_EQ(SIP_ConstructPAT(&pat, (u16)buffer.size(), buffer.data(), &length), 0u);
    buffer.resize(length);
    return buffer;
}

u32 add(const std::vector<u8> &bytes, u16 ts, u16 pid) { return SSD_AddBroadcastSI(bytes.data(), (u16)bytes.size(), ts, pid); }

// The 196 bytes of a packet slot, as the logic will take them.
std::vector<u8> slotBytes(u16 slot)
{
    std::vector<u8> out;
    for (u32 w : SSD_GetSIPacketParam()->arstTSPacketInfo[slot].aru32TSPacket)
        for (int i = 0; i < 4; ++i) out.push_back((u8)(w >> (24 - 8 * i)));
    return out;
}

// Counters of a PID carry on for the whole process: tests that look at
// them use PIDs of their own.
class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        sitest::FreshBoard();
        sitest::AddTS(0, 0, 0x1234, 1);
        sitest::AddTS(1, 1, 0x1235, 1);
        sitest::AddTS(2, 2, 0x1236, 1);
    }
    void rounds(int n)
    {
        for (int i = 0; i < n; ++i) SSD_SendBroadcastSI();
    }
};

TEST_F(Store, TwelveBytePatIsOnePacketAsTheLogicTakesIt)
{
    const std::vector<u8> pat = patOfNoProgram();
    ASSERT_EQ(pat.size(), 12u);
    ASSERT_EQ(add(pat, 1, 0x0030), 0u);
    const SIPacket_t *store = SSD_GetSIPacketParam();
    ASSERT_EQ(store->u16SIInfoNum, 1);
    const SIPacketInfo_t &entry = store->arstSIPacketInfo[store->aru16OutTSSIInfo[1]];
    EXPECT_EQ(entry.u8PacketNum, 1);
    EXPECT_EQ(entry.u8TotalSectionNum, 1);
    EXPECT_EQ(entry.u8OverOneSectionTotalNum, 0);
    EXPECT_EQ(entry.u8SendFlag, 1);

    std::vector<u8> expected = {sitest::kSlot * 4, 0xFF, 1, 0xFF, 0xFF, 0xFF, 0, 0, 0x47, 0x40, 0x30, 0x10, 0x00};
    expected.insert(expected.end(), pat.begin(), pat.end());
    expected.resize(196, 0xFF);
    EXPECT_EQ(sitest::Hex(slotBytes(entry.u16TSPacketIndex)), sitest::Hex(expected));
}

TEST_F(Store, TwoSectionEntryHeadsEveryPacketWithItsSection)
{
    // Section 0 takes two packets, section 1 one.
    ASSERT_EQ(add(join(section(0x42, 0, 1, 200), section(0x42, 1, 1, 100)), 0, 0x31), 0u);
    const SIPacket_t *store = SSD_GetSIPacketParam();
    const SIPacketInfo_t &entry = store->arstSIPacketInfo[store->aru16OutTSSIInfo[0]];
    EXPECT_EQ(entry.u8PacketNum, 3);
    EXPECT_EQ(entry.u8TotalSectionNum, 2);
    EXPECT_EQ(entry.u8OverOneSectionTotalNum, 1);
    u16 slot = entry.u16TSPacketIndex;
    const u8 ordinals[3] = {0, 0, 1};
    const u8 starts[3] = {0x40, 0x00, 0x40};
    for (int i = 0; i < 3; ++i) {
        ASSERT_LT(slot, SIP_MAX_TS_PACKETS);
        std::vector<u8> b = slotBytes(slot);
        EXPECT_EQ(b[2], 3) << "packets of the entry";
        EXPECT_EQ(b[6], 1) << "further sections";
        EXPECT_EQ(b[7], ordinals[i]);
        EXPECT_EQ(b[9], starts[i] | 0x00);
        EXPECT_EQ(b[11], 0x10 | i) << "counters step across the sections";
        slot = store->arstTSPacketInfo[slot].stList.u16NextIndex;
    }
    EXPECT_EQ(slot, SIP_NONE);
    EXPECT_EQ(SSD_GetLastTSPacketIndex(store->aru16OutTSSIInfo[0]), entry.u16TSPacketIndex + 2);
}

TEST_F(Store, EmptiedStoreHasNoHeadAndSendsNothing)
{
    ASSERT_EQ(add(patOfNoProgram(), 0, 0), 0u);
    SSD_InitBroadcastSI();
    const SIPacket_t *store = SSD_GetSIPacketParam();
    for (u16 head : store->aru16OutTSSIInfo) ASSERT_EQ(head, SIP_NONE);
    EXPECT_EQ(store->u16SIInfoNum, 0);
    EXPECT_EQ(store->u16TSPacketNum, 0);
    EXPECT_EQ(SSD_GetSendInterval(), 1);
    rounds(3);
    EXPECT_TRUE(SentPackets().empty());
}

// A rebuild empties the store and queues the tables again; on the wire the
// PIDs must keep counting where they were, or every receiver sees a
// continuity error at each rebuild.
TEST_F(Store, CountersRunOnAcrossTheEmptyingOfTheStore)
{
    ASSERT_EQ(add(patOfNoProgram(), 0, 0x32), 0u);
    ASSERT_EQ(add(join(section(0x42, 0, 1, 200), section(0x42, 1, 1, 100)), 0, 0x33), 0u);
    rounds(5);
    SSD_InitBroadcastSI();
    ASSERT_EQ(add(patOfNoProgram(), 0, 0x32), 0u);
    // The SDT comes back with three sections of one packet each.
    ASSERT_EQ(add(join(join(section(0x42, 0, 2, 50), section(0x42, 1, 2, 50)), section(0x42, 2, 2, 50)), 0, 0x33),
              0u);
    rounds(4);
    const auto sent = SentPackets();
    EXPECT_EQ(CounterTrace(sent, 0x32), "1s0 2s0 3s0 4s0 5s0 6s0 7s0 8s0 9s0");
    EXPECT_EQ(CounterTrace(sent, 0x33), "3s0 4 5s1 6s0 7 8s1 9s0 10 11s0 12s1 13s2 14s0");
}

TEST_F(Store, EachLogicChannelKeepsItsOwnCounters)
{
    ASSERT_EQ(add(patOfNoProgram(), 0, 0x34), 0u);
    rounds(3);
    ASSERT_EQ(add(patOfNoProgram(), 1, 0x34), 0u);
    rounds(2);
    const auto sent = SentPackets();
    EXPECT_EQ(CounterTrace(sent, 0x34, 0xFE), "1s0 2s0 3s0 4s0 5s0");
    EXPECT_EQ(CounterTrace(sent, 0x34, 0xFF), "1s0 2s0");
}

TEST_F(Store, IntervalZeroSendsEverySectionOnEveryTick)
{
    SSD_SetSendInterval(0);
    ASSERT_EQ(add(join(section(0x42, 0, 1, 200), section(0x42, 1, 1, 100)), 0, 0x35), 0u);
    rounds(2);
    EXPECT_EQ(CounterTrace(SentPackets(), 0x35), "3s0 4 5s1 6s0 7 8s1");
}

TEST_F(Store, StreamsGoToTheirLogicChannelInQueueOrder)
{
    ASSERT_EQ(add(patOfNoProgram(), 1, 0x0000), 0u);
    ASSERT_EQ(add(section(0x02, 0, 0, 30), 1, 0x0100), 0u);
    ASSERT_EQ(add(section(0x42, 0, 0, 30), 2, 0x0011), 0u);
    rounds(1);
    const auto sent = SentPackets();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].pid(), 0x0000);
    EXPECT_EQ(sent[1].pid(), 0x0100);
    EXPECT_EQ(sent[0].logicChannel, 0xFF);
    EXPECT_EQ(sent[1].logicChannel, 0xFF);
    // TS 2 is channel 2, the alert stream of channel 0: logic channel 254.
    EXPECT_EQ(sent[2].logicChannel, 0xFE);
    EXPECT_EQ(SSD_GetLastSIPacketIndex(1), SSD_GetSIPacketParam()->arstSIPacketInfo[SSD_GetSIPacketParam()->aru16OutTSSIInfo[1]].stList.u16NextIndex);
}

TEST_F(Store, RefusedInputLeavesTheStoreAsItWas)
{
    ASSERT_EQ(add(patOfNoProgram(), 0, 0), 0u);
    std::vector<u8> pat = patOfNoProgram();
    std::vector<u8> store(sizeof(SIPacket_t));
    memcpy(store.data(), SSD_GetSIPacketParam(), store.size());

    EXPECT_EQ(SSD_AddBroadcastSI(nullptr, 12, 0, 0), SSD_ERR_BAD_INPUT);
    EXPECT_EQ(SSD_AddBroadcastSI(pat.data(), 0, 0, 0), SSD_ERR_BAD_INPUT);
    EXPECT_EQ(add(pat, 4, 0), SSD_ERR_BAD_INPUT) << "beyond the model's TS";
    EXPECT_EQ(add(pat, 0, 0x2000), SSD_ERR_BAD_INPUT) << "a PID has 13 bits";
    EXPECT_EQ(add(pat, 3, 0), 0xC0000u) << "an unused TS has no source";
    EXPECT_EQ(add(std::vector<u8>(pat.begin(), pat.begin() + 2), 0, 0), SSD_ERR_SECTION_DATA);
    std::vector<u8> longSection = section(0x42, 0, 0, 1024);
    longSection[1] = 0xB4;  // section_length 1024 + 1021: over the limit and the buffer
    EXPECT_EQ(add(longSection, 0, 0), SSD_ERR_SECTION_DATA);
    std::vector<u8> shortSection = pat;
    shortSection[2] = 4;  // 7 bytes: no room for a header and a CRC
    EXPECT_EQ(add(shortSection, 0, 0), SSD_ERR_SECTION_DATA);

    EXPECT_EQ(memcmp(store.data(), SSD_GetSIPacketParam(), store.size()), 0);
}

TEST_F(Store, FullStoreRefusesTheNextTable)
{
    // 100 tables of 30 packets fill every packet slot.
    std::vector<u8> big;
    for (u8 s = 0; s < 5; ++s) big = join(big, section(0x42, s, 4, 1024));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(add(big, 0, 0x11), 0u) << i;
    EXPECT_EQ(SSD_GetSIPacketParam()->u16TSPacketNum, 3000);
    EXPECT_EQ(add(patOfNoProgram(), 0, 0), SSD_ERR_FULL);
    EXPECT_EQ(SSD_GetSIPacketParam()->u16SIInfoNum, 100);

    // 3000 one-packet tables use every entry.
    SSD_InitBroadcastSI();
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(add(patOfNoProgram(), (u16)(i % 3), 0), 0u) << i;
    EXPECT_EQ(add(patOfNoProgram(), 0, 0), SSD_ERR_FULL);
    EXPECT_EQ(SSD_GetSIPacketParam()->u16SIInfoNum, 3000);
}

TEST_F(Store, DeletingOneOutputTSFreesOnlyItsEntries)
{
    ASSERT_EQ(add(patOfNoProgram(), 0, 0), 0u);
    ASSERT_EQ(add(section(0x42, 0, 0, 400), 0, 0x11), 0u);
    ASSERT_EQ(add(patOfNoProgram(), 1, 0), 0u);
    EXPECT_EQ(SSD_DelOneBroadcastSI(800), SSD_ERR_BAD_INPUT);
    EXPECT_EQ(SSD_DelOneBroadcastSI(0), 0u);
    const SIPacket_t *store = SSD_GetSIPacketParam();
    EXPECT_EQ(store->aru16OutTSSIInfo[0], SIP_NONE);
    EXPECT_EQ(store->u16SIInfoNum, 1);
    EXPECT_EQ(store->u16TSPacketNum, 1);
    EXPECT_EQ(SSD_GetLastSIPacketIndex(0), SIP_NONE);
    EXPECT_EQ(SSD_GetLastSIPacketIndex(800), SIP_NONE);
    EXPECT_EQ(SSD_GetLastTSPacketIndex(3000), SIP_NONE);
    rounds(1);
    const auto sent = SentPackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].logicChannel, 0xFF);
    // Freed slots are taken again, lowest first.
    ASSERT_EQ(add(patOfNoProgram(), 0, 0), 0u);
    EXPECT_EQ(store->arstSIPacketInfo[store->aru16OutTSSIInfo[0]].stList.u16Index, 0);
}

// A thread that holds the store's lock (a rebuild) queues through the same
// functions; the sender waits until it lets go.
TEST_F(Store, HolderOfTheLockQueuesAndTheSenderWaits)
{
    std::atomic<bool> sent{false};
    std::thread sender;
    {
        SIStoreLock hold;
        SSD_InitBroadcastSI();
        ASSERT_EQ(add(patOfNoProgram(), 0, 0x36), 0u);
        sender = std::thread([&sent] {
            SSD_SendBroadcastSI();
            sent = true;
        });
        for (int i = 0; i < 50; ++i) OS_SleepMs(1);
        EXPECT_FALSE(sent.load());
    }
    sender.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(CounterTrace(SentPackets(), 0x36), "1s0");
}

}  // namespace
