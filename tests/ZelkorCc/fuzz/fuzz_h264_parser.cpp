// Fuzz target: the H.264 picture parser of the caption code. The input is a
// run of access units, each a 16-bit little-endian length and its bytes, fed
// through one frame so that the parse context carries from one to the next
// as it does in a remux run. The whole input also goes straight to the
// parameter-set and slice-header parsers.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "ZelkorCc/h264_parser.h"
#include "ZelkorCc/zkcc.h"
#include "ZelkorCc/zkh264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CcBytes input(data, size);
    ZK_H264SPS sps;
    ZK_H264PPS pps;
    ZK_H264SLiceHeader sh;
    int spsRc = Parse_as_seq_param_set(&sps, input);
    int ppsRc = Parse_as_pic_param_set(&pps, input);
    if (spsRc == 0 && ppsRc == 0) Parse_as_pic_nal(&sh, &sps, &pps, size > 0 ? data[0] & 0x1F : 1, input.sub(1));

    zk_encodedFrame frame;
    frame.encodeType = ZK_VIDEO_TYPE_H264;
    frame.framerate = 30;
    zkcc_InitParserCtx(&frame);
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t len = (size_t)data[pos] | ((size_t)data[pos + 1] << 8);
        pos += 2;
        CcBytes unit = input.sub(pos, len);
        pos += unit.size();
        // A copy of exactly the unit's length, so that any read past it is caught.
        std::vector<u8> au(unit.data(), unit.data() + unit.size());
        zkcc_SetFrameData(&frame, au.empty() ? nullptr : au.data(), (int)au.size());
        ZK_PICTURE_TYPE type;
        int order = 0, offset = 0, nalType = 0, sliceType = 0;
        zkcc_getPictureType(&frame, &type);
        zkcc_getPictureOrder(&frame, &order);
        h264_findCCInsertOffset(&frame, &offset);
        h264_GetPicNalInfo(&frame, &nalType, &sliceType, &offset);
    }
    zkcc_DelParserCtx(&frame);
    return 0;
}
