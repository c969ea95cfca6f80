// One remux run from a file into a file (no network), against the input's
// packets as ffprobe reads them: where each run's time line starts, what the
// first phase drops, how a DTS that falls back is carried on, the stream
// count the open accepts, and the encoder reset after a read stall.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Encoder/encode/encode.h"
#include "StatusProcess/resource.h"
#include "ZelkorCcUdp/cc_udp_internal.h"
#include "stream_net.h"
#include "ts_check.h"
#include "zk_test.h"

using namespace streamtest;

namespace {

const u32 kVideoPid = 0x300;
const u32 kAudioPid = 0x301;
const u32 kAudio2Pid = 0x302;
// The muxer puts every time stamp 2 x max_delay (1 s) after the run's own.
const s64 kMuxerDelay = 2 * 90000;

struct InPacket {
    int stream;
    s64 dts;
};

// The packets of a file in read order, as ffprobe reads them.
std::vector<InPacket> probePackets(const std::string &file)
{
    std::string text;
    zktest::Run("ffprobe -v error -show_entries packet=stream_index,dts -of compact=p=0 " + file, &text);
    std::vector<InPacket> packets;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int stream = -1;
        long long dts = 0;
        if (sscanf(line.c_str(), "stream_index=%d|dts=%lld", &stream, &dts) == 2) packets.push_back({stream, dts});
    }
    return packets;
}

void configure(bool audio2)
{
    Parameter_Init();
    Encoder_Parameter &web = *Parameter_GetParamsHandle_Web();
    web.TS_Video_PID[0].value = kVideoPid;
    web.TS_PCR_PID[0].value = kVideoPid;
    web.TS_HW_Audio_PID[0].value = kAudioPid;
    web.TS_HW_Audio2_PID[0].value = kAudio2Pid;
    web.HW_Audio2_Source[0].value = audio2 ? 1 : 0;
    web.VID_EncodeRate[0].value = 4000;
    *Parameter_GetParamsHandle() = web;
}

// A run of channel 0's settings from `in` to `out`; the run's result.
int runFile(CONTROLCONTEXT &control, const std::string &in, const std::string &out)
{
    control.channel_id = 0;
    control.inputURL = in.c_str();
    control.outputURL = out.c_str();
    control.udp_switch = 1;
    control.cc_switch = 0;
    IOCONTEXT io;
    if (zkCCInit(&control, &io) != 0) return -1;
    int rc = zkCCWriteFrame(&control, &io);
    zkCCClose(&io);
    return rc;
}

class RemuxFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(logic_OpenDevice(), 0);
        dir = zktest::Root() + "/remuxfile";
    }
    std::string dir;
};

TEST_F(RemuxFile, VideoAndAudioStartTogetherFromTheEarlierFirstStamp)
{
    configure(false);
    const std::string in = MakeClip(dir, "av.ts", "h264", "25", 1, 3, 800);
    ASSERT_FALSE(in.empty());
    std::vector<InPacket> packets = probePackets(in);
    ASSERT_GT(packets.size(), 100u);
    // The model: everything up to and including the first packet of the kind
    // that arrives second is dropped; the earlier first DTS becomes 0.
    std::map<int, s64> first;
    size_t phaseEnd = 0;
    for (size_t k = 0; k < packets.size() && first.size() < 2; ++k) {
        first.emplace(packets[k].stream, packets[k].dts);
        phaseEnd = k + 1;
    }
    const s64 zero = std::min(first[0], first[1]);
    std::map<int, std::vector<s64>> want;
    for (size_t k = phaseEnd; k < packets.size(); ++k)
        want[packets[k].stream].push_back(packets[k].dts - zero + kMuxerDelay);

    CONTROLCONTEXT control;
    const std::string out = dir + "/av.out.ts";
    EXPECT_EQ(runFile(control, in, out), 0);
    tscheck::Report r = tscheck::Analyse(zktest::ReadFile(out));
    EXPECT_EQ(r.stamps[(int)kVideoPid], want[0]);
    // Audio frames share PES packets; each PES carries its first frame's stamp.
    ASSERT_GT(r.stamps[(int)kAudioPid].size(), 10u);
    for (s64 stamp : r.stamps[(int)kAudioPid])
        EXPECT_TRUE(std::binary_search(want[1].begin(), want[1].end(), stamp)) << stamp;
    EXPECT_EQ(r.stamps[(int)kAudioPid].front(), want[1].front());
    // The file ended: after 25 failed reads the encoder is asked for a restart.
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u);
}

TEST_F(RemuxFile, VideoOnlyStartsAt90000)
{
    configure(false);
    const std::string in = MakeClip(dir, "v.ts", "mpeg2", "25", 0, 2, 800);
    ASSERT_FALSE(in.empty());
    std::vector<InPacket> packets = probePackets(in);
    std::vector<s64> want;
    for (const InPacket &p : packets) want.push_back(p.dts - packets.front().dts + 90000 + kMuxerDelay);
    CONTROLCONTEXT control;
    const std::string out = dir + "/v.out.ts";
    EXPECT_EQ(runFile(control, in, out), 0);
    tscheck::Report r = tscheck::Analyse(zktest::ReadFile(out));
    EXPECT_EQ(r.stamps[(int)kVideoPid], want);
}

TEST_F(RemuxFile, AudioTimeStampsRestartWithEachRun)
{
    configure(true);
    CONTROLCONTEXT control;
    // A run with video leaves its offsets in the record...
    const std::string av = MakeClip(dir, "av2.ts", "h264", "25", 2, 2, 800);
    ASSERT_EQ(runFile(control, av, dir + "/av2.out.ts"), 0);
    // ...which an audio-only run (two streams) must not take over.
    std::string audioOnly = dir + "/a.ts";
    ASSERT_EQ(zktest::Run("ffmpeg -nostdin -v error -y -i " + av + " -map 0:a -c copy -f mpegts " + audioOnly), 0);
    std::vector<InPacket> packets = probePackets(audioOnly);
    ASSERT_FALSE(packets.empty());
    const s64 firstDts = packets.front().dts;
    std::map<int, std::vector<s64>> want;
    for (const InPacket &p : packets) want[p.stream].push_back(p.dts - firstDts + 90000 + kMuxerDelay);
    const std::string out = dir + "/a.out.ts";
    ASSERT_EQ(runFile(control, audioOnly, out), 0);
    tscheck::Report r = tscheck::Analyse(zktest::ReadFile(out));
    const int pids[2] = {(int)kAudioPid, (int)kAudio2Pid};
    for (int s = 0; s < 2; ++s) {
        ASSERT_GT(r.stamps[pids[s]].size(), 5u) << s;
        EXPECT_EQ(r.stamps[pids[s]].front(), want[s].front()) << "both audios start from the same offset";
        for (s64 stamp : r.stamps[pids[s]])
            EXPECT_TRUE(std::binary_search(want[s].begin(), want[s].end(), stamp)) << s << ": " << stamp;
    }
}

TEST_F(RemuxFile, DtsThatFallsBackIsMovedPastTheLastAndStaysMoved)
{
    configure(false);
    const std::string a = MakeClip(dir, "part.ts", "mpeg2", "25", 0, 2, 800);
    ASSERT_FALSE(a.empty());
    // The same clip twice in a row: its time stamps start over at the join.
    const std::string joined = dir + "/joined.ts";
    const std::string bytes = zktest::ReadFile(a);
    zktest::WriteFile(joined, bytes + bytes);
    std::vector<InPacket> packets = probePackets(a);
    const size_t half = packets.size();
    CONTROLCONTEXT control;
    const std::string out = dir + "/joined.out.ts";
    EXPECT_EQ(runFile(control, joined, out), 0);
    std::vector<s64> stamps = tscheck::Analyse(zktest::ReadFile(out)).stamps[(int)kVideoPid];
    ASSERT_EQ(stamps.size(), 2 * half);
    EXPECT_EQ(stamps[half], stamps[half - 1] + 1) << "one past the last";
    for (size_t k = half + 1; k < stamps.size(); ++k)
        EXPECT_EQ(stamps[k] - stamps[half], packets[k - half].dts - packets[0].dts) << "correction kept at " << k;
}

TEST_F(RemuxFile, PidsOutsideWhatAStreamMayHaveFailTheOpen)
{
    const std::string in = MakeClip(dir, "pids.ts", "mpeg2", "25", 1, 1, 500);
    ASSERT_FALSE(in.empty());
    struct Case {
        u32 pid;
        int want;
    };
    for (const Case &c : {Case{0x0F, -1}, Case{0x10, 0}, Case{0x1FFE, 0}, Case{0x1FFF, -1}}) {
        configure(false);
        Parameter_GetParamsHandle()->TS_PCR_PID[0].value = c.pid;
        CONTROLCONTEXT control;
        EXPECT_EQ(runFile(control, in, dir + "/pids.out.ts"), c.want) << c.pid;
    }
}

TEST_F(RemuxFile, MoreStreamsThanTheChannelCarriesFailTheOpen)
{
    configure(false);
    const std::string in = MakeClip(dir, "three.ts", "h264", "25", 2, 1, 500);
    ASSERT_FALSE(in.empty());
    CONTROLCONTEXT control;
    EXPECT_EQ(runFile(control, in, dir + "/three.out.ts"), -1);
    configure(true);
    EXPECT_EQ(runFile(control, in, dir + "/three.out.ts"), 0);
}

TEST_F(RemuxFile, BackBoardsTsStandardSelectsDvbOrAtscCarriage)
{
    configure(false);
    const std::string in = dir + "/ac3.ts";
    zktest::MakeDirs(dir);
    ASSERT_EQ(zktest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                          "sine=sample_rate=48000 -c:v mpeg2video -c:a ac3 -t 1 -f mpegts " + in),
              0);
    struct Case {
        u8 standard;
        int audioType;  // DVB carries AC-3 as private data, ATSC as 0x81
    };
    for (const Case &c : {Case{0, 0x06}, Case{1, 0x81}}) {
        Resource_GetHandle(16)->u8Standard = c.standard;
        CONTROLCONTEXT control;
        const std::string out = dir + "/ac3." + std::to_string(c.standard) + ".ts";
        ASSERT_EQ(runFile(control, in, out), 0);
        tscheck::Report r = tscheck::Analyse(zktest::ReadFile(out));
        EXPECT_EQ(r.streamTypes[(int)kAudioPid], c.audioType) << (int)c.standard;
    }
}

}  // namespace
