/*
 * Reads a captured stream 188 bytes at a time, stepping one byte at a time while no 0x47 sync byte
 * is found, and fills a Report. The PAT names the PMT PID; the PMT names the PCR PID and the
 * elementary PIDs; the SDT gives the service and provider names. This order matters: a PMT is
 * parsed only after a PAT has named its PID, PCR values are kept only once a PMT has named the PCR
 * PID, and time stamps are taken only on PIDs a PMT has listed. A section is read only if it lies
 * whole within one packet.
 */
#include "ts_check.h"

#include <string.h>

namespace tscheck {

namespace {

// The same MPEG-2 CRC-32; over a section together with its own CRC it gives 0 when the section is
// intact.
u32 crc32mpeg(const u8 *data, size_t length)
{
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= (u32)data[i] << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

s64 readStamp(const u8 *p)
{
    // Assembles a 33-bit PTS or DTS from five bytes and drops the marker bits: bits 32..30 come
    // from bits 3..1 of p[0].
    return (s64)(p[0] & 0x0E) << 29 | (s64)p[1] << 22 | (s64)(p[2] & 0xFE) << 14 | (s64)p[3] << 7 | (s64)(p[4] >> 1);
}

std::string dvbText(const u8 *p, size_t n)
{
    // A leading byte below 0x20 selects a character table; these names are ASCII.
    if (n > 0 && p[0] < 0x20) {
        ++p;
        --n;
    }
    return std::string(reinterpret_cast<const char *>(p), n);
}

// Holds the growing Report and the last continuity counter seen on each PID.
struct Reader {
    Report r;
    std::map<int, int> lastCc;

    // A section that starts in this packet's payload and lies whole in it.
    const u8 *section(const u8 *p, size_t at, size_t *total)
    {
        // at is the payload offset, which holds the pointer field. total is 3 plus section_length;
        // anything under 12 bytes (an 8-byte header plus the CRC) is rejected. For example, the
        // tests' PAT has section_length 13, so total is 16.
        if (at >= 188) return nullptr;
        at += 1 + p[at];
        if (at + 3 > 188) return nullptr;
        const u8 *s = p + at;
        *total = 3 + (size_t)((s[1] & 0x0F) << 8 | s[2]);
        if (at + *total > 188 || *total < 12) return nullptr;
        // A failed CRC is counted and the section is ignored, so it changes none of the Report's
        // fields.
        if (crc32mpeg(s, *total) != 0) {
            ++r.badCrc;
            return nullptr;
        }
        return s;
    }

    void pat(const u8 *s, size_t total)
    {
        if (s[0] != 0x00) return;
        r.tsid = s[3] << 8 | s[4];
        // Entries are 4 bytes long, from byte 8 up to the CRC. Program 0 is skipped, and when
        // several programs appear the last one wins.
        for (size_t i = 8; i + 4 <= total - 4; i += 4) {
            int program = s[i] << 8 | s[i + 1];
            int pid = (s[i + 2] & 0x1F) << 8 | s[i + 3];
            if (program != 0) {
                r.programNumber = program;
                r.pmtPid = pid;
            }
        }
    }

    void pmt(const u8 *s, size_t total)
    {
        if (s[0] != 0x02) return;
        // The PCR PID sits at bytes 8–9. The program descriptors are skipped, and each elementary
        // entry takes 5 bytes plus its own descriptor length.
        r.pcrPid = (s[8] & 0x1F) << 8 | s[9];
        size_t info = (size_t)((s[10] & 0x0F) << 8 | s[11]);
        size_t i = 12 + info;
        while (i + 5 <= total - 4) {
            int type = s[i];
            int pid = (s[i + 1] & 0x1F) << 8 | s[i + 2];
            size_t es = (size_t)((s[i + 3] & 0x0F) << 8 | s[i + 4]);
            r.streamTypes[pid] = type;
            i += 5 + es;
        }
    }

    void sdt(const u8 *s, size_t total)
    {
        if (s[0] != 0x42) return;
        r.sdtTsid = s[3] << 8 | s[4];
        // The service loop starts at byte 11, after the original network ID and a reserved byte.
        // Inside a service descriptor, q[0] is the service type, q[1] the provider length, and the
        // name's length follows the provider name.
        size_t i = 11;
        while (i + 5 <= total - 4) {
            int service = s[i] << 8 | s[i + 1];
            size_t loop = (size_t)((s[i + 3] & 0x0F) << 8 | s[i + 4]);
            size_t d = i + 5;
            while (d + 2 <= i + 5 + loop && d + 2 <= total - 4) {
                u8 tag = s[d], len = s[d + 1];
                if (tag == 0x48 && d + 2 + len <= total - 4) {
                    const u8 *q = s + d + 2;
                    size_t provLen = q[1];
                    r.providerName = dvbText(q + 2, provLen);
                    size_t nameLen = q[2 + provLen];
                    r.serviceName = dvbText(q + 3 + provLen, nameLen);
                    r.sdtServiceId = service;
                }
                d += 2 + len;
            }
            i += 5 + loop;
        }
    }

    void packet(const u8 *p, u64 index)
    {
        int pid = (p[1] & 0x1F) << 8 | p[2];
        ++r.pidPackets[pid];
        // Null packets are counted in pidPackets, then ignored.
        if (pid == 0x1FFF) return;
        bool pusi = p[1] & 0x40;
        int afc = (p[3] >> 4) & 3;
        int cc = p[3] & 0x0F;
        bool discontinuity = false;
        size_t payload = 4;
        if (afc & 2) {
            u8 len = p[4];
            if (len > 0) {
                u8 flags = p[5];
                discontinuity = flags & 0x80;
                // A PCR on any PID is counted in pcrCount, but its value is kept only if that PID
                // is the PMT's PCR PID at that moment.
                if ((flags & 0x10) && len >= 7) {
                    const u8 *f = p + 6;
                    s64 base = (s64)f[0] << 25 | (s64)f[1] << 17 | (s64)f[2] << 9 | (s64)f[3] << 1 | (f[4] >> 7);
                    s64 ext = (s64)(f[4] & 1) << 8 | f[5];
                    ++r.pcrCount[pid];
                    if (pid == r.pcrPid) r.pcrs.push_back({index, base * 300 + ext});
                }
            }
            payload = 5 + (size_t)len;
        }
        // Continuity: +1 per payload packet, unchanged without payload.
        auto it = lastCc.find(pid);
        // The first packet of a PID only sets the baseline, and a discontinuity flag lets any
        // counter through. A repeated packet that carries a payload is counted as an error.
        if (it != lastCc.end() && !discontinuity) {
            int want = (afc & 1) ? (it->second + 1) & 0x0F : it->second;
            if (cc != want) ++r.ccErrors[pid];
        }
        lastCc[pid] = cc;
        // Only packets that carry a payload and start a unit are parsed further.
        if (!(afc & 1) || payload >= 188 || !pusi) return;
        size_t total = 0;
        if (pid == 0) {
            if (const u8 *s = section(p, payload, &total)) pat(s, total);
        } else if (pid == r.pmtPid) {
            if (const u8 *s = section(p, payload, &total)) pmt(s, total);
        } else if (pid == 0x11) {
            if (const u8 *s = section(p, payload, &total)) sdt(s, total);
        } else if (r.streamTypes.count(pid) && payload + 14 <= 188) {
            const u8 *e = p + payload;
            // A PES needs the 00 00 01 prefix. PTS_DTS_flags 3 means both stamps are present and
            // the DTS is taken from byte 14; flags 2 means a PTS only, taken from byte 9.
            if (e[0] != 0 || e[1] != 0 || e[2] != 1) return;
            int flags = e[7] >> 6;
            if (flags == 3)
                r.stamps[pid].push_back(readStamp(e + 14));
            else if (flags == 2)
                r.stamps[pid].push_back(readStamp(e + 9));
        }
    }
};

}  // namespace

Report Analyse(const std::string &bytes)
{
    Reader reader;
    const u8 *data = reinterpret_cast<const u8 *>(bytes.data());
    size_t i = 0;
    // A partial packet at the end is ignored. The index passed on counts whole packets read, so
    // skipped bytes do not shift it.
    while (i + 188 <= bytes.size()) {
        if (data[i] != 0x47) {
            ++reader.r.syncLost;
            ++i;
            continue;
        }
        reader.packet(data + i, reader.r.packets);
        ++reader.r.packets;
        i += 188;
    }
    return reader.r;
}

double Report::PcrRate() const
{
    if (pcrs.size() < 2) return 0;
    const Pcr &a = pcrs.front();
    const Pcr &b = pcrs.back();
    if (b.value <= a.value) return 0;
    // Bits from the first PCR packet to the last, divided by the 27 MHz time between them. For
    // example, packets 1000 apart carry 1,504,000 bits; with 20,304,000 ticks (0.752 s) between
    // their PCRs, the rate is 2,000,000 bit/s.
    return (double)(b.packet - a.packet) * 188 * 8 * 27000000.0 / (double)(b.value - a.value);
}

double Report::MaxPcrGapMs() const
{
    double gap = 0;
    for (size_t k = 1; k < pcrs.size(); ++k) {
        // Measured in stream time, at 27000 ticks per millisecond; the result is 0 with fewer than
        // two PCRs.
        double ms = (double)(pcrs[k].value - pcrs[k - 1].value) / 27000.0;
        if (ms > gap) gap = ms;
    }
    return gap;
}

int Report::StampsNotRising() const
{
    int bad = 0;
    for (const auto &entry : stamps)
        for (size_t k = 1; k < entry.second.size(); ++k)
            if (entry.second[k] <= entry.second[k - 1]) ++bad;
    return bad;
}

int Report::CcErrorTotal() const
{
    int n = 0;
    for (const auto &e : ccErrors) n += e.second;
    return n;
}

}  // namespace tscheck
