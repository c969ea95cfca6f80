// The caption list rules: running index and its wrap, trimming, the lookup
// window in both directions, the I-picture lookup and the filler pair.
#include <gtest/gtest.h>

#include "Encoder/ClosedCaption/cclist.h"

namespace {

struct Lookup {
    int rc;
    CCData data;
};

Lookup byIndex(int ch, int index)
{
    Lookup l{0, {7, 7, 7, 7}};
    l.rc = cclist_get_ccdata(ch, &l.data, 0, 0, index);
    return l;
}

Lookup afterIFrame(int ch, int offset)
{
    Lookup l{0, {7, 7, 7, 7}};
    l.rc = cclist_get_ccdata(ch, &l.data, 1, 0, offset);
    return l;
}

// Pairs that say which append they were: cc1 and cc2 carry the count.
void appendPairs(int ch, int from, int count)
{
    for (int n = from; n < from + count; ++n) ASSERT_EQ(0, cclist_add_node(ch, (u8)(n & 0x7F), (u8)(n >> 7)));
}

class CcList : public ::testing::Test {
protected:
    // Channel 1's capture runs but its device queue stays empty, so only the
    // test appends.
    void SetUp() override { ASSERT_EQ(0, cclist_reset(kCh, 1)); }
    void TearDown() override { EXPECT_EQ(0, cclist_stop(kCh)); }
    static const int kCh = 1;
};

TEST_F(CcList, TrimmingDropsTheOldestTwelveHundred)
{
    appendPairs(kCh, 0, 1801);
    EXPECT_EQ(1801u, cclist_get_node_count(kCh));
    appendPairs(kCh, 1801, 1);
    EXPECT_EQ(602u, cclist_get_node_count(kCh)) << "1801 dropped to 601, then the new one";
    // The read position was on the first node, which went: it moved to the first one left.
    Lookup l = afterIFrame(kCh, 0);
    ASSERT_EQ(1, l.rc);
    EXPECT_EQ(1200u, l.data.index);
    EXPECT_EQ(1200 & 0x7F, l.data.cc1);
    EXPECT_EQ(1200 >> 7, l.data.cc2);
}

TEST_F(CcList, IndexWrapsAndLookupsSearchTheShortWay)
{
    // Indexes 0..5999, then 0..10; trims leave the read position on index 4800.
    appendPairs(kCh, 0, 6011);
    for (int index = 4950; index < 5990; index += 150) ASSERT_EQ(1, byIndex(kCh, index).rc) << index;
    ASSERT_EQ(1, byIndex(kCh, 5990).rc);

    Lookup l = byIndex(kCh, 10);  // forward across the wrap
    ASSERT_EQ(1, l.rc);
    EXPECT_EQ(10u, l.data.index);
    EXPECT_EQ(6010 & 0x7F, l.data.cc1) << "the pair appended after index 5999 and ten more";
    l = byIndex(kCh, 5990);  // backward across the wrap
    ASSERT_EQ(1, l.rc);
    EXPECT_EQ(5990 & 0x7F, l.data.cc1);
    l = byIndex(kCh, -5);  // counts back from the wrap: 5995
    ASSERT_EQ(1, l.rc);
    EXPECT_EQ(5995u, l.data.index);

    // Present, but more than 180 nodes back.
    l = byIndex(kCh, 5700);
    EXPECT_EQ(0, l.rc);
    EXPECT_EQ(5700u, l.data.index);
    EXPECT_EQ(0x80, l.data.cc1);
    EXPECT_EQ(0x80, l.data.cc2);
    // Not captured yet.
    l = byIndex(kCh, 500);
    EXPECT_EQ(0, l.rc);
    EXPECT_EQ(500u, l.data.index);
    // A miss does not move the read position.
    EXPECT_EQ(1, byIndex(kCh, 5996).rc);
}

TEST_F(CcList, IFrameLookupSkipsPairsAlreadyHandedOut)
{
    appendPairs(kCh, 0, 400);
    Lookup l = afterIFrame(kCh, 0);
    ASSERT_EQ(1, l.rc);
    EXPECT_EQ(0u, l.data.index);
    // 0 is read now: offset 2 counts from the first unread pair, 1.
    l = afterIFrame(kCh, 2);
    ASSERT_EQ(1, l.rc);
    EXPECT_EQ(3u, l.data.index);
    // Hand out 4..260 by index, then step back to 40 (within the window each time).
    for (int index = 4; index <= 260; ++index) ASSERT_EQ(1, byIndex(kCh, index).rc);
    ASSERT_EQ(1, byIndex(kCh, 150).rc);
    ASSERT_EQ(1, byIndex(kCh, 40).rc);
    // From 40, 221 pairs in a row were handed out: more than the window, no anchor.
    l = afterIFrame(kCh, 0);
    EXPECT_EQ(0, l.rc);
    EXPECT_EQ(0x80, l.data.cc1);
    // From 100, 161 are: the anchor is the first pair after them.
    ASSERT_EQ(1, byIndex(kCh, 100).rc);
    l = afterIFrame(kCh, 0);
    ASSERT_EQ(1, l.rc);
    EXPECT_EQ(261u, l.data.index);
    // An offset running past the newest pair (399) finds nothing.
    EXPECT_EQ(0, afterIFrame(kCh, 150).rc);
    EXPECT_EQ(1, afterIFrame(kCh, 100).rc);
}

TEST_F(CcList, EmptyStoppedAndBadArguments)
{
    Lookup l = byIndex(kCh, 3);
    EXPECT_EQ(4, l.rc) << "empty list";
    EXPECT_EQ(7u, l.data.index) << "data left as the caller set it";
    EXPECT_EQ(7, l.data.cc1);
    EXPECT_EQ(-1, cclist_get_ccdata(kCh, nullptr, 0, 0, 0));
    CCData d;
    EXPECT_EQ(-1, cclist_get_ccdata(2, &d, 0, 0, 0));
    EXPECT_EQ(-1, cclist_get_ccdata(-1, &d, 0, 0, 0));
    EXPECT_EQ(4, cclist_stop(2));
    EXPECT_EQ(4, cclist_reset(-1, 1));
    EXPECT_EQ(-1, cclist_add_node(5, 0, 0));

    appendPairs(kCh, 0, 3);
    ASSERT_EQ(0, cclist_stop(kCh));
    EXPECT_EQ(0u, cclist_get_node_count(kCh)) << "a stop empties the list";
    EXPECT_EQ(-1, byIndex(kCh, 0).rc) << "not running";
    EXPECT_EQ(-1, cclist_add_node(kCh, 1, 2));
    ASSERT_EQ(0, cclist_reset(kCh, 0));
    EXPECT_EQ(-1, byIndex(kCh, 0).rc) << "reset without enable leaves it stopped";
    ASSERT_EQ(0, cclist_reset(kCh, 1));
    appendPairs(kCh, 0, 1);
    EXPECT_EQ(0u, afterIFrame(kCh, 0).data.index) << "a new run numbers from 0";
}

TEST(CcChipTable, IncompleteTablesAreRefused)
{
    CCGetChip chip = CC_ADV7180;
    EXPECT_EQ(0, cclist_ccChip_init(&chip));
    EXPECT_EQ(4, cclist_ccChip_init(nullptr));
    chip.get_ccdata = nullptr;
    EXPECT_EQ(4, cclist_ccChip_init(&chip));
    chip = CC_ADV7180;
    chip.config = nullptr;
    EXPECT_EQ(4, cclist_ccChip_init(&chip));
}

}  // namespace
