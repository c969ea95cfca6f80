/*
 * Builds PAT, PMT, CAT and MGT as single sections, and SDT and VCT as one or more sections, into a
 * caller's buffer. It also reports beforehand how many bytes each table needs. Every Construct
 * function checks its pointers, sets the returned length to 0, checks counts, lengths and the
 * buffer, then writes through SectionWriter begin, body and end and returns the bytes written. SDT
 * and VCT go through sdtLayout and vctLayout, which the length queries share, so the sections a
 * query counts are the ones later written. Once the pointers pass, an error leaves the returned
 * length at 0.
 */
#include "SIprocess/sip_construct.h"

#include "Common/bytes.h"
#include "CommonModules/Log/log.h"
#include "SIprocess/si_section.h"

// Errors are logged at error level under the TSP tag.
#define SIP_ERR(fmt, ...) ZK_LOG(LOG_ERROR, "TSP", fmt, ##__VA_ARGS__)

using zk::ByteWriter;
using zk::si::PlanSections;
using zk::si::SectionPlan;
using zk::si::SectionWriter;
using zk::si::WriteLoopLength;
using zk::si::WritePid;

namespace {

// table_id values: PAT, CAT and PMT of MPEG-2, the SDT of the actual transport stream, and the
// ATSC MGT. The two tags are the service and CA descriptors.
constexpr u8 kTidPat = 0x00;
constexpr u8 kTidCat = 0x01;
constexpr u8 kTidPmt = 0x02;
constexpr u8 kTidSdt = 0x42;
constexpr u8 kTidMgt = 0xC7;
constexpr u8 kTagService = 0x48;
constexpr u8 kTagCa = 0x09;

// Bytes of a section around its body: header (8), CRC (4) and what each
// table puts in every section besides its entries.
constexpr u16 kPatOverhead = 12;
// program_number, then the PID under its reserved bits.
constexpr u16 kPatEntry = 4;
constexpr u16 kPmtOverhead = 16;  // header, PCR PID, program_info_length, CRC
// stream_type, elementary PID and ES_info_length, before the stream's descriptors.
constexpr u16 kPmtEsEntry = 5;
constexpr u16 kCatOverhead = 12;
// One CA descriptor: tag, length, CA_system_ID and EMM PID.
constexpr u16 kCatEntry = 6;
constexpr u16 kSdtOverhead = 15;  // header, original_network_id, reserved, CRC
// service_id, the EIT flags byte, and the two bytes of running_status, free_CA_mode and
// descriptors_loop_length.
constexpr u16 kSdtEntry = 5;
// A service descriptor without its names: tag, length, service_type and the two name lengths.
constexpr u16 kServiceDescriptorFixed = 5;
// Header 8, protocol_version 1 and tables_defined 2, then descriptors_length 2 and CRC 4.
constexpr u32 kMgtFixed = 11 + 6;
// table_type, PID, version, number_bytes and descriptors length, for each table.
constexpr u32 kMgtEntry = 11;
// Header 8, protocol_version and num_channels_in_section, additional_descriptors_length 2 and CRC
// 4.
constexpr u16 kVctOverhead = 16;
// Matches what SIP_ConstructVCT writes per channel before the descriptors (short name plus 18
// bytes of fields) only when the short name is 14 bytes.
constexpr u16 kVctEntry = 32;

// ---- SDT ----

bool sdtServiceNamed(const SDTProgramInfo_t &s) { return s.u8ProviderNameLen != 0 || s.u8ServiceNameLen != 0; }

// A service with neither names nor further descriptors is left out.
bool sdtServiceSkipped(const SDTProgramInfo_t &s)
{
    return s.u8ProviderNameLen == 0 && s.u8ServiceNameLen == 0 && s.u16OtherInfoLen == 0;
}

// Gives the size of a service's descriptor loop: the caller's other descriptors, plus a service
// descriptor when a name is set. For example, provider name 4 and service name 6 with no others
// give 4 + 6 + 5 = 15, which makes an entry of 20 bytes.
u32 sdtLoopLength(const SDTProgramInfo_t &s)
{
    u32 loop = s.u16OtherInfoLen;
    if (sdtServiceNamed(s)) loop += (u32)s.u8ProviderNameLen + s.u8ServiceNameLen + kServiceDescriptorFixed;
    return loop;
}

// The services that are written, in order, and how they fall into sections.
struct SdtLayout {
    u16 count = 0;
    // service[k] is the table index of the k-th written service. Plan entries index this list, so
    // skipped services leave no gap.
    u16 service[SIP_SDT_MAX_SERVICES];
    SectionPlan plan;
};

// Drops skipped services, makes each kept one an entry of 5 bytes plus its loop, and has
// PlanSections split them with 15 bytes per section. A table with no services gives an empty plan,
// while services that are all skipped give one section with no services.
u32 sdtLayout(const SDTTable_t *table, SdtLayout *layout)
{
    if (table == nullptr || table->u16ServiceNum > SIP_SDT_MAX_SERVICES) return SIP_CONSTRUCT_ERR;
    layout->count = 0;
    layout->plan.count = 0;
    layout->plan.totalBytes = 0;
    if (table->u16ServiceNum == 0) return 0;
    u16 sizes[SIP_SDT_MAX_SERVICES];
    for (u16 i = 0; i < table->u16ServiceNum; ++i) {
        const SDTProgramInfo_t &s = table->arstProgInfo[i];
        if (sdtServiceSkipped(s)) continue;
        const u32 size = kSdtEntry + sdtLoopLength(s);
        // A service that cannot fit a section of its own is refused.
        if (size + kSdtOverhead > zk::si::kMaxSectionBytes) return SIP_CONSTRUCT_OUT_OF_RANGE;
        // size is at most 1009 here, so the cast to u16 keeps it whole.
        sizes[layout->count] = (u16)size;
        layout->service[layout->count++] = i;
    }
    if (layout->count == 0) {
        // Services without anything to say still give one empty section.
        layout->plan.count = 1;
        layout->plan.first[0] = 0;
        layout->plan.entries[0] = 0;
        layout->plan.bytes[0] = kSdtOverhead;
        layout->plan.totalBytes = kSdtOverhead;
        return 0;
    }
    if (!PlanSections(sizes, layout->count, kSdtOverhead, 0, &layout->plan)) return SIP_CONSTRUCT_ERR;
    // The plan counts its total in u32, but callers carry it as u16.
    return layout->plan.totalBytes > 0xFFFF ? SIP_CONSTRUCT_ERR : 0;
}

// ---- VCT ----

struct VctLayout {
    SectionPlan plan;
};

// Each channel costs 32 bytes plus its descriptors. The table's additional descriptors are planned
// as lastExtra of the final section. With no channels the plan is empty and those descriptors are
// dropped.
u32 vctLayout(const VCTTable_t *table, VctLayout *layout)
{
    if (table == nullptr) return SIP_CONSTRUCT_ERR;
    if (table->u8ChannelsNum > SIP_VCT_MAX_CHANNELS) return SIP_CONSTRUCT_OUT_OF_RANGE;
    u16 sizes[SIP_VCT_MAX_CHANNELS];
    for (u16 i = 0; i < table->u8ChannelsNum; ++i)
        sizes[i] = (u16)(kVctEntry + table->arstVCTChannelInfo[i].u16DescriptorLength);
    const u16 extra = table->u8ChannelsNum != 0 ? table->u16AddDescriptorLen : 0;
    if (!PlanSections(sizes, table->u8ChannelsNum, kVctOverhead, extra, &layout->plan)) return SIP_CONSTRUCT_ERR;
    return layout->plan.totalBytes > 0xFFFF ? SIP_CONSTRUCT_ERR : 0;
}

}  // namespace

// ---- lengths ----

u32 SIP_GETPMTTableLen(const PMTTable_t *table, u16 *len)
{
    if (table == nullptr || len == nullptr || table->u8EsNum > SIP_PMT_MAX_ES) return SIP_CONSTRUCT_ERR;
    // PMT is one section: 16 bytes, plus program_info, plus 5 bytes per stream with its ES info.
    // For example, program info 6 and two streams with 3 bytes each give 16 + 6 + 8 + 8 = 38.
    u32 total = (u32)kPmtOverhead + table->u16ProgInfoLen;
    for (u16 i = 0; i < table->u8EsNum; ++i) total += kPmtEsEntry + table->arstPMTESInfo[i].u16ESInfoLen;
    // The total is returned as u16, so a sum above 0xFFFF is refused; the section limit is checked
    // by SIP_ConstructPMT.
    if (total > 0xFFFF) return SIP_CONSTRUCT_ERR;
    *len = (u16)total;
    return 0;
}

u32 SIP_GETCATTableLen(const CATTable_t *table, u16 *len)
{
    if (table == nullptr || len == nullptr || table->u16CaSysNum > SIP_CAT_MAX_CA) return SIP_CONSTRUCT_ERR;
    *len = (u16)(kCatOverhead + kCatEntry * table->u16CaSysNum);
    return 0;
}

u32 SIP_GetSDTSectionInfo(const SDTTable_t *table, u8 *sectionCount, u16 *bufLen)
{
    if (table == nullptr || sectionCount == nullptr || bufLen == nullptr) return SIP_CONSTRUCT_ERR;
    SdtLayout layout;
    // Every layout failure, out-of-range ones included, is reported here as SIP_CONSTRUCT_ERR.
    if (sdtLayout(table, &layout) != 0) return SIP_CONSTRUCT_ERR;
    *sectionCount = (u8)layout.plan.count;
    *bufLen = (u16)layout.plan.totalBytes;
    return 0;
}

u32 SIP_GetMGTSectionInfo(const MGTTable_t *table, u16 *bufLen)
{
    if (table == nullptr || bufLen == nullptr || table->u16TablesDefined > SIP_MGT_MAX_TABLES) return SIP_CONSTRUCT_ERR;
    // MGT is one section: 17 fixed bytes, its own descriptors, and 11 bytes plus descriptors for
    // each table.
    u32 total = kMgtFixed + table->u16DescriptorLength;
    for (u16 i = 0; i < table->u16TablesDefined; ++i)
        total += kMgtEntry + table->arstMGTTablesInfo[i].u16TableDescriptorLen;
    if (total > 0xFFFF) return SIP_CONSTRUCT_ERR;
    *bufLen = (u16)total;
    return 0;
}

u32 SIP_GetVCTSectionInfo(const VCTTable_t *table, u8 *sectionCount, u16 *bufLen)
{
    if (table == nullptr || sectionCount == nullptr || bufLen == nullptr) return SIP_CONSTRUCT_ERR;
    VctLayout layout;
    u32 rc = vctLayout(table, &layout);
    // Unlike the SDT query, this passes vctLayout's own code through, so too many channels give
    // SIP_CONSTRUCT_OUT_OF_RANGE.
    if (rc != 0) return rc;
    *sectionCount = (u8)layout.plan.count;
    *bufLen = (u16)layout.plan.totalBytes;
    return 0;
}

// ---- PAT ----

u32 SIP_ConstructPAT(const PATTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen)
{
    if (table == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
        SIP_ERR("[SIP_ConstructPAT] NULL Pointer\n");
        return SIP_CONSTRUCT_ERR;
    }
    *pu16SectionLen = 0;
    if (table->u16ProgramCount > SIP_PAT_MAX_PROGRAMS) {
        SIP_ERR("[SIP_ConstructPAT] ProgramCount:%d out or range\n", table->u16ProgramCount);
        return SIP_CONSTRUCT_OUT_OF_RANGE;
    }
    // section_length counts from after the length field: 9 bytes of header rest and CRC, plus 4
    // per program. Two programs give 17, which needs a 20-byte buffer.
    const u16 sectionLength = (u16)(kPatOverhead - 3 + kPatEntry * table->u16ProgramCount);
    if (u16BufLen < sectionLength + 3) {
        SIP_ERR("[SIP_ConstructPAT] u16BufLen:%d u16SectionLength:%d error\n", u16BufLen, sectionLength);
        return SIP_CONSTRUCT_ERR;
    }
    SectionWriter out(pu8SectionBuf, u16BufLen);
    // One section, numbered 0 of 0, with the transport_stream_id as extension. The results of
    // begin and of the body writes go unchecked here; end() fails whenever SectionWriter::ok() is
    // false.
    out.begin(kTidPat, zk::si::kPrefixPsi, table->u16TransportStreamID, table->u8VersionNum, 0, 0);
    ByteWriter &w = out.body();
    for (u16 i = 0; i < table->u16ProgramCount; ++i) {
        w.be16(table->arstProgramInfo[i].u16ServiceId);
        WritePid(w, table->arstProgramInfo[i].u16PMTPid);
    }
    if (!out.end()) return SIP_CONSTRUCT_ERR;
    *pu16SectionLen = (u16)out.written();
    return 0;
}

// ---- PMT ----

u32 SIP_ConstructPMT(const PMTTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen)
{
    if (table == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
        SIP_ERR("[SIP_ConstructPMT] NULL Pointer\n");
        return SIP_CONSTRUCT_ERR;
    }
    *pu16SectionLen = 0;
    if (table->u16ProgInfoLen > SIP_DESCRIPTOR_BYTES) {
        SIP_ERR("[SIP_ConstructPMT] ProgramInfoLength:%d out of range\n", table->u16ProgInfoLen);
        return SIP_CONSTRUCT_ERR;
    }
    // An over-limit count is refused by SIP_GETPMTTableLen below; the clamp keeps the descriptor
    // checks inside the array.
    const u16 esCount = table->u8EsNum <= SIP_PMT_MAX_ES ? table->u8EsNum : 0;
    for (u16 i = 0; i < esCount; ++i) {
        if (table->arstPMTESInfo[i].u16ESInfoLen > SIP_DESCRIPTOR_BYTES) {
            SIP_ERR("[SIP_ConstructPMT] ESInfoLen:%d out of range\n", table->arstPMTESInfo[i].u16ESInfoLen);
            return SIP_CONSTRUCT_ERR;
        }
    }
    u16 tableLen = 0;
    u32 rc = SIP_GETPMTTableLen(table, &tableLen);
    // The buffer must hold the whole section as SIP_GETPMTTableLen counts it.
    if (rc != 0 || u16BufLen < tableLen) {
        SIP_ERR("[SIP_ConstructPMT]BufLen:%d PmtTableLen:%d return:%d\n", u16BufLen, tableLen, rc);
        return SIP_CONSTRUCT_ERR;
    }
    // PMT is never split, so a table longer than one section is refused.
    if (tableLen > zk::si::kMaxSectionBytes) {
        SIP_ERR("[SIP_ConstructPMT] PmtTableLen:%d over a section\n", tableLen);
        return SIP_CONSTRUCT_OUT_OF_RANGE;
    }
    SectionWriter out(pu8SectionBuf, u16BufLen);
    // The extension is the program_number, taken from the service id.
    out.begin(kTidPmt, zk::si::kPrefixPsi, table->u16ServiceId, table->u8VersionNum, 0, 0);
    ByteWriter &w = out.body();
    // PCR PID, then program_info_length and the program descriptors, then one entry per stream.
    WritePid(w, table->u16PCRPID);
    WriteLoopLength(w, table->u16ProgInfoLen);
    w.bytes(table->aru8ProgInfo, table->u16ProgInfoLen);
    for (u16 i = 0; i < esCount; ++i) {
        const PMTESInfo_t &es = table->arstPMTESInfo[i];
        w.u8v(es.u8Type);
        WritePid(w, es.u16Pid);
        WriteLoopLength(w, es.u16ESInfoLen);
        w.bytes(es.aru8ESInfo, es.u16ESInfoLen);
    }
    if (!out.end()) return SIP_CONSTRUCT_ERR;
    *pu16SectionLen = (u16)out.written();
    return 0;
}

// ---- SDT ----

u32 SIP_ConstructSDT(const SDTTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen)
{
    if (table == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
        SIP_ERR("[SIP_ConstructSDT]NULL Pointer\n");
        return SIP_CONSTRUCT_ERR;
    }
    *pu16SectionLen = 0;
    // sdtLayout refuses an over-limit count; the clamp keeps the checks below inside the array.
    const u16 services = table->u16ServiceNum <= SIP_SDT_MAX_SERVICES ? table->u16ServiceNum : 0;
    for (u16 i = 0; i < services; ++i) {
        const SDTProgramInfo_t &s = table->arstProgInfo[i];
        if (s.u8ProviderNameLen > SIP_SDT_NAME_BYTES) {
            SIP_ERR("[SIP_ConstructSDT]ProviderNameLength:%d out of range\n", s.u8ProviderNameLen);
            return SIP_CONSTRUCT_OUT_OF_RANGE;
        }
        if (s.u8ServiceNameLen > SIP_SDT_NAME_BYTES) {
            SIP_ERR("[SIP_ConstructSDT]ServiceNameLengt:%d out of range\n", s.u8ServiceNameLen);
            return SIP_CONSTRUCT_OUT_OF_RANGE;
        }
        if (s.u16OtherInfoLen > SIP_DESCRIPTOR_BYTES) {
            SIP_ERR("[SIP_ConstructSDT]OtherInfoLen:%d out of range\n", s.u16OtherInfoLen);
            return SIP_CONSTRUCT_OUT_OF_RANGE;
        }
    }
    SdtLayout layout;
    u32 rc = sdtLayout(table, &layout);
    // OUT_OF_RANGE marks a service too long for any section and is returned as it is; any other
    // layout failure becomes SIP_CONSTRUCT_ERR.
    if (rc == SIP_CONSTRUCT_OUT_OF_RANGE) {
        SIP_ERR("[SIP_ConstructSDT] a service is longer than a section\n");
        return rc;
    }
    if (rc != 0 || u16BufLen < layout.plan.totalBytes) {
        SIP_ERR("[SIP_ConstructSDT]BufLen:%d SdtTableLen:%u return:%u\n", u16BufLen, layout.plan.totalBytes, rc);
        return SIP_CONSTRUCT_ERR;
    }
    // A table with no services plans no section and is refused here, though services that are all
    // skipped still give one empty section.
    if (layout.plan.count == 0) return SIP_CONSTRUCT_ERR;

    SectionWriter out(pu8SectionBuf, u16BufLen);
    // Every section carries the number of the last one, so receivers know how many to collect.
    const u8 last = (u8)(layout.plan.count - 1);
    for (u16 sec = 0; sec < layout.plan.count; ++sec) {
        out.begin(kTidSdt, zk::si::kPrefixSi, table->u16TransportStreamID, table->u8VersionNum, (u8)sec, last);
        ByteWriter &w = out.body();
        // original_network_id and a reserved byte: the 3 bytes that kSdtOverhead adds to header
        // and CRC.
        w.be16(table->u16OriginalNetworkId);
        w.u8v(0xFF);
        // first and entries index layout.service, which maps back to the table's services.
        const u16 end = (u16)(layout.plan.first[sec] + layout.plan.entries[sec]);
        for (u16 e = layout.plan.first[sec]; e < end; ++e) {
            const SDTProgramInfo_t &s = table->arstProgInfo[layout.service[e]];
            const u16 loop = (u16)sdtLoopLength(s);
            w.be16(s.u16ServiceID);
            // Six reserved bits set, EIT_schedule_flag in bit 1 and EIT_present_following_flag in
            // bit 0.
            w.u8v((u8)(0xFC | ((s.u8EITScheduleFlag << 1 | s.u8EITPresentFollowingFlag) & 3)));
            // running_status goes in the top three bits and free_CA_mode in bit 4, then the top
            // four bits of the 12-bit loop length, with its low byte next.
            w.u8v((u8)(s.u8RunningStatus << 5 | (s.u8FreeCAMode & 1) << 4 | (loop >> 8 & 0x0F)));
            w.u8v((u8)loop);
            if (sdtServiceNamed(s)) {
                w.u8v(kTagService);
                // The descriptor length leaves out tag and length byte. service_type and the two
                // name lengths make the 3, matching the 5 fixed bytes that sdtLoopLength counts.
                w.u8v((u8)(s.u8ProviderNameLen + s.u8ServiceNameLen + 3));
                w.u8v(s.u8ServiceType);
                w.u8v(s.u8ProviderNameLen);
                w.bytes(s.aru8ProviderName, s.u8ProviderNameLen);
                w.u8v(s.u8ServiceNameLen);
                w.bytes(s.aru8ServiceName, s.u8ServiceNameLen);
            }
            // Other descriptors follow the service descriptor, or stand alone for an unnamed
            // service.
            w.bytes(s.aru8OtherInfo, s.u16OtherInfoLen);
        }
        // A failed section stops the build with the returned length still 0.
        if (!out.end()) return SIP_CONSTRUCT_ERR;
    }
    *pu16SectionLen = (u16)out.written();
    return 0;
}

// ---- CAT ----

u32 SIP_ConstructCAT(const CATTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen)
{
    if (table == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
        SIP_ERR("[SIP_ConstructCAT]NULL Pointer\n");
        return SIP_CONSTRUCT_ERR;
    }
    *pu16SectionLen = 0;
    u16 tableLen = 0;
    // SIP_GETCATTableLen refuses too many CA systems; no separate section-limit check is made, so
    // a CAT over 1024 bytes fails at end().
    u32 rc = SIP_GETCATTableLen(table, &tableLen);
    if (rc != 0 || u16BufLen < tableLen) {
        SIP_ERR("[SIP_ConstructCAT]BufLen:%d CatTableLen:%d return:%d\n", u16BufLen, tableLen, rc);
        return SIP_CONSTRUCT_ERR;
    }
    SectionWriter out(pu8SectionBuf, u16BufLen);
    // The extension is written as 0xFFFF.
    out.begin(kTidCat, zk::si::kPrefixPsi, 0xFFFF, table->u8VersionNum, 0, 0);
    ByteWriter &w = out.body();
    for (u16 i = 0; i < table->u16CaSysNum; ++i) {
        // Each CA system becomes a CA descriptor of length 4: CA_system_ID, then the EMM PID under
        // three reserved bits.
        w.u8v(kTagCa);
        w.u8v(4);
        w.be16(table->arstCaInfo[i].u16CaSysID);
        WritePid(w, table->arstCaInfo[i].u16EmmPid);
    }
    if (!out.end()) return SIP_CONSTRUCT_ERR;
    *pu16SectionLen = (u16)out.written();
    return 0;
}

// ---- MGT (ATSC) ----

u32 SIP_ConstructMGT(const MGTTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen)
{
    if (table == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) return SIP_CONSTRUCT_ERR;
    *pu16SectionLen = 0;
    if (table->u16TablesDefined > SIP_MGT_MAX_TABLES) {
        SIP_ERR("[SIP_ConstructMGT] TablesDefined:%d out or range\n", table->u16TablesDefined);
        return SIP_CONSTRUCT_OUT_OF_RANGE;
    }
    if (table->u16DescriptorLength > SIP_MGT_DESCRIPTOR_BYTES) {
        SIP_ERR("[SIP_ConstructMGT] DescriptorLength:%d out or range\n", table->u16DescriptorLength);
        return SIP_CONSTRUCT_OUT_OF_RANGE;
    }
    for (u16 i = 0; i < table->u16TablesDefined; ++i) {
        if (table->arstMGTTablesInfo[i].u16TableDescriptorLen > SIP_MGT_TABLE_DESCRIPTOR_BYTES) {
            SIP_ERR("[SIP_ConstructMGT] TableDescriptorLen:%d out or range\n",
                    table->arstMGTTablesInfo[i].u16TableDescriptorLen);
            return SIP_CONSTRUCT_OUT_OF_RANGE;
        }
    }
    u16 need = 0;
    // A sum above 0xFFFF, or one longer than a section, is refused, since MGT is written as one
    // section.
    if (SIP_GetMGTSectionInfo(table, &need) != 0 || need > zk::si::kMaxSectionBytes) {
        SIP_ERR("[SIP_ConstructMGT] tables over a section\n");
        return SIP_CONSTRUCT_OUT_OF_RANGE;
    }
    if (u16BufLen < need) {
        SIP_ERR("[SIP_ConstructMGT] BufLen[%d] not enough, need[%d]\n", u16BufLen, need);
        return SIP_CONSTRUCT_OUT_OF_RANGE;
    }
    SectionWriter out(pu8SectionBuf, u16BufLen);
    out.begin(kTidMgt, zk::si::kPrefixSi, 0x0000, table->u8VersionNum, 0, 0);
    ByteWriter &w = out.body();
    w.u8v(table->u8ProtocolVersion);
    w.be16(table->u16TablesDefined);
    for (u16 i = 0; i < table->u16TablesDefined; ++i) {
        const MGTTablesInfo_t &t = table->arstMGTTablesInfo[i];
        w.be16(t.u16TableType);
        WritePid(w, t.u16TableTypePid);
        // table_type_version_number in five bits under three reserved bits.
        w.u8v((u8)(0xE0 | (t.u8TableTypeVerNum & 0x1F)));
        w.be32(t.u32NumberBytes);
        WriteLoopLength(w, t.u16TableDescriptorLen);
        w.bytes(t.aru8Descriptor, t.u16TableDescriptorLen);
    }
    // The table's own descriptors close the section after the table loop.
    WriteLoopLength(w, table->u16DescriptorLength);
    w.bytes(table->aru8Descriptor, table->u16DescriptorLength);
    if (!out.end()) return SIP_CONSTRUCT_ERR;
    *pu16SectionLen = (u16)out.written();
    return 0;
}

// ---- VCT (ATSC) ----

u32 SIP_ConstructVCT(const VCTTable_t *table, u8 u8VCTTid, u16 u16BufLen, u8 *pu8SectionBuf,
                     u16 *pu16SectionLen)
{
    if (table == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) return SIP_CONSTRUCT_ERR;
    *pu16SectionLen = 0;
    // Only the terrestrial and cable table ids are accepted; the id decides the layout of the
    // flags byte below.
    if (u8VCTTid != SIP_VCT_TERRESTRIAL && u8VCTTid != SIP_VCT_CABLE) return SIP_CONSTRUCT_ERR;
    if (table->u16AddDescriptorLen > SIP_VCT_DESCRIPTOR_BYTES || table->u8ChannelsNum > SIP_VCT_MAX_CHANNELS) {
        SIP_ERR("[SIP_ConstructVCT] AddDescriptorLen[%d] or ChannelsNum[%d] out of range\n",
                table->u16AddDescriptorLen, table->u8ChannelsNum);
        return SIP_CONSTRUCT_OUT_OF_RANGE;
    }
    for (u16 i = 0; i < table->u8ChannelsNum; ++i) {
        if (table->arstVCTChannelInfo[i].u16DescriptorLength > SIP_VCT_CHANNEL_DESCRIPTOR_BYTES) {
            SIP_ERR("[SIP_ConstructVCT] DescriptorLength[%d] out of range\n",
                    table->arstVCTChannelInfo[i].u16DescriptorLength);
            return SIP_CONSTRUCT_OUT_OF_RANGE;
        }
    }
    VctLayout layout;
    if (vctLayout(table, &layout) != 0) return SIP_CONSTRUCT_ERR;
    // No channels plan no section: this is success, with nothing written and length 0.
    if (layout.plan.count == 0) return 0;
    if (u16BufLen < layout.plan.totalBytes) {
        SIP_ERR("[SIP_ConstructVCT] BufLen[%d] not enough, need[%u]\n", u16BufLen, layout.plan.totalBytes);
        return SIP_CONSTRUCT_OUT_OF_RANGE;
    }
    const bool cable = u8VCTTid == SIP_VCT_CABLE;
    SectionWriter out(pu8SectionBuf, u16BufLen);
    const u8 last = (u8)(layout.plan.count - 1);
    for (u16 sec = 0; sec < layout.plan.count; ++sec) {
        out.begin(u8VCTTid, zk::si::kPrefixSi, table->u16TransportStreamId, table->u8VersionNum, (u8)sec, last);
        ByteWriter &w = out.body();
        w.u8v(table->u8ProtocolVerNum);
        // num_channels_in_section counts only this section's channels.
        w.u8v((u8)layout.plan.entries[sec]);
        const u16 end = (u16)(layout.plan.first[sec] + layout.plan.entries[sec]);
        for (u16 i = layout.plan.first[sec]; i < end; ++i) {
            const VCTChannelInfo_t &c = table->arstVCTChannelInfo[i];
            const u16 major = c.u16MajorChannelNum & 0x3FF;
            const u16 minor = c.u16MinorChannelNum & 0x3FF;
            w.bytes(c.aru8ShortName, sizeof c.aru8ShortName);
            // Four reserved bits, the 10-bit major and the 10-bit minor number are packed into
            // three bytes. For example, major 2 and minor 1 give F0 08 01.
            w.u8v((u8)(0xF0 | major >> 6));
            w.u8v((u8)(major << 2 | (minor >> 8 & 3)));
            w.u8v((u8)minor);
            w.u8v(c.u8ModulationMode);
            w.be32(c.u32Frequency);
            w.be16(c.u16ChannelTSID);
            w.be16(c.u16ProgramNum);
            // Cable carries path_select in bit 3 and out_of_band in bit 2; for terrestrial both
            // bits are set.
            const u8 middle = cable ? (u8)((c.u8PathSelect & 1) << 3 | (c.u8OutOfBand & 1) << 2) : 0x0C;
            // ETM_location in bits 7-6, access_controlled in 5, hidden in 4, then bits 3-2,
            // hide_guide in 1, and bit 0 set.
            w.u8v((u8)((c.u8ETMLocation & 3) << 6 | (c.u8AccessControlled & 1) << 5 | (c.u8Hidden & 1) << 4 |
                       middle | (c.u8HideGuide & 1) << 1 | 1));
            // service_type in six bits under two reserved bits.
            w.u8v((u8)(0xC0 | (c.u8ServiceType & 0x3F)));
            w.be16(c.u16SourceId);
            // A 10-bit descriptors_length under six reserved bits.
            w.u8v((u8)(0xFC | (c.u16DescriptorLength >> 8 & 3)));
            w.u8v((u8)c.u16DescriptorLength);
            w.bytes(c.aru8Descriptor, c.u16DescriptorLength);
        }
        // The table's own descriptors close the last section.
        const u16 extra = sec == last ? table->u16AddDescriptorLen : 0;
        // Every section carries additional_descriptors_length. It is zero except in the last,
        // matching the lastExtra that vctLayout planned there.
        w.u8v((u8)(0xFC | (extra >> 8 & 3)));
        w.u8v((u8)extra);
        w.bytes(table->aru8Descriptor, extra);
        if (!out.end()) return SIP_CONSTRUCT_ERR;
    }
    *pu16SectionLen = (u16)out.written();
    return 0;
}
