// The two TS-over-IP outputs.
#pragma once

int TSIP_InitializeParameter();
void *TSIP_UniCastARPRequest_Start(void *argument);

// Factory defaults of the TS-over-IP records (live, then copied to web);
// nothing is written to the logic.
int TSIP_InitDefaultParameter();

// ---- used by the chassis link (minimal until the TS-over-IP outputs land) ----
struct TsipOutput_Params;
// Applies a full set of TS-over-IP output settings; 0.
int TSIP_ModfiyOutputParameter(const TsipOutput_Params *settings);
