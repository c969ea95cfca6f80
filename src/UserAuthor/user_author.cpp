/*
 * Keeps this card's slot's USER_AUTHORITY_NUM rights and the logged-in user's identity.
 * ZKUser_RecvUserAuthority builds a complete new table on the stack from a JSON message, through
 * applyList, and copies it over UserAuthority_Slot under s_mutex, so a reader never sees half a
 * message. The board-level check reads entry 0 and keeps its verdict in an atomic, which
 * ZKUser_GetLastModifyAuthority returns without taking the lock.
 */
#include "UserAuthor/user_author.h"

#include <math.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include <cjson/cJSON.h>

#include "CommonModules/Log/log.h"
#include "StatusProcess/status.h"

namespace {

const char *const kSuperUserName = "ruvex";

// Written by the IPComm server thread, read by the web thread: a rights
// message replaces the table as a whole under the lock.
std::mutex s_mutex;
stAccessModifyEn UserAuthority_Slot[USER_AUTHORITY_NUM];

std::atomic<u8> isSuperUser{ZK_AVERAGE_USER};
// Stays 0 until ZKUser_GetUser_BoardLevel_ModifyAuthority runs for the first time.
std::atomic<u8> isUserModifyAuthority{0};

// Sets every byte of the table. Byte 1 gives id 0x0101, view 1 and modify 1 in each entry; byte
// 0xFF gives id 0xFFFF and view and modify 0xFF.
void fillTable(stAccessModifyEn (&table)[USER_AUTHORITY_NUM], u8 byte) { memset(table, byte, sizeof table); }

void setIdentity(const char *name)
{
    // Every other name, an empty one included, makes the user average.
    isSuperUser = strncmp(name, kSuperUserName, USER_AUTHORITY_NAME_MAX) == 0 ? ZK_SUPER_USER : ZK_AVERAGE_USER;
}

// The rights of one user's list that belong to this card's slot.
void applyList(const cJSON *list, stAccessModifyEn (&table)[USER_AUTHORITY_NUM])
{
    // Example: on slot 2 the base is 512. Id 517 gives offset 5 and lands in entry 5. Id 300 gives
    // a negative offset and is skipped, and so is 517.5, which is not whole.
    const double base = (double)Status_GetSlotID() * USER_AUTHORITY_NUM;
    const cJSON *item;
    cJSON_ArrayForEach(item, list)
    {
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(item, "AuthorityId");
        if (!cJSON_IsNumber(id)) continue;
        // Ids of other slots, and numbers that are no id at all, are not ours.
        const double offset = id->valuedouble - base;
        if (!isfinite(offset) || offset < 0 || offset >= USER_AUTHORITY_NUM || offset != floor(offset)) continue;
        stAccessModifyEn &entry = table[(u32)offset];
        entry.u16AuthorityId = (u16)id->valuedouble;
        const cJSON *view = cJSON_GetObjectItemCaseSensitive(item, "ViewEnable");
        // Without ViewEnable the id is still written, but view and modify keep the 0xFF fill,
        // which the board-level check does not count as a grant.
        if (!cJSON_IsNumber(view)) continue;
        entry.u8ViewEnable = (u8)view->valueint;
        const cJSON *modify = cJSON_GetObjectItemCaseSensitive(item, "ModifyEnable");
        if (cJSON_IsNumber(modify)) entry.u8ModifyEnable = (u8)modify->valueint;
    }
}

}  // namespace

void ZKUser_InitUserAuthority()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // With byte 1 everywhere, entry 0 reports modify 1, so the board-level check passes until the
    // first rights message arrives.
    fillTable(UserAuthority_Slot, 1);
}

u32 ZKUser_RecvUserAuthority(const char *pcJStr)
{
    // A message withdraws every right first: what it does not grant, the
    // user does not have, also when it cannot be read.
    stAccessModifyEn table[USER_AUTHORITY_NUM];
    fillTable(table, 0xFF);
    u32 result = 0;
    cJSON *root = nullptr;
    const cJSON *data = nullptr;
    if (pcJStr == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "input nullptr\n");
        result = 1;
    } else if ((root = cJSON_Parse(pcJStr)) == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "cJSON_Parse err\n");
        result = 1;
    } else if (!cJSON_IsArray(data = cJSON_GetObjectItemCaseSensitive(root, "data"))) {
        ZK_LOG(LOG_ERROR, "SYS", "cJSON_GetObjectItem err\n");
        result = 255;
    } else {
        const cJSON *user;
        // All users in "data" write into the same table, so a later list overrides an earlier one
        // for the same entry. Each named user also sets the identity in turn, so the last named
        // user decides it.
        cJSON_ArrayForEach(user, data)
        {
            const cJSON *name = cJSON_GetObjectItemCaseSensitive(user, "UserName");
            if (cJSON_IsString(name) && name->valuestring != nullptr) setIdentity(name->valuestring);
            const cJSON *list = cJSON_GetObjectItemCaseSensitive(user, "Authoritylist");
            if (cJSON_IsArray(list)) applyList(list, table);
        }
    }
    // On the two parse failures root is still null, and cJSON_Delete does nothing for null.
    cJSON_Delete(root);
    // The copy runs on every path, so text that is refused still withdraws every right.
    std::lock_guard<std::mutex> lock(s_mutex);
    memcpy(UserAuthority_Slot, table, sizeof table);
    return result;
}

u32 ZKUser_GetUser_BoardLevel_ModifyAuthority()
{
    u8 modify;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        modify = UserAuthority_Slot[0].u8ModifyEnable;
    }
    // Only exactly 1 counts as a grant. The 0xFF left where a message granted nothing gives 0.
    isUserModifyAuthority = modify == 1 ? 1 : 0;
    return isUserModifyAuthority;
}

u32 ZKUser_GetLastModifyAuthority() { return isUserModifyAuthority; }

bool ZKUser_GetAuthority(u32 index, stAccessModifyEn *entry)
{
    if (index >= USER_AUTHORITY_NUM || entry == nullptr) return false;
    std::lock_guard<std::mutex> lock(s_mutex);
    *entry = UserAuthority_Slot[index];
    return true;
}

u32 ZKUser_SetUserIdentityByLoginInfo(const char *pUserName)
{
    if (pUserName == nullptr) {
        isSuperUser = ZK_AVERAGE_USER;
        return 0;
    }
    setIdentity(pUserName);
    return 0;
}

void ZKUser_SetSuperUser() { isSuperUser = ZK_SUPER_USER; }
void ZKUser_SetAverageUser() { isSuperUser = ZK_AVERAGE_USER; }
u8 ZKUser_GetUserIdentity() { return isSuperUser; }
