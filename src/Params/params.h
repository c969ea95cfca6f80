// The parameter image file.
#pragma once

int PARAMS_Init();
