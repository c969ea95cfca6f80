// The last stage of the remux output, between FFmpeg's MPEG-TS muxer and the
// network: it gives the stream what the stock muxer cannot.
//
// - The PCR on a PID of its own. The muxer always carries the PCR in the
//   video PID (or the first stream's). Here every PCR the muxer writes on
//   another PID is moved to the configured PCR PID: a PCR-only packet of the
//   muxer becomes a PCR packet of the PCR PID in place; a PCR inside a video
//   packet is taken out (its bytes become adaptation stuffing) and a PCR
//   packet of the PCR PID is put in front of that packet. The stream is
//   constant-rate, so each added packet takes the place of the next null
//   packet of the muxer: until that one arrives the stream runs a few
//   packets late, never more than about 10 ms worth (past that a PCR is not
//   added). Every PCR is computed for the position its packet really has
//   in the output, from the muxer's own PCR time line and the mux rate, so
//   the PCRs stay exact. The PMT's PCR_PID names the configured PID.
// - A transport_stream_id the muxer refuses (0): PAT and SDT are given it.
//
// Sections are patched only when they lie whole in one packet, as the
// muxer's PAT, PMT and SDT of one program do; CRCs are recomputed.
#pragma once

#include <stddef.h>

#include <array>
#include <functional>

#include "Common/zk_types.h"

#define TS_PACKET_LEN 188
#define TS_NULL_PID 0x1FFF

class TsOutputStage {
public:
    struct Config {
        u16 pcrPid = 0;     // the PID that must carry the PCR
        u16 pmtPid = 0;     // the program's PMT
        bool patchTsid = false;
        u16 tsid = 0;       // written into PAT and SDT when patchTsid
        u32 muxRate = 0;    // bit/s of the constant-rate stream
    };
    // Receives whole 188-byte packets in output order; false stops nothing
    // but is counted.
    typedef std::function<bool(const u8 *packet)> Sink;

    TsOutputStage(const Config &config, Sink sink);

    // Takes the muxer's bytes in any chunking; whole packets go on at once.
    void Write(const u8 *data, size_t length);

    u64 PacketsIn() const { return m_in; }
    u64 PacketsOut() const { return m_out; }
    // PCR packets added in front of a packet, and PCR-only packets moved.
    u64 PcrAdded() const { return m_added; }
    u64 PcrMoved() const { return m_moved; }
    // PCRs not added because the stream would have run too late.
    u64 PcrSkipped() const { return m_skipped; }
    // Null packets that made room for an added PCR packet.
    u64 NullsTaken() const { return m_nullsTaken; }
    u64 SinkFailures() const { return m_sinkFailures; }

private:
    void packet(u8 *p);
    void emit(const u8 *p);
    void setPcrFor(u8 *p);
    bool learnTimeLine(const u8 *p);
    void patchSection(u8 *p, u16 pid);

    Config m_config;
    Sink m_sink;
    std::array<u8, TS_PACKET_LEN> m_partial{};
    size_t m_partialLen = 0;
    // Continuity counter last seen on each PID (payload packets), -1 none.
    std::array<s8, 8192> m_cc;
    bool m_timeLineKnown = false;
    s64 m_firstPcr = 0;  // PCR (27 MHz) of byte 0 of the stream
    u32 m_debt = 0;      // added packets not yet made up by a null packet
    u32 m_maxDebt = 0;
    u64 m_in = 0;
    u64 m_out = 0;
    u64 m_added = 0;
    u64 m_moved = 0;
    u64 m_skipped = 0;
    u64 m_nullsTaken = 0;
    u64 m_sinkFailures = 0;
};

// PCR (27 MHz) of a constant-rate stream at byte `offset` of its packet
// (the PCR field is byte 11 of a PCR-only packet), given the PCR of byte 0.
s64 TsOutput_PcrAt(s64 firstPcr, u64 packetIndex, u32 muxRate);
// Reads the PCR of a packet; false when it carries none.
bool TsOutput_ReadPcr(const u8 *p, s64 *pcr);
