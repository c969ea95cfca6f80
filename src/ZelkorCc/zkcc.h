// Caption insertion interface: one table of operations per video encoding.
//
// The remux thread hands each video packet of a channel to zkCCInsertCc
// (zkcc_context.h); the codec-specific work (where caption data goes, how it
// is built, what picture this is) sits behind one CCFuncMap per encoding
// type, found by the encoding type of the frame.
#pragma once

#include <memory>
#include <vector>

#include "Common/zk_types.h"

typedef enum {
    ZK_VIDEO_TYPE_MPEG2 = 0,
    ZK_VIDEO_TYPE_H264 = 1,
    ZK_VIDEO_TYPE_H265 = 2,
    ZK_AUDIO_TYPE_MP1L2 = 3,
    ZK_AUDIO_TYPE_AAC = 4,
    ZK_AUDIO_TYPE_AC3 = 5,
} ZK_ENCODE_TYPE;

typedef enum {
    ZK_PICTURE_TYPE_I = 0,
    ZK_PICTURE_TYPE_P = 1,
    ZK_PICTURE_TYPE_B = 2,
    ZK_PICTURE_TYPE_IDR = 3,
    ZK_PICTURE_TYPE_UNKNOWN = 4,
} ZK_PICTURE_TYPE;

// Size of the work buffer a carriage is built in; holds the largest one.
#define ZKCC_CHUNK_BUFFER_LEN 1024

// One access unit (H.264) or picture (MPEG-2) on its way through the caption
// code. One frame lives for a whole remux run and is reused for every packet,
// so that the codec's parse context carries over from picture to picture.
struct zk_encodedFrame {
    ZK_ENCODE_TYPE encodeType = ZK_VIDEO_TYPE_H264;
    int framerate = 0;  // whole frames per second
    // The bytes of the picture: the packet's, or `spliced` after an insertion.
    u8 *data = nullptr;
    int size = 0;
    int ctxIsInit = 0;
    // The codec's parse context, owned by the frame (H.264: ZK_H264PARSER_st).
    std::shared_ptr<void> ctx;
    // The buffer a splice made; `data` points into it while it holds bytes.
    std::vector<u8> spliced;
};

// The caption handler of one video encoding. Every operation returns 1 on
// success and 0 on failure.
typedef struct CCFuncMap {
    ZK_ENCODE_TYPE encodeType;
    // Offset of caption data already in the picture.
    int (*zkcc_findCCOffset)(zk_encodedFrame *frame, int *offset);
    // Caption triplets of the caption data unit at `chunk` (`chunkLen` bytes).
    int (*zkcc_GetCCContent)(const u8 *chunk, int chunkLen, u8 *out, int outLen, int *len);
    // Where new caption data goes.
    int (*zkcc_findCCInsertOffset)(zk_encodedFrame *frame, int *offset);
    // Builds the carriage of `ccLen` caption bytes into `chunk`.
    int (*zkcc_constructCCChunk)(const u8 *cc, int ccLen, u8 *chunk, int chunkBufLen, int *chunkLen,
                                 int framerate);
    int (*zkcc_InitFrameCtx)(zk_encodedFrame *frame);
    int (*zkcc_DelFrameCtx)(zk_encodedFrame *frame);
    int (*zkcc_GetPictureType)(zk_encodedFrame *frame, ZK_PICTURE_TYPE *type);
    int (*zkcc_GetPictureDisplayOrder)(zk_encodedFrame *frame, int *order);
} ZK_CC_Handle;

// The handler of an encoding type, or nullptr.
const ZK_CC_Handle *zkcc_FindHandler(int type);

int zkcc_InitParserCtx(zk_encodedFrame *frame);
int zkcc_DelParserCtx(zk_encodedFrame *frame);
int zkcc_getPictureType(zk_encodedFrame *frame, ZK_PICTURE_TYPE *type);
int zkcc_getPictureOrder(zk_encodedFrame *frame, int *order);
// Splices the carriage of `len` caption bytes into the frame: on success the
// frame's data and size are those of a new buffer held in `spliced`.
int zkcc_insertCCContent(zk_encodedFrame *frame, const u8 *bytes, int len);
// Caption triplets already carried by the picture; `count` is their number.
int zkcc_findCCContent(zk_encodedFrame *frame, u8 *out, int outLen, int *len, int *count);

// Points the frame at a packet's bytes (dropping what an earlier splice held).
void zkcc_SetFrameData(zk_encodedFrame *frame, u8 *data, int size);
