// End to end in the card's network namespace: streams that Debian's ffmpeg
// encodes are played into channel 0's input group, the channel is reset
// (which starts its remux thread) and the stream read back from the output
// group must carry the configured PIDs, identifiers and names, a PCR on the
// configured PID, the configured constant rate, strictly rising time stamps,
// no continuity error, and captions that ffmpeg's own decoder reads.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <set>

#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/ClosedCaption/cclist.h"
#include "Encoder/encode/encode.h"
#include "ZelkorCc/cc_device.h"
#include "ZelkorCcUdp/cc_udp.h"
#include "cc_sim_queue.h"
#include "stream_net.h"
#include "ts_check.h"
#include "zk_test.h"

using namespace streamtest;

namespace {

struct Case {
    const char *name;
    const char *video;  // "h264" or "mpeg2"
    const char *rate;   // as ffmpeg takes it
    int audios;
    bool pcrOwnPid;  // PCR on a PID of its own, else on the video PID
    u32 tsid;
};

const Case kCases[] = {
    {"h264_25_one_audio", "h264", "25", 1, true, 0x1234},
    {"h264_2997_two_audios", "h264", "30000/1001", 2, false, 0},
    {"h264_5994_one_audio", "h264", "60000/1001", 1, true, 7},
    {"mpeg2_25_two_audios", "mpeg2", "25", 2, true, 0xFFFF},
    {"mpeg2_2997_one_audio", "mpeg2", "30000/1001", 1, false, 0x0BAD},
    {"mpeg2_5994_two_audios", "mpeg2", "60000/1001", 2, true, 0},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const u32 kPmtPid = 0x1F0;
const u32 kOwnPcrPid = 0x1FF;
const u32 kVideoPid = 0x200;
const u32 kAudioPid = 0x201;
const u32 kAudio2Pid = 0x202;
const u32 kServiceId = 0x42;
const char kProgram[] = "ZK Remux Test";
const char kProvider[] = "ZK Card";
const int kClipSeconds = 8;

u8 oddParity(u8 c)
{
    int ones = 0;
    for (int i = 0; i < 7; ++i) ones += (c >> i) & 1;
    return (u8)((c & 0x7F) | (ones % 2 == 0 ? 0x80 : 0));
}

void pair(std::vector<u8> &v, u8 a, u8 b)
{
    v.push_back(oddParity(a));
    v.push_back(oddParity(b));
}

// Pop-on captions as a decoder's line 21 carries them, one pair per frame,
// repeated so that whichever pairs the first pictures take, a whole caption
// follows.
std::vector<u8> captionPairs(const std::string &text, int repeats)
{
    std::vector<u8> v;
    for (int r = 0; r < repeats; ++r) {
        for (int i = 0; i < 4; ++i) pair(v, 0, 0);
        pair(v, 0x14, 0x20);  // resume caption loading
        pair(v, 0x14, 0x20);
        pair(v, 0x14, 0x2E);  // erase non-displayed memory
        pair(v, 0x14, 0x2E);
        pair(v, 0x14, 0x60);  // row 15
        pair(v, 0x14, 0x60);
        for (size_t i = 0; i < text.size(); i += 2) pair(v, (u8)text[i], i + 1 < text.size() ? (u8)text[i + 1] : 0);
        pair(v, 0x14, 0x2F);  // end of caption: shown
        pair(v, 0x14, 0x2F);
        for (int i = 0; i < 12; ++i) pair(v, 0, 0);
        pair(v, 0x14, 0x2C);  // erase displayed memory
        pair(v, 0x14, 0x2C);
    }
    return v;
}

void configureChannel0(const Case &c)
{
    Parameter_Init();
    Encoder_Parameter &web = *Parameter_GetParamsHandle_Web();
    web.InputSourceType[0].value = PE_INPUT_HDMI;
    web.Status_HW_CCSwitch[0].value = 1;
    web.TS_PMT_PID[0].value = kPmtPid;
    web.TS_PCR_PID[0].value = c.pcrOwnPid ? kOwnPcrPid : kVideoPid;
    web.TS_Video_PID[0].value = kVideoPid;
    web.TS_HW_Audio_PID[0].value = kAudioPid;
    web.TS_HW_Audio2_PID[0].value = kAudio2Pid;
    web.TransportStreamID[0].value = c.tsid;
    web.TS_ProgramNumber[0].value = kServiceId;
    web.PCR_Output_Interval[0].value = 0;
    web.PSI_Output_Interval[0].value = 0;
    web.HW_Audio2_Source[0].value = c.audios == 2 ? 1 : 0;
    web.VID_EncodeRate[0].value = 2000;
    // B pictures as the clips have them: 2 for MPEG-2; H.264 pictures carry
    // their own order.
    web.VID_GOP_Struct[0].value = std::string(c.video) == "mpeg2" ? 0 : 1;
    Parameter_SetProgramName(0, reinterpret_cast<const u8 *>(kProgram));
    Parameter_SetProviderName(0, reinterpret_cast<const u8 *>(kProvider));
    *Parameter_GetParamsHandle() = web;
}

std::string captionText(const std::string &ts)
{
    std::string srt = ts + ".srt";
    std::string log;
    zktest::Run("ffmpeg -nostdin -v error -y -f lavfi -i \"movie=" + ts + "[out0+subcc]\" -map 0:1 -c:s srt " + srt +
                    " 2>&1",
                &log);
    return zktest::ReadFile(srt);
}

// What ffprobe (an independent reader) says of the program.
struct Probed {
    int programId = -1, pmtPid = -1, pcrPid = -1;
    std::string serviceName, provider;
    std::set<int> ids;
};

Probed probe(const std::string &ts)
{
    Probed p;
    std::string json;
    zktest::Run("ffprobe -v error -show_programs -of json " + ts, &json);
    cJSON *root = cJSON_Parse(json.c_str());
    const cJSON *programs = cJSON_GetObjectItemCaseSensitive(root, "programs");
    const cJSON *program = cJSON_GetArrayItem(programs, 0);
    if (program != nullptr) {
        auto num = [&](const char *k) {
            const cJSON *v = cJSON_GetObjectItemCaseSensitive(program, k);
            return cJSON_IsNumber(v) ? v->valueint : -1;
        };
        p.programId = num("program_id");
        p.pmtPid = num("pmt_pid");
        p.pcrPid = num("pcr_pid");
        const cJSON *tags = cJSON_GetObjectItemCaseSensitive(program, "tags");
        const cJSON *name = cJSON_GetObjectItemCaseSensitive(tags, "service_name");
        const cJSON *prov = cJSON_GetObjectItemCaseSensitive(tags, "service_provider");
        if (cJSON_IsString(name)) p.serviceName = name->valuestring;
        if (cJSON_IsString(prov)) p.provider = prov->valuestring;
        const cJSON *stream;
        cJSON_ArrayForEach(stream, cJSON_GetObjectItemCaseSensitive(program, "streams"))
        {
            const cJSON *id = cJSON_GetObjectItemCaseSensitive(stream, "id");
            if (cJSON_IsString(id)) p.ids.insert((int)strtol(id->valuestring, nullptr, 16));
        }
    }
    cJSON_Delete(root);
    return p;
}

class RemuxStream : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!CardNet::Available()) GTEST_SKIP() << "network namespaces are not available here";
        ASSERT_TRUE(CardNet::Enter()) << CardNet::Failure();
        ASSERT_EQ(logic_OpenDevice(), 0);
        ASSERT_GE(cc_OpenDev(), 0);
    }
};

TEST_P(RemuxStream, OutputCarriesTheChannelsSettings)
{
    const Case &c = GetParam();
    const std::string dir = zktest::Root() + "/remux";
    const std::string clip = MakeClip(dir, std::string(c.name) + ".in.ts", c.video, c.rate, c.audios, kClipSeconds, 700);
    ASSERT_FALSE(clip.empty());
    configureChannel0(c);
    // The encoder gives a stream: the thread's wait for the total rate ends.
    SimLogic_SetChannelMeter(254, 1500, 1200);
    ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
    ASSERT_NE(Encode_GetChannelTotalRate(0), 0u);
    const u32 muxRate = Encode_GetOutputBitrate(0);
    // Letters, digits and blanks read back as they are.
    const std::string name = c.name;
    const std::string text = std::string("CAPTION ") + (std::string(c.video) == "h264" ? "AVC " : "MPEG ") +
                             name.substr(name.find('_') + 1, name.find('_', name.find('_') + 1) - name.find('_') - 1);
    cctest::replaceQueue(0, captionPairs(text, 8));

    GroupCapture capture("227.10.20.66", 6666);
    ASSERT_TRUE(capture.Ok());
    ASSERT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE);
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(0);
    ASSERT_EQ(control->thread_status.load(), 1);
    {
        Child sender({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-i", clip, "-map", "0", "-c", "copy",
                      "-f", "mpegts", "udp://227.10.20.31:1234?pkt_size=1316"},
                     dir + "/" + c.name + ".sender.log");
        ASSERT_EQ(sender.Wait(120000), 0) << zktest::ReadFile(dir + "/" + c.name + ".sender.log");
    }
    // The remux writes what it still holds, then falls silent.
    EXPECT_TRUE(WaitUntil(20000, [&] { return capture.Size() > 0 && NowMs() - capture.LastMs() > 1500; }))
        << "the remux's output came and then fell silent, " << capture.Size() << " bytes";
    EXPECT_EQ(zkCCUDP_Stop(0), 1);
    EXPECT_TRUE(WaitUntil(15000, [&] { return control->thread_status.load() == 0; })) << "the stop is seen";
    EXPECT_NE(zkCCUDP_GetInputFrameRate(0), 0);

    const std::string out = dir + "/" + c.name + ".out.ts";
    zktest::WriteFile(out, capture.Bytes());
    tscheck::Report r = tscheck::Analyse(capture.Bytes());
    ASSERT_GT(r.packets, 1000u);
    EXPECT_EQ(r.syncLost, 0u);
    EXPECT_EQ(r.badCrc, 0);

    // Identifiers, PIDs and names.
    EXPECT_EQ(r.tsid, (int)c.tsid);
    EXPECT_EQ(r.sdtTsid, (int)c.tsid);
    EXPECT_EQ(r.programNumber, (int)kServiceId);
    EXPECT_EQ(r.sdtServiceId, (int)kServiceId);
    EXPECT_EQ(r.pmtPid, (int)kPmtPid);
    const int pcrPid = (int)(c.pcrOwnPid ? kOwnPcrPid : kVideoPid);
    EXPECT_EQ(r.pcrPid, pcrPid);
    std::set<int> esPids;
    for (const auto &e : r.streamTypes) esPids.insert(e.first);
    std::set<int> wantPids = {(int)kVideoPid, (int)kAudioPid};
    if (c.audios == 2) wantPids.insert((int)kAudio2Pid);
    EXPECT_EQ(esPids, wantPids);
    EXPECT_EQ(r.streamTypes[(int)kVideoPid], std::string(c.video) == "h264" ? 0x1B : 0x02);
    EXPECT_EQ(r.serviceName, kProgram);
    EXPECT_EQ(r.providerName, kProvider);

    // PCR only on the PCR PID, at the muxer's period, at the mux rate.
    ASSERT_EQ(r.pcrCount.size(), 1u);
    EXPECT_EQ(r.pcrCount.begin()->first, pcrPid);
    ASSERT_GT(r.pcrs.size(), 100u);
    EXPECT_LE(r.MaxPcrGapMs(), 40.0);
    EXPECT_NEAR(r.PcrRate(), (double)muxRate, muxRate * 0.01) << "configured " << muxRate;
    // Most of the clip came through (in stream time).
    double seconds = (double)(r.pcrs.back().value - r.pcrs.front().value) / 27e6;
    EXPECT_GT(seconds, kClipSeconds * 0.6);

    EXPECT_EQ(r.CcErrorTotal(), 0);
    for (int pid : wantPids) EXPECT_GT(r.stamps[pid].size(), 10u) << pid;
    EXPECT_EQ(r.StampsNotRising(), 0);

    // The same seen by ffprobe.
    Probed p = probe(out);
    EXPECT_EQ(p.programId, (int)kServiceId);
    EXPECT_EQ(p.pmtPid, (int)kPmtPid);
    EXPECT_EQ(p.pcrPid, pcrPid);
    EXPECT_EQ(p.serviceName, kProgram);
    EXPECT_EQ(p.provider, kProvider);
    EXPECT_EQ(p.ids, wantPids);

    // Captions from the caption device, read back by ffmpeg's decoder.
    std::string srt = captionText(out);
    EXPECT_NE(srt.find(text), std::string::npos) << srt;
}

INSTANTIATE_TEST_SUITE_P(Streams, RemuxStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
