// One remux run with the FFmpeg libraries: open, packet loop, close.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "StatusProcess/resource.h"
#include "ZelkorCc/zkcc.h"
#include "ZelkorCcUdp/cc_udp_internal.h"
#include "ZelkorCcUdp/ts_output.h"

#define UDP_MODULE "SYS"

namespace {

// Reads in a row that may fail before the encoder is asked to restart.
const u32 kMaxReadFailures = 24;
const s64 kFirstDts = 90000;
// UDP output entry of the logic that paces channel 0's remuxed stream.
const u32 kDdrEntryBase = 8;
const int kDatagram = 1316;
const s64 kAnalyzeDurationUs = 1300000;
// Muxer defaults of the card when the parameters hold 0.
const u32 kDefaultPcrPeriodMs = 20;
const u32 kDefaultPsiPeriodMs = 80;

// ---- owners of FFmpeg objects ----

struct InputClose {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct IoClose {
    void operator()(AVIOContext *c) const { avio_closep(&c); }
};
struct BufferFree {
    void operator()(u8 *b) const { av_free(b); }
};

// An owned dictionary handed to FFmpeg calls that take AVDictionary **.
class Options {
public:
    void Set(const char *key, const char *value) { av_dict_set(&m_dict, key, value, 0); }
    void Set(const char *key, long long value) { av_dict_set_int(&m_dict, key, value, 0); }
    AVDictionary **Ref() { return &m_dict; }
    ~Options() { av_dict_free(&m_dict); }
    // Entries no one took.
    std::string Left() const
    {
        std::string left;
        const AVDictionaryEntry *e = nullptr;
        while ((e = av_dict_get(m_dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
            left += std::string(left.empty() ? "" : ", ") + e->key;
        return left;
    }

private:
    AVDictionary *m_dict = nullptr;
};

// The output side of a run: the muxer writes into a memory I/O whose bytes
// go through the TS output stage into the UDP (or file) I/O.
struct OutputSink {
    AVIOContext *target = nullptr;
    std::unique_ptr<TsOutputStage> stage;
};

int sinkWrite(void *opaque, uint8_t *buffer, int length)
{
    OutputSink *sink = static_cast<OutputSink *>(opaque);
    if (length > 0) sink->stage->Write(buffer, (size_t)length);
    int err = sink->target->error;
    return err < 0 ? err : length;
}

// Closes the muxer's I/O of a run: what is still buffered goes out first.
void closeOutputIo(AVIOContext **pb)
{
    if (*pb == nullptr) return;
    OutputSink *sink = static_cast<OutputSink *>((*pb)->opaque);
    avio_flush(*pb);
    if (sink != nullptr) {
        if (sink->target != nullptr) avio_closep(&sink->target);
        delete sink;
    }
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

int interruptRun(void *opaque)
{
    const CONTROLCONTEXT *control = static_cast<const CONTROLCONTEXT *>(opaque);
    return control->udp_switch.load() == 0 ? 1 : 0;
}

std::string errorText(int err)
{
    char text[1024];
    av_strerror(err, text, sizeof text);
    return text;
}

// The internal streams are multicast on the card's own network. In the host
// build they exist only in the card's network namespace; files (tests, the
// benchmark) are always allowed.
bool mayReach(const char *url)
{
    if (url == nullptr) return false;
    const char *scheme = strstr(url, "://");
    if (scheme == nullptr || strncmp(url, "file:", 5) == 0) return true;
    return ZK_NetIsPrivate();
}

std::string nameOf(zkErrCode (*get)(u32, u8 *, u8 *), int ch)
{
    u8 name[PARAM_NAME_BYTES + 1] = {0};
    u8 length = 0;
    if (get((u32)ch, name, &length) != ZK_SUCCESS) return std::string();
    if (length > PARAM_NAME_BYTES) length = PARAM_NAME_BYTES;
    return std::string(reinterpret_cast<const char *>(name), length);
}

u32 cell(const PC2 &c, int ch) { return c[ch].value; }

// Fails the open: everything opened so far is closed again.
int failOpen(CONTROLCONTEXT *control, IOCONTEXT *io)
{
    ZK_LOG(LOG_ERROR, UDP_MODULE, "[%s]Error: init udp thread[%d] failed!!\n", __FUNCTION__, control->channel_id);
    zkCCClose(io);
    return -1;
}

// The muxer's mpegts_transport_stream_id accepts 1..65535.
const u32 kMuxerMinTsid = 1;
// PIDs a program's streams may have.
const u32 kFirstPid = 0x10;
const u32 kLastPid = 0x1FFE;

}  // namespace

int zkCCInit(CONTROLCONTEXT *control, IOCONTEXT *io)
{
    if (control == nullptr || io == nullptr) return -1;
    ZK_LOG(LOG_INFO, UDP_MODULE, "zkCCInit is starting......\n");
    static std::once_flag s_network;
    std::call_once(s_network, [] { avformat_network_init(); });
    const int ch = control->channel_id;
    *io = IOCONTEXT();
    if (ch < 0 || ch > 1) return failOpen(control, io);
    const Encoder_Parameter *params = Parameter_GetParamsHandle();
    const std::string program = nameOf(Parameter_GetProgramName, ch);
    const std::string provider = nameOf(Parameter_GetProviderName, ch);

    // 1. The mux rate, which also paces the logic's read of the stream. A
    // rate the logic cannot be given is refused before anything uses it.
    const u32 rate = Encode_GetOutputBitrate((u32)ch);
    if (FPGA_SetDDRRate_ByUDPOut((u32)ch + kDdrEntryBase, rate) != 0) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "Channel %d mux rate %u refused\n", ch, rate);
        return failOpen(control, io);
    }
    control->total_rate = (int)rate;
    char rateText[16];
    snprintf(rateText, sizeof rateText, "%u", rate);

    // 2. Input.
    if (!mayReach(control->inputURL) || !mayReach(control->outputURL)) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "Channel %d internal streams are reachable only on the card's network\n", ch);
        return failOpen(control, io);
    }
    {
        std::unique_ptr<AVFormatContext, InputClose> in(avformat_alloc_context());
        if (!in) return failOpen(control, io);
        in->interrupt_callback.callback = interruptRun;
        in->interrupt_callback.opaque = control;
        Options opts;
        opts.Set("fifo_size", "80000");
        opts.Set("reuse", "1");
        opts.Set("timeout", "3000000");
        AVFormatContext *raw = in.release();
        // On failure the call frees the context itself.
        int ret = avformat_open_input(&raw, control->inputURL, nullptr, opts.Ref());
        if (ret < 0) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Error[%d]: Open input file failed. Channel %d Open input %s.\n", ret, ch,
                   control->inputURL);
            return failOpen(control, io);
        }
        io->ifmt_ctx = raw;
    }
    ZK_LOG(LOG_DEBUG, UDP_MODULE, "Success: channel %d Open input %s successed.\n", ch, control->inputURL);

    // 3. Probe.
    io->ifmt_ctx->max_analyze_duration = kAnalyzeDurationUs;
    int ret = avformat_find_stream_info(io->ifmt_ctx, nullptr);
    if (ret < 0) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "Error[%d]: Failed to retrieve input stream information.\n", ret);
        return failOpen(control, io);
    }

    // 4. Output streams, one per input stream. The stock muxer takes a
    // stream's identifier as its PID.
    ret = avformat_alloc_output_context2(&io->ofmt_ctx, nullptr, "mpegts", control->outputURL);
    if (ret < 0 || io->ofmt_ctx == nullptr) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "Error[%d]: Could not create output context.\n", ret);
        return failOpen(control, io);
    }
    io->ofmt = io->ofmt_ctx->oformat;
    const bool audio2 = Parameter_GetAudio2Enable((u32)ch);
    ZK_LOG(LOG_INFO, UDP_MODULE, "[%d] Enable Audio2 =%d\n", ch, audio2 ? 1 : 0);
    const u32 audioPids[2] = {cell(params->TS_HW_Audio_PID, ch), cell(params->TS_HW_Audio2_PID, ch)};
    const u32 videoPid = cell(params->TS_Video_PID, ch);
    const u32 expected = audio2 ? 3 : 2;
    control->videoExist = 0;
    control->audioExist = 0;
    int audios = 0;
    for (unsigned i = 0; i < io->ifmt_ctx->nb_streams; ++i) {
        AVStream *in = io->ifmt_ctx->streams[i];
        AVStream *out = avformat_new_stream(io->ofmt_ctx, nullptr);
        if (out == nullptr) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Error[%d]: Could not allocate output stream.\n", AVERROR(ENOMEM));
            return failOpen(control, io);
        }
        ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (ret < 0) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Error[%d]: Could not allocate output stream.\n", ret);
            return failOpen(control, io);
        }
        out->codecpar->codec_tag = 0;
        if (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            control->videoExist = 1;
            out->id = (int)videoPid;
        } else if (in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            control->audioExist = 1;
            if (audios < 2) out->id = (int)audioPids[audios];
            ++audios;
        }
    }

    // PIDs below 16 are reserved (the muxer would choose one of its own) and
    // 8191 is the null packets'.
    std::vector<u32> pids = {cell(params->TS_PMT_PID, ch), cell(params->TS_PCR_PID, ch), videoPid, audioPids[0]};
    if (audio2) pids.push_back(audioPids[1]);
    for (u32 pid : pids) {
        if (pid < kFirstPid || pid > kLastPid) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Channel %d PID %u outside %u..%u\n", ch, pid, kFirstPid, kLastPid);
            return failOpen(control, io);
        }
    }

    // 5, 6. Stream count.
    if (io->ifmt_ctx->nb_streams > expected) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "Error nb_streams:%d should be %d\n", io->ifmt_ctx->nb_streams, expected);
        return failOpen(control, io);
    }

    // 7. Muxer settings.
    const u32 tsid = cell(params->TransportStreamID, ch);
    const u32 pcrPeriod = cell(params->PCR_Output_Interval, ch) ? cell(params->PCR_Output_Interval, ch)
                                                                  : kDefaultPcrPeriodMs;
    const u32 psiPeriod = cell(params->PSI_Output_Interval, ch) ? cell(params->PSI_Output_Interval, ch)
                                                                  : kDefaultPsiPeriodMs;
    Options mux;
    mux.Set("mpegts_pmt_start_pid", (long long)cell(params->TS_PMT_PID, ch));
    mux.Set("mpegts_service_id", (long long)cell(params->TS_ProgramNumber, ch));
    // A transport stream id the muxer refuses is written by the output stage.
    mux.Set("mpegts_transport_stream_id", (long long)(tsid < kMuxerMinTsid ? kMuxerMinTsid : tsid));
    mux.Set("mpegts_flags", Resource_getBBTSStandard() == 0 ? "system_b" : "0");
    mux.Set("muxrate", rateText);
    ZK_LOG(LOG_INFO, UDP_MODULE, "total_rate:%s\n", rateText);
    mux.Set("pes_payload_size", "300");
    mux.Set("pcr_period", (long long)pcrPeriod);
    // The PSI interval is in milliseconds; this muxer takes a duration.
    char psiText[24];
    snprintf(psiText, sizeof psiText, "%ums", psiPeriod);
    mux.Set("pat_period", psiText);
    mux.Set("max_delay", "1000000");
    av_dict_set(&io->ofmt_ctx->metadata, "service_name", program.c_str(), 0);
    av_dict_set(&io->ofmt_ctx->metadata, "service_provider", provider.c_str(), 0);

    // 8. The output I/O, then the header.
    if (!(io->ofmt->flags & AVFMT_NOFILE)) {
        Options udp;
        udp.Set("pkt_size", "1316");
        udp.Set("reuse", "1");
        // Writes are never held up for long, and what a stopped run still
        // holds goes out with its trailer: no interrupt on this side.
        AVIOContext *rawTarget = nullptr;
        ret = avio_open2(&rawTarget, control->outputURL, AVIO_FLAG_WRITE, nullptr, udp.Ref());
        if (ret < 0) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Error[%d]: Could not open output file '%s'\n", ret, control->outputURL);
            return failOpen(control, io);
        }
        std::unique_ptr<AVIOContext, IoClose> target(rawTarget);
        TsOutputStage::Config stage;
        stage.pcrPid = (u16)cell(params->TS_PCR_PID, ch);
        stage.pmtPid = (u16)cell(params->TS_PMT_PID, ch);
        stage.patchTsid = tsid < kMuxerMinTsid;
        stage.tsid = (u16)tsid;
        stage.muxRate = rate;
        std::unique_ptr<OutputSink> sink(new OutputSink);
        sink->stage.reset(new TsOutputStage(stage, [rawTarget](const u8 *p) {
            avio_write(rawTarget, p, TS_PACKET_LEN);
            return rawTarget->error >= 0;
        }));
        std::unique_ptr<u8, BufferFree> buffer(static_cast<u8 *>(av_malloc(kDatagram)));
        AVIOContext *pb =
            buffer ? avio_alloc_context(buffer.get(), kDatagram, 1, sink.get(), nullptr, sinkWrite, nullptr) : nullptr;
        if (pb == nullptr) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Error[%d]: Could not open output file '%s'\n", AVERROR(ENOMEM),
                   control->outputURL);
            return failOpen(control, io);
        }
        // From here the muxer's I/O owns the buffer, the sink and the target.
        buffer.release();
        sink->target = target.release();
        pb->opaque = sink.release();
        io->ofmt_ctx->pb = pb;
    }
    io->ofmt_ctx->flush_packets = 0;
    ret = avformat_write_header(io->ofmt_ctx, mux.Ref());
    if (ret < 0) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "Error[%d]: occurred when opening output file\n", ret);
        return failOpen(control, io);
    }
    if (!mux.Left().empty()) ZK_LOG(LOG_WARNING, UDP_MODULE, "Channel %d muxer ignored %s\n", ch, mux.Left().c_str());

    // 9. State of the run; every time stamp offset starts afresh.
    control->audioFirst = 1;
    control->videoFirst = 1;
    control->offsetVideoDts = 0;
    control->lastVideoDts = 0;
    control->firstModify = 0;
    control->offsetModify = 0;
    for (int i = 0; i < ZKCC_MAX_AUDIO_STREAMS; ++i) {
        control->lastAudioDts[i] = 0;
        control->offsetAudioDts[i] = 0;
    }
    control->audio_first_stream_index = 0;
    control->b_frame_num = (int)Encode_GetBFrameNumber((u32)ch);
    ZK_LOG(LOG_DEBUG, UDP_MODULE, "[%s] init udp-thread[%d] b_frame_num=%d\n", __FUNCTION__, ch, control->b_frame_num);
    control->poc_under_zero = 0;
    control->idr_cc_index = 0;
    control->idr_cc_flag = 0;
    control->framerate = 0;
    return 0;
}

int zkCCClose(IOCONTEXT *io)
{
    if (io == nullptr) return 0;
    if (io->ifmt_ctx != nullptr) avformat_close_input(&io->ifmt_ctx);
    if (io->ofmt_ctx != nullptr) {
        if (!(io->ofmt_ctx->oformat->flags & AVFMT_NOFILE)) closeOutputIo(&io->ofmt_ctx->pb);
        avformat_free_context(io->ofmt_ctx);
        io->ofmt_ctx = nullptr;
    }
    io->ofmt = nullptr;
    if (io->pkt != nullptr) av_packet_free(&io->pkt);
    io->stream_index = -1;
    return 0;
}

namespace {

enum class Step { Write, Drop, Leave };

// The first packets of a run with both video and audio: each stream's first
// DTS is noted and the earlier one becomes 0. These packets are dropped.
Step firstPhase(CONTROLCONTEXT *control, AVPacket *pkt, bool video, bool audio)
{
    const int index = pkt->stream_index;
    if (video && control->videoFirst) {
        control->offsetVideoDts = -pkt->dts;
        control->videoFirst = 0;
        log_printf(LOG_DEBUG, "ENCODE", "[%s:%d] frist video %" PRId64 " (dts %" PRId64 ")\n", __FUNCTION__,
                   __LINE__, control->offsetVideoDts, pkt->dts);
    } else if (audio && control->audioFirst) {
        if (index >= ZKCC_MAX_AUDIO_STREAMS) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Error stream-index(%d) > Max(%d)!! \r\n\n", index, ZKCC_MAX_AUDIO_STREAMS);
            return Step::Leave;
        }
        control->offsetAudioDts[index] = -pkt->dts;
        control->audio_first_stream_index = index;
        control->audioFirst = 0;
        log_printf(LOG_DEBUG, "ENCODE", "[%s:%d] frist audio %" PRId64 " (dts %" PRId64 ")\n", __FUNCTION__,
                   __LINE__, control->offsetAudioDts[index], pkt->dts);
    }
    if (!control->videoFirst && !control->audioFirst) {
        control->firstModify = 1;
        s64 offset = control->offsetVideoDts;
        if (control->offsetAudioDts[control->audio_first_stream_index] > offset)
            offset = control->offsetAudioDts[control->audio_first_stream_index];
        control->offsetVideoDts = offset;
        for (int i = 0; i < ZKCC_MAX_AUDIO_STREAMS; ++i) control->offsetAudioDts[i] = offset;
    }
    return Step::Drop;
}

// Applies a stream's offset and keeps its DTS rising: a DTS that falls back
// is moved to one past the last, and that correction stays in the offset.
void shift(CONTROLCONTEXT *control, AVPacket *pkt, s64 &offset, s64 &last, int index, bool audio)
{
    pkt->dts += offset;
    pkt->pts += offset;
    if (pkt->dts < last) {
        control->offsetModify = last - pkt->dts + 1;
        pkt->dts += control->offsetModify;
        pkt->pts += control->offsetModify;
        offset += control->offsetModify;
        if (audio)
            ZK_LOG(LOG_DEBUG, UDP_MODULE,
                   "stream_index %d lastAudioDts %" PRId64 " curDts %" PRId64 " offsetAudioDts %" PRId64
                   " offsetModify %" PRId64 "\n",
                   index, last, pkt->dts, offset, control->offsetModify);
    }
    last = pkt->dts;
}

}  // namespace

int zkCCWriteFrame(CONTROLCONTEXT *control, IOCONTEXT *io)
{
    if (control == nullptr || io == nullptr || io->ifmt_ctx == nullptr || io->ofmt_ctx == nullptr) return -1;
    ZK_LOG(LOG_INFO, UDP_MODULE, "FFmpegWriteFrame is staring......\n");
    const int ch = control->channel_id;
    zk_encodedFrame frame;
    zkcc_InitParserCtx(&frame);
    if (io->pkt == nullptr) io->pkt = av_packet_alloc();
    AVPacket *pkt = io->pkt;
    // The DTS last written per output stream: a packet must go past it.
    std::vector<s64> written(io->ofmt_ctx->nb_streams, AV_NOPTS_VALUE);
    u32 readFailures = 0;
    while (pkt != nullptr) {
        control->thread_status = 1;
        if (control->udp_switch.load() == 0) {
            ZK_LOG(LOG_INFO, UDP_MODULE, "Get a cancel signal\n");
            break;
        }
        if (readFailures > kMaxReadFailures) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "read frame failed err count is more than %u, break\n", kMaxReadFailures);
            ZK_LOG(LOG_ERROR, UDP_MODULE, "channel %d receive reset encoder flag\n", ch);
            if (!Encode_IsEncodeChannelNeedReset((u32)ch)) Encode_SetEncodeChannelReset((u32)ch, 1);
            break;
        }
        int ret = av_read_frame(io->ifmt_ctx, pkt);
        if (ret < 0) {
            if (control->udp_switch.load() != 0) ZK_LOG(LOG_ERROR, UDP_MODULE, "read frame failed! ret[%d]\n", ret);
            ++readFailures;
            OS_SleepUs(10);
            continue;
        }
        readFailures = 0;
        const int index = pkt->stream_index;
        if (index < 0 || (unsigned)index >= io->ofmt_ctx->nb_streams) {
            av_packet_unref(pkt);
            continue;
        }
        if (pkt->pts < 0 || pkt->dts < 0) {
            ZK_LOG(LOG_DEBUG, UDP_MODULE, "##### streamindex:%d dts:%" PRId64 " pts:%" PRId64 "\n", index, pkt->dts,
                   pkt->pts);
            av_packet_unref(pkt);
            OS_SleepUs(10);
            continue;
        }
        AVStream *in = io->ifmt_ctx->streams[index];
        AVStream *out = io->ofmt_ctx->streams[index];
        const bool video = in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const bool audio = in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        if (!video && !audio) {
            // The encoder gives nothing else; such a stream has no place on
            // the run's time line.
            av_packet_unref(pkt);
            continue;
        }
        if (control->videoExist && control->audioExist && (control->videoFirst || control->audioFirst)) {
            Step step = firstPhase(control, pkt, video, audio);
            av_packet_unref(pkt);
            if (step == Step::Leave) break;
            continue;
        }
        if (video) {
            if (in->avg_frame_rate.den != 0) control->framerate = in->avg_frame_rate.num / in->avg_frame_rate.den;
            if (control->videoFirst) {
                control->offsetVideoDts = kFirstDts - pkt->dts;
                control->videoFirst = 0;
            }
            shift(control, pkt, control->offsetVideoDts, control->lastVideoDts, index, false);
        } else {
            if (index >= ZKCC_MAX_AUDIO_STREAMS) {
                ZK_LOG(LOG_ERROR, UDP_MODULE, "Error stream-index(%d) > Max(%d)!! \r\n\n", index,
                       ZKCC_MAX_AUDIO_STREAMS);
                av_packet_unref(pkt);
                break;
            }
            if (control->audioFirst) {
                // Audio only: every audio stream starts from the same offset,
                // so that they stay in step with each other.
                const s64 offset = kFirstDts - pkt->dts;
                for (int i = 0; i < ZKCC_MAX_AUDIO_STREAMS; ++i) control->offsetAudioDts[i] = offset;
                control->audioFirst = 0;
            }
            shift(control, pkt, control->offsetAudioDts[index], control->lastAudioDts[index], index, true);
        }
        const AVRounding rounding = (AVRounding)(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
        pkt->pts = av_rescale_q_rnd(pkt->pts, in->time_base, out->time_base, rounding);
        pkt->dts = av_rescale_q_rnd(pkt->dts, in->time_base, out->time_base, rounding);
        pkt->duration = av_rescale_q(pkt->duration, in->time_base, out->time_base);
        pkt->pos = -1;
        if (written[index] != AV_NOPTS_VALUE && pkt->dts <= written[index]) {
            av_packet_unref(pkt);
            continue;
        }
        written[index] = pkt->dts;
        io->stream_index = index;
        if (video) zkCCInsertCc(io, control, in, &frame);
        ret = av_interleaved_write_frame(io->ofmt_ctx, pkt);
        if (ret < 0)
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Chnanel %d error muxing packet, total rate%d, errorbuf=%s\n", ch,
                   control->total_rate, errorText(ret).c_str());
    }
    av_write_trailer(io->ofmt_ctx);
    ZK_LOG(LOG_ERROR, UDP_MODULE, "[%s]Error: udp thread[%d] writeFrame failed!!\n", __FUNCTION__, ch);
    zkcc_DelParserCtx(&frame);
    if (io->pkt != nullptr) av_packet_free(&io->pkt);
    return 0;
}
