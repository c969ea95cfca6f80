/*
 * Builds one-entry JSON alarm reports from ZKALM_Trigger, checks them against an in-memory table
 * of event settings and sends them to slot 16. A report that fails to send goes into an outbox
 * queue, which a detached thread resends in order until it is empty. The settings table starts
 * from defaults on first use and is guarded by its own mutex; a separate mutex serializes reads
 * and writes of the configuration file. On the back board, ZKALM_SetConfig also writes that file
 * and pushes its text to every plugged card that IPComm has flagged, and the cards apply it
 * through ZKALM_RecvConfig.
 */
#include "CommonModules/Alarm/alarm.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>

#include <cjson/cJSON.h>

#include "Comm/IPComm/IPComm.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"

namespace {

// Pairs an event code with the text that ZKALM_GetEventName returns for it.
struct EventName {
    u32 id;
    const char *name;
};

// Every event the chassis knows, in the order of the configuration table.
constexpr EventName kEvents[ZKALM_EVENT_NUM] = {
    {256, "Module Temperature High"},
    {257, "Power supply error"},
    {258, "Module loading failure"},
    {259, "Output overflow"},
    {260, "No bitrate"},
    {261, "Input overflow"},
    {262, "Link down"},
    {263, "Low fan speed"},
    {264, "Device Temperature High"},
    {266, "Communication failure between Chassis&Module"},
    {268, "Module overheated"},
    {269, "Output buffer overflow"},
    {270, "Input buffer overflow"},
    {271, "No Lock"},
    {272, "Bit error rate too high"},
    {273, "BISS decrytion failure"},
    {274, "CAM communication error"},
    {275, "CAM Reset by operator"},
    {276, "CAM Remove"},
    {277, "Descrambling failure"},
    {278, "HDMI Input Content Protected by HDCP"},
    {279, "HDMI Input Lock Loss"},
    {280, "HDMI Input Not Present"},
    {281, "No lock on SDI input"},
    {282, "Wrong SDI output format"},
    {283, "No video input detected"},
    {284, "No transport stream output"},
    {285, "No effective bitrate"},
    {286, "Half duplex link"},
    {287, "Reduced dataport link speed"},
    {288, "Video bitrate too high"},
    {289, "No Audio received"},
    {290, "No Audio encoded"},
    {291, "Input stream is scrambled"},
    {292, "Ts packet sync byte error"},
    {293, "No Signal"},
    {294, "Invalid PCR"},
    {295, "Frame length error"},
    {296, "Multiple Input Sources"},
    {297, "Excessive input stream jitter"},
    {298, "Unsupported IP segmentation format"},
    {299, "Unicast address is invalid"},
    {300, "Transmission connection failed"},
    {301, "Decryption error"},
    {302, "Transmission packet loss"},
    {303, "Unauthorized"},
    {304, "Net interface traffic exceeds 80%"},
    {305, "CPU usage exceeds 95%"},
    {306, "CPU usage exceeds 99%"},
    {307, "Memory usage exceeds 95%"},
    {308, "Memory usage exceeds 99%"},
    {309, "Disk usage exceeds 99%"},
    {310, "Disk usage nearly full"},
    {311, "ROOT usage exceeds 99%"},
    {312, "GPU usage exceeds 95%"},
    {313, "GPU usage exceeds 99%"},
    {314, "CPU Temperature exceeds 80\u2103"},
    {315, "Video decoding failed"},
    {316, "Audio decoding failed"},
    {8000, "Channel abnormal closure!"},
    {8001, "CPU usage exceeds 85%!"},
    {8002, "Disk usage exceeds 90%"},
    {8003, "Memory usage exceeds 80%"},
    {8004, "Network cable not inserted!"},
    {8005, "Network receive usage exceeds 90%!"},
    {8006, "Network transmit usage exceeds 90%!"},
    {61440, "Clear Alarm History"},
};

// Indexed by location code; entry 0 is null because ZKALM_GetLocationName maps code 0 to "Chassis"
// before indexing.
constexpr const char *kLocations[] = {
    nullptr,  "Chassis", "Connection", "Output TSIP", "Input TSIP", "Output Modulator",
    "RF Receiver", "CAM", "ASI", "Encoder", "Decoder", "SRT", "RIST", "ZIXI", "HLS", "Seamless RTP",
    "SYSTEM", "IPTV",
};

// Holds one entry per kEvents entry, in the same order, and is read only after initTable has run.
stAlarmConfig_t s_arstAlmCfg[ZKALM_EVENT_NUM];
std::mutex s_AlmCfgMutex;
// Lets defaultTable fill the table exactly once, however many threads reach initTable first.
std::once_flag s_cfgOnce;
// Kept apart from s_AlmCfgMutex so that slow file I/O never blocks lookups in the table.
std::mutex s_CfgFileMutex;

void defaultTable(stAlarmConfig_t *table)
{
    // Each event starts enabled with every method bit set, so it is logged, shown on the web page
    // and sent by SNMP until a configuration says otherwise.
    for (u32 i = 0; i < ZKALM_EVENT_NUM; ++i) table[i] = {1, kEvents[i].id, 0xFFFFFFFF};
}

// The table starts with the defaults the first time anything touches it.
void initTable()
{
    std::call_once(s_cfgOnce, [] { defaultTable(s_arstAlmCfg); });
}

// Copies the entry out under the lock, so the caller's flag tests never race a ZKALM_SetConfig; an
// event code not in the table gives false.
bool configOf(u32 event, stAlarmConfig_t *out)
{
    initTable();
    std::lock_guard<std::mutex> lock(s_AlmCfgMutex);
    for (const auto &c : s_arstAlmCfg) {
        if (c.u32Id == event) {
            *out = c;
            return true;
        }
    }
    return false;
}

// True when the logic reports slot 16, which makes this process take the back board's role.
bool isBackBoard() { return FPGA_GetSlotID() == SLOT_BB; }

u32 jsonU32(const cJSON *item, u32 otherwise)
{
    // Returns `otherwise` for non-numbers, negatives and values above the u32 range; in-range
    // fractions are truncated, so 3.7 gives 3 and -1 gives `otherwise`.
    if (!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > 4294967295.0) return otherwise;
    return (u32)item->valuedouble;
}

// The "data" array always holds one entry, which is the shape that ZKALM_RecvReport walks; u64Time
// is not written into the text.
std::string reportText(const stAlarmItem_t &item)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "name", "alarm_report");
    cJSON *data = cJSON_AddArrayToObject(root, "data");
    cJSON *entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "id", item.u32Id);
    cJSON_AddBoolToObject(entry, "active", item.u32Active != 0);
    cJSON_AddNumberToObject(entry, "location", item.u32Location);
    cJSON_AddNumberToObject(entry, "slot", item.u32Slot);
    cJSON_AddNumberToObject(entry, "port", item.u32Port);
    cJSON_AddNumberToObject(entry, "channel", item.u32Channel);
    // Extra data is sent only as a log string with a nonzero length, and it relies on
    // ZKALM_Trigger having zero-terminated it.
    if (item.u32ExtDataType == emAlmExtDataLogType && item.u32ExtDataLen != 0) {
        cJSON_AddNumberToObject(entry, "ExtLen", item.u32ExtDataLen);
        cJSON_AddNumberToObject(entry, "ExtType", item.u32ExtDataType);
        cJSON_AddStringToObject(entry, "ExtData", (const char *)item.aru8ExtData);
    }
    cJSON_AddItemToArray(data, entry);
    char *printed = cJSON_Print(root);
    // A failed print yields an empty string, so the caller still gets a value it can queue or
    // send.
    std::string text = printed != nullptr ? printed : "";
    free(printed);
    cJSON_Delete(root);
    return text;
}

// ---- reports the back board has not taken yet ----

// Kept in the order the alarms changed; the oldest goes when it is full.
constexpr size_t kOutboxMax = 256;
// Card time between two rounds of repeating the kept reports.
constexpr u32 kRetrySeconds = 10;

std::mutex s_outboxMutex;
// Never destroyed: the repeating thread is detached and may still be
// looking at it while the process exits.
std::deque<std::string> &s_outbox = *new std::deque<std::string>;
// Written only under s_outboxMutex; it tells keepReport whether a resend thread is already
// running.
bool s_retrying = false;

bool sendReport(const std::string &text)
{
    zkErrCode err = IPComm_SendData2Slot(SLOT_BB, IPCOMM_ALARM_REPORT, text.data(), (u32)text.size());
    if (err != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "SYS", "Send to Slot_%d err\n", SLOT_BB);
    return err == ZK_SUCCESS;
}

// Sleeps first, then drains the queue front to back. Each front is copied under the lock and sent
// without it, and it is popped only after a successful send, so a failure leaves it first for the
// next round.
void *retryReports(void *)
{
    for (;;) {
        OS_Sleep(kRetrySeconds);
        for (;;) {
            std::string text;
            {
                std::lock_guard<std::mutex> lock(s_outboxMutex);
                // Clearing the flag under the same lock as the emptiness check means a report kept
                // after this point starts a new thread instead of being stranded.
                if (s_outbox.empty()) {
                    s_retrying = false;
                    return nullptr;
                }
                text = s_outbox.front();
            }
            if (!sendReport(text)) break;
            std::lock_guard<std::mutex> lock(s_outboxMutex);
            s_outbox.pop_front();
        }
    }
}

// Under s_outboxMutex.
void keepReport(const std::string &text)
{
    // With 256 reports queued, a new one pushes out the oldest, so the queue keeps the latest 256
    // changes.
    if (s_outbox.size() >= kOutboxMax) {
        ZK_LOG(LOG_ERROR, "SYS", "alarm reports not delivered: oldest dropped\n");
        s_outbox.pop_front();
    }
    s_outbox.push_back(text);
    if (!s_retrying && Thread_NewDetach(retryReports, nullptr, "ZKALM_RetryReports", __FILE__, __LINE__) != 0)
        s_retrying = true;
}

// A report never overtakes earlier undelivered ones: if anything is queued it joins the back of
// the queue unsent.
void deliverReport(const std::string &text)
{
    {
        // Reports still waiting go first: a new one queues behind them.
        std::lock_guard<std::mutex> lock(s_outboxMutex);
        if (!s_outbox.empty()) {
            keepReport(text);
            return;
        }
    }
    // The send happens outside the lock so that a slow IPComm call does not hold up other threads
    // queueing reports.
    if (sendReport(text)) return;
    std::lock_guard<std::mutex> lock(s_outboxMutex);
    keepReport(text);
}

// ---- configuration file ----

std::string configText(const stAlarmConfig_t *table)
{
    // Writes every table entry with its enable flag as a boolean, which is the form that
    // applyConfig requires when it reads a stored file back.
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "name", "alarm_config");
    cJSON *data = cJSON_AddArrayToObject(root, "data");
    for (u32 i = 0; i < ZKALM_EVENT_NUM; ++i) {
        cJSON *entry = cJSON_CreateObject();
        cJSON_AddBoolToObject(entry, "enable", table[i].u32Enable != 0);
        cJSON_AddNumberToObject(entry, "id", table[i].u32Id);
        cJSON_AddNumberToObject(entry, "method", table[i].unMethod);
        cJSON_AddItemToArray(data, entry);
    }
    char *printed = cJSON_Print(root);
    std::string text = printed != nullptr ? printed : "";
    free(printed);
    cJSON_Delete(root);
    return text;
}

// Applies the entries of a configuration text to `table`; -1 when the text
// does not parse or has no "data" array. A stored file needs a boolean
// "enable" in an entry; a received text switches an entry off when its
// "enable" is not true.
int applyConfig(const char *text, stAlarmConfig_t *table, bool receiving)
{
    cJSON *root = cJSON_Parse(text);
    if (root == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "cJSON_Parse rtn nullptr\n");
        return -1;
    }
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(root, "data");
    if (!cJSON_IsArray(data)) {
        ZK_LOG(LOG_ERROR, "SYS", "cJSON_GetObjectItem err\n");
        cJSON_Delete(root);
        return -1;
    }
    const cJSON *entry;
    cJSON_ArrayForEach(entry, data)
    {
        const cJSON *enable = cJSON_GetObjectItemCaseSensitive(entry, "enable");
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(entry, "id");
        const cJSON *method = cJSON_GetObjectItemCaseSensitive(entry, "method");
        // Entries without a numeric id and method are skipped, which leaves the table's existing
        // values for that event.
        if (!cJSON_IsNumber(id) || !cJSON_IsNumber(method)) continue;
        if (!receiving && !cJSON_IsBool(enable)) continue;
        // An unusable id becomes 0, which matches no entry in kEvents, so the entry changes
        // nothing.
        u32 eventId = jsonU32(id, 0);
        for (u32 i = 0; i < ZKALM_EVENT_NUM; ++i) {
            if (table[i].u32Id != eventId) continue;
            // A missing or false "enable" gives 0, so a received entry without it switches the
            // event off. If the same id appears twice, the later entry wins.
            table[i].u32Enable = cJSON_IsTrue(enable) ? 1 : 0;
            table[i].unMethod = jsonU32(method, 0);
        }
    }
    cJSON_Delete(root);
    return 0;
}

}  // namespace

// Always returns 0. An event that is unknown, or disabled in the table, is dropped before anything
// is built.
u32 ZKALM_Trigger(u32 u32Event, u32 u32Active, u32 u32Location, u32 u32Slot, u32 u32Port, u32 u32Channel,
                  u32 u32ExtDataLen, u32 u32ExtDataType, const u8 *pu8ExtData)
{
    stAlarmConfig_t config;
    if (!configOf(u32Event, &config) || config.u32Enable == 0) {
        ZK_LOG(LOG_ERROR, "SYS", "ZKALM_IsEventEnable err\n");
        return 0;
    }
    stAlarmItem_t item;
    memset(&item, 0, sizeof item);
    item.u32Id = u32Event;
    item.u32Active = u32Active;
    item.u64Time = (u64)time(nullptr);
    item.u32Location = u32Location;
    item.u32Slot = u32Slot;
    item.u32Port = u32Port;
    item.u32Channel = u32Channel;
    item.u32ExtDataType = u32ExtDataType;
    // Extra data is taken only as a log string of 1 to 255 bytes; for a length of 255 the
    // terminating zero lands in the last byte, index 255.
    if (u32ExtDataType == emAlmExtDataLogType && u32ExtDataLen >= 1 && u32ExtDataLen < ZKALM_EXTDATA_LEN &&
        pu8ExtData != nullptr) {
        item.u32ExtDataLen = u32ExtDataLen;
        memcpy(item.aru8ExtData, pu8ExtData, u32ExtDataLen);
        item.aru8ExtData[u32ExtDataLen] = 0;
        ZK_LOG(LOG_DEBUG, "SYS", "u32ExtDataLen:%d, u32ExtDataType:%d , aru8ExtData:%s\n", u32ExtDataLen,
               u32ExtDataType, (const char *)item.aru8ExtData);
    }
    // The report is built before this check, but on the back board nothing is sent.
    if (isBackBoard()) return 0;  // the back board's lists keep nothing here
    deliverReport(reportText(item));
    return 0;
}

// Copies all 67 entries, so `table` must have room for ZKALM_EVENT_NUM entries.
u32 ZKALM_GetConfig(stAlarmConfig_t *table)
{
    if (table == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "input nullptr\n");
        return 0xFFFFFFFF;
    }
    initTable();
    std::lock_guard<std::mutex> lock(s_AlmCfgMutex);
    memcpy(table, s_arstAlmCfg, sizeof s_arstAlmCfg);
    return 0;
}

u32 ZKALM_SetConfig(const stAlarmConfig_t *table)
{
    if (table == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "input nullptr\n");
        return 0xFFFFFFFF;
    }
    initTable();
    {
        std::lock_guard<std::mutex> lock(s_AlmCfgMutex);
        memcpy(s_arstAlmCfg, table, sizeof s_arstAlmCfg);
    }
    // The file is written before it is sent, because ZKALM_SendConfig sends the file's text, not
    // the table.
    if (isBackBoard()) {
        ZKALM_ConfigWrite();
        ZKALM_SendConfig();
    }
    return 0;
}

// A linear search over the 67 entries; codes not in the table give "Undefined".
const char *ZKALM_GetEventName(u32 u32Id)
{
    for (const auto &e : kEvents)
        if (e.id == u32Id) return e.name;
    return "Undefined";
}

const char *ZKALM_GetLocationName(u32 u32Location)
{
    // The table has 18 entries, so codes 1 to 17 are valid: 9 gives "Encoder", while 0 or 18 and
    // above give "Chassis".
    if (u32Location == 0 || u32Location >= sizeof kLocations / sizeof kLocations[0]) return "Chassis";
    return kLocations[u32Location];
}

// False for unknown events. The enable flag is not checked here, only the method bit.
bool ZKALM_IsEventEnableLog(u32 u32Event)
{
    stAlarmConfig_t c;
    return configOf(u32Event, &c) && (c.unMethod & ZKALM_METHOD_LOG) != 0;
}

bool ZKALM_IsEventEnableWebAlarm(u32 u32Event)
{
    stAlarmConfig_t c;
    return configOf(u32Event, &c) && (c.unMethod & ZKALM_METHOD_WEB) != 0;
}

u32 ZKALM_PendingReports()
{
    std::lock_guard<std::mutex> lock(s_outboxMutex);
    return (u32)s_outbox.size();
}

// ---- the back board's side ----

int ZKALM_Init()
{
    // Cards keep their defaults until the back board sends a configuration, so only slot 16 reads
    // the file.
    if (!isBackBoard()) return 0;
    return ZKALM_ConfigRead();
}

int ZKALM_ConfigRead()
{
    // Starting from the defaults means events missing from the file come back enabled with every
    // method set.
    stAlarmConfig_t table[ZKALM_EVENT_NUM];
    defaultTable(table);
    u8 *text = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_CfgFileMutex);
        // A missing file returns -1 and leaves the in-memory table as it was.
        if (access(ZK_Path(ZKALM_CONFIG_FILE).c_str(), F_OK) != 0) {
            ZK_LOG(LOG_INFO, "SYS", "File does not exist\n");
            return -1;
        }
        text = ZKALM_FileToMemory(ZKALM_CONFIG_FILE);
    }
    if (text == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "ZKALM_FileToString err\n");
        return -1;
    }
    // Stored files are read strictly: an entry without a boolean "enable" is skipped.
    int result = applyConfig((const char *)text, table, false);
    free(text);
    if (result != 0) return -1;
    // On the back board this also rewrites the file and sends it to the cards.
    ZKALM_SetConfig(table);
    return 0;
}

int ZKALM_ConfigWrite()
{
    stAlarmConfig_t table[ZKALM_EVENT_NUM];
    ZKALM_GetConfig(table);
    std::string text = configText(table);
    std::lock_guard<std::mutex> lock(s_CfgFileMutex);
    u32 written = ZKALM_MemoryToFile(text.data(), (u32)text.size(), ZKALM_CONFIG_FILE);
    // A failed open yields 0 written bytes, so it is reported here as -1; otherwise the result is
    // the byte count.
    if (written < text.size()) {
        ZK_LOG(LOG_ERROR, "SYS", "ZKALM_StringToFile err\n");
        return -1;
    }
    return (int)written;
}

// Reads the file under the file lock, then releases it before any send.
int ZKALM_SendConfig()
{
    u8 *text;
    {
        std::lock_guard<std::mutex> lock(s_CfgFileMutex);
        text = ZKALM_FileToMemory(ZKALM_CONFIG_FILE);
    }
    if (text == nullptr) {
        ZK_LOG(LOG_WARNING, "SYS", "ZKALM_FileToString err\n");
        // The lock is already released here, which this call needs because ZKALM_ConfigWrite takes
        // the same non-recursive mutex.
        ZKALM_ConfigWrite();
        std::lock_guard<std::mutex> lock(s_CfgFileMutex);
        text = ZKALM_FileToMemory(ZKALM_CONFIG_FILE);
    }
    if (text == nullptr) return -1;
    // strlen is reliable here because ZKALM_FileToMemory always leaves a zero after the file's
    // bytes.
    u32 length = (u32)strlen((const char *)text);
    // Bit n stands for slot n, and a card gets the text only if both masks set its bit: a result
    // of 0x0005 sends to slots 0 and 2.
    u16 occupied = Status_GetSubBoardIPCommflag() & Status_GetSubBoardPlugStatus();
    for (u32 slot = 0; slot <= SLOT15; ++slot) {
        if ((occupied >> slot & 1) == 0) continue;
        if (IPComm_SendData2Slot(slot, IPCOMM_ALARM_CONFIG, text, length) != ZK_SUCCESS)
            ZK_LOG(LOG_ERROR, "SYS", "Send to Slot %d err\n", slot);
    }
    free(text);
    return 0;
}

// Returns 0 once the text parses with a "data" array, whatever each entry then does in
// ZKALM_Trigger.
int ZKALM_RecvReport(const char *text)
{
    if (text == nullptr) return -1;
    cJSON *root = cJSON_Parse(text);
    if (root == nullptr) return -1;
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(root, "data");
    if (!cJSON_IsArray(data)) {
        cJSON_Delete(root);
        return -1;
    }
    const cJSON *e;
    cJSON_ArrayForEach(e, data)
    {
        const cJSON *active = cJSON_GetObjectItemCaseSensitive(e, "active");
        u32 extLen = jsonU32(cJSON_GetObjectItemCaseSensitive(e, "ExtLen"), 0);
        u32 extType = jsonU32(cJSON_GetObjectItemCaseSensitive(e, "ExtType"), 0);
        // Zero-filled with room for 255 copied bytes, so the strncpy result is always terminated.
        u8 ext[ZKALM_EXTDATA_LEN] = {0};
        const cJSON *extData = cJSON_GetObjectItemCaseSensitive(e, "ExtData");
        if (extType == emAlmExtDataLogType && extLen != 0 && cJSON_IsString(extData) && extData->valuestring != nullptr)
            strncpy((char *)ext, extData->valuestring, ZKALM_EXTDATA_LEN - 1);
        // The length comes from the copied string, not from "ExtLen"; a length of 0 makes
        // ZKALM_Trigger drop the extra data.
        u32 length = (u32)strlen((const char *)ext);
        // Missing "active", "location", "slot", "port" or "channel" fields become ZKALM_NONE; a
        // missing id becomes 0, which is not in the table, so that entry is dropped.
        ZKALM_Trigger(jsonU32(cJSON_GetObjectItemCaseSensitive(e, "id"), 0),
                      cJSON_IsBool(active) ? (cJSON_IsTrue(active) ? 1u : 0u) : ZKALM_NONE,
                      jsonU32(cJSON_GetObjectItemCaseSensitive(e, "location"), ZKALM_NONE),
                      jsonU32(cJSON_GetObjectItemCaseSensitive(e, "slot"), ZKALM_NONE),
                      jsonU32(cJSON_GetObjectItemCaseSensitive(e, "port"), ZKALM_NONE),
                      jsonU32(cJSON_GetObjectItemCaseSensitive(e, "channel"), ZKALM_NONE), length, extType, ext);
    }
    cJSON_Delete(root);
    return 0;
}

// Starts from the current table, so events not named in the text keep their settings.
int ZKALM_RecvConfig(const char *text)
{
    if (text == nullptr) return -1;
    stAlarmConfig_t table[ZKALM_EVENT_NUM];
    ZKALM_GetConfig(table);
    // Applied leniently: an entry whose "enable" is not true switches its event off.
    if (applyConfig(text, table, true) != 0) return -1;
    ZKALM_SetConfig(table);
    return 0;
}

// Nothing is kept, so callers always get null and the clear functions have nothing to clear.
const stAlarmItem_t *ZKALM_RealTimeGet() { return nullptr; }
const stAlarmItem_t *ZKALM_HistoryGet() { return nullptr; }
void ZKALM_RealTimeClear() {}
void ZKALM_HistoryClear() {}

u32 ZKALM_MemoryToFile(const void *data, u32 size, const char *path)
{
    if (data == nullptr || path == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "input err\n");
        return 0;
    }
    // The "e" in the mode is glibc's close-on-exec flag; "w" truncates any earlier contents.
    FILE *f = fopen(ZK_Path(path).c_str(), "we");
    if (f == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "fopen err\n");
        return 0;
    }
    size_t n = fwrite(data, 1, size, f);
    // The data is flushed and synced before close, so it has reached storage when the count is
    // returned.
    fflush(f);
    fsync(fileno(f));
    fclose(f);
    return (u32)n;
}

u8 *ZKALM_FileToMemory(const char *path)
{
    if (path == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "input err\n");
        return nullptr;
    }
    FILE *f = fopen(ZK_Path(path).c_str(), "re");
    if (f == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "file open %s err\n", path);
        return nullptr;
    }
    struct stat st;
    // Files larger than 0x7FFFFFF0 bytes are refused, as are files that cannot be stat'ed.
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0 || st.st_size > 0x7FFFFFF0) {
        fclose(f);
        return nullptr;
    }
    // Rounded up to a multiple of 4, and one more word when that leaves no
    // room for the terminating zero.
    u32 size = ((u32)st.st_size + 4) & ~3u;
    // A 5-byte file gets 8 bytes and an 8-byte file gets 12, so calloc always leaves at least one
    // zero byte after the data.
    u8 *buffer = static_cast<u8 *>(calloc(1, size));
    if (buffer == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "malloc size %u err\n", size);
        fclose(f);
        return nullptr;
    }
    // The buffer is zero-filled, so even a short read still ends in a zero.
    size_t n = fread(buffer, 1, (size_t)st.st_size, f);
    (void)n;
    fclose(f);
    return buffer;
}
