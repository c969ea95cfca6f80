// Helpers of the converter tests: byte strings, a UTF-8 writer of their own
// and the reference script beside them.
#pragma once

#include <string>
#include <vector>

#include "Common/zk_types.h"

namespace convtest {

using Bytes = std::vector<u8>;

inline Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes) out.push_back((u8)b);
    return out;
}

inline Bytes B(const std::string &text) { return Bytes(text.begin(), text.end()); }

// UTF-8 of code points, written here rather than by the code under test.
inline std::string Utf8(const std::vector<u32> &cps)
{
    std::string out;
    for (u32 cp : cps) {
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | cp >> 6);
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | cp >> 12);
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | cp >> 18);
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Strict UTF-8 by the grammar of RFC 3629 (no overlong forms, surrogates
// or values past U+10FFFF), checked here rather than by the code under test.
inline bool IsStrictUtf8(const u8 *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const u8 c = p[i];
        size_t more = 0;
        u8 low = 0x80, high = 0xBF;
        if (c < 0x80) {
            more = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (n - i - 1 < more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if (p[i + k] < low || p[i + k] > high) return false;
            low = 0x80;
            high = 0xBF;
        }
        i += more + 1;
    }
    return true;
}

inline bool IsStrictUtf8(const std::string &s) { return IsStrictUtf8(reinterpret_cast<const u8 *>(s.data()), s.size()); }

inline std::string Hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (u8 b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Debian's python3, which the reference script runs under.
inline const std::string &Python()
{
    static const std::string python = "/usr/bin/python3";
    return python;
}

#ifdef ZK_SOURCE_DIR
inline std::string ReferenceScript() { return std::string(ZK_SOURCE_DIR) + "/tests/Web/convert/convert_reference.py"; }
#endif

}  // namespace convtest
