// Users and the per-slot user rights the back board sends.
#pragma once

#include "Common/zk_types.h"

void ZKUser_InitUserAuthority();

enum { ZK_AVERAGE_USER = 0, ZK_SUPER_USER = 1 };
// The identity the last user-rights message set; ordinary user from start.
u8 ZKUser_GetUserIdentity();
void ZKUser_SetSuperUser();
void ZKUser_SetAverageUser();

// Applies the back board's user-rights JSON text (zero-terminated): 0, 1 for
// no or unparsable text.
u32 ZKUser_RecvUserAuthority(const char *pcJStr);
