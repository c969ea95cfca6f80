// Text converters between the stored service-name form (DVB text with a
// leading character-table byte) and UTF-8.
#pragma once

#include "Common/zk_types.h"

// A stored name of `length` bytes as UTF-8 (at most 256 bytes, control
// characters as blanks) in a buffer of the calling thread that the next
// call overwrites; the empty text for a null or empty input.
const char *web_StringConvertToUTF8(const u8 *bytes, u32 length);
// UTF-8 text as a stored name, in the same buffer: plain text below 0x80
// unchanged, Cyrillic as 0x01 and ISO 8859-5, anything else as 0x15 and the
// UTF-8 bytes.
const char *web_UTF8ToServiceName(const char *text, u32 length);
