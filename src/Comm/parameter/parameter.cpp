#include "Comm/parameter/parameter.h"

#include "Driver/fpga.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "UserAuthor/user_author.h"

// Parameter-related start-up, in the order later steps rely on.
void Parameter_InitAll()
{
    ZKUser_InitUserAuthority();
    PARAMS_Init();
    PARAMS_Oxbin_Init_ENCODER();
    Encode_InitParams();
    Encode_InitVideoResInfo();
    Parameter_InitRtmpParameter();
    if (FPGA_GetBoardType() == 0) FPGA_VIXTask();
}

int Parameter_InitRtmpParameter() { return 0; }

void *Parameter_CtrlParamsRefresh(void *)
{
    for (;;) OS_Sleep(1);
    return nullptr;
}
