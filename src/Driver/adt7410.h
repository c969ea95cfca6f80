// ADT7410 temperature sensor on I2C bus 0 (address 0x4B). Carried for a
// board variant with this part; nothing starts it (the card reads the
// Zynq's own sensor).
#pragma once

#include "Common/zk_types.h"

enum ADT7410_ChipStatus { AD7410_CHIP_NOEXIST = 0, AD7410_CHIP_EXIST = 1 };
enum TempErrCode { ZK_TEMP_SUCCESS = 0, ZK_TEMP_PARAMS_ERR = 1, ZK_TEMP_SYNC_ERR = 2 };

constexpr u8 ADT7410_ADDRESS = 0x4B;

int ADT7410_OpenBus();
int ADT7410_CloseBus();
ADT7410_ChipStatus ADT7410_Detect();
int ADT7410_Init();
// 13-bit raw reading and degrees Celsius: 0, or 1 for a null output.
int ADT7410_GetTemperature(u16 *raw, float *degrees);
void *ADT7410_example(void *argument);
// 0, or 1282 when the thread cannot be started.
int ADT7410Task_Start();
int ADT7410_write(u8 reg, u8 value);
int ADT7410_read(u8 reg, u8 *value);
