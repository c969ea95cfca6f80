#pragma once
void ZKUser_InitUserAuthority();

#include "Common/zk_types.h"

enum { ZK_AVERAGE_USER = 0, ZK_SUPER_USER = 1 };
// The identity the last user-rights message set; ordinary user from start.
u8 ZKUser_GetUserIdentity();
void ZKUser_SetSuperUser();
void ZKUser_SetAverageUser();
