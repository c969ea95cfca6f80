// Helpers of the caption tests: a bit writer for hand-made H.264 headers and
// builders of small access units and pictures.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Common/zk_types.h"

namespace cctest {

// The builders below size every vector once and copy into it: GCC 12 at -O3
// mistakes the growth paths of std::vector<u8> (push_back, range insert)
// for out-of-bounds copies and frees of non-heap memory.

class BitWriter {
public:
    void u(int n, u32 value)
    {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1u);
    }
    void ue(u32 value)
    {
        u64 v = (u64)value + 1;
        int len = 0;
        while ((v >> len) > 1) ++len;
        u(len, 0);
        for (int i = len; i >= 0; --i) bit((u32)(v >> i) & 1u);
    }
    void se(s32 value) { ue(value > 0 ? (u32)(2 * value - 1) : (u32)(-2 * (s64)value)); }
    // Bits beyond the buffer (headers are far smaller) are dropped.
    void bit(u32 b)
    {
        if (m_bits / 8 >= m_buffer.size()) return;
        if (b) m_buffer[m_bits / 8] |= (u8)(0x80 >> (m_bits % 8));
        ++m_bits;
    }
    // rbsp_trailing_bits: a one, then zeros to the byte boundary.
    std::vector<u8> rbsp()
    {
        bit(1);
        while (m_bits % 8) bit(0);
        return bytes();
    }
    // The bytes begun so far.
    std::vector<u8> bytes() const { return std::vector<u8>(m_buffer.begin(), m_buffer.begin() + (m_bits + 7) / 8); }

private:
    std::array<u8, 512> m_buffer{};
    size_t m_bits = 0;
};

// Adds emulation-prevention bytes, as an encoder does.
inline std::vector<u8> escape(const std::vector<u8> &rbsp)
{
    // At most one added byte for every two of the input.
    std::vector<u8> out(rbsp.size() + rbsp.size() / 2 + 1);
    size_t n = 0;
    int zeros = 0;
    for (u8 b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out[n++] = 0x03;
            zeros = 0;
        }
        out[n++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    out.erase(out.begin() + (std::ptrdiff_t)n, out.end());
    return out;
}

struct SpsFields {
    int profile = 66;
    bool scalingMatrix = false;
    u32 pocType = 0;
    u32 log2MaxFrameNumMinus4 = 0;
    u32 log2MaxPocMinus4 = 2;
    bool frameMbsOnly = true;
};

// SPS payload (after the NAL header).
inline std::vector<u8> spsPayload(const SpsFields &f)
{
    BitWriter w;
    w.u(8, (u32)f.profile);
    w.u(8, 0);   // constraint flags
    w.u(8, 30);  // level
    w.ue(0);     // sps id
    if (f.profile == 100) {
        w.ue(1);  // 4:2:0
        w.ue(0);
        w.ue(0);
        w.u(1, 0);
        w.u(1, f.scalingMatrix ? 1 : 0);
        if (f.scalingMatrix)
            for (int i = 0; i < 8; ++i) w.u(1, 0);
    }
    w.ue(f.log2MaxFrameNumMinus4);
    w.ue(f.pocType);
    if (f.pocType == 0) w.ue(f.log2MaxPocMinus4);
    if (f.pocType == 1) {
        w.u(1, 0);
        w.se(0);
        w.se(0);
        w.ue(0);
    }
    w.ue(2);      // max_num_ref_frames
    w.u(1, 0);    // gaps
    w.ue(19);     // 320 wide
    w.ue(14);     // 240 high
    w.u(1, f.frameMbsOnly ? 1 : 0);
    if (!f.frameMbsOnly) w.u(1, 0);
    w.u(1, 1);    // direct_8x8_inference
    w.u(1, 0);    // no cropping
    w.u(1, 0);    // no VUI
    return escape(w.rbsp());
}

inline std::vector<u8> ppsPayload(u32 sliceGroupsMinus1 = 0)
{
    BitWriter w;
    w.ue(0);      // pps id
    w.ue(0);      // sps id
    w.u(1, 0);    // CAVLC
    w.u(1, 0);    // bottom_field_pic_order_in_frame_present
    w.ue(sliceGroupsMinus1);
    if (sliceGroupsMinus1 > 0) {
        w.ue(0);  // map type 0
        for (u32 i = 0; i <= sliceGroupsMinus1; ++i) w.ue(0);
    }
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(2, 0);
    w.se(0);
    w.se(0);
    w.se(0);
    w.u(1, 1);
    w.u(1, 0);
    w.u(1, 0);
    return escape(w.rbsp());
}

// Slice header start (enough for the caption parser), then some slice data.
inline std::vector<u8> slicePayload(int nalType, u32 sliceType, u32 frameNum, u32 pocLsb, const SpsFields &sps,
                                    u32 firstMb = 0)
{
    BitWriter w;
    w.ue(firstMb);
    w.ue(sliceType);
    w.ue(0);  // pps id
    w.u((int)sps.log2MaxFrameNumMinus4 + 4, frameNum);
    if (!sps.frameMbsOnly) w.u(1, 0);
    if (nalType == 5) w.ue(0);
    if (sps.pocType == 0) w.u((int)sps.log2MaxPocMinus4 + 4, pocLsb);
    for (int i = 0; i < 40; ++i) w.u(8, 0xA5);  // stands for the slice data
    return escape(w.rbsp());
}

// A NAL unit with a four-byte (or three-byte) start code.
inline std::vector<u8> nal(int nalRefIdc, int type, const std::vector<u8> &payload, bool longStartCode = true)
{
    const u8 header[] = {0, 0, 0, 1, (u8)((nalRefIdc << 5) | type)};
    const size_t skip = longStartCode ? 0 : 1;
    std::vector<u8> out(sizeof header - skip + payload.size());
    std::copy(header + skip, header + sizeof header, out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + (std::ptrdiff_t)(sizeof header - skip));
    return out;
}

inline void append(std::vector<u8> &to, const std::vector<u8> &bytes)
{
    std::vector<u8> joined(to.size() + bytes.size());
    std::copy(to.begin(), to.end(), joined.begin());
    std::copy(bytes.begin(), bytes.end(), joined.begin() + (std::ptrdiff_t)to.size());
    to.swap(joined);
}

// An MPEG-2 picture: optional sequence and GOP headers, the picture header
// with its coding extension, and `slices` slices.
inline std::vector<u8> mpeg2Picture(int temporalReference, int codingType, bool withSequence, int slices = 1)
{
    std::vector<u8> p;
    if (withSequence) {
        append(p, {0, 0, 1, 0xB3, 0x01, 0x40, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
        append(p, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
        append(p, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
    }
    u8 b0 = (u8)(temporalReference >> 2);
    u8 b1 = (u8)(((temporalReference & 3) << 6) | ((codingType & 7) << 3) | 0x07);
    append(p, {0, 0, 1, 0x00, b0, b1, 0xFF, 0xF8});
    append(p, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80});
    for (int s = 1; s <= slices; ++s) append(p, {0, 0, 1, (u8)s, 0x13, 0xF8, 0x7D, 0x29, 0x48, 0x8B, 0x94});
    return p;
}

inline std::string hex(const u8 *data, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}
inline std::string hex(const std::vector<u8> &v) { return hex(v.data(), v.size()); }

}  // namespace cctest
