// The card's log: console, system log and the de-duplicating device log.
//
// Every message of the card goes through log_printf(level, module, format, ...).
// It is written only when both its level and its module are switched on, and
// then to every switched-on output in a fixed order: console, syslog, the
// device log, and the custom output the web application hooks in.
#pragma once

#include <atomic>

#include "Common/zk_types.h"

// Levels and modules are names; a message is written when both are switched on.
#define LOG_ERROR "ERROR"
#define LOG_WARNING "WARNING"
#define LOG_INFO "INFO"
#define LOG_DEBUG "DEBUG"

void log_printf(const char *level, const char *module, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Convenience for the usual "[function:line] " prefix.
#define ZK_LOG(level, module, fmt, ...) \
    log_printf(level, module, "[%s:%d] " fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

// ---- files ----
#define LOG_SETTING_FILE "/zelkor_data/logSetting.json"
#define LOG_SAVE_DIR "/zelkor_data/log"
#define LOG_SYSLOG_FILE "/zelkor_data/log/log.txt"
#define LOG_UNIQ_FILE "/zelkor_data/log/device.log"
#define LOG_UNIQ_FILE_OLD "/zelkor_data/log/device.log.0"
// Size past which the device log is rotated (and the host's syslog file).
#define LOG_FILE_MAX_SIZE 2097152u

// ---- switches ----
#define LOG_LEVEL_NUM 4
#define LOG_OUTPUTMODE_NUM 4
#define LOG_MODULE_NUM 32

// One switch. Both fields are atomic: the web application's thread changes
// them while every other thread reads them to filter its messages.
struct LogInterface {
    std::atomic<u8> u8Value;          // 0 off, non-zero on
    std::atomic<const char *> pcstr;  // the switch's name; null for an empty slot
};

struct LogParams {
    LogInterface stLogLevel[LOG_LEVEL_NUM];
    LogInterface stLogOutputMode[LOG_OUTPUTMODE_NUM];
    LogInterface stLogModule[LOG_MODULE_NUM];
};

// ---- the operations table ----
typedef int (*LogInitFn)(const char *path);
typedef int (*LogVoidFn)(void);
typedef int (*LogOutputFn)(const char *level, const char *module, const char *text);
typedef int (*LogNameFn)(const char *name);
typedef int (*LogSetFn)(const char *name, u8 value);
typedef bool (*LogIsFn)(const char *name);

// Slots are atomic pointers: the web start installs its CustomLog and
// CustomLogClr while other threads already log. They are called like plain
// function pointers: `ctrl->SysLog(level, module, text)`.
struct LogCtrl {
    LogParams stLogParams;
    std::atomic<LogInitFn> log_Init;
    std::atomic<LogVoidFn> log_DeInit;
    std::atomic<LogVoidFn> LogSetting_ParamInit;
    std::atomic<LogOutputFn> ConsoleLog;
    std::atomic<LogVoidFn> ConsoleLogClr;
    std::atomic<LogOutputFn> SysLog;
    std::atomic<LogVoidFn> SysLogClr;
    std::atomic<LogOutputFn> UniqLog;
    std::atomic<LogVoidFn> UniqLogClr;
    std::atomic<LogOutputFn> CustomLog;
    std::atomic<LogVoidFn> CustomLogClr;
    std::atomic<LogNameFn> Log_GetLogLevel;
    std::atomic<LogSetFn> Log_SetModule;
    std::atomic<LogSetFn> Log_SetLevel;
    std::atomic<LogIsFn> Log_IsLevelEnable;
    std::atomic<LogIsFn> Log_IsModuleEnable;
    std::atomic<LogIsFn> Log_IsOutputModeEnable;
    std::atomic<LogVoidFn> LogSetting_StoreParam;
    std::atomic<LogVoidFn> Log_ClearLog;
};

// The one operations table of the module.
LogCtrl *Log_GetLogCtrlParams();
// Fills every slot with the function of the same name.
void Log_LogCrtlInit();

// ---- start and stop ----
void ZKLog_Init();
void ZKLog_DeInit();
int log_Init(const char *path);
int log_DeInit();

// ---- settings ----
int LogSetting_ParamInit();
int LogSetting_StoreParam();
int Log_RestoreParam();
void ZKLog_ParamInit();
u32 ZKLog_GetLevelNumber();
u32 ZKLog_GetOutputModeNumber();
u32 ZKLog_GetModuleNumber();
const char *ZKLog_GetModuleName(u32 index);

int Log_SetLevel(const char *name, u8 value);
int Log_SetModule(const char *name, u8 value);
bool Log_IsLevelEnable(const char *name);
bool Log_IsModuleEnable(const char *name);
bool Log_IsOutputModeEnable(const char *name);
// "DEBUG" 0, "INFO" 1, "WARNING" 2, "ERROR" 3; anything else 1.
int Log_GetLogLevel(const char *name);

// ---- the filter and the outputs ----
void log_string(const char *level, const char *module, const char *text);
// While it lives (and `on`), the messages of the thread that made it are
// dropped: for a step retried over and over whose failure was said once.
class LogThreadMute {
public:
    explicit LogThreadMute(bool on);
    ~LogThreadMute();
    LogThreadMute(const LogThreadMute &) = delete;
    LogThreadMute &operator=(const LogThreadMute &) = delete;

private:
    bool m_previous;
};
int ConsoleLog(const char *level, const char *module, const char *text);
int ConsoleLogClr();
int SysLog(const char *level, const char *module, const char *text);
int SysLogClr();
int UniqLog(const char *level, const char *module, const char *text);
int UniqLogClr();
int CustomLog(const char *level, const char *module, const char *text);
int CustomLogClr();
int Log_ClearLog();

// ---- carried helpers ----
void log_printfArray(const char *level, const char *module, const u8 *buffer, u32 length);
void assert_failed(const char *file, int line, const char *function, const char *comment, ...)
    __attribute__((format(printf, 4, 5)));
const char *Log_SyslogPriorityStr(int priority);
