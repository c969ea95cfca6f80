// The waits of the ADV7842 detection at the card's own pace: the
// measurement restart and the polls of its valid flag. Lower bounds on the
// times the simulated bus took at each transfer (a slower or busier machine
// only spreads them further), and bounds on the card time the detection
// slept (the same on any machine).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ADDecode/adv7842.h"
#include "ADDecode/sim_adv7842.h"
#include "Comm/parameter/parameter.h"
#include "OS/zk_platform.h"
#include "addecode_test.h"

using namespace adtest;

namespace {

const bool s_unscaled = (setenv("ZK_TIME_SCALE", "1", 1), true);

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// No cable, measurement never valid: the restart's two writes 20 ms apart,
// then four polls of the valid flag 50 ms apart, then no video.
TEST(Adv7842Timing, PollsOfTheValidFlag)
{
    ASSERT_TRUE(s_unscaled);
    StartBoard(kBoardHdmi);
    SimAdv7842_Create(0);
    SimHdmiInput input;
    input.cable = false;
    SimAdv7842_SetInput(0, input);
    Parameter_GetParamsHandle_Web()->InputSourceType[0].value = PE_INPUT_HDMI;

    std::vector<JournalClock::Line> lines;
    ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_Auto;
    u64 sleptUs = 0;
    {
        JournalClock clock;
        const u64 before = OS_SleptUs();
        ASSERT_EQ(ADV7842_GetInputVideoRes(0, &result), 0);
        sleptUs = OS_SleptUs() - before;
        lines = clock.Lines();
    }
    EXPECT_EQ(result, ENCODER_HDHDMI_No_Video);

    std::vector<u64> restart, polls;
    for (const auto &line : lines) {
        if (startsWith(line.text, "i2c-0 0x22 w:86,0b ok") || startsWith(line.text, "i2c-0 0x22 w:86,0f ok"))
            restart.push_back(line.us);
        if (startsWith(line.text, "i2c-0 0x22 w:b1 r:1 ok")) polls.push_back(line.us);
    }
    ASSERT_EQ(restart.size(), 2u);
    ASSERT_EQ(polls.size(), 4u);
    // Each time is taken as its transfer ends and each wait is a sleep in
    // between, so the gaps are at least the waits themselves.
    EXPECT_GE(restart[1] - restart[0], 20000u);
    EXPECT_GE(polls[0], restart[1]);
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i] - polls[i - 1], 50000u) << i;
    // The restart's wait and the three between the polls are what the
    // detection slept, with room for the transfers' own short waits: a
    // busier machine can stretch a shorter wait past the gaps above, never
    // this count.
    EXPECT_GE(sleptUs, 20000u + 3 * 50000u);
    EXPECT_LE(sleptUs, 20000u + 3 * 50000u + 10000u);
}
