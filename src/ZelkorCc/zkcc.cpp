/*
 * Dispatches the caption operations of a frame to the ZK_CC_Handle of its encoding type, found in
 * a table that nullptr ends, and turns the outcome into 1 or 0. Insertion builds a new buffer made
 * of the picture up to the insert offset, then the carriage, then the rest of the picture. It
 * keeps that buffer in `spliced` and points `data` and `size` at it. zkcc_SetFrameData has to come
 * before each packet so that an earlier splice is dropped.
 */
#include "ZelkorCc/zkcc.h"

#include <stdio.h>

#include <array>
#include <new>

#include "ZelkorCc/cc_bytes.h"
#include "ZelkorCc/zkh264.h"
#include "ZelkorCc/zkmpeg2.h"

namespace {

// One entry per video encoding that can carry captions; nullptr ends the list.
const ZK_CC_Handle *const s_stCCHandleMap[] = {&mp2CCHandle, &h264CCHandle, nullptr};

}  // namespace

// A linear scan where the first matching entry wins; types that have no entry, such as H.265 or
// the audio types, give nullptr.
const ZK_CC_Handle *zkcc_FindHandler(int type)
{
    for (const ZK_CC_Handle *const *h = s_stCCHandleMap; *h != nullptr; ++h)
        if ((*h)->encodeType == type) return *h;
    return nullptr;
}

void zkcc_SetFrameData(zk_encodedFrame *frame, u8 *data, int size)
{
    if (frame == nullptr) return;
    // Drops the bytes of an earlier splice before `data` is pointed elsewhere.
    frame->spliced.clear();
    frame->spliced.shrink_to_fit();
    frame->data = data;
    // Size becomes 0 for null data or a size of 0 or less.
    frame->size = data != nullptr && size > 0 ? size : 0;
}

int zkcc_InitParserCtx(zk_encodedFrame *frame)
{
    if (frame == nullptr) {
        printf("input parameters is invalid!\n");
        return 0;
    }
    frame->ctxIsInit = 0;
    // Leaves the frame with no context and ctxIsInit 0.
    frame->ctx.reset();
    return 1;
}

int zkcc_DelParserCtx(zk_encodedFrame *frame)
{
    if (frame == nullptr) {
        printf("input parameters is invalid!\n");
        return 0;
    }
    const ZK_CC_Handle *h = zkcc_FindHandler(frame->encodeType);
    if (h == nullptr) {
        printf("can't find corresponded handler!\n");
        return 0;
    }
    frame->ctxIsInit = 0;
    // A null DelFrameCtx counts as success; when it fails, 0 is returned before the context is
    // dropped, so the frame keeps it.
    if (h->zkcc_DelFrameCtx != nullptr && !h->zkcc_DelFrameCtx(frame)) {
        printf("can't init\tcontext of parser!\n");
        return 0;
    }
    // Whatever the codec kept is released with the frame's hold on it.
    frame->ctx.reset();
    return 1;
}

int zkcc_getPictureType(zk_encodedFrame *frame, ZK_PICTURE_TYPE *type)
{
    const ZK_CC_Handle *h = frame != nullptr ? zkcc_FindHandler(frame->encodeType) : nullptr;
    // The handler's GetPictureType runs only when both the handler and `type` are present.
    if (h == nullptr || type == nullptr || !h->zkcc_GetPictureType(frame, type)) {
        printf("can't find  picture type!\n");
        return 0;
    }
    return 1;
}

int zkcc_getPictureOrder(zk_encodedFrame *frame, int *order)
{
    const ZK_CC_Handle *h = frame != nullptr ? zkcc_FindHandler(frame->encodeType) : nullptr;
    if (h == nullptr) {
        printf("can't find corresponded handler!\n");
        return 0;
    }
    return order != nullptr && h->zkcc_GetPictureDisplayOrder(frame, order) ? 1 : 0;
}

int zkcc_insertCCContent(zk_encodedFrame *frame, const u8 *bytes, int len)
{
    if (frame == nullptr || frame->data == nullptr || frame->size <= 0 || bytes == nullptr || len <= 0) {
        printf("input parameters is invalid!\n");
        return 0;
    }
    const ZK_CC_Handle *h = zkcc_FindHandler(frame->encodeType);
    if (h == nullptr) {
        printf("can't find corresponded handler!\n");
        return 0;
    }
    int offset = 0;
    // The offset must lie in 0..size; an offset equal to size places the carriage at the end.
    if (!h->zkcc_findCCInsertOffset(frame, &offset) || offset < 0 || offset > frame->size) {
        printf("can't find point to insert cc data\n");
        return 0;
    }
    std::array<u8, ZKCC_CHUNK_BUFFER_LEN> chunk;
    int chunkLen = 0;
    // The built carriage must be 1 to ZKCC_CHUNK_BUFFER_LEN bytes long.
    if (!h->zkcc_constructCCChunk(bytes, len, chunk.data(), (int)chunk.size(), &chunkLen, frame->framerate) ||
        chunkLen <= 0 || chunkLen > (int)chunk.size()) {
        printf("cant't contruct cc data area\n");
        return 0;
    }
    CcBytes picture(frame->data, (size_t)frame->size);
    std::vector<u8> out;
    try {
        out.resize(picture.size() + (size_t)chunkLen);
    } catch (const std::bad_alloc &) {
        printf("malloc failed!\n");
        return 0;
    }
    // The writer is sized to exactly picture plus carriage. For example, size 1000, offset 40 and
    // carriage 12 give 1012 bytes: old bytes 0..39, the carriage at 40..51, and old bytes 40..999
    // at 52..1011.
    CcWriter w(out.data(), out.size());
    w.put(picture.sub(0, (size_t)offset));
    w.put(chunk.data(), (size_t)chunkLen);
    w.put(picture.sub((size_t)offset));
    // If the writer fails, the frame keeps its old data.
    if (!w.ok()) return 0;
    // Swap moves the new buffer into the frame; the old splice ends up in `out` and is freed at
    // return.
    frame->spliced.swap(out);
    frame->data = frame->spliced.data();
    frame->size = (int)frame->spliced.size();
    return 1;
}

int zkcc_findCCContent(zk_encodedFrame *frame, u8 *out, int outLen, int *len, int *count)
{
    const ZK_CC_Handle *h = frame != nullptr ? zkcc_FindHandler(frame->encodeType) : nullptr;
    int offset = 0;
    if (h == nullptr || out == nullptr || len == nullptr || count == nullptr ||
        !h->zkcc_findCCOffset(frame, &offset) || offset < 0 || offset > frame->size) {
        printf("can't get cc offset\n");
        return 0;
    }
    CcBytes chunk = CcBytes(frame->data, (size_t)frame->size).sub((size_t)offset);
    *len = 0;
    if (!h->zkcc_GetCCContent(chunk.data(), (int)chunk.size(), out, outLen, len)) {
        printf("can't get cc content\n");
        return 0;
    }
    *count = *len / 3;
    return 1;
}
