// Per-packet caption insertion: which pair each picture gets, and which
// packets are left alone.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Encoder/ClosedCaption/cclist.h"
#include "ZelkorCc/zkcc_context.h"
#include "cc_test_bits.h"

using namespace cctest;

namespace {

const int kCh = 0;

class CcInsert : public ::testing::Test {
protected:
    void SetUp() override
    {
        fmt = avformat_alloc_context();
        ASSERT_NE(nullptr, fmt);
        stream = avformat_new_stream(fmt, nullptr);
        ASSERT_NE(nullptr, stream);
        setCodec(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, {30, 1});
        pkt = av_packet_alloc();
        io.pkt = pkt;
        control.channel_id = kCh;
        control.cc_switch = 1;
        zkcc_InitParserCtx(&frame);
        ASSERT_EQ(0, cclist_reset(kCh, 1));
    }
    void TearDown() override
    {
        frame.encodeType = ZK_VIDEO_TYPE_H264;
        zkcc_DelParserCtx(&frame);
        av_packet_free(&pkt);
        avformat_free_context(fmt);
        cclist_stop(kCh);
    }
    void setCodec(AVMediaType type, AVCodecID id, AVRational rate)
    {
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = id;
        stream->avg_frame_rate = rate;
    }
    // Pairs 0x10 + i, 0x20 + i for i in 0..count-1, indexes 0..count-1.
    void capture(int count)
    {
        for (int i = 0; i < count; ++i) ASSERT_EQ(0, cclist_add_node(kCh, (u8)(0x10 + i), (u8)(0x20 + i)));
    }
    // Runs one packet through; returns its bytes afterwards.
    std::vector<u8> run(const std::vector<u8> &bytes)
    {
        av_packet_unref(pkt);
        EXPECT_EQ(0, av_new_packet(pkt, (int)bytes.size()));
        memcpy(pkt->data, bytes.data(), bytes.size());
        EXPECT_EQ(0, zkCCInsertCc(&io, &control, stream, &frame));
        return std::vector<u8>(pkt->data, pkt->data + pkt->size);
    }
    // The field-1 pair carried by a picture, as "cc1 cc2", or "none".
    static std::string pairIn(const std::vector<u8> &bytes)
    {
        const u8 ga94[] = {'G', 'A', '9', '4', 0x03};
        auto at = std::search(bytes.begin(), bytes.end(), std::begin(ga94), std::end(ga94));
        if (at == bytes.end() || bytes.end() - at < 10) return "none";
        size_t p = (size_t)(at - bytes.begin());
        EXPECT_EQ(0xFC, bytes[p + 7]);
        return hex(&bytes[p + 8], 2);
    }

    AVFormatContext *fmt = nullptr;
    AVStream *stream = nullptr;
    AVPacket *pkt = nullptr;
    IOCONTEXT io;
    CONTROLCONTEXT control;
    zk_encodedFrame frame;
};

SpsFields kSps;

std::vector<u8> idr()
{
    std::vector<u8> au = nal(3, 7, spsPayload(kSps));
    append(au, nal(3, 8, ppsPayload()));
    append(au, nal(3, 5, slicePayload(5, 7, 0, 0, kSps)));
    return au;
}
std::vector<u8> picture(u32 sliceType, u32 poc) { return nal(2, 1, slicePayload(1, sliceType, 1, poc, kSps)); }

TEST_F(CcInsert, H264PicturesTakePairsInDisplayOrder)
{
    capture(12);
    // Decode order IDR P B B: display order 0, 6, 2, 4.
    std::vector<u8> au = idr();
    std::vector<u8> out = run(au);
    EXPECT_EQ(au.size() + 79, out.size()) << "one SEI of 20 triplets at 30 frames per second";
    EXPECT_EQ("10 20", pairIn(out)) << "the IDR anchors on the first pair";
    EXPECT_EQ(1, control.idr_cc_flag);
    EXPECT_EQ(30, control.framerate.load());
    EXPECT_EQ("13 23", pairIn(run(picture(5, 6))));
    EXPECT_EQ("11 21", pairIn(run(picture(6, 2))));
    EXPECT_EQ("12 22", pairIn(run(picture(6, 4))));
    // The next IDR anchors again, on the first pair not handed out yet.
    EXPECT_EQ("14 24", pairIn(run(idr())));
    EXPECT_EQ("15 25", pairIn(run(picture(5, 2))));
}

TEST_F(CcInsert, H264AnchorSkipsTheBPictureCount)
{
    capture(6);
    control.b_frame_num = 2;
    EXPECT_EQ("12 22", pairIn(run(idr())));
    EXPECT_EQ("13 23", pairIn(run(picture(5, 2))));
}

TEST_F(CcInsert, PicturesWithoutAPairStillGetACarriage)
{
    // Nothing captured: the list is empty.
    EXPECT_EQ("80 80", pairIn(run(idr())));
    EXPECT_EQ(0, control.idr_cc_flag);
    EXPECT_EQ("80 80", pairIn(run(picture(5, 2))));
    // Captured, but not as far as this picture.
    capture(2);
    EXPECT_EQ("10 20", pairIn(run(idr())));
    EXPECT_EQ("80 80", pairIn(run(picture(5, 40))));
    // No frame rate known: taken as 30.
    setCodec(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, {0, 0});
    std::vector<u8> au = picture(6, 2);
    EXPECT_EQ(au.size() + 79, run(au).size());
}

TEST_F(CcInsert, PacketsLeftAlone)
{
    capture(4);
    std::vector<u8> au = idr();
    setCodec(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, {0, 1});
    EXPECT_EQ(hex(au), hex(run(au))) << "audio";
    setCodec(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC, {30, 1});
    EXPECT_EQ(hex(au), hex(run(au))) << "H.265 video";
    setCodec(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, {30, 1});
    control.cc_switch = 0;
    EXPECT_EQ(hex(au), hex(run(au))) << "captions off";
    control.cc_switch = 1;
    control.channel_id = 3;
    EXPECT_EQ(hex(au), hex(run(au))) << "no such channel";
    control.channel_id = kCh;
    EXPECT_EQ("10 20", pairIn(run(au))) << "and nothing was taken from the list meanwhile";
    setCodec(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, {15, 1});
    EXPECT_EQ(hex(au), hex(run(au))) << "no carriage at 15 frames per second";
}

TEST_F(CcInsert, Mpeg2AnchorIsThePictureWithTheBPictureCountAsReference)
{
    setCodec(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO, {25, 1});
    frame.encodeType = ZK_VIDEO_TYPE_MPEG2;
    control.b_frame_num = 2;
    capture(8);
    // Open GOP in decode order: I(2) B(0) B(1) P(5) B(3) B(4).
    struct Pic {
        int tr;
        int type;
    };
    const Pic pics[] = {{2, 1}, {0, 3}, {1, 3}, {5, 2}, {3, 3}, {4, 3}};
    for (const Pic &p : pics) {
        std::vector<u8> bytes = mpeg2Picture(p.tr, p.type, p.type == 1);
        std::vector<u8> out = run(bytes);
        ASSERT_EQ(bytes.size() + 18, out.size()) << p.tr;
        EXPECT_EQ(hex(std::vector<u8>{(u8)(0x10 + p.tr), (u8)(0x20 + p.tr)}), pairIn(out)) << p.tr;
        const u8 field2[] = {0xFD, 0x80, 0x80, 0xFF};
        EXPECT_NE(out.end(), std::search(out.begin(), out.end(), std::begin(field2), std::end(field2)));
    }
    EXPECT_EQ(0, control.idr_cc_index);
}

}  // namespace
