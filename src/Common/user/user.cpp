#include "Common/user/user.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "CommonModules/Log/log.h"
#include "OS/zk_file.h"
#include "OS/zk_platform.h"

namespace {

// The table lives for the process; each operation reloads it under the
// lock, so that two threads never interleave a load and a save.
std::recursive_mutex s_mutex;
ST_USER_INFO g_stUserArr[USER_MAX_NUM];
u32 g_u32UserNum = 0;

constexpr size_t kLineMax = 200;

#define USER_FAIL(text) ZK_LOG(LOG_ERROR, "SYS", "[%s]%d: " text "\n\n", __FUNCTION__, __LINE__)

bool lengthOk(const char *text)
{
    if (text == nullptr) return false;
    size_t n = strnlen(text, USER_TEXT_MAX + 1);
    return n >= USER_TEXT_MIN && n <= USER_TEXT_MAX;
}

// The file holds "name:password" lines that the loader splits at the first
// ':' and ends at white space: a name with ':' or white space, or a
// password with white space, would not come back as it was written (or
// would write another user's line).
bool textFitsTheFile(const char *text, bool name)
{
    for (const char *p = text; *p != '\0'; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c == 0x7F || (name && c == ':')) return false;
    }
    return true;
}

bool userTextOk(const char *text, bool name) { return lengthOk(text) && textFitsTheFile(text, name); }

int findLocked(const char *name)
{
    if (name == nullptr) return -1;
    for (u32 i = 0; i < g_u32UserNum; ++i)
        if (g_stUserArr[i].isEnable && strcmp(g_stUserArr[i].u8UserName, name) == 0) return (int)i;
    return -1;
}

// One line of the file into the next free entry; false when it holds no user.
bool takeLine(const char *line)
{
    const char *colon = strchr(line, ':');
    if (colon == nullptr) return false;
    size_t nameLen = (size_t)(colon - line);
    const char *passwd = colon + 1;
    while (*passwd == ' ' || *passwd == '\t') ++passwd;
    size_t passwdLen = 0;
    while (passwd[passwdLen] != '\0' && passwd[passwdLen] != ' ' && passwd[passwdLen] != '\t' &&
           passwd[passwdLen] != '\r' && passwd[passwdLen] != '\n')
        ++passwdLen;
    // A name or password longer than the table holds is not cut into
    // another user's: the line is left out.
    if (nameLen > USER_TEXT_MAX || passwdLen > USER_TEXT_MAX) {
        ZK_LOG(LOG_ERROR, "SYS", "[%s]%d: user line too long, ignored!\n\n", __FUNCTION__, __LINE__);
        return false;
    }
    ST_USER_INFO &entry = g_stUserArr[g_u32UserNum];
    memcpy(entry.u8UserName, line, nameLen);
    entry.u8UserName[nameLen] = '\0';
    memcpy(entry.u8UserPasswd, passwd, passwdLen);
    entry.u8UserPasswd[passwdLen] = '\0';
    entry.isEnable = true;
    // Passwords never reach the log.
    ZK_LOG(LOG_INFO, "SYS", "[%s]%d: Name = %s Passwd = %s!\n\n", __FUNCTION__, __LINE__, entry.u8UserName, "******");
    ++g_u32UserNum;
    return true;
}

}  // namespace

zkErrCode user_LoadUser()
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    memset(g_stUserArr, 0, sizeof g_stUserArr);
    g_u32UserNum = 0;
    FILE *f = fopen(ZK_Path(USER_FILE).c_str(), "re");
    if (f == nullptr) {
        // A card without users yet has no file: its first user must be
        // addable.
        if (errno == ENOENT) return ZK_SUCCESS;
        USER_FAIL("Open user file error!");
        return ZK_ERR_USER_OPEN_FILE_ERROR;
    }
    char line[kLineMax];
    bool inLongLine = false;
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t n = strlen(line);
        bool ends = n > 0 && line[n - 1] == '\n';
        // The rest of an overlong line is no line of its own.
        if (inLongLine) {
            inLongLine = !ends;
            continue;
        }
        if (!ends && !feof(f)) {
            ZK_LOG(LOG_ERROR, "SYS", "[%s]%d: user line too long, ignored!\n\n", __FUNCTION__, __LINE__);
            inLongLine = true;
            continue;
        }
        if (g_u32UserNum < USER_MAX_NUM) takeLine(line);
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        memset(g_stUserArr, 0, sizeof g_stUserArr);
        g_u32UserNum = 0;
        USER_FAIL("Open user file error!");
        return ZK_ERR_USER_OPEN_FILE_ERROR;
    }
    return ZK_SUCCESS;
}

zkErrCode user_SaveUser()
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    std::string text;
    for (u32 i = 0; i < g_u32UserNum; ++i) {
        if (!g_stUserArr[i].isEnable) continue;
        text += g_stUserArr[i].u8UserName;
        text += ':';
        text += g_stUserArr[i].u8UserPasswd;
        text += '\n';
    }
    if (ZK_ReplaceFile(ZK_Path(USER_FILE), text.data(), text.size()) != 0) {
        USER_FAIL("Open user file error!");
        return ZK_ERR_USER_OPEN_FILE_ERROR;
    }
    return ZK_SUCCESS;
}

int user_FindUser(const char *name)
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    if (user_LoadUser() != ZK_SUCCESS) return -1;
    return findLocked(name);
}

zkErrCode user_CheckUser(const char *name, const char *passwd)
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    zkErrCode err = user_LoadUser();
    if (err != ZK_SUCCESS) {
        USER_FAIL("Load user file error!");
        return err;
    }
    if (!lengthOk(name) || !lengthOk(passwd)) {
        USER_FAIL("User Name or passwd len error!");
        return ZK_ERR_USER_LEN_ERROR;
    }
    int index = findLocked(name);
    if (index < 0) {
        USER_FAIL("User not exist!");
        return ZK_ERR_USER_NOT_EXIST;
    }
    if (strcmp(g_stUserArr[index].u8UserPasswd, passwd) != 0) return ZK_ERR_USER_PWD_ERR;
    return ZK_SUCCESS;
}

zkErrCode user_AddUser(const char *name, const char *passwd)
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    zkErrCode err = user_LoadUser();
    if (err != ZK_SUCCESS) {
        USER_FAIL("Load user file error!");
        return err;
    }
    if (!userTextOk(name, true) || !userTextOk(passwd, false)) {
        USER_FAIL("User Name or passwd len error!");
        return ZK_ERR_USER_LEN_ERROR;
    }
    if (g_u32UserNum >= USER_MAX_NUM) {
        USER_FAIL("User is full!");
        return ZK_ERR_USER_FULL;
    }
    if (findLocked(name) >= 0) {
        USER_FAIL("User exist!");
        return ZK_ERR_USER_EXIST;
    }
    ST_USER_INFO &entry = g_stUserArr[g_u32UserNum++];
    snprintf(entry.u8UserName, sizeof entry.u8UserName, "%s", name);
    snprintf(entry.u8UserPasswd, sizeof entry.u8UserPasswd, "%s", passwd);
    entry.isEnable = true;
    err = user_SaveUser();
    if (err != ZK_SUCCESS) USER_FAIL("Save user file error!");
    return err;
}

zkErrCode user_ModifyUser(const char *name, const char *passwd)
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    zkErrCode err = user_LoadUser();
    if (err != ZK_SUCCESS) {
        USER_FAIL("Load user file error!");
        return err;
    }
    if (!lengthOk(name) || !userTextOk(passwd, false)) {
        USER_FAIL("User Name or passwd len error!");
        return ZK_ERR_USER_LEN_ERROR;
    }
    int index = findLocked(name);
    if (index < 0) {
        USER_FAIL("User not exist!");
        return ZK_ERR_USER_NOT_EXIST;
    }
    snprintf(g_stUserArr[index].u8UserPasswd, sizeof g_stUserArr[index].u8UserPasswd, "%s", passwd);
    err = user_SaveUser();
    if (err != ZK_SUCCESS) USER_FAIL("Save user file error!");
    return err;
}

zkErrCode user_DelUser(const char *name)
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    zkErrCode err = user_LoadUser();
    if (err != ZK_SUCCESS) {
        USER_FAIL("Load user file error!");
        return err;
    }
    int index = findLocked(name);
    if (index < 0) {
        USER_FAIL("User not exist!");
        return ZK_ERR_USER_NOT_EXIST;
    }
    g_stUserArr[index].isEnable = false;
    err = user_SaveUser();
    if (err != ZK_SUCCESS) USER_FAIL("Save user file error!");
    return err;
}

zkErrCode user_ShowUser(ST_USER_INFO *table, u32 capacity, u32 *count)
{
    std::lock_guard<std::recursive_mutex> lock(s_mutex);
    zkErrCode err = user_LoadUser();
    if (err != ZK_SUCCESS) {
        USER_FAIL("Load user file error!");
        return err;
    }
    if (table == nullptr || count == nullptr) {
        USER_FAIL("NULL Pointer!");
        return ZK_ERR_PARAMS;
    }
    if (capacity < g_u32UserNum) {
        USER_FAIL("Params error!");
        return ZK_ERR_PARAMS;
    }
    // Only as many entries as there are users: the caller's table may be
    // smaller than ten.
    memcpy(table, g_stUserArr, g_u32UserNum * sizeof(ST_USER_INFO));
    *count = g_u32UserNum;
    return ZK_SUCCESS;
}
