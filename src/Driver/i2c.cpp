#include "Driver/i2c.h"

// The I2C buses come up here; until they do, nothing is opened.
int ZK_I2C_Init() { return 0; }
