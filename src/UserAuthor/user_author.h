// The per-slot user rights the back board sends (IPComm command 0x20C) and
// the identity of the logged-in user. The card keeps the 256 rights of its
// own slot; the modifying web commands ask for the board-level modify right
// first.
#pragma once

#include "Common/zk_types.h"

// One right: entry i of the table stands for authority id own slot * 256 + i.
struct stAccessModifyEn {
    u16 u16AuthorityId;
    u8 u8ViewEnable;
    u8 u8ModifyEnable;
};
static_assert(sizeof(stAccessModifyEn) == 4, "stAccessModifyEn is 4 bytes");

constexpr u32 USER_AUTHORITY_NUM = 256;
// Longest user name taken from a rights message.
constexpr u32 USER_AUTHORITY_NAME_MAX = 20;

enum zkUserIdentity { ZK_AVERAGE_USER = 0, ZK_SUPER_USER = 1 };

// Every right allowed (id 0x0101, view 1, modify 1): the board may be
// modified until the back board sends rights.
void ZKUser_InitUserAuthority();
// Applies the back board's rights JSON text (zero-terminated). Every right
// is withdrawn first, also when the text is then refused: 0; 1 for no or
// unparsable text; 255 when "data" is missing or not an array.
u32 ZKUser_RecvUserAuthority(const char *pcJStr);
// 1 when entry 0 allows modifying, else 0; also kept as the last result.
u32 ZKUser_GetUser_BoardLevel_ModifyAuthority();
// The last result of the board-level check.
u32 ZKUser_GetLastModifyAuthority();
// A copy of entry `index` (0 to 255); false beyond.
bool ZKUser_GetAuthority(u32 index, stAccessModifyEn *entry);

// The super user is "ruvex"; everyone else is an average user. 0.
u32 ZKUser_SetUserIdentityByLoginInfo(const char *pUserName);
void ZKUser_SetSuperUser();
void ZKUser_SetAverageUser();
// The current identity (ZK_AVERAGE_USER until set).
u8 ZKUser_GetUserIdentity();
