#include "Web/web_adapter.h"

#include "CommonModules/System/system.h"

const char *web_GetErrCodeString(u32 code) { return err_GetErrCodeString(code); }

u8 Web_GetRealSlot(u32 chassisType, u32 webSlot) { return ZKSYS_UISlot2HWSlot((u8)chassisType, (u8)webSlot); }
u8 Web_GetWebSlot(u32 chassisType, u32 hardwareSlot) { return ZKSYS_HWSlot2UISlot((u8)chassisType, (u8)hardwareSlot); }

u32 Web_SetHXPType(u8 chassisType)
{
    ZKSYS_SetHxpType(chassisType);
    return 0;
}

u8 Web_GetHXPType() { return (u8)ZKSYS_GetHxpType(); }
