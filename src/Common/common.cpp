/*
 * Provides stateless helpers: an MSB-first CRC-32 computed with sixteen compile-time tables,
 * byte-packing and text converters, the Internet checksum, and a test for a process in the output
 * of "ps". Every CRC entry point maps a start value of 0 to 0xFFFFFFFF through crcStart and then
 * folds bytes through crcUpdate. Comm_CRCCalculate instead uses only the byte table. The remaining
 * functions share no state.
 */
#include "Common/common.h"

#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <array>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

namespace {

// ---- CRC-32, slicing by 16 ----
//
// The CRC is defined bit by bit (MSB first); it is computed here with tables
// built at compile time. kCrc[0] is the classic byte table; kCrc[k][v] is
// what byte v contributes when k zero bytes follow it, so sixteen bytes are
// folded into the register with sixteen independent look-ups. Bytes are
// read one by one and assembled most significant first: no unaligned word
// loads and nothing that depends on the machine's byte order (the card is
// ARM).

constexpr u32 kCrcPoly = 0x04C11DB7u;
// The main loop of crcUpdate consumes this many bytes per pass.
constexpr int kSlices = 16;

using CrcTables = std::array<std::array<u32, 256>, kSlices>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (u32 v = 0; v < 256; ++v) {
        // The byte is placed in the top of the register and put through eight shift-and-XOR steps.
        // For v = 1, seven shifts leave 0x80000000 and the eighth shifts that bit out and XORs in
        // the polynomial, so kCrc[0][1] equals kCrcPoly, as the first assertion checks.
        u32 crc = v << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPoly : crc << 1;
        t[0][v] = crc;
    }
    for (int k = 1; k < kSlices; ++k)
        for (u32 v = 0; v < 256; ++v) t[k][v] = (t[k - 1][v] << 8) ^ t[0][t[k - 1][v] >> 24];
    return t;
}

constexpr CrcTables kCrc = makeCrcTables();

static_assert(kCrc[0][1] == kCrcPoly, "byte table");
static_assert(kCrc[0][0x80] == 0x690CE0EEu, "byte table");

inline u32 loadBE32(const u8 *p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3];
}

u32 crcUpdate(u32 crc, const u8 *p, size_t length)
{
    while (length >= 16) {
        // Only the first word takes the register, because the four register bytes line up with the
        // first four data bytes. The top byte of `a` is followed by fifteen more bytes and so uses
        // kCrc[15]; the low byte of `d` is followed by none and uses kCrc[0].
        u32 a = crc ^ loadBE32(p);
        u32 b = loadBE32(p + 4);
        u32 c = loadBE32(p + 8);
        u32 d = loadBE32(p + 12);
        crc = kCrc[15][a >> 24] ^ kCrc[14][(a >> 16) & 0xFF] ^ kCrc[13][(a >> 8) & 0xFF] ^ kCrc[12][a & 0xFF] ^
              kCrc[11][b >> 24] ^ kCrc[10][(b >> 16) & 0xFF] ^ kCrc[9][(b >> 8) & 0xFF] ^ kCrc[8][b & 0xFF] ^
              kCrc[7][c >> 24] ^ kCrc[6][(c >> 16) & 0xFF] ^ kCrc[5][(c >> 8) & 0xFF] ^ kCrc[4][c & 0xFF] ^
              kCrc[3][d >> 24] ^ kCrc[2][(d >> 16) & 0xFF] ^ kCrc[1][(d >> 8) & 0xFF] ^ kCrc[0][d & 0xFF];
        p += 16;
        length -= 16;
    }
    while (length-- > 0) crc = (crc << 8) ^ kCrc[0][(crc >> 24) ^ *p++];
    return crc;
}

// A start of 0 cannot be passed through, so a chained call whose previous result was 0 restarts
// from 0xFFFFFFFF.
inline u32 crcStart(u32 initial) { return initial == 0 ? 0xFFFFFFFFu : initial; }

}  // namespace

u32 Common_CRCCalculate(const u8 *data, u32 length, u32 initial)
{
    // Returns 0 for a null buffer, whereas Common_CRC_Calculate returns the start value.
    if (data == nullptr) {
        ZK_LOG(LOG_INFO, "SYS", "Param is NULL!\n");
        return 0;
    }
    return crcUpdate(crcStart(initial), data, length);
}

u32 Common_CRC_Calculate(const u8 *data, u32 length, u32 initial)
{
    // No check and no message here; a null buffer of any length reads nothing.
    if (data == nullptr) return crcStart(initial);
    return crcUpdate(crcStart(initial), data, length);
}

u32 Common_CRC_calculate(const u8 *data, u32 length, u32 initial) { return Common_CRC_Calculate(data, length, initial); }

u32 Common_CheckCRC(const u8 *data, u32 length, u32 initial) { return Common_CRC_Calculate(data, length, initial); }

u32 Comm_CRCCalculate(const u16 *data, u32 length, u32 initial)
{
    u32 crc = crcStart(initial);
    if (data == nullptr) return crc;
    // Only the low byte of each 16-bit unit enters the CRC.
    for (u32 i = 0; i < length; ++i) crc = (crc << 8) ^ kCrc[0][(crc >> 24) ^ (data[i] & 0xFFu)];
    return crc;
}

// ---- converters and checks ----

void Common_ChangeBit8To32(u32 *words, const u8 *bytes, u8 length)
{
    // At most 196 bytes, which is 49 words. Trailing bytes that do not fill a word are ignored: a
    // length of 10 packs 2 words and leaves bytes 8 and 9 unused.
    if (words == nullptr || bytes == nullptr || length > 196) return;
    for (u32 i = 0; i < (u32)length / 4; ++i) words[i] = loadBE32(bytes + 4 * i);
}

void Common_ChangeBit32To8(const u32 *words, u8 *bytes, u8 length)
{
    if (words == nullptr || bytes == nullptr || length > 196) return;
    for (u32 i = 0; i < (u32)length / 4; ++i) {
        bytes[4 * i] = (u8)(words[i] >> 24);
        bytes[4 * i + 1] = (u8)(words[i] >> 16);
        bytes[4 * i + 2] = (u8)(words[i] >> 8);
        bytes[4 * i + 3] = (u8)words[i];
    }
}

void Common_AddrU32toString(char *buffer, u32 address)
{
    if (buffer == nullptr) return;
    snprintf(buffer, 1000, "%d.%d.%d.%d", (int)(address >> 24), (int)((address >> 16) & 0xFF),
             (int)((address >> 8) & 0xFF), (int)(address & 0xFF));
}

int Common_IsActiveProgram(const char *name)
{
    if (name == nullptr) {
        ZK_LOG(LOG_INFO, "SYS", "Null pointer!\n\n");
        return 0;
    }
    FILE *ps = ZK_ShellOpen("ps");
    if (ps == nullptr) return 0;
    char line[1024];
    int found = 0;
    while (fgets(line, sizeof line, ps) != nullptr) {
        // This is a plain substring test, so a name also matches any line that merely contains it,
        // such as a longer process name.
        if (strstr(line, name) != nullptr) {
            found = 1;
            break;
        }
    }
    // The pipe is closed on both the found and the not-found paths.
    ZK_ShellClose(ps);
    return found;
}

u16 Common_Calchksum(const void *buffer, u32 length)
{
    const u8 *p = static_cast<const u8 *>(buffer);
    u32 sum = 0;
    // A null buffer counts as empty: the sum is 0 and the result is 0xFFFF.
    if (p == nullptr) length = 0;
    while (length > 1) {
        u16 word;
        memcpy(&word, p, sizeof word);  // memory order, any alignment
        sum += word;
        p += 2;
        length -= 2;
    }
    if (length == 1) {
        // An odd last byte is paired with a zero byte after it in memory.
        u8 last[2] = {*p, 0};
        u16 word;
        memcpy(&word, last, sizeof word);
        sum += word;
    }
    // The carries are folded twice, because the first fold can carry into bit 16. For example,
    // 0x1FFFF folds to 0x10000, then to 0x10001, and the complement of its low half is 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return (u16)~sum;
}

// ---- carried, not called ----

void Common_Sort(u32 *keys, u32 *values, u32 count)
{
    if (keys == nullptr || values == nullptr || count < 1) return;
    for (u32 i = 0; i + 1 < count; ++i) {
        // A bubble sort that swaps keys and values together; equal keys are never swapped, so
        // their order is kept.
        for (u32 j = 0; j + 1 < count - i; ++j) {
            if (keys[j] > keys[j + 1]) {
                u32 k = keys[j];
                keys[j] = keys[j + 1];
                keys[j + 1] = k;
                u32 v = values[j];
                values[j] = values[j + 1];
                values[j + 1] = v;
            }
        }
    }
}

u64 Common_GetMsecTick()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Milliseconds of wall-clock time since the epoch; the value jumps if the system clock is set.
    return (u64)tv.tv_sec * 1000u + (u64)tv.tv_usec / 1000u;
}

void Common_ConvertUTF16ToASC(const u8 *source, u32 length, u8 *target)
{
    if (source == nullptr || target == nullptr) return;
    // Takes length / 2 big-endian units and keeps the low byte only when the high byte is zero;
    // for any other unit the target byte is left as it was.
    for (u32 i = 0; i < length / 2; ++i)
        if (source[2 * i] == 0) target[i] = source[2 * i + 1];
}

void Common_ConvertASCToUTF16(const u8 *source, u32 count, u8 *target)
{
    if (source == nullptr || target == nullptr) return;
    for (u32 i = 0; i < count; ++i) {
        // Writes 2 * count bytes, each unit with a zero high byte first.
        target[2 * i] = 0;
        target[2 * i + 1] = source[i];
    }
}

u32 Common_CheckSum(const u8 *data, u32 length)
{
    u32 sum = 0;
    if (data == nullptr) return 0;
    // The byte sum wraps modulo 2^32.
    for (u32 i = 0; i < length; ++i) sum += data[i];
    return sum;
}
