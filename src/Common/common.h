// Small stateless helpers shared by the whole card: the CRC-32 of every
// stored file, chassis frame and PSI/SI section, byte-order and text
// converters, the Internet checksum and a process-presence test.
#pragma once

#include "Common/zk_types.h"

// ---- CRC-32 ----
// Polynomial 0x04C11DB7, most significant bit of each byte first, no
// reflection, no final inversion, started from `initial`, where 0 selects
// 0xFFFFFFFF: with that start it is the CRC-32/MPEG-2 of the MPEG-2 systems
// standard. A call started from the result of another goes on over the
// joined data.

// Logs and returns 0 for a null `data`.
u32 Common_CRCCalculate(const u8 *data, u32 length, u32 initial);
// The same without the check (PSI/SI sections, the EAS control message).
u32 Common_CRC_Calculate(const u8 *data, u32 length, u32 initial);
// Carried: the same as Common_CRC_Calculate.
u32 Common_CRC_calculate(const u8 *data, u32 length, u32 initial);
u32 Common_CheckCRC(const u8 *data, u32 length, u32 initial);
// Carried: the same CRC over the low byte of each of `length` 16-bit units.
u32 Comm_CRCCalculate(const u16 *data, u32 length, u32 initial);

// ---- converters and checks ----

// Packs length / 4 groups of four bytes, first byte most significant, into
// words; does nothing unless both pointers are set and length <= 196.
void Common_ChangeBit8To32(u32 *words, const u8 *bytes, u8 length);
// Carried: the reverse, each word most significant byte first.
void Common_ChangeBit32To8(const u32 *words, u8 *bytes, u8 length);
// A host-order IPv4 address as "a.b.c.d" into `buffer` (at most 1000 bytes).
void Common_AddrU32toString(char *buffer, u32 address);
// 1 when a line of the output of "ps" contains `name`, else 0.
int Common_IsActiveProgram(const char *name);
// RFC 1071 Internet checksum of `length` bytes taken as 16-bit words in
// memory order; store the result in memory order too.
u16 Common_Calchksum(const void *buffer, u32 length);

// ---- carried, not called ----
void Common_Sort(u32 *keys, u32 *values, u32 count);
u64 Common_GetMsecTick();
void Common_ConvertUTF16ToASC(const u8 *source, u32 length, u8 *target);
void Common_ConvertASCToUTF16(const u8 *source, u32 count, u8 *target);
u32 Common_CheckSum(const u8 *data, u32 length);
