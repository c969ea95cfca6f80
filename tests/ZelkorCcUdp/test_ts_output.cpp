// The remux's output stage on small hand-made constant-rate streams, laid
// out as FFmpeg's muxer writes them: the PCR moves to its own PID with exact
// values, the stream keeps its rate, continuity and payloads, and PAT, PMT
// and SDT are patched with valid CRCs.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "ZelkorCcUdp/ts_output.h"
#include "ts_check.h"

namespace {

// Builds small constant-rate transport streams packet by packet, runs them through TsOutputStage
// and checks what comes out, both with tscheck and by reading packets directly. typicalStream lays
// down PAT, PMT and SDT, then 400 packets of video, audio, optional nulls and one PCR-only packet.
// run feeds those bytes to the stage, either in one call or in fixed-size chunks, and collects
// every 188-byte packet that the stage's callback receives, together with its counters. pcrAt
// gives the exact PCR for any packet index, so each test can compare an output PCR with its place
// in the output.
const u32 kRate = 2000000;
const s64 kFirstPcr = 27000000;
const u16 kPmtPid = 0x1F0;
const u16 kVideoPid = 0x200;
const u16 kAudioPid = 0x201;
const u16 kPcrPid = 0x1FF;

typedef std::vector<u8> Packet;

// CRC-32 as MPEG-2 sections use it: starts at all ones, polynomial 0x04C11DB7, most significant
// bit first, no final inversion. Running it over a section that already ends in its own CRC gives
// 0.
u32 crc32mpeg(const u8 *data, size_t length)
{
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= (u32)data[i] << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The PCR a constant-rate muxer gives the packet at `index` (byte 11 of it).
s64 pcrAt(u64 index)
{
    // Bits from the first byte of the stream up to byte 11 of this packet, turned into 27 MHz
    // ticks and rounded to nearest. For example, index 0 gives 88 bits × 13.5 = 1188, so 27001188;
    // index 1 gives 1592 × 13.5 = 21492. long double keeps the product exact for large indexes.
    long double bits = (long double)(index * 188 + 11) * 8 * 27000000.0L;
    return kFirstPcr + (s64)(bits / kRate + 0.5L);
}

Packet header(u16 pid, bool start, int afc, u8 cc)
{
    // Starting from 0xFF leaves unused adaptation bytes and the space after a section as stuffing.
    Packet p(188, 0xFF);
    p[0] = 0x47;
    p[1] = (u8)((start ? 0x40 : 0) | (pid >> 8));
    p[2] = (u8)pid;
    // afc is 1 for payload only, 2 for adaptation field only and 3 for both.
    p[3] = (u8)(afc << 4 | (cc & 15));
    return p;
}

void putPcr(u8 *f, s64 pcr)
{
    // The 90 kHz base is pcr/300 and the 0..299 extension is the remainder. For example, 27001188
    // gives base 90003 and extension 288, so the low bit of f[4] is 1 and f[5] is 32. 0x7E sets
    // the six reserved bits.
    s64 base = pcr / 300, ext = pcr % 300;
    f[0] = (u8)(base >> 25);
    f[1] = (u8)(base >> 17);
    f[2] = (u8)(base >> 9);
    f[3] = (u8)(base >> 1);
    f[4] = (u8)((base & 1) << 7 | 0x7E | ext >> 8);
    f[5] = (u8)ext;
}

// A section in one packet (pointer field 0), CRC appended.
Packet sectionPacket(u16 pid, u8 cc, std::vector<u8> body)
{
    Packet p = header(pid, true, 1, cc);
    // section_length counts the bytes after the length field: the body minus its 3 header bytes,
    // plus the 4 CRC bytes. The CRC is taken after the length is written, because the length is
    // covered by it.
    size_t length = body.size() + 4 - 3;
    body[1] = (u8)(0xB0 | length >> 8);
    body[2] = (u8)length;
    u32 crc = crc32mpeg(body.data(), body.size());
    body.push_back((u8)(crc >> 24));
    body.push_back((u8)(crc >> 16));
    body.push_back((u8)(crc >> 8));
    body.push_back((u8)crc);
    // A pointer field of 0 puts the section at byte 5. The body and CRC must fit in the 183 bytes
    // that follow.
    p[4] = 0;
    memcpy(&p[5], body.data(), body.size());
    return p;
}

Packet pat(u16 tsid)
{
    // One program, number 1, whose PMT is on kPmtPid; version 0, current, single section.
    return sectionPacket(0, 0, {0x00, 0, 0, (u8)(tsid >> 8), (u8)tsid, 0xC1, 0, 0, 0, 1, (u8)(0xE0 | kPmtPid >> 8),
                                (u8)kPmtPid});
}

Packet pmt(u16 pcrPid)
{
    // Program 1 with the given PCR PID, no program descriptors, and two elementary streams without
    // descriptors: type 0x1B on the video PID and 0x0F on the audio PID.
    return sectionPacket(kPmtPid, 0,
                         {0x02, 0, 0, 0, 1, 0xC1, 0, 0, (u8)(0xE0 | pcrPid >> 8), (u8)pcrPid, 0xF0, 0, 0x1B,
                          (u8)(0xE0 | kVideoPid >> 8), (u8)kVideoPid, 0xF0, 0, 0x0F, (u8)(0xE0 | kAudioPid >> 8),
                          (u8)kAudioPid, 0xF0, 0});
}

Packet sdt(u16 tsid)
{
    // The service loop holds service 1 with one service descriptor (tag 0x48, 6 bytes): service
    // type 1, a one-letter provider name and the two-letter service name "SN" that one test
    // checks.
    std::vector<u8> body = {0x42, 0, 0, (u8)(tsid >> 8), (u8)tsid, 0xC1, 0, 0, 0xFF, 0x01, 0xFF,
                            0, 1, 0xFC, 0x80, 8, 0x48, 6, 1, 1, 'P', 2, 'S', 'N'};
    return sectionPacket(0x11, 0, body);
}

// A PES payload packet; with a PCR when `pcr` is not negative.
Packet payload(u16 pid, u8 cc, s64 pcr, u8 fill)
{
    // An adaptation length of 7 holds the flags byte (0x10 means a PCR is present) and the six PCR
    // bytes, so the payload starts at byte 12.
    Packet p = header(pid, false, pcr >= 0 ? 3 : 1, cc);
    size_t at = 4;
    if (pcr >= 0) {
        p[4] = 7;
        p[5] = 0x10;
        putPcr(&p[6], pcr);
        at = 12;
    }
    // Payload bytes depend on both the fill value and the byte position, so any shifted or
    // overwritten byte shows up in a comparison.
    for (size_t i = at; i < 188; ++i) p[i] = (u8)(fill + i);
    return p;
}

Packet pcrOnly(u16 pid, u8 cc, s64 pcr)
{
    // The adaptation field fills the whole packet and there is no payload, so the caller must pass
    // the previous continuity counter of the PID, not the next one.
    Packet p = header(pid, false, 2, cc);
    p[4] = 183;
    p[5] = 0x10;
    putPcr(&p[6], pcr);
    return p;
}

Packet null() { return header(0x1FFF, false, 1, 0); }

// The muxer's stream: PCRs in the video, one PCR-only packet, nulls now and then.
struct Muxed {
    std::vector<Packet> packets;
    u8 videoCc = 0, audioCc = 0;
    void add(const Packet &p) { packets.push_back(p); }
    u64 next() const { return packets.size(); }
    // A PCR stamped here is pcrAt of the packet's own index, so the input is already an exact
    // constant-rate stream. The fill value is the low byte of that index.
    void video(bool withPcr) { add(payload(kVideoPid, videoCc++, withPcr ? pcrAt(next()) : -1, (u8)next())); }
    void audio() { add(payload(kAudioPid, audioCc++, -1, (u8)next())); }
};

// The loop covers packet indexes 3..402. i % 25 == 0 gives 16 video PCRs (i = 0, 25, …, 375), the
// other multiples of 7 are audio, and nullEvery places nulls among what is left. i = 201 becomes
// the PCR-only packet unless nullEvery divides 201; it repeats videoCc − 1, the last video
// counter.
Muxed typicalStream(u16 tsid, u16 pmtPcrPid, int nullEvery)
{
    Muxed m;
    m.add(pat(tsid));
    m.add(pmt(pmtPcrPid));
    m.add(sdt(tsid));
    for (int i = 0; i < 400; ++i) {
        if (i % 25 == 0)
            m.video(true);
        else if (i % 7 == 0)
            m.audio();
        else if (nullEvery > 0 && i % nullEvery == 0)
            m.add(null());
        else if (i == 201)
            m.add(pcrOnly(kVideoPid, (u8)((m.videoCc + 15) & 15), pcrAt(m.next())));
        else
            m.video(false);
    }
    return m;
}

struct Out {
    std::vector<Packet> packets;
    std::string bytes;
    u64 added = 0, moved = 0, skipped = 0, nullsTaken = 0;
};

// A chunk of 0 means a single Write of the whole stream; otherwise the last piece is shorter. The
// callback always returns true, and the counters are read only after the last Write.
Out run(const Muxed &m, TsOutputStage::Config config, size_t chunk = 0)
{
    Out out;
    TsOutputStage stage(config, [&out](const u8 *p) {
        out.packets.emplace_back(p, p + 188);
        out.bytes.append(reinterpret_cast<const char *>(p), 188);
        return true;
    });
    std::string all;
    for (const Packet &p : m.packets) all.append(p.begin(), p.end());
    const u8 *data = reinterpret_cast<const u8 *>(all.data());
    if (chunk == 0) chunk = all.size();
    for (size_t at = 0; at < all.size(); at += chunk) stage.Write(data + at, std::min(chunk, all.size() - at));
    out.added = stage.PcrAdded();
    out.moved = stage.PcrMoved();
    out.skipped = stage.PcrSkipped();
    out.nullsTaken = stage.NullsTaken();
    return out;
}

TsOutputStage::Config config(u16 pcrPid, bool patchTsid = false, u16 tsid = 0)
{
    TsOutputStage::Config c;
    c.pcrPid = pcrPid;
    c.pmtPid = kPmtPid;
    c.patchTsid = patchTsid;
    c.tsid = tsid;
    c.muxRate = kRate;
    return c;
}

u16 pidOf(const Packet &p) { return (u16)((p[1] & 0x1F) << 8 | p[2]); }

// Takes a PCR only when there is an adaptation field of at least 7 bytes with the PCR flag set;
// this reverses putPcr.
bool readPcr(const Packet &p, s64 *pcr)
{
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return false;
    const u8 *f = &p[6];
    s64 base = (s64)f[0] << 25 | (s64)f[1] << 17 | (s64)f[2] << 9 | (s64)f[3] << 1 | (f[4] >> 7);
    *pcr = base * 300 + ((f[4] & 1) << 8 | f[5]);
    return true;
}

TEST(TsOutputStage, PcrMovesToItsOwnPidWithExactValues)
{
    Muxed m = typicalStream(1, kVideoPid, 5);
    Out out = run(m, config(kPcrPid));
    tscheck::Report r = tscheck::Analyse(out.bytes);
    EXPECT_EQ(r.badCrc, 0);
    EXPECT_EQ(r.pcrPid, kPcrPid) << "the PMT names the PCR PID";
    EXPECT_EQ(r.CcErrorTotal(), 0);
    ASSERT_EQ(r.pcrCount.size(), 1u);
    EXPECT_EQ(r.pcrCount.begin()->first, kPcrPid);
    EXPECT_EQ(r.pcrCount[kPcrPid], 17) << "16 PCRs of video packets and one PCR-only packet";
    EXPECT_EQ(out.added, 16u);
    EXPECT_EQ(out.moved, 1u);
    EXPECT_EQ(out.skipped, 0u);
    // Every PCR is the constant-rate clock at its packet's place in the output.
    for (size_t i = 0; i < out.packets.size(); ++i) {
        s64 pcr;
        if (readPcr(out.packets[i], &pcr)) {
            EXPECT_EQ(pcr, pcrAt(i)) << "packet " << i;
        }
    }
    // Each added packet took the place of a null packet: as many packets out as in.
    EXPECT_EQ(out.nullsTaken, 16u);
    EXPECT_EQ(out.packets.size(), m.packets.size());
    // Video payloads and their continuity are untouched; their PCR bytes are stuffing.
    std::vector<Packet> inVideo, outVideo;
    for (const Packet &p : m.packets)
        if (pidOf(p) == kVideoPid && (p[3] & 0x10)) inVideo.push_back(p);
    for (const Packet &p : out.packets)
        if (pidOf(p) == kVideoPid) outVideo.push_back(p);
    ASSERT_EQ(outVideo.size(), inVideo.size());
    for (size_t k = 0; k < inVideo.size(); ++k) {
        // Skips the adaptation field, so that only payload bytes are compared.
        size_t at = (inVideo[k][3] & 0x20) ? 5 + inVideo[k][4] : 4;
        EXPECT_TRUE(std::equal(inVideo[k].begin() + at, inVideo[k].end(), outVideo[k].begin() + at)) << k;
        EXPECT_EQ(outVideo[k][3], inVideo[k][3]);
        if (inVideo[k][3] & 0x20) {
            // In the output a moved PCR leaves its adaptation field at length 7, with the PCR flag
            // cleared and the six PCR bytes turned to 0xFF.
            EXPECT_EQ(outVideo[k][4], 7);
            EXPECT_EQ(outVideo[k][5] & 0x10, 0);
            EXPECT_TRUE(std::all_of(outVideo[k].begin() + 6, outVideo[k].begin() + 12, [](u8 b) { return b == 0xFF; }));
        }
    }
}

TEST(TsOutputStage, WithoutNullPacketsTheStreamRunsLateOnlyABit)
{
    // 2 Mbit/s: 10 ms are 13 packets, so at most 13 PCR packets wait for a null.
    Muxed m = typicalStream(1, kVideoPid, 0);
    Out out = run(m, config(kPcrPid));
    // Of the 16 video PCRs, 13 come out as added packets and 3 are skipped. With no nulls to
    // replace, each added packet makes the output one packet longer. Even so, each PCR that
    // remains must equal pcrAt of its output index.
    EXPECT_EQ(out.added, 13u);
    EXPECT_EQ(out.skipped, 3u);
    EXPECT_EQ(out.packets.size(), m.packets.size() + 13);
    tscheck::Report r = tscheck::Analyse(out.bytes);
    EXPECT_EQ(r.CcErrorTotal(), 0);
    for (size_t i = 0; i < out.packets.size(); ++i) {
        s64 pcr;
        if (readPcr(out.packets[i], &pcr)) {
            EXPECT_EQ(pcr, pcrAt(i)) << "packet " << i;
        }
    }
}

TEST(TsOutputStage, PcrOnTheMuxersPidPassesUnchanged)
{
    // When the configured PCR PID is the one the muxer already uses, every output packet must
    // equal its input packet byte for byte.
    Muxed m = typicalStream(1, kVideoPid, 5);
    Out out = run(m, config(kVideoPid));
    ASSERT_EQ(out.packets.size(), m.packets.size());
    for (size_t i = 0; i < out.packets.size(); ++i) EXPECT_EQ(out.packets[i], m.packets[i]) << "packet " << i;
}

TEST(TsOutputStage, PcrOnAnAudioPidKeepsItsContinuity)
{
    // Moving the PCRs onto the audio PID must not break that PID's continuity, and all 17 PCRs
    // must arrive there.
    Muxed m = typicalStream(1, kVideoPid, 5);
    Out out = run(m, config(kAudioPid));
    tscheck::Report r = tscheck::Analyse(out.bytes);
    EXPECT_EQ(r.pcrPid, kAudioPid);
    EXPECT_EQ(r.CcErrorTotal(), 0);
    EXPECT_EQ(r.pcrCount.size(), 1u);
    EXPECT_EQ(r.pcrCount[kAudioPid], 17);
}

TEST(TsOutputStage, TransportStreamIdTheMuxerRefusesIsWrittenIntoPatAndSdt)
{
    struct Case {
        bool patch;
        u16 tsid;
        int want;
    };
    // Patching with 0 must write 0, patching with 0xBEEF must write 0xBEEF, and without patching
    // the muxer's 1 stays. PAT and SDT must keep valid CRCs in each case.
    const Case cases[] = {{true, 0, 0}, {true, 0xBEEF, 0xBEEF}, {false, 0, 1}};
    for (const Case &c : cases) {
        Muxed m = typicalStream(1, kVideoPid, 5);
        Out out = run(m, config(kVideoPid, c.patch, c.tsid));
        tscheck::Report r = tscheck::Analyse(out.bytes);
        EXPECT_EQ(r.badCrc, 0) << c.tsid;
        EXPECT_EQ(r.tsid, c.want) << c.tsid;
        EXPECT_EQ(r.sdtTsid, c.want) << c.tsid;
        EXPECT_EQ(r.serviceName, "SN");
    }
}

TEST(TsOutputStage, AnyChunkingGivesTheSameOutput)
{
    Muxed m = typicalStream(0, kVideoPid, 5);
    Out whole = run(m, config(kPcrPid, true, 0));
    // Chunk sizes of 1, 7 and 1000 bytes split packets across Write calls; the output must not
    // depend on where those splits fall.
    for (size_t chunk : {1u, 7u, 188u, 1316u, 1000u}) {
        Out pieces = run(m, config(kPcrPid, true, 0), chunk);
        EXPECT_EQ(pieces.bytes, whole.bytes) << chunk;
    }
}

}  // namespace
