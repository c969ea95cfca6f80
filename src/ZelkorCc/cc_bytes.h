// Bounded views over the bytes of a picture and of a caption carriage.
//
// Every picture that reaches the caption code comes from the network, so every
// read of it goes through CcBytes, which knows its length: a short or
// truncated picture is a failed read, never a read past the end. CcWriter is
// the matching writer into a fixed buffer: a carriage that does not fit is
// refused instead of spilling over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Common/zk_types.h"

class CcBytes {
public:
    CcBytes() = default;
    CcBytes(const u8 *data, size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    const u8 *data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The byte at `pos`; false past the end.
    bool get(size_t pos, u8 &out) const
    {
        if (pos >= m_size) return false;
        out = m_data[pos];
        return true;
    }
    // The byte at `pos`, or `otherwise` past the end.
    u8 at(size_t pos, u8 otherwise = 0) const { return pos < m_size ? m_data[pos] : otherwise; }

    // At most `len` bytes from `pos`, cut at the end (empty when pos is past it).
    CcBytes sub(size_t pos, size_t len = SIZE_MAX) const
    {
        if (pos >= m_size) return CcBytes(m_data, 0);
        size_t left = m_size - pos;
        return CcBytes(m_data + pos, len < left ? len : left);
    }

    // Whether the `n` bytes at `pos` equal `pattern` (false when they are not all there).
    bool matches(size_t pos, const void *pattern, size_t n) const
    {
        if (pos > m_size || n > m_size - pos) return false;
        return memcmp(m_data + pos, pattern, n) == 0;
    }

    // Copies `n` bytes from `pos` to `out`; false (nothing copied) when they are not all there.
    bool copyTo(size_t pos, u8 *out, size_t n) const
    {
        if (pos > m_size || n > m_size - pos) return false;
        if (n != 0) memcpy(out, m_data + pos, n);
        return true;
    }

private:
    const u8 *m_data = nullptr;
    size_t m_size = 0;
};

class CcWriter {
public:
    CcWriter(u8 *buffer, size_t capacity) : m_buf(buffer), m_cap(buffer != nullptr ? capacity : 0) {}

    bool put(u8 byte)
    {
        if (!m_ok || m_len >= m_cap) return m_ok = false;
        m_buf[m_len++] = byte;
        return true;
    }
    bool put(CcBytes bytes)
    {
        if (!m_ok || bytes.size() > m_cap - m_len) return m_ok = false;
        if (!bytes.empty()) memcpy(m_buf + m_len, bytes.data(), bytes.size());
        m_len += bytes.size();
        return true;
    }
    bool put(const void *bytes, size_t n) { return put(CcBytes(static_cast<const u8 *>(bytes), n)); }

    size_t size() const { return m_len; }
    size_t capacity() const { return m_cap; }
    // False once any write did not fit.
    bool ok() const { return m_ok; }

private:
    u8 *m_buf;
    size_t m_cap;
    size_t m_len = 0;
    bool m_ok = true;
};

// Start-code scan shared by H.264 and MPEG-2. Looks for the next 00 00 01
// followed by one more byte, starting at `from`. `state` is a 32-bit shift
// register of the bytes read, carried from one call to the next. On a match
// the result is the position just behind that byte (the NAL header of H.264,
// the start-code value of MPEG-2) and `state` holds 00 00 01 xx; without one
// the result is bytes.size() and `state` is all ones, so that
// cc_IsStartCode(state) tells the two apart. A new scan starts with state
// 0xFFFFFFFF.
inline bool cc_IsStartCode(u32 state) { return (state & 0xFFFFFF00u) == 0x00000100u; }

inline size_t cc_FindStartCode(CcBytes bytes, size_t from, u32 &state)
{
    for (size_t pos = from; pos < bytes.size(); ++pos) {
        state = (state << 8) | bytes.at(pos);
        if (cc_IsStartCode(state)) return pos + 1;
    }
    state = 0xFFFFFFFFu;
    return bytes.size();
}
