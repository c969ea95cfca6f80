// The stand-ins both web fuzz targets share: the user's right, the chassis
// type, the logic's and the video module's registers, the users, the EDID
// and the other neighbours of the system commands' adapters. They answer
// plainly and count what would change the card.
#include <string.h>

#include "ADDecode/edid.h"
#include "Comm/net/net.h"
#include "Common/EAS/eas.h"
#include "Common/user/user.h"
#include "CommonModules/System/system.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/encode/encode.h"
#include "MNG/bmn.h"
#include "Params/params_backup.h"
#include "UserAuthor/user_author.h"
#include "fuzz_web_stubs.h"

namespace {
// The modify right ZKUser_GetUser_BoardLevel_ModifyAuthority reports; it starts at 1, and the
// driver sets it from bit 0 of each request.
int s_right = 1;
// Counts calls that would change the card; the driver resets it per request and traps if a refused
// request left it non-zero.
int s_changes = 0;
u32 s_hxpType = 0;
// 1024 logic registers; any read past them gives all ones.
u32 s_regs[1024];
// 65536 entries, so every 16-bit address has a slot.
u16 s_moduleRegs[65536];
}  // namespace

namespace fuzzweb {
void SetModifyRight(int allowed) { s_right = allowed; }
int ChangesMade() { return s_changes; }
void ResetChanges() { s_changes = 0; }
// Returns 0 so stubs can pass its result back as their success code.
int CountChange()
{
    ++s_changes;
    return 0;
}
}  // namespace fuzzweb

using fuzzweb::CountChange;

u32 ZKUser_GetUser_BoardLevel_ModifyAuthority() { return (u32)s_right; }
void ZKSYS_SetHxpType(u32 type) { s_hxpType = type; }
u32 ZKSYS_GetHxpType() { return s_hxpType; }
// Slot translation is the identity in both directions.
u8 ZKSYS_HWSlot2UISlot(u8, u8 slot) { return slot; }
u8 ZKSYS_UISlot2HWSlot(u8, u8 slot) { return slot; }

void FPGA_REG_Read(u32 index, u32 *value)
{
    // Index 1024 or more reads 0xFFFFFFFF; a null value pointer is left alone.
    if (value != nullptr) *value = index < 1024 ? s_regs[index] : 0xFFFFFFFFu;
}
int FPGA_REG_Write(u32 index, u32 value)
{
    // Counted before the range check, so a write that fails with -1 still counts.
    CountChange();
    if (index >= 1024) return -1;
    s_regs[index] = value;
    return 0;
}

int Encode_SetCheckSwitch(u32) { return 0; }
int Encode_Reset(u32) { return CountChange(); }
int oxbin_UART_Clear() { return 0; }
int oxbin_UART_switch(u32) { return 0; }
int oxbin_ReadGs2970Reg(u16 address, u16 *value)
{
    *value = s_moduleRegs[address];
    return 0;
}
int oxbin_WriteGs2970Reg(u32 address, u32 value)
{
    CountChange();
    // The address is masked to 16 bits: 0x10005 lands on register 5.
    s_moduleRegs[address & 0xFFFF] = (u16)value;
    return 0;
}

zkErrCode Net_GetIpAddr(const char *, u32 *ip)
{
    *ip = 0xC633640Au;
    return ZK_SUCCESS;
}
zkErrCode BMN_SubBoardReboot() { return (zkErrCode)CountChange(); }
int PARAMS_Encode_Default() { return CountChange(); }
void PARAMS_TSP_Default() { CountChange(); }
void EAS_Default() { CountChange(); }
zkErrCode EAS_StoreEASConfiguration() { return ZK_SUCCESS; }
// The check always answers no such user; add, modify and delete only count.
zkErrCode user_CheckUser(const char *, const char *) { return ZK_ERR_USER_NOT_EXIST; }
zkErrCode user_AddUser(const char *, const char *) { return (zkErrCode)CountChange(); }
zkErrCode user_ModifyUser(const char *, const char *) { return (zkErrCode)CountChange(); }
zkErrCode user_DelUser(const char *) { return (zkErrCode)CountChange(); }
zkErrCode user_ShowUser(ST_USER_INFO *, u32, u32 *count)
{
    if (count != nullptr) *count = 0;
    return ZK_SUCCESS;
}
zkErrCode ADV7611_ExportEDID(char *link)
{
    if (link == nullptr) return ZK_ERR_PARAMS;
    // The link text is copied into the caller's buffer.
    strcpy(link, "download/edid.bin");
    return ZK_SUCCESS;
}
zkErrCode ADV7611_ImportEDID(const char *path)
{
    // A null or empty path gives ZK_ERR_PARAMS without counting a change.
    return path != nullptr && path[0] != '\0' ? (zkErrCode)CountChange() : ZK_ERR_PARAMS;
}
