/*
 * Handles MPEG-2 captions: it finds start codes in an encoded picture, reads caption triplets out
 * of "GA94" user data, builds a user-data chunk to insert in front of the first slice, and reads
 * the picture coding type and temporal reference. mp2_findChunk is the shared scan behind the
 * offset search, the insert point and both picture-header reads. The handle leaves the
 * parser-context entries null, so no state is kept between frames.
 */
#include "ZelkorCc/zkmpeg2.h"

#include <stdio.h>

namespace {

CcBytes frameBytes(const zk_encodedFrame *frame)
{
    if (frame == nullptr || frame->data == nullptr || frame->size <= 0) return CcBytes();
    return CcBytes(frame->data, (size_t)frame->size);
}

// User data of one picture: start code, "GA94", type, flags and em_data in
// front of the caption bytes, marker bits behind them.
const size_t kUserDataOverhead = 12;
// cc_count is five bits.
const int kMaxCcCount = 31;

}  // namespace

const ZK_CC_Handle mp2CCHandle = {
    ZK_VIDEO_TYPE_MPEG2,
    mp2_findCCOffset,
    mp2_GetCCContent,
    mp2_findCCInsertOffset,
    mp2_constructCCChunk,
    nullptr,
    nullptr,
    mp2_GetPictureType,
    mp2_GetPictureDisplayOrder,
};

size_t mp2_find_start_code(CcBytes bytes, size_t pos, u32 *state)
{
    u32 local = 0xFFFFFFFFu;
    return cc_FindStartCode(bytes, pos, state != nullptr ? *state : local);
}

int mp2_findChunk(zk_encodedFrame *frame, int code, int *offset)
{
    CcBytes pic = frameBytes(frame);
    if (offset == nullptr) return 0;
    u32 state = 0xFFFFFFFFu;
    size_t pos = 0;
    for (;;) {
        pos = mp2_find_start_code(pic, pos, &state);
        if (!cc_IsStartCode(state)) return 0;
        // `state` holds the last four bytes scanned, so a match means 00 00 01 followed by `code`;
        // `pos` is then the byte after the code value.
        if (state == 0x00000100u + (u32)code) break;
    }
    *offset = (int)pos;
    return pos > 0 ? 1 : 0;
}

int mp2_findCCOffset(zk_encodedFrame *frame, int *offset)
{
    if (!mp2_findChunk(frame, MP2_USER_DATA_START_CODE, offset)) return 0;
    printf("find user data chunk offset = %d\n", *offset);
    return 1;
}

// `chunk` starts after the user-data start code: bytes 0–4 are "GA94" and type 3, byte 5 holds
// cc_count in its low five bits, and byte 6 is em_data. Triplets start at byte 7; for example,
// flags 0x42 gives cc_count 2 and 6 bytes copied.
int mp2_GetCCContent(const u8 *chunk, int chunkLen, u8 *out, int outLen, int *len)
{
    if (chunk == nullptr || chunkLen <= 0 || out == nullptr || outLen < 0 || len == nullptr) return 0;
    CcBytes data(chunk, (size_t)chunkLen);
    const u8 header[] = {'G', 'A', '9', '4', 0x03};
    if (!data.matches(0, header, sizeof header)) {
        printf("header is invalid\n");
        return 0;
    }
    u8 flags;
    if (!data.get(5, flags)) {
        printf("header is invalid\n");
        return 0;
    }
    int bytes = (flags & 0x1F) * 3;
    if (bytes > outLen) {
        printf("cc output buffer is not enough\n");
        return 0;
    }
    if (!data.copyTo(7, out, (size_t)bytes)) {
        printf("header is invalid\n");
        return 0;
    }
    *len = bytes;
    return 1;
}

int mp2_findCCInsertOffset(zk_encodedFrame *frame, int *offset)
{
    int after = 0;
    if (offset == nullptr || !mp2_findChunk(frame, MP2_SLICE_START_CODE_FIRST, &after)) {
        printf("can't find first slcie offset\n");
        return 0;
    }
    // Directly in front of the first slice: behind the picture header and its extensions.
    *offset = after - 4;
    return 1;
}

int mp2_constructCCChunk(const u8 *cc, int ccLen, u8 *chunk, int chunkBufLen, int *chunkLen, int)
{
    if (cc == nullptr || chunk == nullptr || chunkLen == nullptr) return 0;
    // Only whole triplets fit in the five-bit count: 6 bytes give cc_count 2, flags 0x42, and a
    // chunk of 11 + 6 + 1 = 18 bytes, which is ccLen plus kUserDataOverhead.
    if (ccLen <= 0 || ccLen % 3 != 0 || ccLen / 3 > kMaxCcCount) return 0;
    if (chunkBufLen < 0 || (size_t)chunkBufLen < (size_t)ccLen + kUserDataOverhead) return 0;
    CcWriter w(chunk, (size_t)chunkBufLen);
    const u8 head[] = {0x00, 0x00, 0x01, MP2_USER_DATA_START_CODE,
                       'G', 'A', '9', '4',
                       0x03,                     // caption data
                       (u8)(0x40 | (ccLen / 3)), // process_cc_data_flag, cc_count
                       0xFF};                    // em_data
    w.put(head, sizeof head);
    w.put(cc, (size_t)ccLen);
    w.put(0xFF);  // marker bits
    if (!w.ok()) return 0;
    *chunkLen = (int)w.size();
    return 1;
}

int mp2_GetPictureType(zk_encodedFrame *frame, ZK_PICTURE_TYPE *type)
{
    int offset = 0;
    u8 second;
    if (type == nullptr || !mp2_findChunk(frame, MP2_PICTURE_START_CODE, &offset) ||
        !frameBytes(frame).get((size_t)offset + 1, second))
        return 0;
    // After the picture start code come a 10-bit temporal reference and a 3-bit coding type, so
    // the second byte carries two reference bits and then the type.
    int coding = (second >> 3) & 0x07;
    switch (coding) {
    case 1: *type = ZK_PICTURE_TYPE_I; break;
    case 2: *type = ZK_PICTURE_TYPE_P; break;
    case 3: *type = ZK_PICTURE_TYPE_B; break;
    default:
        printf("Unkown mp2 picture type %d\n", coding);
        *type = ZK_PICTURE_TYPE_UNKNOWN;
        break;
    }
    return 1;
}

int mp2_GetPictureDisplayOrder(zk_encodedFrame *frame, int *order)
{
    int offset = 0;
    u8 first, second;
    CcBytes pic = frameBytes(frame);
    if (order == nullptr || !mp2_findChunk(frame, MP2_PICTURE_START_CODE, &offset) ||
        !pic.get((size_t)offset, first) || !pic.get((size_t)offset + 1, second))
        return 0;
    *order = (first << 2) | (second >> 6);
    return 1;
}
