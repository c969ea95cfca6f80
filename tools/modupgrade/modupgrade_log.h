// modupgrade's own log: one control word of level, output and module bits.
//
// A message carries one level bit and one module bit and is written when
// both are on; it goes to the console when CONSOLE is on and to the system
// log when SYSLOG is on. log_Init switches every bit on and starts syslogd
// on the log file. hostapp has a log of its own; the names live in this
// tool's namespace so that the two never meet at link time.
#pragma once

#include "Common/zk_types.h"

namespace modupgrade {

// Bit n of the control word; its name is entry n of the name table.
enum : u32 {
    MLOG_DEBUG = 0x1,
    MLOG_INFO = 0x2,
    MLOG_ERROR = 0x4,
    MLOG_EMERGENCY = 0x8,
    MLOG_CONSOLE = 0x10,
    MLOG_SYSLOG = 0x20,
    MLOG_SYS = 0x40,
    MLOG_PARAMS = 0x80,
    MLOG_UPGRADE = 0x100,
    MLOG_TSPROCESS = 0x200,
    MLOG_SIPROCESS = 0x400,
    MLOG_RESERVED = 0x800,
    MLOG_SOCKET = 0x1000,
    MLOG_HW = 0x2000,
    MLOG_WEB = 0x4000,
    MLOG_SNMP = 0x8000,
    MLOG_ENCODER = 0x10000,
};
constexpr u32 MLOG_NAME_NUM = 17;
constexpr u32 MLOG_NAME_LEN = 24;
// The control word after log_Init: every bit of the table.
constexpr u32 MLOG_ALL = (1u << MLOG_NAME_NUM) - 1;

// The log file syslogd writes, and its size in kilobytes.
#define MLOG_SAVE_PATH "/zelkor_data/log/log.txt"
constexpr u32 MLOG_SAVE_SIZE = 4096;

// 0 when the log file's directory exists (syslogd started, system log
// open), -1 otherwise; the module counts as initialised either way, with
// every control bit on. -1 for a null path (not initialised).
int log_Init(const char *pu8LogSavepath, u32 u32LogSavesize);
// One level bit, one module bit, then a printf format.
void log_printf(u32 u32Loglevel, u32 u32Modulemask, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Top bit set: ANDed into the control word (~bit clears a bit); else ORed in.
void log_Control(u32 u32Log);
// The date and the message, on the console and in the system log, whatever
// the control word says.
void log_TimeMark(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Restarts syslogd on an emptied log file; 0, or -1.
int log_ClearLog(const char *pu8LogSavepath, u32 u32LogSavesize);

// Back to the state before log_Init (tests).
void log_Reset();

}  // namespace modupgrade

#define MU_LOG(level, module, fmt, ...) \
    modupgrade::log_printf(level, module, "[%s:%d] " fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)
