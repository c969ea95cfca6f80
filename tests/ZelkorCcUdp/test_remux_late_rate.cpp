// A channel whose encoder rate arrives late: the remux thread is started
// while the encoder control still reports no rate (as at power-on, before
// the main loop runs), the rate comes only after the thread's wait has long
// passed its usual length, and the remuxed stream must still appear on the
// output group, read back by ffprobe.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/encode/encode.h"
#include "ZelkorCc/cc_device.h"
#include "ZelkorCcUdp/cc_udp.h"
#include "stream_net.h"
#include "zk_test.h"

using namespace streamtest;

namespace {

// The rate wait of 21 x 500 ms takes 2.1 s at this scale.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.2", 1), true);

TEST(RemuxLateRate, OutputAppearsOnceTheRateFlows)
{
    ASSERT_TRUE(s_scaled);
    if (!CardNet::Available()) GTEST_SKIP() << "network namespaces are not available here";
    ASSERT_TRUE(CardNet::Enter()) << CardNet::Failure();
    KeepCardLog();
    ASSERT_EQ(logic_OpenDevice(), 0);
    ASSERT_GE(cc_OpenDev(), 0);

    const std::string dir = zktest::Root() + "/late";
    const std::string clip = MakeClip(dir, "late.in.ts", "h264", "25", 1, 4, 700);
    ASSERT_FALSE(clip.empty());
    Parameter_Init();
    Encoder_Parameter &web = *Parameter_GetParamsHandle_Web();
    web.InputSourceType[0].value = PE_INPUT_HDMI;
    web.Status_HW_CCSwitch[0].value = 1;
    web.TS_Video_PID[0].value = 0x200;
    web.VID_EncodeRate[0].value = 2000;
    *Parameter_GetParamsHandle() = web;
    ASSERT_EQ(Encode_GetChannelTotalRate(0), 0u) << "no rate yet";

    GroupCapture capture("227.10.20.66", 6666);
    ASSERT_TRUE(capture.Ok());
    ASSERT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE);
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(0);
    ASSERT_TRUE(WaitUntil(10000, [] { return CardLogCount("Channel 0 udp thread wait total-rate times failed") == 1; }));
    SleepMs(1000);
    ASSERT_EQ(control->thread_status.load(), 1) << "still waiting for the rate";
    EXPECT_EQ(CardLogCount("zkCCInit is starting"), 0);

    // The main loop starts refreshing the encoder status.
    SimLogic_SetChannelMeter(254, 1500, 1200);
    ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
    ASSERT_NE(Encode_GetChannelTotalRate(0), 0u);
    {
        Child sender({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-i", clip, "-map", "0", "-c",
                      "copy", "-f", "mpegts", "udp://227.10.20.31:1234?pkt_size=1316"},
                     dir + "/late.sender.log");
        ASSERT_EQ(sender.Wait(60000), 0) << zktest::ReadFile(dir + "/late.sender.log");
    }
    EXPECT_TRUE(WaitUntil(20000, [&] { return capture.Size() > 0 && NowMs() - capture.LastMs() > 1500; }))
        << "the remux's output came and then fell silent, " << capture.Size() << " bytes";
    EXPECT_EQ(CardLogCount("Channel 0 u32TotalBite is"), 1);
    EXPECT_EQ(zkCCUDP_Stop(0), 1);
    EXPECT_TRUE(WaitUntil(15000, [&] { return control->thread_status.load() == 0; })) << "the stop is seen";

    const std::string out = dir + "/late.out.ts";
    zktest::WriteFile(out, capture.Bytes());
    ASSERT_GT(capture.Size(), 100u * 188u);
    std::string streams;
    EXPECT_EQ(0, zktest::Run("ffprobe -v error -show_entries stream=codec_name,id -of csv=p=0 " + out, &streams));
    EXPECT_NE(streams.find("h264,0x200"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,"), std::string::npos) << streams;
}

}  // namespace
