/*
 * Writes and reads long-form PSI/SI sections, and plans how a list of entries splits across them.
 * begin() lays the header with a blank length, the caller fills body(), and end() patches the
 * length and appends the CRC. Any failure clears m_ok, so every later begin and end fails too.
 * next() checks the length field against the limits and the buffer before it reads the header.
 * PlanSections packs entry sizes into sections in order.
 */
#include "SIprocess/si_section.h"

#include "Common/common.h"

namespace zk {
namespace si {

bool SectionWriter::begin(u8 tableId, u8 prefix, u16 extension, u8 version, u8 sectionNumber,
                          u8 lastSectionNumber)
{
    if (!ok() || m_open) return m_ok = false;
    m_start = m_out.pos();
    m_open = true;
    m_out.u8v(tableId);
    // The prefix fills the top four bits of these two bytes; the low twelve stay zero until end()
    // ORs the length in.
    m_out.be16((u16)(prefix << 8));  // length filled in by end()
    m_out.be16(extension);
    m_out.u8v(VersionByte(version));
    m_out.u8v(sectionNumber);
    m_out.u8v(lastSectionNumber);
    return ok();
}

bool SectionWriter::end()
{
    if (!ok() || !m_open) return m_ok = false;
    m_open = false;
    // total covers header, body and CRC. For example, a PAT with two programs gives 8 + 8 + 4 =
    // 20, so section_length becomes 17.
    const size_t total = m_out.pos() - m_start + kCrcBytes;
    if (total > kMaxSectionBytes) return m_ok = false;
    const u16 sectionLength = (u16)(total - 3);
    u8 *section = m_buffer + m_start;
    section[1] = (u8)((section[1] & 0xF0) | (sectionLength >> 8 & 0x0F));
    section[2] = (u8)sectionLength;
    // The CRC covers everything from table_id up to the CRC itself, so the length has to be
    // patched in before it is computed.
    const u32 crc = Common_CRC_Calculate(section, (u32)(total - kCrcBytes), 0);
    if (!m_out.be32(crc)) return m_ok = false;
    m_done = m_out.pos();
    return true;
}

bool SectionReader::next(SectionView *out)
{
    const size_t left = m_in.remaining();
    if (out == nullptr || left < 3) return false;
    // The length is looked at before anything it covers is read.
    ByteReader head = m_in;
    SectionView view;
    view.tableId = head.u8v();
    const u16 sectionLength = head.be16() & 0x0FFF;
    const size_t total = (size_t)sectionLength + 3;
    // Because total is at least 12 and at most what remains, the header reads below stay inside
    // the buffer.
    if (total < kMinSectionBytes || total > kMaxSectionBytes || total > left) return false;
    view.data = m_data + m_in.pos();
    view.totalLength = (u16)total;
    view.extension = head.be16();
    view.version = (u8)(head.u8v() >> 1 & 0x1F);
    view.sectionNumber = head.u8v();
    view.lastSectionNumber = head.u8v();
    if (!m_in.skip(total)) return false;
    *out = view;
    return true;
}

bool SectionCrcOk(const SectionView &section)
{
    // Running the CRC over a section with its own CRC appended gives zero when the section is
    // intact.
    return section.data != nullptr && section.totalLength >= kMinSectionBytes &&
           Common_CRC_Calculate(section.data, section.totalLength, 0) == 0;
}

bool PlanSections(const u16 *sizes, u16 count, u16 overhead, u16 lastExtra, SectionPlan *plan)
{
    if (plan == nullptr || (count != 0 && sizes == nullptr)) return false;
    plan->count = 0;
    plan->totalBytes = 0;
    if (count == 0) return true;
    u32 open = 0;  // bytes of the section being filled; 0 = none open
    for (u16 i = 0; i < count; ++i) {
        const u32 size = sizes[i];
        if ((u32)overhead + size > kMaxSectionBytes) return false;
        // Example with overhead 15 and sizes 600 and 500: the first section holds 615 bytes; 615 +
        // 500 would pass 1024, so a second section opens at 15 + 500 = 515.
        if (open == 0 || open + size > kMaxSectionBytes) {
            if (plan->count == SectionPlan::kMaxSections) return false;
            plan->first[plan->count] = i;
            plan->entries[plan->count] = 0;
            ++plan->count;
            open = overhead;
        }
        open += size;
        plan->entries[plan->count - 1]++;
        plan->bytes[plan->count - 1] = (u16)open;
    }
    // When lastExtra does not fit the last section, it goes into a further section without
    // entries, whose first index equals count.
    if (open + lastExtra > kMaxSectionBytes) {
        if ((u32)overhead + lastExtra > kMaxSectionBytes || plan->count == SectionPlan::kMaxSections) return false;
        plan->first[plan->count] = count;
        plan->entries[plan->count] = 0;
        plan->bytes[plan->count] = overhead;
        ++plan->count;
    }
    plan->bytes[plan->count - 1] = (u16)(plan->bytes[plan->count - 1] + lastExtra);
    for (u16 s = 0; s < plan->count; ++s) plan->totalBytes += plan->bytes[s];
    return true;
}

}  // namespace si
}  // namespace zk
