// One reader and one writer for fixed-layout binary data: stored records,
// chassis frames, module frames, tables.
//
// Both work over a buffer whose length they know. Fields are read and
// written at the cursor in an explicit byte order (little- or big-endian),
// fixed-size text fields are zero-padded, padding is written as zeros. A
// read or write that would cross the end does not touch memory beyond the
// buffer: it marks the reader or writer as failed, reads give zeros, and
// every later operation fails too, so a caller checks ok() once at the end
// of a record instead of after every field.
#pragma once

#include <cstddef>
#include <cstring>

#include "Common/zk_types.h"

namespace zk {

class ByteReader {
public:
    ByteReader(const u8 *data, size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    bool ok() const { return m_ok; }
    size_t size() const { return m_size; }
    size_t pos() const { return m_pos; }
    size_t remaining() const { return m_ok ? m_size - m_pos : 0; }

    // Moves the cursor to an absolute offset (at most the size).
    bool seek(size_t pos)
    {
        if (!m_ok || pos > m_size) return fail();
        m_pos = pos;
        return true;
    }
    bool skip(size_t n) { return take(n) != nullptr; }

    u8 u8v()
    {
        const u8 *p = take(1);
        return p ? p[0] : 0;
    }
    u16 le16()
    {
        const u8 *p = take(2);
        return p ? (u16)(p[0] | (u16)p[1] << 8) : 0;
    }
    u32 le32()
    {
        const u8 *p = take(4);
        return p ? (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24 : 0;
    }
    u16 be16()
    {
        const u8 *p = take(2);
        return p ? (u16)((u16)p[0] << 8 | p[1]) : 0;
    }
    u32 be32()
    {
        const u8 *p = take(4);
        return p ? (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3] : 0;
    }
    // `n` raw bytes into `out` (zeros when the buffer is short).
    bool bytes(u8 *out, size_t n)
    {
        const u8 *p = take(n);
        if (p == nullptr) {
            if (out != nullptr) memset(out, 0, n);
            return false;
        }
        if (n != 0) memcpy(out, p, n);
        return true;
    }
    // A fixed text field of `field` bytes into `out` (capacity `capacity`),
    // always zero-terminated: at most capacity - 1 bytes are kept.
    bool text(char *out, size_t capacity, size_t field)
    {
        const u8 *p = take(field);
        if (capacity == 0) return p != nullptr;
        if (p == nullptr) {
            out[0] = '\0';
            return false;
        }
        size_t n = 0;
        while (n < field && n + 1 < capacity && p[n] != 0) {
            out[n] = (char)p[n];
            ++n;
        }
        out[n] = '\0';
        return true;
    }

private:
    bool fail()
    {
        m_ok = false;
        return false;
    }
    const u8 *take(size_t n)
    {
        if (!m_ok || n > m_size - m_pos) {
            fail();
            return nullptr;
        }
        const u8 *p = m_data + m_pos;
        m_pos += n;
        return p;
    }

    const u8 *m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

class ByteWriter {
public:
    ByteWriter(u8 *data, size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    bool ok() const { return m_ok; }
    size_t size() const { return m_size; }
    size_t pos() const { return m_pos; }
    size_t remaining() const { return m_ok ? m_size - m_pos : 0; }

    bool seek(size_t pos)
    {
        if (!m_ok || pos > m_size) return fail();
        m_pos = pos;
        return true;
    }

    bool u8v(u8 v) { return put(&v, 1); }
    bool le16(u16 v)
    {
        const u8 b[2] = {(u8)v, (u8)(v >> 8)};
        return put(b, 2);
    }
    bool le32(u32 v)
    {
        const u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
        return put(b, 4);
    }
    bool be16(u16 v)
    {
        const u8 b[2] = {(u8)(v >> 8), (u8)v};
        return put(b, 2);
    }
    bool be32(u32 v)
    {
        const u8 b[4] = {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v};
        return put(b, 4);
    }
    bool bytes(const u8 *p, size_t n) { return put(p, n); }
    // `n` zero bytes: padding and cleared reserved areas.
    bool zeros(size_t n)
    {
        u8 *p = room(n);
        if (p == nullptr) return false;
        memset(p, 0, n);
        return true;
    }
    // A fixed text field of `field` bytes: the text cut to the field, the
    // rest zero. The text needs no terminator when it fills the field.
    bool text(const char *s, size_t field)
    {
        u8 *p = room(field);
        if (p == nullptr) return false;
        size_t n = 0;
        if (s != nullptr)
            while (n < field && s[n] != '\0') ++n;
        if (n != 0) memcpy(p, s, n);
        memset(p + n, 0, field - n);
        return true;
    }

private:
    bool fail()
    {
        m_ok = false;
        return false;
    }
    u8 *room(size_t n)
    {
        if (!m_ok || n > m_size - m_pos) {
            fail();
            return nullptr;
        }
        u8 *p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    bool put(const u8 *src, size_t n)
    {
        u8 *p = room(n);
        if (p == nullptr) return false;
        if (n != 0) memcpy(p, src, n);
        return true;
    }

    u8 *m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

}  // namespace zk
