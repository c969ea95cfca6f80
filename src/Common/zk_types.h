// Fixed-width names used across the card's code.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef u8 BOOL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Slots of the chassis: 0..15 carry cards, 16 is the back board.
enum { SLOT0 = 0, SLOT15 = 15, SLOT_BB = 16 };
