#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/startup.h"

namespace {

struct World {
    bool upgrading;
    bool backboard;
    u32 refresh;
};
World s_world;
std::vector<std::string> s_calls;

const MainLoopOps kFakeOps = {
    [] { return s_world.upgrading; },
    [] { return s_world.backboard; },
    [] { return s_world.refresh; },
    [](u32 ch) {
        s_calls.push_back("status" + std::to_string(ch));
        return 0;
    },
    [](u32 ch) {
        s_calls.push_back("rate" + std::to_string(ch));
        return 0;
    },
    [] { s_calls.push_back("recover"); },
    [] { s_calls.push_back("stop"); },
};

}  // namespace

TEST(MainLoop, OnePassByState)
{
    const struct {
        World world;
        std::vector<std::string> calls;
    } cases[] = {
        // An upgrade always stops the remux and never refreshes status.
        {{true, true, 1}, {"stop"}},
        {{true, false, 1}, {"stop"}},
        // Before the back board's first record only the remux is stopped.
        {{false, false, 1}, {"stop"}},
        // Ready: channel 0 then channel 1, status before rate, then recovery.
        {{false, true, 1}, {"status0", "rate0", "status1", "rate1", "recover"}},
        // Refresh flag off: still recovers the remux threads.
        {{false, true, 0}, {"recover"}},
    };
    for (const auto &c : cases) {
        s_world = c.world;
        s_calls.clear();
        Main_LoopPass(kFakeOps);
        EXPECT_EQ(s_calls, c.calls) << "upgrading=" << c.world.upgrading << " backboard=" << c.world.backboard
                                    << " refresh=" << c.world.refresh;
    }
}
