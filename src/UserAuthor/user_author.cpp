#include "UserAuthor/user_author.h"

#include <atomic>

// Rights come with the chassis link; until then everything is allowed.
void ZKUser_InitUserAuthority() {}

namespace {
std::atomic<u8> s_isSuperUser{ZK_AVERAGE_USER};
}

u8 ZKUser_GetUserIdentity() { return s_isSuperUser; }
void ZKUser_SetSuperUser() { s_isSuperUser = ZK_SUPER_USER; }
void ZKUser_SetAverageUser() { s_isSuperUser = ZK_AVERAGE_USER; }

