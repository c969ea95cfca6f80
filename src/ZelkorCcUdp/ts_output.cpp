#include "ZelkorCcUdp/ts_output.h"

#include <string.h>

#include "Common/common.h"

namespace {

const s64 kPcrClock = 27000000;
// 33-bit base times 300 plus the extension.
const s64 kPcrWrap = (1LL << 33) * 300;
// An added PCR packet may hold the stream back by at most this long.
const u32 kMaxLateUs = 10000;
const u8 kPatTableId = 0x00;
const u8 kPmtTableId = 0x02;
const u8 kSdtTableId = 0x42;
const u16 kPatPid = 0x0000;
const u16 kSdtPid = 0x0011;

u16 pidOf(const u8 *p) { return (u16)((p[1] & 0x1F) << 8 | p[2]); }
void setPid(u8 *p, u16 pid)
{
    p[1] = (u8)((p[1] & 0xE0) | (pid >> 8 & 0x1F));
    p[2] = (u8)pid;
}
bool hasAdaptation(const u8 *p) { return (p[3] & 0x20) != 0; }
bool hasPayload(const u8 *p) { return (p[3] & 0x10) != 0; }
// Length of the adaptation field after its length byte (0 when none).
u8 adaptationLength(const u8 *p) { return hasAdaptation(p) ? p[4] : 0; }
bool hasPcr(const u8 *p) { return hasAdaptation(p) && p[4] >= 7 && (p[5] & 0x10) != 0; }

void writePcr(u8 *field, s64 pcr)
{
    pcr %= kPcrWrap;
    if (pcr < 0) pcr += kPcrWrap;
    u64 base = (u64)(pcr / 300);
    u32 ext = (u32)(pcr % 300);
    field[0] = (u8)(base >> 25);
    field[1] = (u8)(base >> 17);
    field[2] = (u8)(base >> 9);
    field[3] = (u8)(base >> 1);
    field[4] = (u8)((base & 1) << 7 | 0x7E | (ext >> 8));
    field[5] = (u8)ext;
}

// Takes the PCR out of an adaptation field: the fields behind it move up
// and the freed bytes become stuffing, so the packet keeps its layout.
void stripPcr(u8 *p)
{
    u8 length = p[4];
    u8 *flags = p + 5;
    *flags &= (u8)~0x10;
    u8 *pcr = flags + 1;
    u8 *end = p + 5 + length;
    memmove(pcr, pcr + 6, (size_t)(end - (pcr + 6)));
    memset(end - 6, 0xFF, 6);
}

// A PCR-only packet of `pid` with continuity counter `cc`.
void makePcrPacket(u8 *p, u16 pid, u8 cc)
{
    memset(p, 0xFF, TS_PACKET_LEN);
    p[0] = 0x47;
    p[1] = 0;
    setPid(p, pid);
    p[3] = (u8)(0x20 | (cc & 0x0F));  // adaptation field only
    p[4] = TS_PACKET_LEN - 5;
    p[5] = 0x10;  // PCR present
}

}  // namespace

s64 TsOutput_PcrAt(s64 firstPcr, u64 packetIndex, u32 muxRate)
{
    if (muxRate == 0) return firstPcr;
    // The muxer's own rule: the PCR belongs to byte 11 of its packet.
    unsigned __int128 bits = (unsigned __int128)(packetIndex * TS_PACKET_LEN + 11) * 8 * kPcrClock;
    return firstPcr + (s64)((bits + muxRate / 2) / muxRate);
}

bool TsOutput_ReadPcr(const u8 *p, s64 *pcr)
{
    if (p == nullptr || p[0] != 0x47 || !hasPcr(p)) return false;
    const u8 *f = p + 6;
    u64 base = (u64)f[0] << 25 | (u64)f[1] << 17 | (u64)f[2] << 9 | (u64)f[3] << 1 | (u64)(f[4] >> 7);
    u32 ext = (u32)(f[4] & 1) << 8 | f[5];
    if (pcr) *pcr = (s64)base * 300 + ext;
    return true;
}

TsOutputStage::TsOutputStage(const Config &config, Sink sink) : m_config(config), m_sink(std::move(sink))
{
    m_cc.fill(-1);
    u64 packetsPerLate = (u64)config.muxRate * kMaxLateUs / 1000000 / (TS_PACKET_LEN * 8);
    m_maxDebt = packetsPerLate < 2 ? 2 : (u32)packetsPerLate;
}

void TsOutputStage::Write(const u8 *data, size_t length)
{
    while (length > 0) {
        size_t take = TS_PACKET_LEN - m_partialLen;
        if (take > length) take = length;
        memcpy(m_partial.data() + m_partialLen, data, take);
        m_partialLen += take;
        data += take;
        length -= take;
        if (m_partialLen == TS_PACKET_LEN) {
            m_partialLen = 0;
            packet(m_partial.data());
        }
    }
}

void TsOutputStage::emit(const u8 *p)
{
    ++m_out;
    if (!m_sink(p)) ++m_sinkFailures;
}

void TsOutputStage::setPcrFor(u8 *p)
{
    // m_out is the index this packet gets in the output.
    writePcr(p + 6, TsOutput_PcrAt(m_firstPcr, m_out, m_config.muxRate));
}

bool TsOutputStage::learnTimeLine(const u8 *p)
{
    if (m_timeLineKnown) return true;
    s64 pcr = 0;
    if (!TsOutput_ReadPcr(p, &pcr)) return false;
    // This packet is the muxer's packet m_in - 1.
    m_firstPcr = pcr - TsOutput_PcrAt(0, m_in - 1, m_config.muxRate);
    m_timeLineKnown = true;
    return true;
}

void TsOutputStage::patchSection(u8 *p, u16 pid)
{
    if (!(p[1] & 0x40) || !hasPayload(p)) return;  // no section starts here
    size_t at = 4 + (hasAdaptation(p) ? 1 + (size_t)p[4] : 0);
    if (at >= TS_PACKET_LEN) return;
    at += 1 + (size_t)p[at];  // pointer_field
    if (at + 3 > TS_PACKET_LEN) return;
    u8 *s = p + at;
    size_t total = 3 + (size_t)((s[1] & 0x0F) << 8 | s[2]);
    if (at + total > TS_PACKET_LEN || total < 12) return;
    bool changed = false;
    if (pid == m_config.pmtPid && s[0] == kPmtTableId) {
        u16 now = (u16)((s[8] & 0x1F) << 8 | s[9]);
        if (now != m_config.pcrPid) {
            s[8] = (u8)((s[8] & 0xE0) | (m_config.pcrPid >> 8 & 0x1F));
            s[9] = (u8)m_config.pcrPid;
            changed = true;
        }
    } else if (m_config.patchTsid && ((pid == kPatPid && s[0] == kPatTableId) || (pid == kSdtPid && s[0] == kSdtTableId))) {
        if (s[3] != (u8)(m_config.tsid >> 8) || s[4] != (u8)m_config.tsid) {
            s[3] = (u8)(m_config.tsid >> 8);
            s[4] = (u8)m_config.tsid;
            changed = true;
        }
    }
    if (!changed) return;
    u32 crc = Common_CRC_Calculate(s, (u32)(total - 4), 0);
    s[total - 4] = (u8)(crc >> 24);
    s[total - 3] = (u8)(crc >> 16);
    s[total - 2] = (u8)(crc >> 8);
    s[total - 1] = (u8)crc;
}

void TsOutputStage::packet(u8 *p)
{
    ++m_in;
    if (p[0] != 0x47) {
        emit(p);
        return;
    }
    const u16 pid = pidOf(p);
    if (pid == TS_NULL_PID) {
        if (m_debt > 0) {
            --m_debt;
            ++m_nullsTaken;
            return;
        }
        emit(p);
        return;
    }
    if (hasPayload(p)) m_cc[pid] = (s8)(p[3] & 0x0F);
    patchSection(p, pid);

    if (!hasPcr(p)) {
        emit(p);
        return;
    }
    learnTimeLine(p);
    if (pid == m_config.pcrPid) {
        setPcrFor(p);
        emit(p);
        return;
    }
    // Packets without payload repeat the PID's last counter; before any
    // payload that is 15, as the muxer has it, so that its first payload
    // packet (0) follows on.
    const u8 cc = m_cc[m_config.pcrPid] < 0 ? 15 : (u8)m_cc[m_config.pcrPid];
    if (!hasPayload(p) && adaptationLength(p) == TS_PACKET_LEN - 5) {
        // The muxer's PCR-only packet: it becomes the PCR PID's, where it is.
        setPid(p, m_config.pcrPid);
        p[3] = (u8)((p[3] & 0xF0) | cc);
        setPcrFor(p);
        ++m_moved;
        emit(p);
        return;
    }
    stripPcr(p);
    if (m_debt < m_maxDebt) {
        u8 pcrPacket[TS_PACKET_LEN];
        makePcrPacket(pcrPacket, m_config.pcrPid, cc);
        setPcrFor(pcrPacket);
        ++m_debt;
        ++m_added;
        emit(pcrPacket);
    } else {
        ++m_skipped;
    }
    emit(p);
}
