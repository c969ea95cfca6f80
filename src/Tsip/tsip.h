// The two TS-over-IP outputs.
#pragma once

int TSIP_InitializeParameter();
void *TSIP_UniCastARPRequest_Start(void *argument);
