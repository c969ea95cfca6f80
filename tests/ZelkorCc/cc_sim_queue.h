// What a test (or a peer) does to the simulated caption device: write the
// caption pairs a channel's decoder delivers into its queue file.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "Common/zk_types.h"
#include "zk_test.h"

namespace cctest {

inline std::string queuePath(int ch) { return zktest::RootPath("/sim/cc/" + std::to_string(ch) + ".queue"); }

// Replaces the channel's queue by a new file holding `pairs` (read again from its start).
inline void replaceQueue(int ch, const std::vector<u8> &pairs)
{
    std::string tmp = queuePath(ch) + ".new";
    zktest::WriteFile(tmp, std::string(pairs.begin(), pairs.end()));
    rename(tmp.c_str(), queuePath(ch).c_str());
}

inline void appendQueue(int ch, const std::vector<u8> &pairs)
{
    zktest::MakeDirs(zktest::RootPath("/sim/cc"));
    FILE *f = fopen(queuePath(ch).c_str(), "ab");
    if (f == nullptr) return;
    fwrite(pairs.data(), 1, pairs.size(), f);
    fclose(f);
}

inline std::string switchState(int ch)
{
    return zktest::ReadFile(zktest::RootPath("/sim/cc/" + std::to_string(ch) + ".switch"));
}

}  // namespace cctest
