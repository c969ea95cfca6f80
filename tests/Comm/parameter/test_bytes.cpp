// The fixed-layout reader and writer: byte order, text fields, padding, and
// short buffers that fail instead of reading or writing past the end.
#include <gtest/gtest.h>

#include <vector>

#include "Common/bytes.h"

namespace {

TEST(Bytes, FieldsInBothByteOrdersRoundTrip)
{
    u8 buf[20];
    zk::ByteWriter w(buf, sizeof buf);
    EXPECT_TRUE(w.u8v(0xA5));
    EXPECT_TRUE(w.le16(0x1234));
    EXPECT_TRUE(w.be16(0x1234));
    EXPECT_TRUE(w.le32(0xDEADBEEF));
    EXPECT_TRUE(w.be32(0xDEADBEEF));
    EXPECT_TRUE(w.zeros(1));
    EXPECT_TRUE(w.text("ab", 4));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.pos(), 18u);
    const u8 expect[18] = {0xA5, 0x34, 0x12, 0x12, 0x34, 0xEF, 0xBE, 0xAD, 0xDE,
                           0xDE, 0xAD, 0xBE, 0xEF, 0x00, 'a', 'b', 0, 0};
    EXPECT_EQ(std::vector<u8>(buf, buf + 18), std::vector<u8>(expect, expect + 18));

    zk::ByteReader r(buf, 18);
    EXPECT_EQ(r.u8v(), 0xA5);
    EXPECT_EQ(r.le16(), 0x1234);
    EXPECT_EQ(r.be16(), 0x1234);
    EXPECT_EQ(r.le32(), 0xDEADBEEFu);
    EXPECT_EQ(r.be32(), 0xDEADBEEFu);
    EXPECT_TRUE(r.skip(1));
    char text[8];
    EXPECT_TRUE(r.text(text, sizeof text, 4));
    EXPECT_STREQ(text, "ab");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Bytes, ShortBufferFailsWithoutTouchingMemoryBeyondIt)
{
    // Guard bytes around a 5-byte window show that nothing outside it changes.
    u8 mem[9] = {0x11, 0x11, 0, 0, 0, 0, 0, 0x22, 0x22};
    zk::ByteWriter w(mem + 2, 5);
    EXPECT_TRUE(w.le32(0x01020304));
    EXPECT_FALSE(w.le16(0xFFFF));  // one byte left: refused whole
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.u8v(0xFF));  // a failed writer stays failed
    EXPECT_EQ(mem[6], 0);
    EXPECT_EQ(mem[0], 0x11);
    EXPECT_EQ(mem[7], 0x22);

    zk::ByteReader r(mem + 2, 5);
    EXPECT_EQ(r.le32(), 0x01020304u);
    EXPECT_EQ(r.le32(), 0u);  // short: zero, not the guard bytes
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8v(), 0u);
    u8 out[3] = {9, 9, 9};
    EXPECT_FALSE(r.bytes(out, 3));
    EXPECT_EQ(out[0], 0);
}

TEST(Bytes, TextFieldsAreCutAndTerminated)
{
    u8 buf[4];
    zk::ByteWriter w(buf, sizeof buf);
    EXPECT_TRUE(w.text("abcdef", 4));  // cut to the field, no terminator needed
    EXPECT_EQ(buf[3], 'd');
    zk::ByteReader r(buf, sizeof buf);
    char small[3];
    EXPECT_TRUE(r.text(small, sizeof small, 4));  // the caller's buffer bounds the copy
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(r.pos(), 4u);
}

TEST(Bytes, SeekIsBoundedAndNullBufferIsEmpty)
{
    u8 buf[8] = {0};
    zk::ByteWriter w(buf, sizeof buf);
    EXPECT_TRUE(w.seek(8));
    EXPECT_FALSE(w.u8v(1));
    zk::ByteReader r(buf, sizeof buf);
    EXPECT_FALSE(r.seek(9));
    zk::ByteReader none(nullptr, 100);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.u8v(), 0u);
    EXPECT_FALSE(none.ok());
}

}  // namespace
