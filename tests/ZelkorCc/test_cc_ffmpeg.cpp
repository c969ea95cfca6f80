// Against Debian's ffmpeg: picture types and display orders agree with
// ffprobe on streams ffmpeg encodes here, and captions from the simulated
// caption device come back out of ffmpeg's own CEA-608 decoder.
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Encoder/ClosedCaption/cclist.h"
#include "OS/zk_platform.h"
#include "ZelkorCc/cc_device.h"
#include "ZelkorCc/zkcc_context.h"
#include "cc_sim_queue.h"
#include "cc_test_bits.h"
#include "zk_test.h"

using namespace cctest;

namespace {

std::string workDir()
{
    // Creates the directory on every call so that each helper can write into it directly.
    std::string dir = zktest::Root() + "/ffmpeg";
    zktest::MakeDirs(dir);
    return dir;
}

// Encodes `frames` frames of the test pattern at 30 frames per second.
std::string encode(const std::string &name, const std::string &codecArgs, int frames)
{
    // The source is ffmpeg's lavfi test pattern at 64×64 and 30 frames per second, with stderr
    // merged into the log. A failed encode is reported, but the path is still returned, so later
    // steps fail on the missing file.
    std::string out = workDir() + "/" + name;
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=30 "
                      "-frames:v " + std::to_string(frames) + " " + codecArgs + " " + out + " 2>&1";
    std::string log;
    int rc = zktest::Run(cmd, &log);
    EXPECT_EQ(0, rc) << cmd << "\n" << log;
    return out;
}

struct ProbedFrame {
    char type;
    int coded;
};

// Frames in display order as ffprobe decodes them, with their decode position.
std::vector<ProbedFrame> probeFrames(const std::string &file)
{
    std::string text;
    // With csv and p=0, ffprobe prints "type,coded number" for each frame in display order. Lines
    // that do not scan as both fields are skipped.
    zktest::Run("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,coded_picture_number "
                "-of csv=p=0 " + file, &text);
    std::vector<ProbedFrame> frames;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        char type = 0;
        int coded = -1;
        if (sscanf(line.c_str(), "%c,%d", &type, &coded) == 2) frames.push_back({type, coded});
    }
    return frames;
}

// The video packets of a file in decode order, run through `each`. With an
// output name, the packets as `each` left them are written to an MPEG-TS file
// there, with their timestamps, as the remux does.
template <typename Each>
int forEachVideoPacket(const std::string &file, Each each, const std::string &output = "")
{
    // Returns -1 when the input cannot be opened or probed, and 0 packets when there is no video
    // stream.
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0) return -1;
    if (avformat_find_stream_info(in, nullptr) < 0) {
        avformat_close_input(&in);
        return -1;
    }
    int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVFormatContext *out = nullptr;
    AVStream *outStream = nullptr;
    if (video >= 0 && !output.empty()) {
        // The output has one stream with the input's codec parameters. The codec tag is cleared so
        // that the mpegts muxer picks its own. Any setup failure sets video to -1, which skips the
        // read loop, so 0 is returned.
        bool ok = avformat_alloc_output_context2(&out, nullptr, "mpegts", output.c_str()) >= 0;
        outStream = ok ? avformat_new_stream(out, nullptr) : nullptr;
        ok = outStream != nullptr && avcodec_parameters_copy(outStream->codecpar, in->streams[video]->codecpar) >= 0;
        if (ok) outStream->codecpar->codec_tag = 0;
        ok = ok && avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
        EXPECT_TRUE(ok) << output;
        if (!ok) video = -1;
    }
    AVPacket *pkt = av_packet_alloc();
    int count = 0;
    // `each` runs before the timestamps are rescaled, so it sees the input's time base. The packet
    // position is reset to −1 because it refers to the input file.
    while (video >= 0 && av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == video) {
            each(pkt, in->streams[video]);
            ++count;
            if (out != nullptr) {
                av_packet_rescale_ts(pkt, in->streams[video]->time_base, outStream->time_base);
                pkt->stream_index = 0;
                pkt->pos = -1;
                EXPECT_EQ(0, av_interleaved_write_frame(out, pkt));
            }
        }
        // Every packet read is unreferenced, video or not, so the single packet can be reused.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (out != nullptr) {
        // The trailer is written only when the header was written, which is when video stayed
        // valid.
        if (video >= 0) av_write_trailer(out);
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    return count;
}

// One entry per picture in decode order. hasOrder is true only when the order lookup returned 1.
struct Parsed {
    ZK_PICTURE_TYPE type;
    bool hasOrder;
    int order;
    bool gopStart;  // MPEG-2: a group of pictures starts with this picture
};

// One parser context serves the whole file, so state carries from one picture to the next as in a
// remux. Every picture must yield a type; an order is optional.
std::vector<Parsed> parseAll(const std::string &file, ZK_ENCODE_TYPE codec)
{
    std::vector<Parsed> parsed;
    zk_encodedFrame frame;
    frame.encodeType = codec;
    zkcc_InitParserCtx(&frame);
    forEachVideoPacket(file, [&](AVPacket *pkt, AVStream *) {
        zkcc_SetFrameData(&frame, pkt->data, pkt->size);
        Parsed p{ZK_PICTURE_TYPE_UNKNOWN, false, 0, false};
        EXPECT_EQ(1, zkcc_getPictureType(&frame, &p.type));
        p.hasOrder = zkcc_getPictureOrder(&frame, &p.order) == 1;
        // Looks for the MPEG-2 group start code 00 00 01 B8 anywhere in the packet.
        const u8 gop[] = {0, 0, 1, 0xB8};
        p.gopStart = std::search(pkt->data, pkt->data + pkt->size, std::begin(gop), std::end(gop)) !=
                     pkt->data + pkt->size;
        parsed.push_back(p);
    });
    zkcc_DelParserCtx(&frame);
    return parsed;
}

// IDR maps to 'I' because ffprobe reports both kinds as I.
char letter(ZK_PICTURE_TYPE t)
{
    switch (t) {
    case ZK_PICTURE_TYPE_I: case ZK_PICTURE_TYPE_IDR: return 'I';
    case ZK_PICTURE_TYPE_P: return 'P';
    case ZK_PICTURE_TYPE_B: return 'B';
    default: return '?';
    }
}

// Display position of each picture by its decode position.
std::map<int, int> displayPositions(const std::vector<ProbedFrame> &frames)
{
    std::map<int, int> pos;
    for (size_t d = 0; d < frames.size(); ++d) pos[frames[d].coded] = (int)d;
    return pos;
}

// Parsed index k is decode position k, which ffprobe calls coded picture number k. A coded number
// ffprobe never reported maps to 0 and so fails the comparison.
void expectTypesAgree(const std::vector<Parsed> &parsed, const std::vector<ProbedFrame> &probed)
{
    ASSERT_EQ(probed.size(), parsed.size());
    std::map<int, char> typeByCoded;
    for (const ProbedFrame &f : probed) typeByCoded[f.coded] = f.type;
    for (size_t k = 0; k < parsed.size(); ++k) EXPECT_EQ(typeByCoded[(int)k], letter(parsed[k].type)) << "picture " << k;
}

TEST(CcAgainstFfprobe, H264WithBPicturesTypesAndDisplayOrder)
{
    // -b_strategy 0 keeps the B pattern fixed. -g 30 over 90 frames gives three IDR pictures.
    std::string file = encode("bframes.ts", "-c:v libx264 -bf 3 -b_strategy 0 -g 30 -f mpegts", 90);
    std::vector<Parsed> parsed = parseAll(file, ZK_VIDEO_TYPE_H264);
    std::vector<ProbedFrame> probed = probeFrames(file);
    expectTypesAgree(parsed, probed);
    std::map<int, int> display = displayPositions(probed);
    int idrs = 0, bs = 0, idrDisplay = 0;
    for (size_t k = 0; k < parsed.size(); ++k) {
        ASSERT_TRUE(parsed[k].hasOrder) << "picture " << k;
        // idrDisplay is updated in decode order, so each later picture is measured from the last
        // IDR decoded before it.
        if (parsed[k].type == ZK_PICTURE_TYPE_IDR) {
            ++idrs;
            idrDisplay = display[(int)k];
            EXPECT_EQ(0, parsed[k].order);
        }
        if (parsed[k].type == ZK_PICTURE_TYPE_B) ++bs;
        // Two per frame, counted from the last IDR picture.
        EXPECT_EQ(2 * (display[(int)k] - idrDisplay), parsed[k].order) << "picture " << k;
    }
    EXPECT_EQ(3, idrs);
    EXPECT_GT(bs, 30);
}

TEST(CcAgainstFfprobe, H264WithoutBPicturesHasARefusedOrderType)
{
    // Without B pictures x264 counts picture order with type 2, which the parser refuses.
    std::string file = encode("nob.ts", "-c:v libx264 -bf 0 -g 15 -f mpegts", 30);
    std::vector<Parsed> parsed = parseAll(file, ZK_VIDEO_TYPE_H264);
    expectTypesAgree(parsed, probeFrames(file));
    // Only the types are compared. No picture may report an order.
    for (size_t k = 0; k < parsed.size(); ++k) EXPECT_FALSE(parsed[k].hasOrder) << "picture " << k;
}

void expectTemporalReferences(const std::string &file)
{
    // Pictures are split into groups in decode order, at each packet that holds a group start
    // code. Picture 0 always starts a group.
    std::vector<Parsed> parsed = parseAll(file, ZK_VIDEO_TYPE_MPEG2);
    std::vector<ProbedFrame> probed = probeFrames(file);
    expectTypesAgree(parsed, probed);
    std::map<int, int> display = displayPositions(probed);
    // Within a group of pictures the temporal reference is the display
    // position counted from the group's first picture shown.
    size_t start = 0, gops = 0;
    while (start < parsed.size()) {
        size_t end = start + 1;
        while (end < parsed.size() && !parsed[end].gopStart) ++end;
        // first is the smallest display position in the group. For a group shown at positions 10
        // to 21, the temporal references must be 0 to 11.
        int first = display[(int)start];
        for (size_t k = start; k < end; ++k) first = std::min(first, display[(int)k]);
        for (size_t k = start; k < end; ++k) {
            ASSERT_TRUE(parsed[k].hasOrder);
            EXPECT_EQ(display[(int)k] - first, parsed[k].order) << "picture " << k;
        }
        ++gops;
        start = end;
    }
    // 60 frames with -g 12 should give at least 4 groups.
    EXPECT_GE(gops, 4u);
}

TEST(CcAgainstFfprobe, Mpeg2OpenGopTypesAndTemporalReference)
{
    expectTemporalReferences(encode("open.m2v", "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video", 60));
}

TEST(CcAgainstFfprobe, Mpeg2ClosedGopTypesAndTemporalReference)
{
    expectTemporalReferences(encode("closed.m2v", "-c:v mpeg2video -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000 -f mpeg2video", 60));
}

// ---- end to end ----

u8 oddParity(u8 c)
{
    // Counts the ones in the low 7 bits and sets bit 7 when that count is even. 0x14 has two ones
    // and becomes 0x94; 0x20 has one and stays 0x20.
    int ones = 0;
    for (int i = 0; i < 7; ++i) ones += (c >> i) & 1;
    return (u8)((c & 0x7F) | (ones % 2 == 0 ? 0x80 : 0));
}

void pair(std::vector<u8> &v, u8 a, u8 b)
{
    v.push_back(oddParity(a));
    v.push_back(oddParity(b));
}

// A pop-on caption as a decoder's line 21 carries it, one pair per frame:
// filler, load the caption, show it, filler, erase it, filler.
std::vector<u8> popOnCaption(const std::string &text, int totalPairs)
{
    std::vector<u8> v;
    for (int i = 0; i < 12; ++i) pair(v, 0, 0);
    pair(v, 0x14, 0x20);  // resume caption loading, sent twice
    pair(v, 0x14, 0x20);
    pair(v, 0x14, 0x2E);  // erase non-displayed memory
    pair(v, 0x14, 0x2E);
    pair(v, 0x14, 0x60);  // row 15, column 0
    pair(v, 0x14, 0x60);
    for (size_t i = 0; i < text.size(); i += 2) pair(v, (u8)text[i], i + 1 < text.size() ? (u8)text[i + 1] : 0);
    pair(v, 0x14, 0x2F);  // end of caption: shown
    pair(v, 0x14, 0x2F);
    for (int i = 0; i < 20; ++i) pair(v, 0, 0);
    pair(v, 0x14, 0x2C);  // erase displayed memory
    pair(v, 0x14, 0x2C);
    while ((int)v.size() < 2 * totalPairs) pair(v, 0, 0);
    return v;
}

bool waitForNodes(int ch, u32 count)
{
    // Polls every 2 ms on the monotonic clock and gives up after 30 seconds.
    u64 deadline = OS_MonotonicUs() + 30 * 1000000ull;
    while (cclist_get_node_count(ch) < count) {
        if (OS_MonotonicUs() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Captions from the simulated device, inserted into `input`'s video, written
// to `output`; returns the text ffmpeg's caption decoder reads back.
std::string insertAndDecode(const std::string &input, const std::string &output, int bFrames, int frames,
                            const std::string &text)
{
    std::vector<u8> pairs = popOnCaption(text, frames);
    // The caption list must hold one node per queued pair before any packet is processed, so every
    // picture can find a pair.
    replaceQueue(0, pairs);
    EXPECT_EQ(0, cclist_reset(0, 1));
    EXPECT_TRUE(waitForNodes(0, (u32)pairs.size() / 2));

    CONTROLCONTEXT control;
    control.channel_id = 0;
    control.cc_switch = 1;
    control.b_frame_num = bFrames;
    zk_encodedFrame frame;
    zkcc_InitParserCtx(&frame);
    IOCONTEXT io;
    // grown counts packets that came back larger, meaning captions were inserted into them.
    int grown = 0;
    int n = forEachVideoPacket(
        input,
        [&](AVPacket *pkt, AVStream *stream) {
            int before = pkt->size;
            io.pkt = pkt;
            zkCCInsertCc(&io, &control, stream, &frame);
            if (pkt->size > before) ++grown;
        },
        output);
    frame.encodeType = ZK_VIDEO_TYPE_H264;
    zkcc_DelParserCtx(&frame);
    cclist_stop(0);
    EXPECT_EQ(frames, n);
    // Captions must be added to all 90 pictures.
    EXPECT_EQ(frames, grown) << "every picture carries captions";

    std::string log;
    // Any error text from a full decode counts as a failure, not only a nonzero exit.
    EXPECT_EQ(0, zktest::Run("ffmpeg -nostdin -v error -i " + output + " -f null - 2>&1", &log));
    EXPECT_EQ("", log) << "decodes cleanly";
    std::string srt = output + ".srt";
    // The lavfi movie source with out0+subcc exposes the decoded captions as a second output. That
    // output is mapped as 0:1 and written as SRT.
    EXPECT_EQ(0, zktest::Run("ffmpeg -nostdin -v error -y -f lavfi -i \"movie=" + output +
                                 "[out0+subcc]\" -map 0:1 -c:s srt " + srt + " 2>&1",
                             &log))
        << log;
    return zktest::ReadFile(srt);
}

TEST(CcEndToEnd, H264CaptionsComeBackOutOfFfmpeg)
{
    ASSERT_GE(cc_OpenDev(), 0);
    std::string ts = encode("captions.ts", "-c:v libx264 -bf 3 -g 30 -f mpegts", 90);
    // 90 frames matches totalPairs, so the caption gets one pair per picture.
    std::string srt = insertAndDecode(ts, workDir() + "/h264-captions.ts", 0, 90, "HELLO WORLD");
    EXPECT_NE(std::string::npos, srt.find("HELLO WORLD")) << srt;
}

TEST(CcEndToEnd, Mpeg2CaptionsComeBackOutOfFfmpeg)
{
    ASSERT_GE(cc_OpenDev(), 0);
    std::string ts = encode("captions2.ts", "-c:v mpeg2video -bf 2 -g 12 -f mpegts", 90);
    // The B-frame count passed in matches the -bf 2 used to encode.
    std::string srt = insertAndDecode(ts, workDir() + "/mpeg2-captions.ts", 2, 90, "CAPTIONS ON 2");
    EXPECT_NE(std::string::npos, srt.find("CAPTIONS ON 2")) << srt;
}

// ---- every pair once, in display order, across many groups ----

// Caption pairs in the order ffmpeg's decoder shows the pictures of `file`:
// the field-1 pair of each picture's caption data, "none" without one.
std::vector<std::string> decodedPairs(const std::string &file)
{
    // Returns an empty list when the file cannot be opened, and stops decoding if the decoder
    // cannot be set up.
    std::vector<std::string> pairs;
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0) return pairs;
    const AVCodec *codec = nullptr;
    int video = avformat_find_stream_info(in, nullptr) < 0 ? -1 : av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext *dec = video >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = dec != nullptr && avcodec_parameters_to_context(dec, in->streams[video]->codecpar) >= 0 &&
              avcodec_open2(dec, codec, nullptr) >= 0;
    EXPECT_TRUE(ok) << file;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *picture = av_frame_alloc();
    auto drain = [&] {
        // Decoded frames come out in display order. Each gets the pair of its first triplet whose
        // low bits are 100. FC 94 20 gives "94 20", and an FD triplet is skipped.
        while (avcodec_receive_frame(dec, picture) >= 0) {
            const AVFrameSideData *sd = av_frame_get_side_data(picture, AV_FRAME_DATA_A53_CC);
            std::string pair = "none";
            for (size_t i = 0; sd != nullptr && i + 3 <= sd->size; i += 3) {
                // cc_valid with cc_type 0: the field-1 pair.
                if ((sd->data[i] & 0x07) == 0x04) {
                    pair = hex(sd->data + i + 1, 2);
                    break;
                }
            }
            pairs.push_back(pair);
            av_frame_unref(picture);
        }
    };
    while (ok && av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == video && avcodec_send_packet(dec, pkt) >= 0) drain();
        av_packet_unref(pkt);
    }
    // A null packet flushes the decoder, so pictures held back for reordering are still counted.
    if (ok && avcodec_send_packet(dec, nullptr) >= 0) drain();
    av_frame_free(&picture);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&in);
    return pairs;
}

struct GroupCase {
    const char *name;
    const char *codecArgs;
    int bFrames;  // as encoder control would report them
    bool h264;
};

// gtest prints the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const GroupCase &c, std::ostream *os) { *os << c.name; }

// Covers H.264 with 0 to 3 B pictures and an open group, and MPEG-2 with no B pictures and with
// open or closed groups.
const GroupCase kGroupCases[] = {
    {"h264_no_b", "-c:v libx264 -bf 0 -g 30", 0, true},
    {"h264_1_b", "-c:v libx264 -bf 1 -g 30", 1, true},
    {"h264_2_b", "-c:v libx264 -bf 2 -g 30", 2, true},
    {"h264_3_b", "-c:v libx264 -bf 3 -g 30", 3, true},
    {"h264_2_b_open", "-c:v libx264 -bf 2 -g 30 -x264-params open-gop=1", 2, true},
    {"mpeg2_ip", "-c:v mpeg2video -bf 0 -g 15", 0, false},
    {"mpeg2_2_b_open", "-c:v mpeg2video -bf 2 -g 12", 2, false},
    {"mpeg2_2_b_closed", "-c:v mpeg2video -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000", 2, false},
    {"mpeg2_3_b_closed", "-c:v mpeg2video -bf 3 -g 16 -flags +cgop -sc_threshold 1000000000", 3, false},
};

class CcAcrossGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(CcAcrossGroups, EveryCapturedPairOnceInDisplayOrder)
{
    const GroupCase &c = GetParam();
    ASSERT_GE(cc_OpenDev(), 0);
    const int frames = 300;
    std::string input = encode(std::string(c.name) + ".in.ts", std::string(c.codecArgs) + " -f mpegts", frames);
    // A pair of its own for every picture, and some to spare.
    std::vector<u8> captured;
    std::vector<std::string> expected;
    for (int k = 0; k < frames + 40; ++k) {
        // Pair k is (0x20 + k/90, 0x20 + k%90), so all 340 pairs differ. For example, k = 95 gives
        // "21 25". The 40 extra pairs keep the list from running out.
        const u8 p[2] = {(u8)(0x20 + k / 90), (u8)(0x20 + k % 90)};
        captured.insert(captured.end(), p, p + 2);
        if (k < frames) expected.push_back(hex(p, 2));
    }
    replaceQueue(0, captured);
    ASSERT_EQ(0, cclist_reset(0, 1));
    ASSERT_TRUE(waitForNodes(0, (u32)captured.size() / 2));

    CONTROLCONTEXT control;
    control.channel_id = 0;
    control.cc_switch = 1;
    control.b_frame_num = c.bFrames;
    zk_encodedFrame frame;
    zkcc_InitParserCtx(&frame);
    IOCONTEXT io;
    const std::string output = workDir() + "/" + c.name + ".out.ts";
    // One parser context and one control block serve all 300 packets, as in a single remux.
    int n = forEachVideoPacket(
        input,
        [&](AVPacket *pkt, AVStream *stream) {
            io.pkt = pkt;
            zkCCInsertCc(&io, &control, stream, &frame);
        },
        output);
    frame.encodeType = ZK_VIDEO_TYPE_H264;
    zkcc_DelParserCtx(&frame);
    cclist_stop(0);
    ASSERT_EQ(frames, n);

    std::vector<std::string> decoded = decodedPairs(output);
    // Each displayed picture must carry exactly one pair, so the counts must match before the
    // pairs are compared.
    ASSERT_EQ(expected.size(), decoded.size());
    // The first difference says where a pair went missing or came twice.
    for (size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(expected[k], decoded[k]) << "picture " << k << " in display order";
}

// Cases are named by their name field, for example
// Structures/CcAcrossGroups.EveryCapturedPairOnceInDisplayOrder/h264_2_b.
INSTANTIATE_TEST_SUITE_P(Structures, CcAcrossGroups, ::testing::ValuesIn(kGroupCases),
                         [](const ::testing::TestParamInfo<GroupCase> &info) { return std::string(info.param.name); });

}  // namespace
