#include "ZelkorCc/zkh264.h"

#include <stdio.h>

#include <climits>
#include <memory>

#include "ZelkorCc/h264_parser.h"

namespace {

enum {
    NAL_SLICE = 1,
    NAL_IDR_SLICE = 5,
    NAL_SEI = 6,
    NAL_SPS = 7,
    NAL_PPS = 8,
};

// Bits of a slice header that hold first_mb_in_slice and slice_type of a first slice.
const int kSliceTypeBits = 22;
// Bytes of a NAL unit that hold every field we read of it, with room for
// emulation-prevention bytes: the rest of a slice is never scanned.
const size_t kHeaderScanBytes = 512;

CcBytes frameBytes(const zk_encodedFrame *frame)
{
    if (frame == nullptr || frame->data == nullptr || frame->size <= 0) return CcBytes();
    return CcBytes(frame->data, (size_t)frame->size);
}

ZK_H264PARSER_st *parserOf(zk_encodedFrame *frame)
{
    return static_cast<ZK_H264PARSER_st *>(frame->ctx.get());
}

// Offset of the header byte of the first NAL unit whose type is `a` or `b`,
// or -1.
long findNalOfTypes(CcBytes au, int a, int b)
{
    u32 state = 0xFFFFFFFFu;
    size_t pos = 0;
    for (;;) {
        pos = h264_find_start_code(au, pos, &state);
        if (!cc_IsStartCode(state)) return -1;
        int type = (int)(state & 0x1F);
        if (type == a || type == b) return (long)pos - 1;
    }
}

// Picture order count of a type-0 stream (H.264 clause 8.2.1.1).
int pictureOrderCount(ZK_H264POC_st &poc, int lsb, bool idr)
{
    if (idr) {
        poc.PrevPicOrderCntLsb = 0;
        poc.PrevPicOrderCntMsb = 0;
        poc.PicOrderCntMsb = 0;
        return 0;
    }
    s64 prev = poc.PrevPicOrderCntLsb;
    s64 max = poc.MaxPicOrderCntLsb;
    s64 msb = poc.PrevPicOrderCntMsb;
    if (lsb < prev && prev - lsb >= max / 2)
        msb += max;
    else if (lsb > prev && lsb - prev > max / 2)
        msb -= max;
    // A stream that never refreshes would carry the count out of range after
    // years; start the count again rather than overflow.
    if (msb + lsb > INT_MAX / 2 || msb < INT_MIN / 2) msb = 0;
    poc.PicOrderCntMsb = (int)msb;
    poc.PrevPicOrderCntLsb = lsb;
    poc.PrevPicOrderCntMsb = (int)msb;
    return (int)(msb + lsb);
}

// Reads the parameter set of `nalType` in the access unit into `record`.
// 1 read, 0 absent (the record stays as it was), negative parse error.
template <typename Record, typename Parser>
int refreshParameterSet(CcBytes au, int nalType, Record &record, Parser parse)
{
    long header = findNalOfTypes(au, nalType, nalType);
    if (header < 0) return 0;
    Record fresh;
    int rc = parse(&fresh, h264_nalPayload(au, (size_t)header + 1, kHeaderScanBytes));
    if (rc != ZK_H264_PARSE_OK) return rc < 0 ? rc : -1;
    record = fresh;
    return 1;
}

}  // namespace

const ZK_CC_Handle h264CCHandle = {
    ZK_VIDEO_TYPE_H264,
    h264_findCCOffset,
    h264_GetCCContent,
    h264_findCCInsertOffset,
    h264_constructCCChunk,
    h264_InitParserCtx,
    h264_DelParserCtx,
    h264_GetPictureType,
    h264_GetPictureDisplayOrder,
};

int h264_get_nalu_count(int framerate)
{
    switch (framerate) {
    case 23: case 24: return 25;
    case 25: return 24;
    case 29: case 30: return 20;
    case 50: return 12;
    case 59: case 60: return 10;
    default: return 0;
    }
}

size_t h264_find_start_code(CcBytes bytes, size_t pos, u32 *state)
{
    u32 local = 0xFFFFFFFFu;
    return cc_FindStartCode(bytes, pos, state != nullptr ? *state : local);
}

CcBytes h264_nalPayload(CcBytes au, size_t offset, size_t maxLen)
{
    if (offset >= au.size()) return CcBytes();
    // Look no further than asked (and the start code that may end the unit there).
    bool cut = maxLen < au.size() - offset;
    CcBytes window = cut ? au.sub(0, offset + maxLen + 3) : au;
    u32 state = 0xFFFFFFFFu;
    size_t next = cc_FindStartCode(window, offset, state);
    size_t end = cut ? offset + maxLen : au.size();
    // The next start code begins four bytes before the position after it.
    if (cc_IsStartCode(state) && next >= offset + 4 && next - 4 <= end) {
        end = next - 4;
        cut = false;
    }
    // Zero bytes in front of a start code or at the end are not part of the unit.
    while (!cut && end > offset && au.at(end - 1) == 0) --end;
    return au.sub(offset, end - offset);
}

int h264_findNal(zk_encodedFrame *frame, int type, int *offset)
{
    CcBytes au = frameBytes(frame);
    long header = offset != nullptr ? findNalOfTypes(au, type, type) : -1;
    if (header < 0) {
        printf("can't find nal %d\n", type);
        return 0;
    }
    *offset = (int)header + 1;
    return 1;
}

int h264_GetPicNalInfo(zk_encodedFrame *frame, int *nalType, int *sliceType, int *offset)
{
    CcBytes au = frameBytes(frame);
    if (au.empty() || nalType == nullptr || sliceType == nullptr || offset == nullptr) {
        printf("[%s]%d:invalid parameters!\n", __FUNCTION__, __LINE__);
        return 0;
    }
    long header = findNalOfTypes(au, NAL_SLICE, NAL_IDR_SLICE);
    if (header < 0) return 0;
    std::vector<u8> rbsp = zk_h264Unescape(h264_nalPayload(au, (size_t)header + 1, 16), 8);
    ZK_H264RBSP r;
    zk_rbspInit(&r, CcBytes(rbsp.data(), rbsp.size()), kSliceTypeBits);
    u32 firstMb, type;
    if (!Get_uev_code_num(r, firstMb) || !Get_uev_code_num(r, type)) return 0;
    *nalType = au.at((size_t)header) & 0x1F;
    *sliceType = type > 9 ? -1 : (int)type;
    *offset = (int)header + 1;
    return 1;
}

int h264_findCCOffset(zk_encodedFrame *, int *) { return 1; }

int h264_GetCCContent(const u8 *, int, u8 *, int, int *) { return 1; }

int h264_findCCInsertOffset(zk_encodedFrame *frame, int *offset)
{
    CcBytes au = frameBytes(frame);
    if (au.empty()) {
        printf("Packet is null! \r");
        return 0;
    }
    if (offset == nullptr) return 0;
    // The SEI belongs in front of the first slice of the access unit, behind
    // the delimiter, parameter sets and SEI the encoder put there.
    long header = findNalOfTypes(au, NAL_SLICE, NAL_IDR_SLICE);
    if (header < 3) return 0;
    size_t start = (size_t)header - 3;
    if (start > 0 && au.at(start - 1) == 0) --start;  // four-byte start code
    *offset = (int)start;
    return 1;
}

int h264_constructCCChunk(const u8 *cc, int ccLen, u8 *chunk, int chunkBufLen, int *chunkLen, int framerate)
{
    if (cc == nullptr || ccLen < 2 || chunk == nullptr || chunkBufLen <= 0 || chunkLen == nullptr) return 0;
    int n = h264_get_nalu_count(framerate);
    if (n == 0) {
        printf("h264_get_nalu_count failed\n");
        return 0;
    }
    CcBytes pair(cc, (size_t)ccLen);
    CcWriter w(chunk, (size_t)chunkBufLen);
    const u8 head[] = {0x00, 0x00, 0x00, 0x01,
                       NAL_SEI,
                       0x04,                 // registered user data (ITU-T T.35)
                       (u8)(3 * n + 11),     // payload size
                       0xB5, 0x00, 0x31,     // country and provider code
                       'G', 'A', '9', '4',
                       0x03,                 // caption data
                       (u8)(0xC0 | n),       // process_em_data, process_cc_data, cc_count
                       0xFF,                 // em_data
                       0xFC};                // field 1, valid
    w.put(head, sizeof head);
    w.put(pair.sub(0, 2));
    for (int i = 1; i < n; ++i) {
        const u8 filler[] = {0xFB, 0x00, 0x00};
        w.put(filler, sizeof filler);
    }
    w.put(0xFF);  // marker bits
    w.put(0x80);  // RBSP trailing bits
    if (!w.ok()) return 0;
    *chunkLen = (int)w.size();
    return 1;
}

int h264_InitParserCtx(zk_encodedFrame *frame)
{
    if (frame == nullptr) {
        printf("input parameters is invalid!\n");
        return 0;
    }
    frame->ctx.reset();
    return 1;
}

int h264_DelParserCtx(zk_encodedFrame *frame)
{
    if (frame == nullptr) return 0;
    frame->ctx.reset();
    return 1;
}

int h264_GetPictureType(zk_encodedFrame *frame, ZK_PICTURE_TYPE *type)
{
    int nalType, sliceType, offset;
    if (type == nullptr || !h264_GetPicNalInfo(frame, &nalType, &sliceType, &offset)) return 0;
    switch (sliceType) {
    case 5: *type = ZK_PICTURE_TYPE_P; break;
    case 6: *type = ZK_PICTURE_TYPE_B; break;
    case 7: *type = nalType == NAL_IDR_SLICE ? ZK_PICTURE_TYPE_IDR : ZK_PICTURE_TYPE_I; break;
    default:
        printf("Unkown h264 picture type %d\n", sliceType);
        *type = ZK_PICTURE_TYPE_UNKNOWN;
        break;
    }
    return 1;
}

int h264_GetPictureDisplayOrder(zk_encodedFrame *frame, int *order)
{
    int nalType, sliceType, offset;
    if (order == nullptr || !h264_GetPicNalInfo(frame, &nalType, &sliceType, &offset)) {
        printf("can't get picture type information!\n");
        return 0;
    }
    CcBytes au = frameBytes(frame);
    if (sliceType == 7) {
        if (!frame->ctx) {
            // Value-initialised: picture order state and records all zero.
            frame->ctx = std::make_shared<ZK_H264PARSER_st>();
        }
        ZK_H264PARSER_st *p = parserOf(frame);
        // Parameter sets come before the first slice. An I access unit without
        // them keeps those of the stream so far.
        CcBytes beforeSlice = au.sub(0, (size_t)offset);
        int rc = refreshParameterSet(beforeSlice, NAL_SPS, p->sps, Parse_as_seq_param_set);
        if (rc < 0) {
            p->spsValid = false;
            return 0;
        }
        if (rc == 0)
            printf("can't find sps\n");
        else
            p->spsValid = true;
        rc = refreshParameterSet(beforeSlice, NAL_PPS, p->pps, Parse_as_pic_param_set);
        if (rc < 0) {
            p->ppsValid = false;
            return 0;
        }
        if (rc == 0)
            printf("can't find pps\n");
        else
            p->ppsValid = true;
        if (p->spsValid) p->poc.MaxPicOrderCntLsb = 1 << p->sps.m_log2_max_poc_cnt;
    }
    ZK_H264PARSER_st *p = parserOf(frame);
    if (p == nullptr) {
        printf("context of parser is not initalized, can't get order\n");
        return 0;
    }
    if (!p->spsValid || !p->ppsValid) return 0;
    if (Parse_as_pic_nal(&p->sliceHeader, &p->sps, &p->pps, nalType,
                         h264_nalPayload(au, (size_t)offset, kHeaderScanBytes)) !=
        ZK_H264_PARSE_OK)
        return 0;
    *order = pictureOrderCount(p->poc, p->sliceHeader.m_poc, nalType == NAL_IDR_SLICE);
    return 1;
}
