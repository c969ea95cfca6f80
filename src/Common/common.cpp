#include "Common/common.h"

// Placeholder until the table-driven CRC lands.
u32 Common_CRC_Calculate(const u8 *data, u32 length, u32 initial)
{
    u32 crc = initial == 0 ? 0xFFFFFFFFu : initial;
    for (u32 i = 0; i < length; ++i) {
        crc ^= (u32)data[i] << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

u32 Common_CRCCalculate(const u8 *data, u32 length, u32 initial)
{
    if (data == nullptr) return 0;
    return Common_CRC_Calculate(data, length, initial);
}
