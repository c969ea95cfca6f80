#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "CommonModules/Log/log.h"
#include "Encoder/ClosedCaption/cclist.h"
#include "ZelkorCc/zkcc.h"
#include "ZelkorCc/zkcc_context.h"
#include "ZelkorCc/zkmpeg2.h"

#define CC_MODULE "SYS"

namespace {

// Highest channel number the per-packet step accepts.
const int kMaxPort = 2;
const int kDefaultFrameRate = 30;
const u8 kFiller = CCLIST_FILLER_BYTE;

// Encoding type of a video stream that can carry captions; false otherwise.
bool captionEncoding(const AVStream *stream, ZK_ENCODE_TYPE &type)
{
    const AVCodecParameters *par = stream->codecpar;
    if (par == nullptr || par->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    switch (par->codec_id) {
    case AV_CODEC_ID_H264: type = ZK_VIDEO_TYPE_H264; return true;
    case AV_CODEC_ID_MPEG2VIDEO: type = ZK_VIDEO_TYPE_MPEG2; return true;
    default: return false;
    }
}

// Anchors a group: the anchor picture gets the first pair not handed out
// yet plus `offset` (the pictures shown before it take the pairs between);
// as it is shown at `position`, the group's position 0 has that pair's
// index minus `position`.
int anchorGroup(CONTROLCONTEXT *control, CCData &data, int offset, int position)
{
    int rc = cclist_get_ccdata(control->channel_id, &data, 1, 0, offset);
    control->idr_cc_index = rc == 1 ? (int)data.index - position : 0;
    control->idr_cc_flag = rc == 1 ? 1 : 0;
    return rc;
}

}  // namespace

// Captured pairs follow the pictures one for one in display order; the
// pictures arrive in decode order. Within a group of pictures the display
// position gives the pair (group's first pair + position). A new group is
// anchored on the first pair that no picture took yet: every picture of the
// group before has been decoded by then, so the pairs run on across the
// boundary without a gap or a repeat.
int zkGetH264CC(CONTROLCONTEXT *control, const ZK_PICTURE_INFO &picture, u8 *cc, int ccBufLen, int *ccLen)
{
    if (control == nullptr || cc == nullptr || ccBufLen < 2 || ccLen == nullptr) return 0;
    CCData data = {0, 0, kFiller, kFiller};
    int rc = 0;
    if (!picture.ordered || picture.type == ZK_PICTURE_TYPE_IDR) {
        // An IDR picture is shown first of its group. A picture whose order
        // is not known (no I picture seen yet, or an order type the parser
        // does not read) takes the next pair as it comes: without B
        // pictures that is display order.
        rc = anchorGroup(control, data, 0, 0);
        control->idr_cc_flag = rc == 1 ? (picture.ordered ? 1 : 2) : 0;
    } else if (control->idr_cc_flag != 1 && picture.type == ZK_PICTURE_TYPE_I) {
        // The first I picture of an open group since the run began: its
        // leading B pictures are shown before it.
        rc = anchorGroup(control, data, control->b_frame_num, picture.order / 2);
    } else if (control->idr_cc_flag == 1) {
        // The order counts two per frame from the last IDR picture.
        rc = cclist_get_ccdata(control->channel_id, &data, 0, 0, picture.order / 2 + control->idr_cc_index);
    }
    cc[0] = data.cc1;
    cc[1] = data.cc2;
    *ccLen = 2;
    return rc < 0 ? 0 : 1;
}

int zkGetMpeg2CC(CONTROLCONTEXT *control, const ZK_PICTURE_INFO &picture, u8 *cc, int ccBufLen, int *ccLen)
{
    if (control == nullptr || cc == nullptr || ccBufLen < 6 || ccLen == nullptr) return 0;
    CCData data = {0, 0, kFiller, kFiller};
    int rc = 0;
    if (picture.groupStart) {
        // The temporal reference starts again with the group; the group's
        // first picture decoded is shown at that position (0 in a closed
        // group, behind its leading B pictures in an open one).
        rc = anchorGroup(control, data, picture.order, picture.order);
    } else if (control->idr_cc_flag) {
        rc = cclist_get_ccdata(control->channel_id, &data, 0, 0, picture.order + control->idr_cc_index);
    }
    // Field 1 carries the pair, field 2 a null pair.
    const u8 bytes[6] = {0xFC, data.cc1, data.cc2, 0xFD, kFiller, kFiller};
    memcpy(cc, bytes, sizeof bytes);
    *ccLen = (int)sizeof bytes;
    return rc < 0 ? 0 : 1;
}

int zkCCInsertCc(IOCONTEXT *io, CONTROLCONTEXT *control, AVStream *inStream, zk_encodedFrame *frame)
{
    if (io == nullptr || io->pkt == nullptr || control == nullptr || inStream == nullptr || frame == nullptr)
        return 0;
    const int ch = control->channel_id;
    if (ch > kMaxPort) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "[zkCCInsertCc] Error, port(%d) > Max(%d) !! \n", ch, kMaxPort);
        return 0;
    }
    ZK_ENCODE_TYPE type;
    if (control->cc_switch.load() != 1 || !captionEncoding(inStream, type)) return 0;
    AVPacket *pkt = io->pkt;
    if (pkt->data == nullptr || pkt->size <= 0) return 0;

    frame->encodeType = type;
    zkcc_SetFrameData(frame, pkt->data, pkt->size);
    AVRational rate = inStream->avg_frame_rate;
    frame->framerate = rate.den == 0 ? kDefaultFrameRate : rate.num / rate.den;
    control->framerate.store(frame->framerate);

    ZK_PICTURE_INFO picture;
    zkcc_getPictureType(frame, &picture.type);
    picture.ordered = zkcc_getPictureOrder(frame, &picture.order) == 1;
    if (!picture.ordered) picture.order = 0;
    int groupHeader = 0;
    picture.groupStart = type == ZK_VIDEO_TYPE_MPEG2 && mp2_findChunk(frame, MP2_GROUP_START_CODE, &groupHeader) == 1;

    u8 cc[6];
    int ccLen = 0;
    bool h264 = type == ZK_VIDEO_TYPE_H264;
    int chosen = h264 ? zkGetH264CC(control, picture, cc, (int)sizeof cc, &ccLen)
                      : zkGetMpeg2CC(control, picture, cc, (int)sizeof cc, &ccLen);
    if (!chosen) {
        ZK_LOG(LOG_DEBUG, CC_MODULE, "channel %d %s failed\n", ch, h264 ? "zkGetH264CC" : "zkGetMpeg2CC");
        const u8 filler[6] = {0xFC, kFiller, kFiller, 0xFD, kFiller, kFiller};
        if (h264) {
            cc[0] = cc[1] = kFiller;
            ccLen = 2;
        } else {
            memcpy(cc, filler, sizeof filler);
            ccLen = (int)sizeof filler;
        }
    }

    if (!zkcc_insertCCContent(frame, cc, ccLen)) {
        ZK_LOG(LOG_DEBUG, CC_MODULE, "channel %d can't find %s cc chunk\n", ch, h264 ? "h264" : "mpeg2");
        zkcc_SetFrameData(frame, nullptr, 0);
        return 0;
    }
    if (frame->data != pkt->data && frame->size > pkt->size) {
        int grow = frame->size - pkt->size;
        if (av_grow_packet(pkt, grow) < 0) {
            ZK_LOG(LOG_ERROR, CC_MODULE, "channel %d can't grow packet by %d\n", ch, grow);
        } else {
            memcpy(pkt->data, frame->data, (size_t)frame->size);
        }
    }
    // The frame's copy is released; the parse context stays for the next picture.
    zkcc_SetFrameData(frame, nullptr, 0);
    return 0;
}
