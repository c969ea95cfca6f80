/*
 * Reads just enough of H.264 parameter sets and slice headers for caption work. Each parser first
 * strips emulation-prevention bytes from at most 256 bytes of the NAL payload. It then walks the
 * result with a bit reader over ZK_H264RBSP that fails instead of reading past dataLengthInBits.
 * Parse_as_pic_nal needs an SPS and a PPS already filled by the other two parsers, because the
 * frame_num and POC widths come from the SPS. Every value read is range-checked: short or
 * out-of-range fields give MALFORMED, scaling matrices and slice groups give UNSUPPORTED, and POC
 * types other than 0 give POC_TYPE.
 */
#include "ZelkorCc/h264_parser.h"

#include <stdio.h>
#include <string.h>

namespace {

// The fields we read sit in the first bytes of a NAL unit; this much of its
// RBSP is more than any of them needs.
const size_t kHeaderRbspBytes = 256;

// Returns the unread bits, clamped to 0 once the position has reached or passed dataLengthInBits.
int bitsLeft(const ZK_H264RBSP &r)
{
    long used = (long)r.bytePosition * 8 + r.bitPosition;
    return used >= r.dataLengthInBits ? 0 : (int)(r.dataLengthInBits - used);
}

bool readBit(ZK_H264RBSP &r, u32 &bit)
{
    // A null buffer or a bit position outside 0..7 is refused before any byte is touched.
    if (r.buf == nullptr || r.bytePosition < 0 || r.bitPosition < 0 || r.bitPosition > 7 || bitsLeft(r) <= 0)
        return false;
    // dataLengthInBits never exceeds the bytes of buf, so bytePosition is inside it.
    bit = (r.buf[r.bytePosition] >> (7 - r.bitPosition)) & 1u;
    // Bits are read most significant first, and after bit 7 the reader moves to the next byte.
    // Example: byte 0xA0 read from bit 0 gives 1, 0, 1.
    if (++r.bitPosition == 8) {
        r.bitPosition = 0;
        ++r.bytePosition;
    }
    return true;
}

bool readBits(ZK_H264RBSP &r, int n, u32 &value)
{
    // n is checked against the remaining bits up front, so a read that would run short fails with
    // the position unchanged.
    if (n < 0 || n > 32 || bitsLeft(r) < n) return false;
    u64 v = 0;
    for (int i = 0; i < n; ++i) {
        u32 bit;
        if (!readBit(r, bit)) return false;
        v = (v << 1) | bit;
    }
    value = (u32)v;
    return true;
}

bool readUe(ZK_H264RBSP &r, u32 &value)
{
    int zeros = 0;
    u32 bit = 0;
    // Exp-Golomb: count the zeros before the first 1, then read that many suffix bits; value =
    // 2^zeros - 1 + suffix. Example: bits 00101 give zeros 2 and suffix 01, so 3 + 1 = 4.
    for (;;) {
        if (!readBit(r, bit)) return false;
        if (bit) break;
        // The zero count is capped at ZK_EXPGOLOMB_MAX_ZEROS, so a long run of zero bits fails
        // rather than growing the shift below.
        if (++zeros > ZK_EXPGOLOMB_MAX_ZEROS) return false;
    }
    u32 suffix = 0;
    if (!readBits(r, zeros, suffix)) return false;
    value = (u32)(((u64)1 << zeros) - 1 + suffix);
    return true;
}

bool readSe(ZK_H264RBSP &r, s32 &value)
{
    u32 k;
    if (!readUe(r, k)) return false;
    // Odd code numbers map to positive values and even ones to negative values: k = 3 gives +2, k
    // = 4 gives -2, and k = 0 gives 0. The arithmetic is in 64 bits, so k + 1 cannot wrap.
    s64 magnitude = ((s64)k + 1) / 2;
    value = (s32)((k & 1u) ? magnitude : -magnitude);
    return true;
}

// Reads ue(v) into `out` when it is at most `max`.
bool ueAtMost(ZK_H264RBSP &r, u32 max, int &out)
{
    u32 v;
    if (!readUe(r, v) || v > max) return false;
    out = (int)v;
    return true;
}

bool seWithin(ZK_H264RBSP &r, s32 min, s32 max, int &out)
{
    s32 v;
    if (!readSe(r, v) || v < min || v > max) return false;
    out = v;
    return true;
}

bool flag(ZK_H264RBSP &r, bool &out)
{
    u32 bit;
    if (!readBit(r, bit)) return false;
    out = bit != 0;
    return true;
}

// Coded block pattern of intra macroblocks by code number (4:2:0 and 4:2:2).
const u8 kIntraCbp[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                          16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                          8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};

// Profiles whose SPS carries the chroma format and bit depths.
bool hasChromaInfo(int profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
        return true;
    default:
        return false;
    }
}

// Limits on sizes in macroblocks: far above any level of the standard, low
// enough that no product of them overflows.
const u32 kMaxMbs = 1u << 16;

}  // namespace

// The reader points at the bytes without copying them, so `bytes` must outlive every read. The bit
// length is capped to fit an int, and a non-negative limitBits shortens it further; a negative one
// keeps the full length.
void zk_rbspInit(ZK_H264RBSP *rbsp, CcBytes bytes, int limitBits)
{
    if (rbsp == nullptr) return;
    rbsp->buf = bytes.data();
    rbsp->bytePosition = 0;
    rbsp->bitPosition = 0;
    size_t bits = bytes.size() > (size_t)(INT32_MAX / 8) ? (size_t)INT32_MAX / 8 * 8 : bytes.size() * 8;
    if (limitBits >= 0 && (size_t)limitBits < bits) bits = (size_t)limitBits;
    rbsp->dataLengthInBits = (int)bits;
}

int zk_get_bit_at_position(ZK_H264RBSP *rbsp)
{
    u32 bit;
    if (rbsp == nullptr || !readBit(*rbsp, bit)) return -1;
    return (int)bit;
}

s64 get_uev_code_num(ZK_H264RBSP *rbsp)
{
    u32 v;
    if (rbsp == nullptr || !readUe(*rbsp, v)) return -1;
    return v;
}

// Unlike get_uev_code_num, this tells an exhausted reader (-2) apart from a null reader or a
// failed code (-1).
s64 zk_getExpGolobm(ZK_H264RBSP *rbsp)
{
    if (rbsp == nullptr) {
        printf("invalid paramters!\n");
        return -1;
    }
    if (bitsLeft(*rbsp) <= 0) {
        printf("arrive end!\n");
        return -2;
    }
    u32 v;
    if (!readUe(*rbsp, v)) return -1;
    return v;
}

s64 zk_getBit(ZK_H264RBSP *rbsp, int n)
{
    u32 v;
    if (rbsp == nullptr || !readBits(*rbsp, n, v)) {
        printf("Get bit failed!\n");
        return -1;
    }
    return v;
}

bool Get_bit_at_position(ZK_H264RBSP &rbsp, u32 &bit) { return readBit(rbsp, bit); }
bool Get_uev_code_num(ZK_H264RBSP &rbsp, u32 &value) { return readUe(rbsp, value); }
bool Get_sev_code_num(ZK_H264RBSP &rbsp, s32 &value) { return readSe(rbsp, value); }
bool Get_uint_code_num(ZK_H264RBSP &rbsp, int n, u32 &value) { return readBits(rbsp, n, value); }

// The bits are read from a copy, so the caller's position does not move.
bool Peek_uint_code_num(const ZK_H264RBSP &rbsp, int n, u32 &value)
{
    ZK_H264RBSP copy = rbsp;
    return readBits(copy, n, value);
}

// Only mode 1 is read. The code number indexes kIntraCbp, and any code past its 48 entries fails.
bool Get_me_code_num(ZK_H264RBSP &rbsp, int mode, u32 &value)
{
    u32 code;
    if (mode != 1) return false;
    if (!readUe(rbsp, code) || code >= sizeof kIntraCbp) return false;
    value = kIntraCbp[code];
    return true;
}

// Drops each 0x03 that follows two or more zero bytes and resets the zero count, so 00 00 03 01
// becomes 00 00 01. Output stops at maxBytes, which bounds the work on long payloads.
std::vector<u8> zk_h264Unescape(CcBytes payload, size_t maxBytes)
{
    std::vector<u8> out;
    out.reserve(payload.size() < maxBytes ? payload.size() : maxBytes);
    int zeros = 0;
    for (size_t i = 0; i < payload.size() && out.size() < maxBytes; ++i) {
        u8 b = payload.at(i);
        if (zeros >= 2 && b == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

int Parse_as_seq_param_set(ZK_H264SPS *sps, CcBytes payload)
{
    if (sps == nullptr) return ZK_H264_PARSE_MALFORMED;
    // The struct is zeroed first, so any field not reached before an early return reads as 0.
    memset(sps, 0, sizeof *sps);
    std::vector<u8> rbsp = zk_h264Unescape(payload, kHeaderRbspBytes);
    CcBytes bytes(rbsp.data(), rbsp.size());
    // Profile and level are whole bytes at offsets 0 and 2; the byte between them is not kept, and
    // bit reading starts at offset 3.
    if (bytes.size() < 3) return ZK_H264_PARSE_MALFORMED;
    sps->m_profile_idc = bytes.at(0);
    sps->m_level_idc = bytes.at(2);

    ZK_H264RBSP r;
    zk_rbspInit(&r, bytes.sub(3));
    u32 v;
    if (!ueAtMost(r, 31, sps->m_sps_id)) return ZK_H264_PARSE_MALFORMED;
    // These are the defaults for profiles without chroma info, overwritten below when the profile
    // carries them.
    sps->m_chroma_format_idc = 1;
    sps->m_bit_depth_luma = 8;
    sps->m_bit_depth_chroma = 8;
    if (hasChromaInfo(sps->m_profile_idc)) {
        if (!ueAtMost(r, 3, sps->m_chroma_format_idc)) return ZK_H264_PARSE_MALFORMED;
        if (sps->m_chroma_format_idc == 3 && !flag(r, sps->m_separate_colour_plane_flag))
            return ZK_H264_PARSE_MALFORMED;
        int depth;
        if (!ueAtMost(r, 6, depth)) return ZK_H264_PARSE_MALFORMED;
        // Depths are coded minus 8, and the limit of 6 caps them at 14 bits.
        sps->m_bit_depth_luma = depth + 8;
        if (!ueAtMost(r, 6, depth)) return ZK_H264_PARSE_MALFORMED;
        sps->m_bit_depth_chroma = depth + 8;
        if (!flag(r, sps->m_qpprime_y_zero_transform_bypass_flag)) return ZK_H264_PARSE_MALFORMED;
        if (!flag(r, sps->m_seq_scaling_matrix_present_flag)) return ZK_H264_PARSE_MALFORMED;
        // A present scaling matrix puts lists before the later fields, and those lists are not
        // parsed, so parsing stops here.
        if (sps->m_seq_scaling_matrix_present_flag) return ZK_H264_PARSE_UNSUPPORTED;
    }
    int x;
    if (!ueAtMost(r, 12, x)) return ZK_H264_PARSE_MALFORMED;
    // Stored as the bit width of frame_num: a coded 0 means 4 bits and 12 means 16.
    sps->m_log2_max_frame_num = x + 4;
    if (!readUe(r, v)) return ZK_H264_PARSE_MALFORMED;
    if (v != 0) {
        // Types 1 and 2 are kept, and anything above 2 becomes -1. Parsing stops either way, since
        // only type-0 fields are read.
        sps->m_poc_type = v > 2 ? -1 : (int)v;
        return ZK_H264_PARSE_POC_TYPE;
    }
    sps->m_poc_type = 0;
    if (!ueAtMost(r, 12, x)) return ZK_H264_PARSE_MALFORMED;
    sps->m_log2_max_poc_cnt = x + 4;
    if (!ueAtMost(r, 16, sps->m_log2_max_num_ref_frames)) return ZK_H264_PARSE_MALFORMED;
    if (!flag(r, sps->m_gaps_in_frame_num_value_allowed_flag)) return ZK_H264_PARSE_MALFORMED;
    if (!ueAtMost(r, kMaxMbs - 1, x)) return ZK_H264_PARSE_MALFORMED;
    sps->m_pic_width_in_mbs = x + 1;
    if (!ueAtMost(r, kMaxMbs - 1, x)) return ZK_H264_PARSE_MALFORMED;
    sps->m_pic_height_in_map_units = x + 1;
    if (!flag(r, sps->m_frame_mbs_only_flag)) return ZK_H264_PARSE_MALFORMED;
    if (!sps->m_frame_mbs_only_flag && !flag(r, sps->m_mb_adaptive_frame_field_flag))
        return ZK_H264_PARSE_MALFORMED;
    // Map units are doubled when frame_mbs_only_flag is 0: 30 map units give 60 macroblock rows.
    sps->m_pic_height_in_mbs = sps->m_pic_height_in_map_units * (2 - (sps->m_frame_mbs_only_flag ? 1 : 0));
    if (!flag(r, sps->m_direct_8x8_inference_flag)) return ZK_H264_PARSE_MALFORMED;
    if (!flag(r, sps->m_frame_cropping_flag)) return ZK_H264_PARSE_MALFORMED;
    if (sps->m_frame_cropping_flag) {
        // Each entry of m_frame_crop_offset is read in turn, each capped at 8 * kMaxMbs.
        for (int &offset : sps->m_frame_crop_offset)
            if (!ueAtMost(r, 8 * kMaxMbs, offset)) return ZK_H264_PARSE_MALFORMED;
    }
    if (!flag(r, sps->m_vui_parameters_present_flag)) return ZK_H264_PARSE_MALFORMED;
    // Fields after the VUI flag are not read.
    return ZK_H264_PARSE_OK;
}

int Parse_as_pic_param_set(ZK_H264PPS *pps, CcBytes payload)
{
    if (pps == nullptr) return ZK_H264_PARSE_MALFORMED;
    memset(pps, 0, sizeof *pps);
    std::vector<u8> rbsp = zk_h264Unescape(payload, kHeaderRbspBytes);
    ZK_H264RBSP r;
    zk_rbspInit(&r, CcBytes(rbsp.data(), rbsp.size()));
    int x;
    if (!ueAtMost(r, 255, pps->m_pps_id)) return ZK_H264_PARSE_MALFORMED;
    if (!ueAtMost(r, 31, pps->m_sps_id)) return ZK_H264_PARSE_MALFORMED;
    if (!flag(r, pps->m_entropy_coding_flag)) return ZK_H264_PARSE_MALFORMED;
    if (!flag(r, pps->m_bottom_field_pic_order_in_frame_present_flag)) return ZK_H264_PARSE_MALFORMED;
    if (!ueAtMost(r, 7, x)) return ZK_H264_PARSE_MALFORMED;
    pps->m_num_slice_groups = x + 1;
    // Several slice groups would bring a slice group map that is not parsed, so such a PPS is
    // refused.
    if (pps->m_num_slice_groups > 1) return ZK_H264_PARSE_UNSUPPORTED;
    if (!ueAtMost(r, 31, x)) return ZK_H264_PARSE_MALFORMED;
    pps->m_num_ref_idx_l0_default_active = x + 1;
    if (!ueAtMost(r, 31, x)) return ZK_H264_PARSE_MALFORMED;
    pps->m_num_ref_idx_l1_default_active = x + 1;
    if (!flag(r, pps->m_weighted_pred_flag)) return ZK_H264_PARSE_MALFORMED;
    u32 idc;
    // weighted_bipred_idc is a fixed 2-bit field, so every value 0..3 passes.
    if (!readBits(r, 2, idc)) return ZK_H264_PARSE_MALFORMED;
    pps->m_weighted_bipred_idc = (int)idc;
    // QP offsets: -(26 + 6 * 6) for 14-bit video up to +25.
    if (!seWithin(r, -62, 25, x)) return ZK_H264_PARSE_MALFORMED;
    // Stored as absolute values: a coded offset of -4 gives pic_init_qp 22.
    pps->m_pic_init_qp = x + 26;
    if (!seWithin(r, -26, 25, x)) return ZK_H264_PARSE_MALFORMED;
    pps->m_pic_init_qs = x + 26;
    if (!seWithin(r, -12, 12, pps->m_chroma_qp_index_offset)) return ZK_H264_PARSE_MALFORMED;
    if (!flag(r, pps->m_deblocking_filter_control_present_flag)) return ZK_H264_PARSE_MALFORMED;
    if (!flag(r, pps->m_constrained_intra_pred_flag)) return ZK_H264_PARSE_MALFORMED;
    if (!flag(r, pps->m_redundant_pic_cnt_present_flag)) return ZK_H264_PARSE_MALFORMED;
    return ZK_H264_PARSE_OK;
}

int Parse_as_pic_nal(ZK_H264SLiceHeader *sh, const ZK_H264SPS *sps, const ZK_H264PPS *pps, int nalType,
                     CcBytes payload)
{
    if (sh == nullptr || sps == nullptr || pps == nullptr) return ZK_H264_PARSE_MALFORMED;
    memset(sh, 0, sizeof *sh);
    sh->m_sps_active = sps;
    sh->m_pps_active = pps;
    // m_pSODB points into the escaped payload, not the unescaped copy, which is freed when this
    // function returns.
    sh->m_pSODB = payload.data();
    sh->m_nalType = nalType;
    // Parameter sets that were never read in full give no sizes to read with.
    if (sps->m_log2_max_frame_num < 4 || sps->m_log2_max_frame_num > 16) return ZK_H264_PARSE_MALFORMED;
    if (sps->m_poc_type == 0 && (sps->m_log2_max_poc_cnt < 4 || sps->m_log2_max_poc_cnt > 16))
        return ZK_H264_PARSE_MALFORMED;

    std::vector<u8> rbsp = zk_h264Unescape(payload, kHeaderRbspBytes);
    ZK_H264RBSP r;
    zk_rbspInit(&r, CcBytes(rbsp.data(), rbsp.size()));
    u32 v;
    if (!ueAtMost(r, 8 * kMaxMbs, sh->m_first_mb_in_slice)) return ZK_H264_PARSE_MALFORMED;
    if (!ueAtMost(r, 9, sh->m_slice_type)) return ZK_H264_PARSE_MALFORMED;
    if (!ueAtMost(r, 255, sh->m_pps_id)) return ZK_H264_PARSE_MALFORMED;
    if (sps->m_separate_colour_plane_flag) {
        // colour_plane_id is present only with separate colour planes; otherwise it stays 0 from
        // the memset.
        if (!readBits(r, 2, v)) return ZK_H264_PARSE_MALFORMED;
        sh->m_colour_plane_id = (int)v;
    }
    // frame_num is m_log2_max_frame_num bits wide, so with a width of 4 it reads 4 bits.
    if (!readBits(r, sps->m_log2_max_frame_num, v)) return ZK_H264_PARSE_MALFORMED;
    sh->m_frame_num = (int)v;
    if (!sps->m_frame_mbs_only_flag) {
        if (!flag(r, sh->m_field_pic_flag)) return ZK_H264_PARSE_MALFORMED;
        if (sh->m_field_pic_flag && !flag(r, sh->m_bottom_field_flag)) return ZK_H264_PARSE_MALFORMED;
    }
    // Only IDR slices (NAL type 5) carry idr_pic_id.
    if (nalType == 5 && !ueAtMost(r, 65535, sh->m_idr_pic_id)) return ZK_H264_PARSE_MALFORMED;
    if (sps->m_poc_type == 0) {
        if (!readBits(r, sps->m_log2_max_poc_cnt, v)) return ZK_H264_PARSE_MALFORMED;
        sh->m_poc = (int)v;
        // The bottom-field POC delta is read only for frame pictures, and only when the PPS sets
        // its flag.
        if (pps->m_bottom_field_pic_order_in_frame_present_flag && !sh->m_field_pic_flag) {
            s32 delta;
            if (!readSe(r, delta)) return ZK_H264_PARSE_MALFORMED;
            sh->m_delta_poc_bottom = delta;
        }
    }
    // Nothing further of the header is used for captions, so nothing further is read.
    return ZK_H264_PARSE_OK;
}
