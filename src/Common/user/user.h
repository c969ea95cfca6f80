// The card's local users: up to ten names with passwords in USER_FILE, one
// "name:password" line each. Every operation reloads the file first; the
// web application's user services wrap them.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"

#define USER_FILE "/zelkor_data/auth.user"

constexpr u32 USER_MAX_NUM = 10;
// Names and passwords are 2 to 20 characters long.
constexpr u32 USER_TEXT_MIN = 2;
constexpr u32 USER_TEXT_MAX = 20;

struct ST_USER_INFO {
    char u8UserName[USER_TEXT_MAX + 1];
    char u8UserPasswd[USER_TEXT_MAX + 1];
    bool isEnable;
};

// Loads the file into the table: 0 (a missing file is an empty one); 1030
// when it cannot be read.
zkErrCode user_LoadUser();
// Writes every enabled user and replaces the file: 0 or 1030.
zkErrCode user_SaveUser();
// Index of the user with exactly this name, or -1 (also for a null name).
int user_FindUser(const char *name);
// 0 when the user exists and the password is equal; 1026 for a name or
// password of the wrong length, 1028 for an unknown user, 1031 for a wrong
// password, or the load result.
zkErrCode user_CheckUser(const char *name, const char *passwd);
// 0 after saving; 1026, 1029 when ten users exist, 1027 for an existing
// name, or the load or save result.
zkErrCode user_AddUser(const char *name, const char *passwd);
// 0 after saving; 1026, 1028, or the load or save result.
zkErrCode user_ModifyUser(const char *name, const char *passwd);
// 0 after saving without the user; 1028, or the load or save result.
zkErrCode user_DelUser(const char *name);
// Copies the loaded users into `table` (room for `capacity`) and their
// number into `*count`: 0; 4 for a null table or a capacity below the
// number of users; or the load result. Writes nothing.
zkErrCode user_ShowUser(ST_USER_INFO *table, u32 capacity, u32 *count);
