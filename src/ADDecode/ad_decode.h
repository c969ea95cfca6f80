// The input receivers behind the decoder-chip registry.
#pragma once

int ADV7180_I2C_Open();
int ad_register_all();
