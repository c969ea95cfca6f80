// The records of a channel's remux run that caption insertion works on.
//
// CONTROLCONTEXT is the channel's control record (one per channel, kept for
// the life of the process by the remux); IOCONTEXT is what one remux run
// holds open. zkCCInsertCc reads and writes the caption fields of the first
// and the packet of the second.
#pragma once

#include <atomic>

#include "Common/zk_types.h"
#include "ZelkorCc/zkcc.h"

struct AVFormatContext;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;

#define ZKCC_MAX_AUDIO_STREAMS 20

typedef struct CONTROLCONTEXT {
    const char *inputURL;   // stream the remux reads
    const char *outputURL;  // stream the remux writes
    std::atomic<int> udp_switch{0};     // 1 while the thread is asked to run
    std::atomic<int> cc_switch{0};      // 1 when captions are inserted in this run
    std::atomic<int> thread_status{0};  // 1 while the thread runs
    int channel_id = 0;
    int idr_cc_index = 0;  // index of the pair of the current group's display position 0
    // 1 while the group is anchored; H.264: 2 while pairs are taken in
    // decode order because no picture order is known.
    int idr_cc_flag = 0;
    int b_frame_num = 0;   // B pictures between reference pictures
    int poc_under_zero = 0;
    int total_rate = 0;
    u8 audioExist = 0;
    u8 videoExist = 0;
    u8 audioFirst = 0;
    u8 videoFirst = 0;
    s64 offsetVideoDts = 0;
    s64 offsetAudioDts[ZKCC_MAX_AUDIO_STREAMS] = {};
    s64 lastVideoDts = 0;
    s64 lastAudioDts[ZKCC_MAX_AUDIO_STREAMS] = {};
    s64 firstModify = 0;
    s64 offsetModify = 0;
    std::atomic<int> framerate{0};  // whole frames per second of the input video
    int audio_first_stream_index = 0;
    void (*set_logic_output_ip)(u8 channel) = nullptr;
} CONTROLCONTEXT;

typedef struct IOCONTEXT {
    int stream_index = -1;
    AVFormatContext *ifmt_ctx = nullptr;
    AVFormatContext *ofmt_ctx = nullptr;
    const AVOutputFormat *ofmt = nullptr;
    AVPacket *pkt = nullptr;  // the packet being handled
} IOCONTEXT;

// Inserts the caption carriage of the picture in `io->pkt` (see the caption
// choice in zkcc_insert.cpp). `inStream` is the packet's input stream, `frame`
// the run's caption frame. Always 0.
int zkCCInsertCc(IOCONTEXT *io, CONTROLCONTEXT *control, AVStream *inStream, zk_encodedFrame *frame);

// What the caption choice knows of a picture.
struct ZK_PICTURE_INFO {
    ZK_PICTURE_TYPE type = ZK_PICTURE_TYPE_UNKNOWN;
    bool ordered = false;     // the display order could be read
    int order = 0;            // H.264: picture order count; MPEG-2: temporal reference
    bool groupStart = false;  // MPEG-2: a group of pictures header precedes the picture
};

// The caption pair of an H.264 / MPEG-2 picture. The caption bytes go to
// `cc` (2 for H.264, 6 for MPEG-2) and their number to `ccLen`. 0 when the
// list could not be asked (the filler pair is used), else 1.
int zkGetH264CC(CONTROLCONTEXT *control, const ZK_PICTURE_INFO &picture, u8 *cc, int ccBufLen, int *ccLen);
int zkGetMpeg2CC(CONTROLCONTEXT *control, const ZK_PICTURE_INFO &picture, u8 *cc, int ccBufLen, int *ccLen);
