// The few fields of H.264 parameter sets and slice headers that the caption
// choice needs to know a picture's display order, read with our own bounded
// bit readers.
#pragma once

#include <vector>

#include "Common/zk_types.h"
#include "ZelkorCc/cc_bytes.h"

// A bit position in an RBSP. Every read checks it against dataLengthInBits,
// which never exceeds the bits that `buf` holds.
struct ZK_H264RBSP {
    const u8 *buf = nullptr;
    int bytePosition = 0;
    int bitPosition = 0;  // 0..7, most significant bit first
    int dataLengthInBits = 0;
};

// Points `rbsp` at `bytes`, reading at most `limitBits` of them.
void zk_rbspInit(ZK_H264RBSP *rbsp, CcBytes bytes, int limitBits = -1);

// exp-Golomb codes with more leading zeros than this are refused: their value
// would not fit 32 bits and no field we read can be that large.
#define ZK_EXPGOLOMB_MAX_ZEROS 31

// ---- first family: checks its arguments, answers with negative codes ----
// Next bit (0 or 1); -1 for a null record or at the end.
int zk_get_bit_at_position(ZK_H264RBSP *rbsp);
// ue(v); -1 for a null record, at the end or for a refused code.
s64 get_uev_code_num(ZK_H264RBSP *rbsp);
// ue(v) when the position is below the read limit, else -2 ("arrive end!");
// -1 for a null record ("invalid paramters!") or a code that cannot be read.
s64 zk_getExpGolobm(ZK_H264RBSP *rbsp);
// u(n), n from 0 to 32; -1 when a bit cannot be read ("Get bit failed!").
s64 zk_getBit(ZK_H264RBSP *rbsp, int n);

// ---- second family: false when the value cannot be read ----
bool Get_bit_at_position(ZK_H264RBSP &rbsp, u32 &bit);
bool Get_uev_code_num(ZK_H264RBSP &rbsp, u32 &value);
bool Get_sev_code_num(ZK_H264RBSP &rbsp, s32 &value);
bool Get_uint_code_num(ZK_H264RBSP &rbsp, int n, u32 &value);
bool Peek_uint_code_num(const ZK_H264RBSP &rbsp, int n, u32 &value);
// me(v) of an intra macroblock: ue(v) mapped through the coded_block_pattern
// table (4:2:0 and 4:2:2). Only `mode` 1 (intra) is known; others are refused.
bool Get_me_code_num(ZK_H264RBSP &rbsp, int mode, u32 &value);

// ---- records ----
struct ZK_H264SPS {
    int m_profile_idc;
    int m_level_idc;
    int m_sps_id;
    int m_chroma_format_idc;
    bool m_separate_colour_plane_flag;
    int m_bit_depth_luma;
    int m_bit_depth_chroma;
    bool m_qpprime_y_zero_transform_bypass_flag;
    bool m_seq_scaling_matrix_present_flag;
    int m_log2_max_frame_num;
    int m_poc_type;
    int m_log2_max_poc_cnt;
    int m_log2_max_num_ref_frames;
    bool m_gaps_in_frame_num_value_allowed_flag;
    int m_pic_width_in_mbs;
    int m_pic_height_in_map_units;
    int m_pic_height_in_mbs;
    bool m_frame_mbs_only_flag;
    bool m_mb_adaptive_frame_field_flag;
    bool m_direct_8x8_inference_flag;
    bool m_frame_cropping_flag;
    int m_frame_crop_offset[4];  // left, right, top, bottom
    bool m_vui_parameters_present_flag;
    int m_reserved;
};

struct ZK_H264PPS {
    int m_pps_id;
    int m_sps_id;
    bool m_entropy_coding_flag;
    bool m_bottom_field_pic_order_in_frame_present_flag;
    int m_num_slice_groups;
    int m_num_ref_idx_l0_default_active;
    int m_num_ref_idx_l1_default_active;
    bool m_weighted_pred_flag;
    int m_weighted_bipred_idc;
    int m_pic_init_qp;
    int m_pic_init_qs;
    int m_chroma_qp_index_offset;
    bool m_deblocking_filter_control_present_flag;
    bool m_constrained_intra_pred_flag;
    bool m_redundant_pic_cnt_present_flag;
    bool m_transform_8x8_mode_flag;
};

struct ZK_DecRefPicMarking {
    bool m_no_output_of_prior_pics_flag;
    bool m_long_term_reference_flag;
};

struct ZK_H264SLiceHeader {
    const ZK_H264SPS *m_sps_active;
    const ZK_H264PPS *m_pps_active;
    const u8 *m_pSODB;
    int m_nalType;
    int m_disable_deblocking_filter_idc;
    int m_slice_alpha_c0_offset;
    int m_slice_beta_offset;
    int m_first_mb_in_slice;
    int m_slice_type;
    int m_pps_id;
    int m_colour_plane_id;
    int m_frame_num;
    bool m_field_pic_flag;
    bool m_bottom_field_flag;
    int m_idr_pic_id;
    int m_poc;
    int m_delta_poc_bottom;
    ZK_DecRefPicMarking m_dec_ref_pic_marking;
    int m_slice_qp_delta;
    int m_reserved;
};

struct ZK_H264POC_st {
    int PicOrderCntMsb;
    int MaxPicOrderCntLsb;
    int PrevPicOrderCntLsb;
    int PrevPicOrderCntMsb;
};

// The parse context of an H.264 frame: picture order state and the parameter
// sets of the stream. spsValid / ppsValid say whether `sps` / `pps` hold a
// parameter set that was read in full.
struct ZK_H264PARSER_st {
    ZK_H264POC_st poc;
    ZK_H264SPS sps;
    ZK_H264PPS pps;
    ZK_H264SLiceHeader sliceHeader;
    bool spsValid;
    bool ppsValid;
};

// Results of the parameter-set parsers.
enum {
    ZK_H264_PARSE_OK = 0,
    ZK_H264_PARSE_UNSUPPORTED = -1,    // scaling matrices, slice groups
    ZK_H264_PARSE_POC_TYPE = -2,       // picture order count type other than 0
    ZK_H264_PARSE_MALFORMED = -3,      // cut short, or a value out of range
};

// The RBSP of a NAL payload: emulation-prevention bytes (the 03 of 00 00 03)
// removed, at most `maxBytes` of it.
std::vector<u8> zk_h264Unescape(CcBytes payload, size_t maxBytes);

// Each takes the RBSP from the byte after the NAL header.
int Parse_as_seq_param_set(ZK_H264SPS *sps, CcBytes payload);
int Parse_as_pic_param_set(ZK_H264PPS *pps, CcBytes payload);
// 0 on success, ZK_H264_PARSE_MALFORMED when the header cannot be read with
// these parameter sets.
int Parse_as_pic_nal(ZK_H264SLiceHeader *sh, const ZK_H264SPS *sps, const ZK_H264PPS *pps, int nalType,
                     CcBytes payload);
