#pragma once
int ZK_I2C_Init();
