#include "Common/err.h"

// One row of the error texts: the code, its English and its Chinese (UTF-8) text.
struct ST_ERR_STRING {
    u32 u32ErrCode;
    char aru8EnStr[100];
    char aru8CnStr[100];
};

#define ZK_ERR_TABLE_END 0xFFFFFFFFu

// The texts the web application shows as "description", in table order;
// codes without a row have no text.
const ST_ERR_STRING g_stErrArray[] = {
    {ZK_SUCCESS, "Success!", "成功"},
    {ZK_ERR_FAILURE, "Failure!", "失败"},
    {ZK_ERR_CONFIG_TIMEOUOT, "Config timeout!", "配置超时"},
    {ZK_ERR_VER, "Version error!", "版本错误"},
    {ZK_ERR_ENCODER_CONFIGTIMEOUT, "Encoder config timeout!", "编码器配置超时"},
    {ZK_ERR_ENCODER_PARAMETERS_ERR, "Encoder parameters error!", "编码器参数错误"},
    {ZK_ERR_ENCODER_FIRMWARE_ERR, "Encoder firmware error!", "编码器固件错误"},
    {ZK_ERR_RTMP_AUDIO_FORMAT, "Rtmp output can only support H264 and AAC encoded format streams!",
     "Rtmp输出只能支持H264和AAC编码格式流"},
    {ZK_ERR_WEB_POST_PARAM, "Web sent wrong parameters!", "Web下发参数有误"},
    {ZK_ERR_WEB_BAD_PARAM, "Get wrong parameters from server-side!", "获取服务端参数有误"},
    {ZK_ERR_WEB_TARFAIL, "Compress file failed!", "压缩文件失败"},
    {ZK_ERR_WEB_DIRCREATFAIL, "Failure to create directory!", "目录创建失败"},
    {ZK_ERR_WEB_MALLOC, "Open memory failed!", "开辟内存失败"},
    {ZK_ERR_WEB_GETPE, "Get PE parameters failed!", "获取PE参数失败"},
    {ZK_ERR_WEB_SETPE, "Set PE parameters failed!", "设置PE参数失败"},
    {ZK_ERR_WEB_USER_AUTH, "User authentication failed!", "用户认证失败"},
    {ZK_ERR_WEB_GET_PLAYER_ERR, "Get player failed!", "获取播放器失败"},
    {ZK_ERR_WEB_GET_PROGRAM_ERR, "Get program list failed!", "获取列表节目失败"},
    {ZK_ERR_WEB_NONSUPPORT_REBOOT, "Nonsupport softreboot!", "不支持软重启,请手动断电重启"},
    {ZK_ERR_WEB_REBOOT_ERROR, "Reboot Error!", "重启失败"},
    {ZK_ERR_USER_TOKEN_ERR, "token error", "Token错误"},
    {ZK_ERR_USER_TOKEN_TIMEOUT, "token has expired", "Token已失效"},
    {ZK_ERR_USER_WAS_LOGIN, "User is logged in", "用户已登录"},
    {ZK_ERR_USER_NOT_MODUIFY_AUTHORITY, "User does not have the permission to modify the module",
     "用户没有模块的修改权限"},
    {ZK_ERR_TABLE_END, "", ""},
};

// Set by the chassis link's thread, read by the web's: accessed atomically
// (the shared declaration keeps the plain u32 of the interface).
u32 g_enLanguage = 1;

int err_SetLanguage(u32 language)
{
    if (language != 0 && language != 1) return -1;
    __atomic_store_n(&g_enLanguage, language, __ATOMIC_RELAXED);
    return 0;
}

const char *err_GetErrCodeString(u32 code)
{
    u32 language = __atomic_load_n(&g_enLanguage, __ATOMIC_RELAXED);
    if (language != 0 && language != 1) return nullptr;
    for (const ST_ERR_STRING *row = g_stErrArray; row->u32ErrCode != ZK_ERR_TABLE_END; ++row) {
        if (row->u32ErrCode == code) return language == 1 ? row->aru8EnStr : row->aru8CnStr;
    }
    return nullptr;
}
