// The two TS-over-IP outputs.
#pragma once

int TSIP_InitializeParameter();
void *TSIP_UniCastARPRequest_Start(void *argument);

// Factory defaults of the TS-over-IP records (live, then copied to web);
// nothing is written to the logic.
int TSIP_InitDefaultParameter();
