// Alarms: raised and cleared with ZKALM_Trigger, checked against the alarm
// configuration and reported at once to the back board (slot 16), which
// keeps the alarm lists. A report the back board did not take is kept and
// sent again until it does, in the order the alarms changed.
//
// The back board's side of the module (configuration file, distribution of
// the configuration to the cards, receiving reports) is carried too; on a
// card it runs only when the logic reports slot 16.
#pragma once

#include "Common/zk_types.h"

#define ZKALM_CONFIG_FILE "/zelkor_data/cfg_alarm.json"

constexpr u32 ZKALM_EVENT_NUM = 67;
constexpr u32 ZKALM_EXTDATA_LEN = 256;
// Not applicable (port, channel).
constexpr u32 ZKALM_NONE = 0xFFFFFFFF;

enum emAlmExtDataType { emAlmExtDataTypeNone = 0, emAlmExtDataLogType = 1 };

// Event codes this card raises.
enum {
    ZKALM_EVENT_MODULE_TEMPERATURE_HIGH = 256,
    ZKALM_EVENT_MODULE_OVERHEATED = 268,
    ZKALM_EVENT_HDCP = 278,
    ZKALM_EVENT_HDMI_LOCK_LOSS = 279,
    ZKALM_EVENT_HDMI_NOT_PRESENT = 280,
    ZKALM_EVENT_SDI_NO_LOCK = 281,
    ZKALM_EVENT_SDI_WRONG_FORMAT = 282,
    ZKALM_EVENT_NO_VIDEO = 283,
    ZKALM_EVENT_NO_AUDIO_RECEIVED = 289,
    ZKALM_EVENT_NO_AUDIO_ENCODED = 290,
};

// Location codes.
enum { ZKALM_LOCATION_CHASSIS = 1, ZKALM_LOCATION_ENCODER = 9 };

struct stAlarmItem_t {
    u32 u32Id;
    u32 u32Active;
    u64 u64Time;
    u32 u32Location;
    u32 u32Slot;
    u32 u32Port;
    u32 u32Channel;
    u32 u32ExtDataLen;
    u32 u32ExtDataType;
    u8 aru8ExtData[ZKALM_EXTDATA_LEN];
};

// Method flags of an event.
enum { ZKALM_METHOD_LOG = 1u << 0, ZKALM_METHOD_WEB = 1u << 1, ZKALM_METHOD_SNMP = 1u << 2 };

struct stAlarmConfig_t {
    u32 u32Enable;
    u32 u32Id;
    u32 unMethod;
};

u32 ZKALM_Trigger(u32 u32Event, u32 u32Active, u32 u32Location, u32 u32Slot, u32 u32Port, u32 u32Channel,
                  u32 u32ExtDataLen, u32 u32ExtDataType, const u8 *pu8ExtData);

// All ZKALM_EVENT_NUM entries out of / into the configuration: 0, or -1
// (0xFFFFFFFF) for a null table.
u32 ZKALM_GetConfig(stAlarmConfig_t *table);
u32 ZKALM_SetConfig(const stAlarmConfig_t *table);

// Names shown with an alarm ("Undefined" / "Chassis" for unknown codes).
const char *ZKALM_GetEventName(u32 u32Id);
const char *ZKALM_GetLocationName(u32 u32Location);

bool ZKALM_IsEventEnableLog(u32 u32Event);
bool ZKALM_IsEventEnableWebAlarm(u32 u32Event);

// Reports not yet taken by the back board.
u32 ZKALM_PendingReports();

// ---- the back board's side (carried) ----
int ZKALM_Init();
int ZKALM_ConfigRead();
int ZKALM_ConfigWrite();
int ZKALM_SendConfig();
int ZKALM_RecvReport(const char *text);
int ZKALM_RecvConfig(const char *text);
// Its lists keep nothing in this system.
const stAlarmItem_t *ZKALM_RealTimeGet();
const stAlarmItem_t *ZKALM_HistoryGet();
void ZKALM_RealTimeClear();
void ZKALM_HistoryClear();

// Writes `size` bytes (truncating), flushed and synced: the count, or 0.
u32 ZKALM_MemoryToFile(const void *data, u32 size, const char *path);
// The file in a zero-filled buffer of its size rounded up to a multiple of
// 4, always followed by at least one zero byte; null on failure. The caller
// frees it with free().
u8 *ZKALM_FileToMemory(const char *path);
