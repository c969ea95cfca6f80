// A card of stand-ins for the web fuzz target: the neighbours the system,
// register, EDID and log commands reach answer plainly and count what would
// change the card; the commands of the other families are not served here.
#include <string.h>

#include "ADDecode/edid.h"
#include "Comm/net/net.h"
#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_json.h"
#include "Comm/parameter/parameter_store.h"
#include "Common/EAS/eas.h"
#include "Common/user/user.h"
#include "CommonModules/System/system.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/encode/encode.h"
#include "MNG/bmn.h"
#include "Params/params_backup.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_lut.h"
#include "UserAuthor/user_author.h"
#include "Web/web_internal.h"
#include "fuzz_web_stubs.h"

namespace {
int s_right = 1;
int s_changes = 0;
u32 s_hxpType = 0;
u32 s_regs[1024];
u16 s_moduleRegs[65536];
int change()
{
    ++s_changes;
    return 0;
}
}  // namespace

namespace fuzzweb {
void SetModifyRight(int allowed) { s_right = allowed; }
int ChangesMade() { return s_changes; }
void ResetChanges() { s_changes = 0; }
}  // namespace fuzzweb

u32 ZKUser_GetUser_BoardLevel_ModifyAuthority() { return (u32)s_right; }
void ZKSYS_SetHxpType(u32 type) { s_hxpType = type; }
u32 ZKSYS_GetHxpType() { return s_hxpType; }
u8 ZKSYS_HWSlot2UISlot(u8, u8 slot) { return slot; }
u8 ZKSYS_UISlot2HWSlot(u8, u8 slot) { return slot; }
u8 Status_GetSlotID() { return 0; }

u32 Resource_GetOxbinVersion(u8 port) { return port == 0 ? 0x00010203u : 0; }
u32 Resource_getBoardDescriptor(u8, u8 *out)
{
    if (out == nullptr) return 4;
    memcpy(out, "KV-QN-21'\"$(x)/..  ", 20);  // a name no shell word may take as it is
    return 0;
}
u8 g_u8OxbinKernelInfo[2][64] = {"watiting...", "watiting..."};

void FPGA_REG_Read(u32 index, u32 *value)
{
    if (value != nullptr) *value = index < 1024 ? s_regs[index] : 0xFFFFFFFFu;
}
int FPGA_REG_Write(u32 index, u32 value)
{
    change();
    if (index >= 1024) return -1;
    s_regs[index] = value;
    return 0;
}

int Encode_SetCheckSwitch(u32) { return 0; }
int Encode_Reset(u32) { return change(); }
int oxbin_UART_Clear() { return 0; }
int oxbin_UART_switch(u32) { return 0; }
int oxbin_ReadGs2970Reg(u16 address, u16 *value)
{
    *value = s_moduleRegs[address];
    return 0;
}
int oxbin_WriteGs2970Reg(u32 address, u32 value)
{
    change();
    s_moduleRegs[address & 0xFFFF] = (u16)value;
    return 0;
}

zkErrCode Net_GetIpAddr(const char *, u32 *ip)
{
    *ip = 0xC633640Au;
    return ZK_SUCCESS;
}
zkErrCode BMN_SubBoardReboot() { return (zkErrCode)change(); }
int PARAMS_Encode_Default() { return change(); }
void PARAMS_TSP_Default() { change(); }
void EAS_Default() { change(); }
zkErrCode EAS_StoreEASConfiguration() { return ZK_SUCCESS; }
int DATA_Save() { return 0; }
int Parameter_StoreFile(ParamStoreFile) { return 0; }
TResource_TS *Resource_getSelfHandle() { return nullptr; }
zkErrCode user_CheckUser(const char *, const char *) { return ZK_ERR_USER_NOT_EXIST; }
zkErrCode user_AddUser(const char *, const char *) { return (zkErrCode)change(); }
zkErrCode user_ModifyUser(const char *, const char *) { return (zkErrCode)change(); }
zkErrCode user_DelUser(const char *) { return (zkErrCode)change(); }
zkErrCode user_ShowUser(ST_USER_INFO *, u32, u32 *count)
{
    if (count != nullptr) *count = 0;
    return ZK_SUCCESS;
}
void Parameter_LockWeb() {}
void Parameter_UnlockWeb() {}
void TSP_DebugPrintLUTInfo(u8) {}
zkErrCode ADV7611_ExportEDID(char *link)
{
    if (link == nullptr) return ZK_ERR_PARAMS;
    strcpy(link, "download/edid.bin");
    return ZK_SUCCESS;
}
zkErrCode ADV7611_ImportEDID(const char *path) { return path != nullptr && path[0] != '\0' ? (zkErrCode)change() : ZK_ERR_PARAMS; }

// The other families' commands.
#define NOT_SERVED(name) \
    zkErrCode name(buffer *) { return ZK_ERR_WEB_NOTEXIST; }
NOT_SERVED(web_processApplyOutputSetting)
NOT_SERVED(web_processClearAllErr)
NOT_SERVED(web_processClearAllTS)
NOT_SERVED(web_processGetAC3PassthroughPriority)
NOT_SERVED(web_processGetEASBoardExistStatus)
NOT_SERVED(web_processGetEASSourceInfo)
NOT_SERVED(web_processGetIPOutputSettings)
NOT_SERVED(web_processGetInputProgramStatus)
NOT_SERVED(web_processGetInputTSStatus)
NOT_SERVED(web_processGetOutputBoardInfo)
NOT_SERVED(web_processGetRtmpParameters)
NOT_SERVED(web_processGetRtmpStatus)
NOT_SERVED(web_processGetServiceList)
NOT_SERVED(web_processGetSubboardDetail)
NOT_SERVED(web_processGetSubboardParam)
NOT_SERVED(web_processGetSubboardTSInfo)
NOT_SERVED(web_processGetTSDetailStatus)
NOT_SERVED(web_processGetVideoResParams)
NOT_SERVED(web_processSetAC3PassthroughPriority)
NOT_SERVED(web_processSetIPOutputSetting)
NOT_SERVED(web_processSetProgramOutput)
NOT_SERVED(web_processSetRtmpParameters)
NOT_SERVED(web_processSetServiceEAS)
NOT_SERVED(web_processSetSubboardParam)
NOT_SERVED(web_processSetTsOutput)
