#include "CommonModules/Log/log.h"

#include <cjson/cJSON.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "CommonModules/Log/log_syslog.h"
#include "OS/zk_file.h"
#include "OS/zk_platform.h"

namespace {

// ---- default tables ----

struct LogDefault {
    const char *name;
    u8 value;
};

constexpr LogDefault log_LevelName[] = {
    {LOG_ERROR, 1}, {LOG_WARNING, 1}, {LOG_INFO, 1}, {LOG_DEBUG, 0},
};
constexpr LogDefault log_OutputModeName[] = {
    {"CONSOLE", 0}, {"SYSLOG", 1}, {"UNIQLOG", 1}, {"CUSTOM", 1},
};
// "ALL" is a module of its own name; it switches nothing else.
constexpr LogDefault log_ModuleName[] = {
    {"ALL", 1}, {"SYS", 1},  {"PARAM", 1}, {"UPGRADE", 1}, {"TSP", 1},    {"SIP", 1},
    {"SOCKET", 1}, {"HW", 1}, {"WEB", 1},  {"SNMP", 1},    {"ENCODE", 1},
};

template <typename T, size_t N>
constexpr size_t countOf(const T (&)[N])
{
    return N;
}

static_assert(countOf(log_LevelName) == LOG_LEVEL_NUM, "four levels");
static_assert(countOf(log_OutputModeName) == LOG_OUTPUTMODE_NUM, "four outputs");
static_assert(countOf(log_ModuleName) <= LOG_MODULE_NUM, "module table fits its slots");

// The text as it appears in the device log: first-seen stamp, a blank,
// last-seen stamp, the repeat field, then the line.
constexpr size_t kStampLen = 15;
constexpr size_t kRepeatLen = 7;  // " %04d  " or " 9999+ "
constexpr size_t kUniqPrefixLen = kStampLen + 1 + kStampLen + kRepeatLen;
static_assert(kUniqPrefixLen == 38, "the stored prefix is 38 characters");
// Below this size the device log is only appended to.
constexpr off_t kUniqMergeMinSize = 257;
// How far back a repeat is looked for.
constexpr size_t kUniqWindow = 4096;

constexpr size_t kLineMax = 256;

// ---- module state ----

LogCtrl s_stLogCtrl;
std::atomic<bool> s_isLogInited{false};
thread_local bool s_isThreadMuted = false;
std::atomic<bool> s_isSyslogOpen{false};
// Guards the device log's read-modify-write and its rotation.
std::mutex s_LogUniqMutex;
// One writer of the settings file at a time (its temporary file has one name).
std::mutex s_SettingFileMutex;

const char *orEmpty(const char *s) { return s ? s : "(null)"; }

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool writeAll(int fd, const char *data, size_t length, off_t offset)
{
    while (length > 0) {
        ssize_t n = pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= (size_t)n;
        offset += n;
    }
    return true;
}

bool readAll(int fd, char *data, size_t length, off_t offset)
{
    while (length > 0) {
        ssize_t n = pread(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= (size_t)n;
        offset += n;
    }
    return true;
}

// The current local time as "Mmm dd hh:mm:ss": characters 4 to 18 of ctime's text.
void timeStamp(char out[kStampLen + 1])
{
    time_t now = time(nullptr);
    char text[32];
    if (ctime_r(&now, text) == nullptr || strlen(text) < 4 + kStampLen)
        snprintf(text, sizeof text, "    ??? ?? ??:??:??");
    memcpy(out, text + 4, kStampLen);
    out[kStampLen] = '\0';
}

long threadId() { return (long)syscall(SYS_gettid); }

int levelPriority(const char *level)
{
    if (level == nullptr) return LOGSYS_PRIO_INFO;
    if (strcmp(level, LOG_ERROR) == 0) return LOGSYS_PRIO_ERR;
    if (strcmp(level, LOG_WARNING) == 0) return LOGSYS_PRIO_WARNING;
    if (strcmp(level, LOG_INFO) == 0) return LOGSYS_PRIO_INFO;
    if (strcmp(level, LOG_DEBUG) == 0) return LOGSYS_PRIO_DEBUG;
    return LOGSYS_PRIO_INFO;
}

// ---- switches ----

void loadDefaults(LogInterface *slots, size_t slotCount, const LogDefault *defaults, size_t count)
{
    // Written slot by slot, never cleared first: a thread filtering a message
    // meanwhile sees either the old or the new switch, never an empty table.
    for (size_t i = 0; i < slotCount; ++i) {
        if (i < count) {
            slots[i].pcstr.store(defaults[i].name);
            slots[i].u8Value.store(defaults[i].value);
        } else {
            slots[i].pcstr.store(nullptr);
            slots[i].u8Value.store(0);
        }
    }
}

LogInterface *findSwitch(LogInterface *slots, size_t count, const char *name)
{
    if (name == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        const char *entry = slots[i].pcstr.load();
        if (entry != nullptr && strcmp(entry, name) == 0) return &slots[i];
    }
    return nullptr;
}

bool isEnabled(LogInterface *slots, size_t count, const char *name)
{
    LogInterface *entry = findSwitch(slots, count, name);
    return entry != nullptr && entry->u8Value.load() != 0;
}

int setSwitch(LogInterface *slots, size_t count, const char *name, u8 value)
{
    LogInterface *entry = findSwitch(slots, count, name);
    if (entry == nullptr) return -1;
    entry->u8Value.store(value);
    return 0;
}

// ---- message text ----

// Copies `text` into `out` (256 bytes) with every "zelkor", in any case,
// written as "product", cut at 255 characters; then strips trailing white
// space, '.' and '!' (never the first character).
void cleanText(const char *text, char out[kLineMax])
{
    static const char kFrom[] = "zelkor";
    static const char kTo[] = "product";
    const size_t fromLen = sizeof kFrom - 1;
    size_t n = 0;
    const char *s = text ? text : "";
    while (*s != '\0' && n < kLineMax - 1) {
        if (strncasecmp(s, kFrom, fromLen) == 0) {
            for (const char *t = kTo; *t != '\0' && n < kLineMax - 1; ++t) out[n++] = *t;
            s += fromLen;
        } else {
            out[n++] = *s++;
        }
    }
    while (n > 1) {
        unsigned char last = (unsigned char)out[n - 1];
        if (!isspace(last) && last != '.' && last != '!') break;
        --n;
    }
    out[n] = '\0';
}

// ---- device log ----

// Where a stored copy of `line` sits in the window, as a whole line: its
// 38-character prefix starts a line and a newline follows it at once, so a
// new "value 1" never takes over a stored "value 10". The window's text
// starts at `textStart` (a byte read before it tells whether it starts a
// line: `lineStartAtText`). Returns the offset of the stored line's
// prefix, or -1.
ssize_t findStoredLine(const std::string &window, size_t textStart, bool lineStartAtText,
                       const std::string &line)
{
    const char *base = window.data();
    size_t pos = textStart + kUniqPrefixLen;
    while (pos + line.size() < window.size()) {
        const void *hit = memmem(base + pos, window.size() - pos, line.data(), line.size());
        if (hit == nullptr) return -1;
        size_t at = (size_t)((const char *)hit - base);
        size_t end = at + line.size();
        size_t prefix = at - kUniqPrefixLen;
        bool startsLine = prefix == textStart ? lineStartAtText : base[prefix - 1] == '\n';
        if (end < window.size() && base[end] == '\n' && startsLine) return (ssize_t)prefix;
        pos = at + 1;
    }
    return -1;
}

// The repeat number of a stored repeat field (" %04d  " or " 9999+ ").
unsigned repeatOf(const char *field)
{
    unsigned n = 0;
    for (size_t i = 1; i < 5; ++i) {
        if (!isdigit((unsigned char)field[i])) break;
        n = n * 10 + (unsigned)(field[i] - '0');
    }
    return n;
}

void repeatField(unsigned repeat, char out[kRepeatLen + 1])
{
    if (repeat < 10000)
        snprintf(out, kRepeatLen + 1, " %04u  ", repeat);
    else
        snprintf(out, kRepeatLen + 1, " 9999+ ");
}

// Writes one line of UniqLog to the device log, merging it with a stored
// copy from the same thread near the end of the file.
void uniqlog(const std::string &line)
{
    std::lock_guard<std::mutex> lock(s_LogUniqMutex);
    const std::string path = ZK_Path(LOG_UNIQ_FILE);
    {
        Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        struct stat st;
        if (fd.ok() && fstat(fd.get(), &st) == 0) {
            char now[kStampLen + 1];
            timeStamp(now);
            std::string first(now);
            char repeat[kRepeatLen + 1];
            repeatField(0, repeat);

            off_t size = st.st_size;
            off_t writeAt = size;
            std::string tail;      // what is rewritten before the new line
            std::string replaced;  // the stored text from writeAt on, which the rewrite replaces
            if (size >= kUniqMergeMinSize) {
                off_t windowLen = size < (off_t)kUniqWindow ? size : (off_t)kUniqWindow;
                off_t windowStart = size - windowLen;
                // One byte more when there is one: it tells whether the
                // window starts a line.
                off_t readFrom = windowStart > 0 ? windowStart - 1 : 0;
                std::string window((size_t)(size - readFrom), '\0');
                if (readAll(fd.get(), &window[0], window.size(), readFrom)) {
                    size_t textStart = (size_t)(windowStart - readFrom);
                    bool lineStart = windowStart == 0 || window[0] == '\n';
                    ssize_t at = findStoredLine(window, textStart, lineStart, line);
                    if (at >= 0) {
                        size_t stored = (size_t)at;
                        size_t next = stored + kUniqPrefixLen + line.size() + 1;
                        first.assign(window, stored, kStampLen);
                        repeatField(repeatOf(&window[stored + kStampLen + 1 + kStampLen]) + 1, repeat);
                        tail.assign(window, textStart, stored - textStart);
                        tail.append(window, next, std::string::npos);
                        replaced.assign(window, textStart, std::string::npos);
                        writeAt = windowStart;
                    }
                }
            }
            // A file cut short mid-line (power lost during a write) must not
            // glue the new line to the broken one.
            if (!tail.empty()) {
                if (tail.back() != '\n') tail += '\n';
            } else if (writeAt > 0) {
                char last = '\n';
                if (readAll(fd.get(), &last, 1, writeAt - 1) && last != '\n') tail += '\n';
            }
            tail += first;
            tail += ' ';
            tail += now;
            tail += repeat;
            tail += line;
            tail += '\n';
            if (writeAll(fd.get(), tail.data(), tail.size(), writeAt)) {
                // A rewrite never leaves bytes of the old text behind the new line.
                off_t end = writeAt + (off_t)tail.size();
                if (end < size && ftruncate(fd.get(), end) != 0) {
                    // The new line is in place; a failed cut is retried by no one.
                }
            } else {
                // No room for all of it (a full partition): the file goes
                // back to what it held, so that no part of the line stays.
                // The replaced text goes back over bytes that had their room.
                bool restored = replaced.empty() || writeAll(fd.get(), replaced.data(), replaced.size(), writeAt);
                if (ftruncate(fd.get(), size) != 0 || !restored) {
                    // Left as it is: the next line starts on a line of its own.
                }
            }
            fsync(fd.get());
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > (off_t)LOG_FILE_MAX_SIZE) {
        const std::string old = ZK_Path(LOG_UNIQ_FILE_OLD);
        unlink(old.c_str());
        rename(path.c_str(), old.c_str());
    }
}

// ---- settings file ----

struct SettingGroup {
    const char *key;
    LogInterface *slots;
    size_t count;
};

void settingGroups(SettingGroup groups[3])
{
    LogParams &p = s_stLogCtrl.stLogParams;
    groups[0] = {"LogLevel", p.stLogLevel, LOG_LEVEL_NUM};
    groups[1] = {"LogOutputMode", p.stLogOutputMode, LOG_OUTPUTMODE_NUM};
    groups[2] = {"LogModule", p.stLogModule, LOG_MODULE_NUM};
}

// Writes `text` as the whole content of `path`, so that a power cut leaves
// either the old or the new file.
bool writeFileWhole(const std::string &path, const char *text)
{
    return ZK_ReplaceFile(path, text, strlen(text)) == 0;
}

bool readFileWhole(FILE *f, std::string &text)
{
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return ferror(f) == 0;
}

}  // namespace

// ---- operations table ----

LogCtrl *Log_GetLogCtrlParams() { return &s_stLogCtrl; }

void Log_LogCrtlInit()
{
    LogCtrl &c = s_stLogCtrl;
    c.log_Init = log_Init;
    c.log_DeInit = log_DeInit;
    c.LogSetting_ParamInit = LogSetting_ParamInit;
    c.ConsoleLog = ConsoleLog;
    c.ConsoleLogClr = ConsoleLogClr;
    c.SysLog = SysLog;
    c.SysLogClr = SysLogClr;
    c.UniqLog = UniqLog;
    c.UniqLogClr = UniqLogClr;
    c.CustomLog = CustomLog;
    c.CustomLogClr = CustomLogClr;
    c.Log_GetLogLevel = Log_GetLogLevel;
    c.Log_SetModule = Log_SetModule;
    c.Log_SetLevel = Log_SetLevel;
    c.Log_IsLevelEnable = Log_IsLevelEnable;
    c.Log_IsModuleEnable = Log_IsModuleEnable;
    c.Log_IsOutputModeEnable = Log_IsOutputModeEnable;
    c.LogSetting_StoreParam = LogSetting_StoreParam;
    c.Log_ClearLog = Log_ClearLog;
}

// ---- start and stop ----

void ZKLog_Init()
{
    Log_LogCrtlInit();
    LogInitFn init = s_stLogCtrl.log_Init;
    if (init != nullptr) init(LOG_SYSLOG_FILE);
}

void ZKLog_DeInit()
{
    LogVoidFn deinit = s_stLogCtrl.log_DeInit;
    if (deinit != nullptr) deinit();
}

int log_Init(const char *path)
{
    if (path == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "Param is NULL!\n");
        return -1;
    }
    // Until the settings are restored the module is not up: the messages of
    // the steps below reach standard output only (also when started again).
    s_isLogInited = false;
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "log_init Logs save path isn't absolute path\n");
    } else {
        std::string dir(path, (size_t)(slash - path));
        if (dir.empty()) dir = "/";
        DIR *d = opendir(ZK_Path(dir).c_str());
        if (d != nullptr)
            closedir(d);
        else
            ZK_ShellF("mkdir -p '%s'", dir.c_str());
    }
    LogSyslog_Ops().open();
    s_isSyslogOpen = true;
    Log_RestoreParam();
    s_isLogInited = true;
    return 0;
}

int log_DeInit()
{
    ZK_LOG(LOG_INFO, "SYS", "close log\n");
    if (s_isSyslogOpen) {
        s_isLogInited = false;
        LogSyslog_Ops().close();
        s_isSyslogOpen = false;
    }
    return 0;
}

// ---- settings ----

int LogSetting_ParamInit()
{
    LogParams &p = s_stLogCtrl.stLogParams;
    loadDefaults(p.stLogLevel, LOG_LEVEL_NUM, log_LevelName, countOf(log_LevelName));
    loadDefaults(p.stLogOutputMode, LOG_OUTPUTMODE_NUM, log_OutputModeName, countOf(log_OutputModeName));
    loadDefaults(p.stLogModule, LOG_MODULE_NUM, log_ModuleName, countOf(log_ModuleName));
    return 0;
}

int LogSetting_StoreParam()
{
    cJSON *root = cJSON_CreateObject();
    if (root == nullptr) return -1;
    SettingGroup groups[3];
    settingGroups(groups);
    for (const SettingGroup &g : groups) {
        cJSON *obj = cJSON_AddObjectToObject(root, g.key);
        if (obj == nullptr) continue;
        for (size_t i = 0; i < g.count; ++i) {
            const char *name = g.slots[i].pcstr.load();
            if (name != nullptr) cJSON_AddNumberToObject(obj, name, g.slots[i].u8Value.load());
        }
    }
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    if (text == nullptr) return -1;
    bool ok;
    {
        std::lock_guard<std::mutex> lock(s_SettingFileMutex);
        ok = writeFileWhole(ZK_Path(LOG_SETTING_FILE), text);
    }
    cJSON_free(text);
    return ok ? 0 : -1;
}

int Log_RestoreParam()
{
    LogSetting_ParamInit();
    const std::string path = ZK_Path(LOG_SETTING_FILE);
    if (access(path.c_str(), F_OK) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "file: %s is not exist\n", LOG_SETTING_FILE);
        LogSetting_StoreParam();
        return 0;
    }
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "open file: %s failed\n", LOG_SETTING_FILE);
        return -1;
    }
    std::string text;
    bool read = readFileWhole(f, text);
    fclose(f);
    cJSON *root = read ? cJSON_Parse(text.c_str()) : nullptr;
    if (root == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "root parse failed\n\n");
        return -1;
    }
    SettingGroup groups[3];
    settingGroups(groups);
    for (const SettingGroup &g : groups) {
        const cJSON *obj = cJSON_GetObjectItemCaseSensitive(root, g.key);
        if (!cJSON_IsObject(obj)) {
            ZK_LOG(LOG_ERROR, "PARAM", "Can't find %s\n", g.key);
            continue;
        }
        for (size_t i = 0; i < g.count; ++i) {
            const char *name = g.slots[i].pcstr.load();
            if (name == nullptr) continue;
            const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, name);
            if (cJSON_IsNumber(item)) g.slots[i].u8Value.store((u8)item->valueint);
        }
    }
    cJSON_Delete(root);
    return 0;
}

void ZKLog_ParamInit()
{
    LogSetting_ParamInit();
    LogSetting_StoreParam();
}

u32 ZKLog_GetLevelNumber() { return LOG_LEVEL_NUM; }
u32 ZKLog_GetOutputModeNumber() { return LOG_OUTPUTMODE_NUM; }
u32 ZKLog_GetModuleNumber() { return (u32)countOf(log_ModuleName); }

const char *ZKLog_GetModuleName(u32 index)
{
    if (index >= countOf(log_ModuleName)) return "Unknown";
    return log_ModuleName[index].name;
}

int Log_SetLevel(const char *name, u8 value)
{
    return setSwitch(s_stLogCtrl.stLogParams.stLogLevel, LOG_LEVEL_NUM, name, value);
}

int Log_SetModule(const char *name, u8 value)
{
    return setSwitch(s_stLogCtrl.stLogParams.stLogModule, LOG_MODULE_NUM, name, value);
}

bool Log_IsLevelEnable(const char *name)
{
    return isEnabled(s_stLogCtrl.stLogParams.stLogLevel, LOG_LEVEL_NUM, name);
}

bool Log_IsModuleEnable(const char *name)
{
    return isEnabled(s_stLogCtrl.stLogParams.stLogModule, LOG_MODULE_NUM, name);
}

bool Log_IsOutputModeEnable(const char *name)
{
    return isEnabled(s_stLogCtrl.stLogParams.stLogOutputMode, LOG_OUTPUTMODE_NUM, name);
}

int Log_GetLogLevel(const char *name)
{
    if (name == nullptr) return 1;
    if (strcmp(name, LOG_DEBUG) == 0) return 0;
    if (strcmp(name, LOG_INFO) == 0) return 1;
    if (strcmp(name, LOG_WARNING) == 0) return 2;
    if (strcmp(name, LOG_ERROR) == 0) return 3;
    return 1;
}

// ---- the filter and the outputs ----

void log_printf(const char *level, const char *module, const char *format, ...)
{
    char text[kLineMax];
    text[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    log_string(level, module, text);
}

LogThreadMute::LogThreadMute(bool on) : m_previous(s_isThreadMuted)
{
    if (on) s_isThreadMuted = true;
}

LogThreadMute::~LogThreadMute() { s_isThreadMuted = m_previous; }

void log_string(const char *level, const char *module, const char *text)
{
    if (!s_isLogInited) {
        printf("%s\n log module is not initialized\n", text ? text : "");
        return;
    }
    if (s_isThreadMuted) return;
    if (!Log_IsLevelEnable(level) || !Log_IsModuleEnable(module)) return;

    char clean[kLineMax];
    cleanText(text, clean);

    const struct {
        const char *mode;
        std::atomic<LogOutputFn> &op;
    } outputs[] = {
        {"CONSOLE", s_stLogCtrl.ConsoleLog},
        {"SYSLOG", s_stLogCtrl.SysLog},
        {"UNIQLOG", s_stLogCtrl.UniqLog},
        {"CUSTOM", s_stLogCtrl.CustomLog},
    };
    for (const auto &out : outputs) {
        if (!Log_IsOutputModeEnable(out.mode)) continue;
        LogOutputFn fn = out.op.load();
        if (fn != nullptr) fn(level, module, clean);
    }
}

int ConsoleLog(const char *level, const char *module, const char *text)
{
    printf("[%s][%s]%s\n", orEmpty(level), orEmpty(module), orEmpty(text));
    return 0;
}

int ConsoleLogClr() { return 0; }

int SysLog(const char *level, const char *module, const char *text)
{
    char message[kLineMax];
    snprintf(message, sizeof message, "[%s]%s", orEmpty(module), orEmpty(text));
    LogSyslog_Ops().write(levelPriority(level), message);
    return 0;
}

int SysLogClr()
{
    ZK_ShellF("syslogd -s 0 && rm -f '%s'* && syslogd -O '%s' -s %d", LOG_SYSLOG_FILE, LOG_SYSLOG_FILE,
              (int)LOG_FILE_MAX_SIZE);
    ZK_ShellF("rm -f '%s/core'* && sync", LOG_SAVE_DIR);
    return 0;
}

int UniqLog(const char *level, const char *module, const char *text)
{
    char line[kLineMax];
    snprintf(line, sizeof line, "[%ld][%s][%s]%s", threadId(), orEmpty(level), orEmpty(module), orEmpty(text));
    uniqlog(line);
    return 0;
}

int UniqLogClr()
{
    std::lock_guard<std::mutex> lock(s_LogUniqMutex);
    const std::string old = ZK_Path(LOG_UNIQ_FILE_OLD);
    const std::string current = ZK_Path(LOG_UNIQ_FILE);
    if (access(old.c_str(), F_OK) == 0) unlink(old.c_str());
    if (access(current.c_str(), F_OK) == 0) unlink(current.c_str());
    return 0;
}

int CustomLog(const char *, const char *, const char *) { return 0; }

int CustomLogClr() { return 0; }

int Log_ClearLog()
{
    std::atomic<LogVoidFn> *clears[] = {&s_stLogCtrl.ConsoleLogClr, &s_stLogCtrl.SysLogClr,
                                        &s_stLogCtrl.UniqLogClr, &s_stLogCtrl.CustomLogClr};
    for (std::atomic<LogVoidFn> *slot : clears) {
        LogVoidFn fn = slot->load();
        if (fn != nullptr) fn();
    }
    return 0;
}

// ---- carried helpers ----

void log_printfArray(const char *level, const char *module, const u8 *buffer, u32 length)
{
    if (buffer == nullptr) return;
    char line[kLineMax];
    size_t n = 0;
    for (u32 i = 0; i < length; ++i) {
        n += (size_t)snprintf(line + n, sizeof line - n, "%02X ", buffer[i]);
        if ((i + 1) % 80 == 0 || i + 1 == length) {
            log_printf(level, module, "%s\r\n", line);
            n = 0;
        }
    }
}

void assert_failed(const char *file, int line, const char *function, const char *comment, ...)
{
    int err = errno;
    fprintf(stderr, "\n##################################################\n");
    fprintf(stderr, "### ASSERT FAILED %s(%i):%s\n", orEmpty(file), line, orEmpty(function));
    fprintf(stderr, "### ");
    if (comment != nullptr) {
        va_list ap;
        va_start(ap, comment);
        vfprintf(stderr, comment, ap);
        va_end(ap);
    }
    fprintf(stderr, "\n");
    if (err != 0) {
        char buf[128];
        fprintf(stderr, "### errno:%d(%s)\n", err, strerror_r(err, buf, sizeof buf));
    }
    fprintf(stderr, "##################################################\n\n");
    fflush(stderr);
}

const char *Log_SyslogPriorityStr(int priority)
{
    switch (priority) {
    case LOGSYS_PRIO_WARNING: return "WARNING";
    case LOGSYS_PRIO_NOTICE:
    case LOGSYS_PRIO_INFO: return "INFO";
    case LOGSYS_PRIO_DEBUG: return "DEBUG";
    default: return "ERROR";
    }
}
