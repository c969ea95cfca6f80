// Fuzz target: splicing a caption carriage into a picture. The input is the
// encoding (first byte, even: MPEG-2, odd: H.264), the frame rate (second
// byte), a caption pair (third and fourth) and the picture. A splice must
// give the picture with exactly one carriage more, and nothing else.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ZelkorCc/zkcc.h"
#include "ZelkorCc/zkh264.h"
#include "ZelkorCc/zkmpeg2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    bool h264 = data[0] & 1;
    std::vector<u8> picture(data + 4, data + size);
    zk_encodedFrame frame;
    frame.encodeType = h264 ? ZK_VIDEO_TYPE_H264 : ZK_VIDEO_TYPE_MPEG2;
    frame.framerate = data[1];
    zkcc_InitParserCtx(&frame);
    zkcc_SetFrameData(&frame, picture.empty() ? nullptr : picture.data(), (int)picture.size());

    ZK_PICTURE_TYPE type;
    int order = 0;
    zkcc_getPictureType(&frame, &type);
    zkcc_getPictureOrder(&frame, &order);

    const u8 h264Pair[2] = {data[2], data[3]};
    const u8 mpeg2Bytes[6] = {0xFC, data[2], data[3], 0xFD, 0x80, 0x80};
    const u8 *cc = h264 ? h264Pair : mpeg2Bytes;
    int ccLen = h264 ? 2 : 6;
    int offset = -1;
    const ZK_CC_Handle *handler = zkcc_FindHandler(frame.encodeType);
    bool placed = handler->zkcc_findCCInsertOffset(&frame, &offset) == 1;
    u8 chunk[ZKCC_CHUNK_BUFFER_LEN];
    int chunkLen = 0;
    bool built = handler->zkcc_constructCCChunk(cc, ccLen, chunk, sizeof chunk, &chunkLen, frame.framerate) == 1;

    if (zkcc_insertCCContent(&frame, cc, ccLen) == 1) {
        if (!placed || !built || offset < 0 || (size_t)offset > picture.size()) abort();
        if ((size_t)frame.size != picture.size() + (size_t)chunkLen) abort();
        if (memcmp(frame.data, picture.data(), (size_t)offset) != 0) abort();
        if (memcmp(frame.data + offset, chunk, (size_t)chunkLen) != 0) abort();
        if (memcmp(frame.data + offset + chunkLen, picture.data() + offset, picture.size() - (size_t)offset) != 0)
            abort();
        if (!h264) {
            u8 out[96];
            int len = 0, count = 0;
            zkcc_findCCContent(&frame, out, sizeof out, &len, &count);
        }
    }
    zkcc_DelParserCtx(&frame);
    return 0;
}
