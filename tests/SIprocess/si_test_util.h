// Helpers of the SI tests, written apart from the card's code so that the
// checks do not reuse what they check: splitting a buffer into sections,
// finding a table in a transport-stream file, hex dumps.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "Common/zk_types.h"

namespace sitest {

inline std::string Hex(const std::vector<u8> &bytes)
{
    std::string s;
    char b[4];
    for (u8 v : bytes) {
        snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

inline u16 SectionLength(const u8 *section) { return (u16)((section[1] & 0x0F) << 8 | section[2]); }

// Splits back-to-back sections; an inconsistent tail ends the list with an
// empty entry.
inline std::vector<std::vector<u8>> SplitSections(const u8 *data, size_t size)
{
    std::vector<std::vector<u8>> out;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 3) {
            out.emplace_back();
            break;
        }
        size_t total = (size_t)SectionLength(data + pos) + 3;
        if (total > size - pos) {
            out.emplace_back();
            break;
        }
        out.emplace_back(data + pos, data + pos + total);
        pos += total;
    }
    return out;
}

// The first complete section on `pid` in a TS file (empty when none).
inline std::vector<u8> FirstSectionOnPid(const std::string &path, u16 pid)
{
    std::vector<u8> section;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return section;
    u8 p[188];
    bool started = false;
    size_t need = 0;
    while (fread(p, 1, sizeof p, f) == sizeof p) {
        if (p[0] != 0x47 || (u16)((p[1] & 0x1F) << 8 | p[2]) != pid) continue;
        size_t at = 4;
        if (p[3] & 0x20) at += 1 + p[4];  // adaptation field
        if (at >= sizeof p) continue;
        if (!started) {
            if (!(p[1] & 0x40)) continue;
            at += 1 + p[at];  // pointer field
            if (at + 3 > sizeof p) continue;
            started = true;
            need = (size_t)SectionLength(p + at) + 3;
        }
        for (; at < sizeof p && section.size() < need; ++at) section.push_back(p[at]);
        if (section.size() == need) break;
    }
    fclose(f);
    if (section.size() != need) section.clear();
    return section;
}

}  // namespace sitest
