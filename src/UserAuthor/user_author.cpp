#include "UserAuthor/user_author.h"

#include <atomic>

#include <cjson/cJSON.h>

#include "CommonModules/Log/log.h"

// Rights come with the users module; until then everything is allowed.
void ZKUser_InitUserAuthority() {}

namespace {
std::atomic<u8> s_isSuperUser{ZK_AVERAGE_USER};
}

u8 ZKUser_GetUserIdentity() { return s_isSuperUser; }
void ZKUser_SetSuperUser() { s_isSuperUser = ZK_SUPER_USER; }
void ZKUser_SetAverageUser() { s_isSuperUser = ZK_AVERAGE_USER; }

// The rights table comes with the users module; the text is only checked.
u32 ZKUser_RecvUserAuthority(const char *pcJStr)
{
    if (pcJStr == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "input nullptr\n");
        return 1;
    }
    cJSON *root = cJSON_Parse(pcJStr);
    if (root == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "cJSON_Parse err\n");
        return 1;
    }
    cJSON_Delete(root);
    return 0;
}
