// Character tables and text conversion for the names the card carries in
// its transport streams (DVB text) and shows on its pages and in its MIB
// (UTF-8).
//
// Every mapping of a character table comes from the C library's iconv, which
// carries the published tables; each table is read out of iconv once, on its
// first use, and is read-only after that, so any thread may convert at any
// time. Results always go to the caller's buffer.
#pragma once

#include "Common/zk_types.h"

// The character tables a DVB name can select.
enum LangCharset : u8 {
    LANG_ISO8859_1,
    LANG_ISO8859_2,
    LANG_ISO8859_3,
    LANG_ISO8859_4,
    LANG_ISO8859_5,
    LANG_ISO8859_6,
    LANG_ISO8859_7,
    LANG_ISO8859_8,
    LANG_ISO8859_9,
    LANG_ISO8859_10,
    LANG_ISO8859_11,
    LANG_ISO8859_13,
    LANG_ISO8859_14,
    LANG_ISO8859_15,
    LANG_WINDOWS_1251,
    LANG_WINDOWS_1252,
    LANG_ISO6937,  // table 00: a diacritical mark 0xC1..0xCF composes with the letter after it
    LANG_GB2312,   // EUC-CN
    LANG_BIG5,
    LANG_CHARSET_COUNT
};

// What a byte sequence no table defines turns into.
constexpr u32 LANG_REPLACEMENT_CHAR = 0xFFFD;

// The table of ISO/IEC 8859 part `part` (1 to 11, 13 to 15); false for any other part.
bool Lang_Iso8859Part(u32 part, LangCharset *set);

// Decodes the character that starts at bytes[0] (`count` > 0 bytes readable)
// into *cp and sets *used to the bytes it took (1 or 2). A sequence the table
// does not define gives LANG_REPLACEMENT_CHAR and false; it takes both bytes
// of a broken two-byte sequence when the second is a non-ASCII byte that
// ends codes of the table, else only the first.
bool Lang_DecodeChar(LangCharset set, const u8 *bytes, u32 count, u32 *cp, u32 *used);

// The table's code of `cp` in out (1 or 2 bytes, returned); 0 when the table
// has no code for it. NUL has no code.
u32 Lang_EncodeChar(LangCharset set, u32 cp, u8 out[2]);

// Decodes one UTF-8 character strictly (no overlong forms, no surrogates,
// nothing past U+10FFFF) from `count` > 0 readable bytes. An invalid sequence
// gives LANG_REPLACEMENT_CHAR and false, and *used covers its longest valid
// beginning (at least one byte), so one U+FFFD stands for each broken piece.
bool Lang_Utf8Decode(const u8 *bytes, u32 count, u32 *cp, u32 *used);

// Bytes of cp in UTF-8 (1 to 4) written to out; 0 for a surrogate or a value past U+10FFFF.
u32 Lang_Utf8Encode(u32 cp, u8 out[4]);

// A DVB name (EN 300 468 Annex A: a first byte may select the table) of
// `count` bytes as UTF-8 in out, NUL-ended within `outSize`. Nothing past
// `count` is read; the text ends at a NUL; control characters become spaces;
// the result is valid UTF-8, cut on a character boundary at 256 bytes or at
// what `outSize` holds. Returns the UTF-8 byte count.
u32 Lang_DvbToUtf8(const u8 *bytes, u32 count, char *out, u32 outSize);

// UTF-8 text of `count` bytes (ending earlier at a NUL) as a DVB name in out:
// plain text unchanged, else the selector byte of the table that holds it
// (0x01 ISO/IEC 8859-5 for Cyrillic, 0x13 GB2312 for Chinese) and the text in
// that table, else 0x15 and the text as UTF-8. At most 255 bytes and at most
// `outSize`, cut on a character boundary of the DVB form; a NUL follows when
// there is room. Returns the DVB byte count.
u32 Lang_Utf8ToDvb(const char *text, u32 count, u8 *out, u32 outSize);
