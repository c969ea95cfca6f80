// The SI store: queued tables as ready-made logic packets, and the sending
// round that hands them to the logic on each tick.
#include <string.h>

#include <condition_variable>
#include <mutex>

#include "Common/bytes.h"
#include "Common/common.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "SIprocess/si_section.h"
#include "SIprocess/sip.h"
#include "SIprocess/sip_internal.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_dest.h"

#define SSD_ERR(fmt, ...) ZK_LOG(LOG_ERROR, "TSP", fmt, ##__VA_ARGS__)

namespace {

constexpr u16 kTsPacketBytes = 188;
constexpr u16 kTsHeaderBytes = 4;
constexpr u16 kPayloadBytes = kTsPacketBytes - kTsHeaderBytes;  // 184
constexpr u16 kMaxPid = 0x1FFF;

// Header bytes of a logic packet.
enum {
    // HDR_ENTRY_PACKETS holds the entry's total packet count, the same in each of its packets, and
    // every send adds it to the counter; HDR_FURTHER_SECTIONS and HDR_SECTION_ORDINAL decide on
    // which tick a packet is due. Bytes 3 to 5 are written as 0xFF.
    HDR_SLOT = 0,
    HDR_CHANNEL = 1,
    HDR_ENTRY_PACKETS = 2,
    HDR_FURTHER_SECTIONS = 6,
    HDR_SECTION_ORDINAL = 7,
};

// Packet slots and SI entries sit in fixed arrays, chained by index through stList.u16NextIndex,
// with one list head per TS index in aru16OutTSSIInfo; the functions that change it take
// SIStoreLock.
SIPacket_t s_arstSIPacket;

// Where each PID of each logic channel left its continuity counter, kept
// across the emptying of the store: a rebuild replaces a table by a new
// entry on the same PID, and the new packets must go on counting from
// there, or every receiver sees a continuity error at each rebuild.
// Bit 4 marks a PID that has sent; the low four bits are its next counter.
constexpr u8 kCounterKnown = 0x10;
u8 s_nextCounter[2][kMaxPid + 1];

// Whether the store holds a table, and the sender's wait for one. Never
// destroyed: the detached sender may still wait on it while the process
// exits.
struct TablesWait {
    std::mutex mutex;
    std::condition_variable cond;
    bool any = false;
};
TablesWait &tablesWait()
{
    static TablesWait *wait = new TablesWait;
    return *wait;
}

// Called with SIMutex held whenever the number of entries changes.
void noteTables()
{
    // Only the change from empty to non-empty wakes the sender; an unchanged flag returns early,
    // so adds to a store already holding tables notify nobody.
    TablesWait &w = tablesWait();
    const bool any = s_arstSIPacket.u16SIInfoNum != 0;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.any == any) return;
        w.any = any;
    }
    if (any) w.cond.notify_all();
}

// Example: a 183-byte section and its pointer byte fill one 184-byte payload, (183+1+183)/184 = 1;
// 184 bytes need 2, and 1024 bytes need (1024+1+183)/184 = 6.
u16 packetsOfSection(u16 totalLength)
{
    // The pointer field takes one byte of the first packet.
    return (u16)((totalLength + 1 + kPayloadBytes - 1) / kPayloadBytes);
}

// Lowest free indices first. A count of 0 succeeds at once.
u32 SSD_GetUnuseTSPacketIndexList(u16 count, u16 *list)
{
    if (count == 0) return 0;
    // The scan can still come up short if fewer slots are actually free; nothing is marked used
    // here.
    if ((u32)s_arstSIPacket.u16TSPacketNum + count > SIP_MAX_TS_PACKETS) {
        SSD_ERR("[SSD_GetUnuseTSPacketIndexList] get UnusePacketNum:%d not enough\n", count);
        return SSD_ERR_FULL;
    }
    u16 found = 0;
    for (u16 i = 0; i < SIP_MAX_TS_PACKETS && found < count; ++i)
        if (s_arstSIPacket.arstTSPacketInfo[i].stList.u8ValidFlag != 1) list[found++] = i;
    if (found < count) {
        SSD_ERR("[SSD_GetUnuseTSPacketIndexList] get UnusePacketNum:%d fail\n", count);
        return SSD_ERR_FULL;
    }
    return 0;
}

u32 SSD_GetUnuseSIPacketIndexList(u16 count, u16 *list)
{
    if (count == 0) return 0;
    if ((u32)s_arstSIPacket.u16SIInfoNum + count > SIP_MAX_SI_ENTRIES) {
        SSD_ERR("[SSD_GetUnuseSIPacketIndexList] get UnusePacketNum:%d not enough\n", count);
        return SSD_ERR_FULL;
    }
    u16 found = 0;
    for (u16 i = 0; i < SIP_MAX_SI_ENTRIES && found < count; ++i)
        if (s_arstSIPacket.arstSIPacketInfo[i].stList.u8ValidFlag != 1) list[found++] = i;
    if (found < count) {
        SSD_ERR("[SSD_GetUnuseSIPacketIndexList] get UnusePacketNum:%d fail\n", count);
        return SSD_ERR_FULL;
    }
    return 0;
}

// What the first pass finds in a buffer.
struct BufferShape {
    // furtherSections counts sections whose section_number is not 0; packets is the sum of
    // packetsOfSection over all of them.
    u16 sections = 0;
    u16 furtherSections = 0;
    u16 packets = 0;
};

// Lays one logic packet: header, TS header, payload, 0xFF after it.
void fillPacket(TSPacketInfo_t *slot, const u8 header[SIP_LOGIC_HEADER_BYTES], u16 pid, bool first, u8 counter,
                const u8 *payload, u16 payloadBytes)
{
    u8 bytes[SIP_LOGIC_PACKET_BYTES];
    memset(bytes, 0xFF, sizeof bytes);
    zk::ByteWriter w(bytes, sizeof bytes);
    w.bytes(header, SIP_LOGIC_HEADER_BYTES);
    w.u8v(0x47);
    w.u8v((u8)((first ? 0x40 : 0x00) | (pid >> 8 & 0x1F)));
    w.u8v((u8)pid);
    // 0x10 is adaptation_field_control 01, payload only; the counter written here is the stored
    // one, which the sender moves forward before each send.
    w.u8v((u8)(0x10 | (counter & 0x0F)));
    if (first) w.u8v(0x00);  // pointer_field: the section starts right here
    w.bytes(payload, payloadBytes);
    Common_ChangeBit8To32(slot->aru32TSPacket, bytes, (u8)sizeof bytes);
}

// Byte n sits in word n/4, the first of each four in the top eight bits; byte 7, the section
// ordinal, is thus the low byte of word 1.
u8 headerByte(const TSPacketInfo_t &slot, u32 byte) { return (u8)(slot.aru32TSPacket[byte / 4] >> (24 - 8 * (byte % 4))); }

// Frees the entry's packet chain for u8PacketNum links, then the entry, keeping both counts in
// step; it does not unlink the entry, so the caller fixes the list, as SSD_DelOneBroadcastSI does.
void freeEntry(u16 entry)
{
    SIPacketInfo_t &e = s_arstSIPacket.arstSIPacketInfo[entry];
    u16 packet = e.u16TSPacketIndex;
    for (u16 n = 0; n < e.u8PacketNum && packet < SIP_MAX_TS_PACKETS; ++n) {
        TSPacketInfo_t &slot = s_arstSIPacket.arstTSPacketInfo[packet];
        const u16 next = slot.stList.u16NextIndex;
        if (slot.stList.u8ValidFlag == 1 && s_arstSIPacket.u16TSPacketNum > 0) --s_arstSIPacket.u16TSPacketNum;
        memset(&slot, 0, sizeof slot);
        packet = next;
    }
    memset(&e, 0, sizeof e);
    if (s_arstSIPacket.u16SIInfoNum > 0) --s_arstSIPacket.u16SIInfoNum;
}

}  // namespace

// s_nextCounter is left alone, so PIDs added again after a reset go on counting where they
// stopped.
void SSD_InitBroadcastSI()
{
    SIStoreLock lock;
    memset(&s_arstSIPacket, 0, sizeof s_arstSIPacket);
    for (u16 &head : s_arstSIPacket.aru16OutTSSIInfo) head = SIP_NONE;
    s_arstSIPacket.u8SendInterval = 1;
    noteTables();
}

bool SSD_WaitForTables()
{
    TablesWait &w = tablesWait();
    std::unique_lock<std::mutex> lock(w.mutex);
    if (w.any) return false;
    // The predicate is rechecked after each wakeup, so a spurious wakeup or a store emptied again
    // before the sender runs keeps it waiting.
    w.cond.wait(lock, [&w] { return w.any; });
    return true;
}

void SSD_SetSendInterval(u8 interval)
{
    SIStoreLock lock;
    s_arstSIPacket.u8SendInterval = interval;
}

u8 SSD_GetSendInterval() { return s_arstSIPacket.u8SendInterval; }

SIPacket_t *SSD_GetSIPacketParam() { return &s_arstSIPacket; }

// Walks to the tail of a TS index's entry list, at most SIP_MAX_SI_ENTRIES steps so a chain that
// loops still ends; SIP_NONE for a bad index or an empty list.
u16 SSD_GetLastSIPacketIndex(u16 u16OutTSIndex)
{
    if (u16OutTSIndex >= SIP_MAX_OUT_TS) return SIP_NONE;
    u16 entry = s_arstSIPacket.aru16OutTSSIInfo[u16OutTSIndex];
    if (entry >= SIP_MAX_SI_ENTRIES) return SIP_NONE;
    for (u16 steps = 0; steps < SIP_MAX_SI_ENTRIES; ++steps) {
        const u16 next = s_arstSIPacket.arstSIPacketInfo[entry].stList.u16NextIndex;
        if (next >= SIP_MAX_SI_ENTRIES) break;
        entry = next;
    }
    return entry;
}

// Follows u8PacketNum - 1 links from the entry's first slot, stopping early at a link out of
// range; SIP_NONE for an invalid or packetless entry.
u16 SSD_GetLastTSPacketIndex(u16 entry)
{
    if (entry >= SIP_MAX_SI_ENTRIES) return SIP_NONE;
    const SIPacketInfo_t &e = s_arstSIPacket.arstSIPacketInfo[entry];
    if (e.stList.u8ValidFlag != 1 || e.u8PacketNum == 0 || e.u16TSPacketIndex >= SIP_MAX_TS_PACKETS) return SIP_NONE;
    u16 packet = e.u16TSPacketIndex;
    for (u16 n = 1; n < e.u8PacketNum; ++n) {
        const u16 next = s_arstSIPacket.arstTSPacketInfo[packet].stList.u16NextIndex;
        if (next >= SIP_MAX_TS_PACKETS) break;
        packet = next;
    }
    return packet;
}

u32 SSD_DelOneBroadcastSI(u16 u16OutTSIndex)
{
    if (u16OutTSIndex >= SIP_MAX_OUT_TS) return SSD_ERR_BAD_INPUT;
    SIStoreLock lock;
    u16 entry = s_arstSIPacket.aru16OutTSSIInfo[u16OutTSIndex];
    // next is taken before freeEntry wipes the entry, and the head is reset only once the whole
    // chain is freed.
    for (u16 steps = 0; entry < SIP_MAX_SI_ENTRIES && steps < SIP_MAX_SI_ENTRIES; ++steps) {
        const u16 next = s_arstSIPacket.arstSIPacketInfo[entry].stList.u16NextIndex;
        freeEntry(entry);
        entry = next;
    }
    s_arstSIPacket.aru16OutTSSIInfo[u16OutTSIndex] = SIP_NONE;
    noteTables();
    return 0;
}

// Turns a buffer of back-to-back sections into one entry on u16PID, appended to the list of
// u16InTSIndex. Every failure returns before the entry is marked valid, so a refused buffer leaves
// the store as it was.
u32 SSD_AddBroadcastSI(const u8 *pu8Section, u16 u16BuffLength, u16 u16InTSIndex, u16 u16PID)
{
    TSInfo *model = TSP_GetTSParamHandle();
    if (model == nullptr) return SSD_ERR_BAD_INPUT;
    // An entry must own at least one packet, and a PID has 13 bits.
    if (pu8Section == nullptr || u16InTSIndex >= model->u32InputTSNumber || u16BuffLength == 0 || u16PID > kMaxPid) {
        SSD_ERR("input error ts index[%d],pid[%d]\n", u16InTSIndex, u16PID);
        return SSD_ERR_BAD_INPUT;
    }
    u8 slot = 0;
    u16 channel = 0;
    // slot goes into header byte 0 as slot * 4, and the low bit of channel picks logic channel
    // 0xFE or 0xFF.
    u32 rc = TSP_GetSrcInfoByInTSIndex(u16InTSIndex, model, &slot, &channel);
    if (rc != 0) {
        SSD_ERR("[SSD_AddBroadcastSI] InTSIndex:%d TSP_GetDestInfoByOutTSIndex fail\n", u16InTSIndex);
        return rc;
    }

    SIStoreLock lock;

    // First pass: every section's length is checked against what is left
    // before any of its bytes is looked at.
    BufferShape shape;
    {
        zk::si::SectionReader in(pu8Section, u16BuffLength);
        zk::si::SectionView section;
        while (!in.atEnd()) {
            if (!in.next(&section)) {
                SSD_ERR("[SSD_AddBroadcastSI]InTSIndex:%d PID:%d  AllLength:%d TempLength:%d\n", u16InTSIndex,
                        u16PID, u16BuffLength, (int)in.pos());
                return SSD_ERR_SECTION_DATA;
            }
            ++shape.sections;
            if (section.sectionNumber != 0 && ++shape.furtherSections > SIP_MAX_FURTHER_SECTIONS) {
                SSD_ERR("[SSD_AddBroadcastSI] InTSIndex:%d PID:%d SendSectionNum:%d out of range\n", u16InTSIndex,
                        u16PID, shape.furtherSections);
                return SSD_ERR_FULL;
            }
            shape.packets = (u16)(shape.packets + packetsOfSection(section.totalLength));
        }
    }

    if (s_arstSIPacket.u16SIInfoNum >= SIP_MAX_SI_ENTRIES) {
        SSD_ERR("[SSD_AddBroadcastSI]InTSIndex:%d PID:%d  PacketInfoIndex is over:%d! \n", u16InTSIndex, u16PID,
                SIP_MAX_SI_ENTRIES);
        return SSD_ERR_FULL;
    }
    if ((u32)s_arstSIPacket.u16TSPacketNum + shape.packets > SIP_MAX_TS_PACKETS) {
        SSD_ERR("[SSD_AddBroadcastSI]InTSIndex:%d PID:%d SINum is over:%d!\n", u16InTSIndex, u16PID,
                SIP_MAX_TS_PACKETS);
        return SSD_ERR_FULL;
    }
    if (shape.packets > SIP_MAX_ENTRY_PACKETS) {
        SSD_ERR("[SSD_AddBroadcastSI]InTSIndex:%d PID:%d AllPacketNum:%d is over!\n", u16InTSIndex, u16PID,
                shape.packets);
        return SSD_ERR_FULL;
    }

    u16 entryIndex = SIP_NONE;
    // Neither allocator marks what it finds, so if the packet allocation fails this entry index is
    // simply dropped.
    rc = SSD_GetUnuseSIPacketIndexList(1, &entryIndex);
    if (rc != 0) {
        SSD_ERR("[SSD_AddBroadcastSI]OutTSIndex:%d PID:%d SSD_GetUnuseSIPacketIndexList fail\n", u16InTSIndex, u16PID);
        return rc;
    }
    u16 slots[SIP_MAX_ENTRY_PACKETS];
    rc = SSD_GetUnuseTSPacketIndexList(shape.packets, slots);
    if (rc != 0) {
        SSD_ERR("[SSD_AddBroadcastSI]OutTSIndex:%d PID:%d SSD_GetUnuseTSPacketIndexList[%d] fail\n", u16InTSIndex,
                u16PID, shape.packets);
        return rc;
    }

    SIPacketInfo_t &entry = s_arstSIPacket.arstSIPacketInfo[entryIndex];
    memset(&entry, 0, sizeof entry);
    entry.stList.u8ValidFlag = 1;
    entry.stList.u16Index = entryIndex;
    entry.stList.u16NextIndex = SIP_NONE;
    entry.u16OutTSIndex = u16InTSIndex;
    entry.u16PID = u16PID;
    entry.u16TSPacketIndex = slots[0];
    entry.u8TotalSectionNum = (u8)shape.sections;
    entry.u8OverOneSectionTotalNum = (u8)shape.furtherSections;
    entry.u8PacketNum = (u8)shape.packets;
    entry.u8SendFlag = 1;
    ++s_arstSIPacket.u16SIInfoNum;

    // Second pass. The counter steps on every packet of the buffer, across
    // sections; each send adds the entry's packet count to it. A PID that
    // has sent before goes on from its last counter.
    const u8 logicChannel = (u8)(0xFE | (channel & 1));
    const u8 known = s_nextCounter[logicChannel & 1][u16PID];
    // Stored counters sit one send behind, since every send adds the entry's packet count first;
    // starting shape.packets below the PID's next counter makes the first send resume it. Example:
    // next counter 5 and 3 packets store 2, 3, 4, which go out as 5, 6, 7, leaving 8. A PID never
    // sent starts at 0.
    u8 counter = (known & kCounterKnown) ? (u8)((known - shape.packets) & 0x0F) : 0;
    u8 header[SIP_LOGIC_HEADER_BYTES] = {(u8)(slot * 4), logicChannel, (u8)shape.packets, 0xFF, 0xFF, 0xFF,
                                         (u8)shape.furtherSections, 0};
    zk::si::SectionReader in(pu8Section, u16BuffLength);
    zk::si::SectionView section;
    u16 used = 0;
    u8 ordinal = 0;
    // The buffer passed the first pass, so this walk sees the same sections; nonzero-numbered
    // sections get ordinals 1, 2, ... in buffer order, and section 0 keeps ordinal 0.
    while (in.next(&section)) {
        header[HDR_SECTION_ORDINAL] = section.sectionNumber != 0 ? ++ordinal : 0;
        u16 offset = 0;
        const u16 packets = packetsOfSection(section.totalLength);
        for (u16 p = 0; p < packets; ++p) {
            const bool first = p == 0;
            const u16 room = first ? kPayloadBytes - 1 : kPayloadBytes;
            // A 200-byte section puts 183 bytes after the pointer field of its first packet and 17
            // in the second.
            const u16 take = (u16)(section.totalLength - offset < room ? section.totalLength - offset : room);
            TSPacketInfo_t &packet = s_arstSIPacket.arstTSPacketInfo[slots[used]];
            packet.stList.u8ValidFlag = 1;
            packet.stList.u16Index = slots[used];
            packet.stList.u16NextIndex = used + 1 < shape.packets ? slots[used + 1] : SIP_NONE;
            fillPacket(&packet, header, u16PID, first, counter, section.data + offset, take);
            counter = (u8)((counter + 1) & 0x0F);
            offset = (u16)(offset + take);
            ++used;
            ++s_arstSIPacket.u16TSPacketNum;
        }
    }

    const u16 last = SSD_GetLastSIPacketIndex(u16InTSIndex);
    if (last == SIP_NONE)
        s_arstSIPacket.aru16OutTSSIInfo[u16InTSIndex] = entryIndex;
    else
        s_arstSIPacket.arstSIPacketInfo[last].stList.u16NextIndex = entryIndex;
    noteTables();
    return 0;
}

// One tick over every TS list, entry and packet in chain order: due packets are sent, then the
// entry's section position moves on, cycling 0 to u8OverOneSectionTotalNum. A zero interval makes
// every packet due.
void SSD_SendBroadcastSI()
{
    SIStoreLock lock;
    if (s_arstSIPacket.u16SIInfoNum == 0) return;
    const u8 interval = s_arstSIPacket.u8SendInterval;
    for (u16 ts = 0; ts < SIP_MAX_OUT_TS; ++ts) {
        u16 entryIndex = s_arstSIPacket.aru16OutTSSIInfo[ts];
        for (u16 steps = 0; entryIndex < SIP_MAX_SI_ENTRIES && steps < SIP_MAX_SI_ENTRIES; ++steps) {
            SIPacketInfo_t &entry = s_arstSIPacket.arstSIPacketInfo[entryIndex];
            u16 packetIndex = entry.u16TSPacketIndex;
            for (u16 n = 0; n < entry.u8PacketNum && packetIndex < SIP_MAX_TS_PACKETS; ++n) {
                TSPacketInfo_t &packet = s_arstSIPacket.arstTSPacketInfo[packetIndex];
                const u8 further = headerByte(packet, HDR_FURTHER_SECTIONS);
                // An entry without further sections sends whole each tick; otherwise position
                // modulo further+1 must equal the ordinal, so with sections 0, 1, 2 positions 0,
                // 1, 2 send one section each.
                const bool due = interval == 0 || further == 0 ||
                                 entry.u16SISendSection % (further + 1) == headerByte(packet, HDR_SECTION_ORDINAL);
                if (due) {
                    // Word 2 holds the TS header; its low nibble is the counter.
                    u32 &tsHeader = packet.aru32TSPacket[2];
                    // Adding the whole entry's packet count keeps the PID continuous, since each
                    // cycle sends every packet once: sections of 2 and 1 packets stored at 0, 1, 2
                    // send 3, 4, then 5, then 6, 7.
                    const u8 counter = (u8)((tsHeader + headerByte(packet, HDR_ENTRY_PACKETS)) & 0x0F);
                    tsHeader = (tsHeader & ~0x0Fu) | counter;
                    FPGA_Comm_SendData(packet.aru32TSPacket, SIP_LOGIC_PACKET_WORDS);
                    // The next counter is recorded per packet sent, so a rebuilt entry on this PID
                    // carries on after the last packet that went out.
                    if (entry.u16PID <= kMaxPid)
                        s_nextCounter[headerByte(packet, HDR_CHANNEL) & 1][entry.u16PID] =
                            (u8)(kCounterKnown | ((counter + 1) & 0x0F));
                }
                packetIndex = packet.stList.u16NextIndex;
            }
            if (interval == 0) {
                entry.u16SISendSection = 0;
            } else if (++entry.u16SISendSection > entry.u8OverOneSectionTotalNum) {
                entry.u16SISendSection = 0;
            }
            entryIndex = entry.stList.u16NextIndex;
        }
    }
}
