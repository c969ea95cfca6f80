// The channel parameters: live and web copies and their refresh.
#pragma once

void Parameter_InitAll();
int Parameter_InitRtmpParameter();
void *Parameter_CtrlParamsRefresh(void *argument);
