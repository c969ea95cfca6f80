// What every PSI/SI section of the card has in common, written once: the
// long-form header with its 12-bit length, the version byte, the CRC-32,
// the size limit of a section, the splitting of a list of entries into
// sections, and the reading of sections back out of a buffer. A table adds
// only its own body on top.
#pragma once

#include <cstddef>

#include "Common/bytes.h"
#include "Common/zk_types.h"

namespace zk {
namespace si {

// A section of these tables never carries more than 1021 bytes after its
// length field, 1024 in all: beyond that receivers drop it, and the 12-bit
// length field could not even say more than 4095.
constexpr u16 kMaxSectionLength = 1021;
constexpr u16 kMaxSectionBytes = kMaxSectionLength + 3;
// table_id .. last_section_number, and the CRC at the end.
constexpr u16 kLongHeaderBytes = 8;
constexpr u16 kCrcBytes = 4;
constexpr u16 kMinSectionBytes = kLongHeaderBytes + kCrcBytes;

// The four bits above the length: section_syntax_indicator 1, '0' and
// reserved 11 for PAT, PMT and CAT; reserved_future_use 1 for DVB SI and
// the ATSC tables.
constexpr u8 kPrefixPsi = 0xB0;
constexpr u8 kPrefixSi = 0xF0;

inline u8 VersionByte(u8 version) { return (u8)(0xC1 | (version & 0x1F) << 1); }

// A 13-bit PID under three reserved bits.
inline bool WritePid(ByteWriter &w, u16 pid) { return w.be16((u16)(0xE000 | (pid & 0x1FFF))); }
// A 12-bit loop length under four reserved bits.
inline bool WriteLoopLength(ByteWriter &w, u16 length) { return w.be16((u16)(0xF000 | (length & 0x0FFF))); }

// Writes long-form sections one after the other into a caller's buffer.
// begin() lays the header with a blank length; end() fills the length in
// and appends the CRC over the whole section. A section that outgrows the
// limit or the buffer fails at end(), and so does every later one.
class SectionWriter {
public:
    SectionWriter(u8 *buffer, size_t size) : m_buffer(buffer), m_out(buffer, size) {}

    bool begin(u8 tableId, u8 prefix, u16 extension, u8 version, u8 sectionNumber, u8 lastSectionNumber);
    // The section's body, between the header and the CRC.
    ByteWriter &body() { return m_out; }
    bool end();

    bool ok() const { return m_ok && m_out.ok(); }
    // Bytes of the sections ended so far.
    size_t written() const { return m_done; }

private:
    u8 *m_buffer;
    ByteWriter m_out;
    size_t m_start = 0;
    size_t m_done = 0;
    bool m_open = false;
    bool m_ok = true;
};

// One section found in a buffer. Only its length and header are read; the
// bytes stay where they are.
struct SectionView {
    const u8 *data = nullptr;
    u16 totalLength = 0;  // section_length + 3
    u8 tableId = 0;
    u16 extension = 0;
    u8 version = 0;
    u8 sectionNumber = 0;
    u8 lastSectionNumber = 0;
};

// Reads long-form sections laid back to back in a buffer, as the builders
// lay them. next() fails, and stays where it was, when fewer than three
// bytes remain, when the length field promises more than remains, or when
// the length is below a header and CRC or above the limit: no byte beyond
// the buffer is ever read.
class SectionReader {
public:
    SectionReader(const u8 *data, size_t size) : m_data(data), m_in(data, size) {}

    bool next(SectionView *out);
    bool atEnd() const { return m_in.remaining() == 0; }
    size_t pos() const { return m_in.pos(); }

private:
    const u8 *m_data;
    ByteReader m_in;
};

// Whether the CRC of a whole section (CRC included) checks out.
bool SectionCrcOk(const SectionView &section);

// How a list of entries is laid into sections: each section costs
// `overhead` bytes (header and CRC) plus its entries, entries go in order,
// and an entry that would push a section past the limit opens the next one.
struct SectionPlan {
    static constexpr u16 kMaxSections = 256;
    u16 count = 0;                // sections
    u16 first[kMaxSections];      // index of the first entry of each section
    u16 entries[kMaxSections];    // entries in each section
    u16 bytes[kMaxSections];      // total bytes of each section
    u32 totalBytes = 0;
};

// Plans `count` entries of `sizes` bytes. `lastExtra` bytes must also fit
// in the last section (an extra section without entries is opened for
// them when they do not). Fails when one entry cannot fit even an empty
// section, or when more than 256 sections would be needed. No entries give
// no sections.
bool PlanSections(const u16 *sizes, u16 count, u16 overhead, u16 lastExtra, SectionPlan *plan);

}  // namespace si
}  // namespace zk
