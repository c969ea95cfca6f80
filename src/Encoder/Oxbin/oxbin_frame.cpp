/*
 * Builds the module's command and file frames, writes them little-endian through a bounded
 * zk::ByteWriter, and judges the module's replies. Each make function first writes only the fields
 * before u32CRC into a scratch buffer of exactly that span and takes the CRC over it. The put
 * functions then write the whole frame, CRC and tail included. Reply checking reads fixed offsets
 * up to the judged length of the reply kind.
 */
#include "Encoder/Oxbin/oxbin_frame.h"

#include <cstring>

#include "Common/bytes.h"
#include "Common/common.h"

namespace {

// Reply sizes at which the end byte is looked for: offset 7 for short replies, offset 69 for text
// replies.
constexpr u32 kShortReplyLen = 8;
constexpr u32 kTextReplyLen = 70;

// Bytes covered by the CRC: the fields before it.
constexpr u32 kCmdCrcSpan = offsetof(Oxbin_ENCODE_CMD, u32CRC);
// 12 bytes for a command frame and 136 for a file frame, matching the offsets asserted in the
// header.
constexpr u32 kFileCrcSpan = offsetof(Oxbin_FILE_DATA, u32CRC);

// With withCrc false it stops after u32Value, so a buffer of kCmdCrcSpan bytes is filled exactly;
// 0 when the writer ran out of room.
size_t putCmd(const Oxbin_ENCODE_CMD &f, u8 *out, size_t size, bool withCrc)
{
    zk::ByteWriter w(out, size);
    w.u8v(f.u8CmdStart);
    w.u8v(f.u8CmdId);
    w.u8v(f.u8CmdIndex);
    w.u8v(f.u8CmdLen);
    w.le32(f.u32Addr);
    w.le32(f.u32Value);
    if (!withCrc) return w.ok() ? w.pos() : 0;
    w.le32(f.u32CRC);
    w.bytes(f.u8Reserved, sizeof f.u8Reserved);
    w.u8v(f.u8CmdEnd);
    return w.ok() ? w.pos() : 0;
}

// The whole 128-byte data array is always written, padding included; without the CRC the output is
// the 136-byte CRC span.
size_t putFile(const Oxbin_FILE_DATA &f, u8 *out, size_t size, bool withCrc)
{
    zk::ByteWriter w(out, size);
    w.u8v(f.u8CmdStart);
    w.u8v(f.u8CmdId);
    w.u8v(f.u8CmdIndex);
    w.u8v(f.u8CmdLen);
    w.le32(f.u32DataLen);
    w.bytes(f.u8Data, sizeof f.u8Data);
    if (!withCrc) return w.ok() ? w.pos() : 0;
    w.le32(f.u32CRC);
    w.bytes(f.u8Reserved, sizeof f.u8Reserved);
    w.u8v(f.u8CmdEnd);
    return w.ok() ? w.pos() : 0;
}

}  // namespace

u32 oxbin_CRC_calculate(const u8 *data, u32 length, u32 initial) { return Common_CRCCalculate(data, length, initial); }

Oxbin_ENCODE_CMD oxbin_MakeCmd(u8 id, u8 order, u32 addr, u32 value)
{
    Oxbin_ENCODE_CMD f{};
    f.u8CmdStart = OXBIN_FRAME_START;
    f.u8CmdId = id;
    f.u8CmdIndex = order;
    f.u8CmdLen = OXBIN_CMD_LEN;
    f.u32Addr = addr;
    f.u32Value = value;
    f.u8CmdEnd = OXBIN_FRAME_END;
    // Serialising into this buffer makes the CRC cover the very bytes that oxbin_PutCmd later
    // writes ahead of u32CRC.
    u8 head[kCmdCrcSpan];
    putCmd(f, head, sizeof head, false);
    f.u32CRC = oxbin_CRC_calculate(head, sizeof head, 0);
    return f;
}

bool oxbin_MakeFileData(u8 order, const u8 *data, u32 length, Oxbin_FILE_DATA *frame)
{
    if (frame == nullptr || data == nullptr || length == 0 || length > OXBIN_FILE_PART_LEN) return false;
    Oxbin_FILE_DATA &f = *frame;
    // The memset zero-pads the unused data bytes, which then enter the CRC as zeros. Example: a
    // length of 5 fills bytes 8..12, leaves 13..135 zero and sets u32DataLen to 5.
    memset(&f, 0, sizeof f);
    f.u8CmdStart = OXBIN_FRAME_START;
    f.u8CmdId = ZK_CMD_FILE_DATA;
    f.u8CmdIndex = order;
    f.u8CmdLen = OXBIN_FILE_LEN;
    f.u32DataLen = length;
    memcpy(f.u8Data, data, length);
    f.u8CmdEnd = OXBIN_FRAME_END;
    u8 head[kFileCrcSpan];
    putFile(f, head, sizeof head, false);
    f.u32CRC = oxbin_CRC_calculate(head, sizeof head, 0);
    return true;
}

size_t oxbin_PutCmd(const Oxbin_ENCODE_CMD &frame, u8 *out, size_t size) { return putCmd(frame, out, size, true); }

size_t oxbin_PutFileData(const Oxbin_FILE_DATA &frame, u8 *out, size_t size)
{
    return putFile(frame, out, size, true);
}

u32 oxbin_ReplyJudgeLen(OxbinReply kind) { return kind == OxbinReply::Text ? kTextReplyLen : kShortReplyLen; }

bool oxbin_ReplyAccepted(OxbinReply kind, u8 order, const u8 *reply, size_t length)
{
    // For an Ack the judged length is 8: start at 0, id at 1, echoed order at 2, status at 4, end
    // at 7. For Text the end byte is at 69.
    const u32 judged = oxbin_ReplyJudgeLen(kind);
    if (reply == nullptr || length < judged) return false;
    zk::ByteReader r(reply, length);
    const u8 start = r.u8v();
    const u8 id = r.u8v();
    const u8 echoed = r.u8v();
    r.skip(1);  // byte 3 is not examined
    const u8 status = r.u8v();
    r.seek(judged - 1);
    const u8 end = r.u8v();
    if (!r.ok() || start != OXBIN_FRAME_START || id != ZK_CMD_RETURN || echoed != order || end != OXBIN_FRAME_END)
        return false;
    // Only an acknowledgement carries a status byte.
    return kind != OxbinReply::Ack || status == 0;
}
