#include "Params/params.h"

int PARAMS_Init() { return 0; }
