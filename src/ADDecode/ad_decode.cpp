#include "ADDecode/ad_decode.h"

// No receiver is registered yet.
int ADV7180_I2C_Open() { return 0; }
int ad_register_all() { return 0; }
