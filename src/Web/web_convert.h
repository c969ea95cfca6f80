// Text converters between the stored service-name form (DVB text with a
// leading character-table byte) and UTF-8. The conversion itself lives with
// the character tables in Common/Language.
#pragma once

#include "Common/zk_types.h"

// Room for every UTF-8 result of web_StringConvertToUTF8, NUL included.
constexpr u32 WEB_NAME_UTF8_SIZE = 257;
// Room for every DVB result of web_UTF8ToServiceName, NUL included.
constexpr u32 WEB_NAME_DVB_SIZE = 256;

// The DVB name of `count` bytes (nothing past them is read) as UTF-8 in
// `out` (`outSize` bytes with the NUL); always valid UTF-8. Returns `out`.
// A name read from a fixed field is given with the field's size.
const char *web_StringConvertToUTF8(const u8 *bytes, u32 count, char *out, u32 outSize);
// UTF-8 text of `count` bytes as a DVB name in `out`, at most `outSize`
// bytes, cut on a character boundary of the DVB form; a NUL follows when
// there is room. Returns the name's byte count. A name for a 32-byte field
// is made with `outSize` 32 (in a zeroed buffer of 33 it stays terminated).
u32 web_UTF8ToServiceName(const char *text, u32 count, u8 *out, u32 outSize);

// A service name for the name cells: the UTF-8 text's DVB form whole, in at
// most `outSize` bytes, never cut. WEB_NAME_EMPTY when it converts to
// nothing, WEB_NAME_TOO_LONG when the text or its DVB form is longer than
// `outSize` bytes (so that a name reads back as UTF-8 in the same room, as
// the device MIB's OCTET STRING carries it); `out` (of outSize + 1 bytes)
// holds the name and a NUL only with WEB_NAME_FITS.
enum WebNameFit : u8 { WEB_NAME_FITS, WEB_NAME_EMPTY, WEB_NAME_TOO_LONG };
WebNameFit web_ServiceNameFits(const char *text, u32 count, u8 *out, u32 outSize);
