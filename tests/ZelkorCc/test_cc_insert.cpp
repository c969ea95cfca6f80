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

TEST_F(CcInsert, H264IdrTakesTheNextPairWhateverTheBPictureCount)
{
    // An IDR picture is shown first of its group: skipping pairs for the
    // B pictures would lose them at every group.
    capture(6);
    control.b_frame_num = 2;
    EXPECT_EQ("10 20", pairIn(run(idr())));
    EXPECT_EQ("13 23", pairIn(run(picture(5, 6))));
    EXPECT_EQ("11 21", pairIn(run(picture(6, 2))));
    EXPECT_EQ("12 22", pairIn(run(picture(6, 4))));
    EXPECT_EQ("14 24", pairIn(run(idr())));
}

TEST_F(CcInsert, H264FirstOpenGroupOfARunLeavesPairsForItsLeadingPictures)
{
    capture(8);
    control.b_frame_num = 2;
    // Joined inside a group: no order is known until an I picture, so the
    // pictures take the pairs as they come.
    EXPECT_EQ("10 20", pairIn(run(picture(5, 30))));
    EXPECT_EQ(2, control.idr_cc_flag);
    // A non-IDR I picture at order 40 with two leading B pictures (36, 38).
    std::vector<u8> au = nal(3, 7, spsPayload(kSps));
    append(au, nal(3, 8, ppsPayload()));
    append(au, nal(3, 1, slicePayload(1, 7, 1, 40, kSps)));
    EXPECT_EQ("13 23", pairIn(run(au)));
    EXPECT_EQ(1, control.idr_cc_flag);
    EXPECT_EQ("11 21", pairIn(run(picture(6, 36))));
    EXPECT_EQ("12 22", pairIn(run(picture(6, 38))));
    EXPECT_EQ("14 24", pairIn(run(picture(5, 42))));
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

struct Mpeg2Pic {
    int tr;
    int type;  // picture_coding_type: 1 I, 2 P, 3 B
    bool groupStart;
};

TEST_F(CcInsert, Mpeg2GroupsTakeThePairsInDisplayOrderAcrossTheirBoundaries)
{
    setCodec(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO, {25, 1});
    frame.encodeType = ZK_VIDEO_TYPE_MPEG2;
    control.b_frame_num = 2;
    struct Case {
        const char *name;
        std::vector<Mpeg2Pic> pics;  // decode order
        std::vector<int> pairs;      // pair taken by each, in decode order
    };
    const Case cases[] = {
        // Open groups of 6: I(2) B(0) B(1) P(5) B(3) B(4), twice.
        {"open",
         {{2, 1, true}, {0, 3, false}, {1, 3, false}, {5, 2, false}, {3, 3, false}, {4, 3, false},
          {2, 1, true}, {0, 3, false}, {1, 3, false}, {5, 2, false}, {3, 3, false}, {4, 3, false}},
         {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10}},
        // Closed groups of 6: I(0) P(3) B(1) B(2) P(5) B(4), twice.
        {"closed",
         {{0, 1, true}, {3, 2, false}, {1, 3, false}, {2, 3, false}, {5, 2, false}, {4, 3, false},
          {0, 1, true}, {3, 2, false}, {1, 3, false}, {2, 3, false}, {5, 2, false}, {4, 3, false}},
         {0, 3, 1, 2, 5, 4, 6, 9, 7, 8, 11, 10}},
        // Joined inside a group: nothing is taken before the first group starts.
        {"joined",
         {{4, 3, false}, {2, 3, false}, {0, 1, true}, {1, 2, false}, {0, 1, true}},
         {-1, -1, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        cclist_stop(kCh);
        ASSERT_EQ(0, cclist_reset(kCh, 1));
        capture(16);
        control.idr_cc_flag = 0;
        for (size_t k = 0; k < c.pics.size(); ++k) {
            const Mpeg2Pic &p = c.pics[k];
            std::vector<u8> bytes = mpeg2Picture(p.tr, p.type, p.groupStart);
            std::vector<u8> out = run(bytes);
            ASSERT_EQ(bytes.size() + 18, out.size()) << c.name << " " << k;
            const int want = c.pairs[k];
            const std::vector<u8> pair = want < 0 ? std::vector<u8>{0x80, 0x80}
                                                  : std::vector<u8>{(u8)(0x10 + want), (u8)(0x20 + want)};
            EXPECT_EQ(hex(pair), pairIn(out)) << c.name << " picture " << k;
            const u8 field2[] = {0xFD, 0x80, 0x80, 0xFF};
            EXPECT_NE(out.end(), std::search(out.begin(), out.end(), std::begin(field2), std::end(field2)));
        }
    }
}

}  // namespace
