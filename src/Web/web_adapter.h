// The service adapters: one flat layer through which the web commands, the
// SNMP agent's device MIB and parts of the application core reach the
// parameter store, the TS processing, the slot records, the log module and
// the board. No adapter checks user rights: a caller that needs the
// board-level modify right checks it first.
//
// This header holds the adapters every family shares and those of the
// system, register, EDID and log commands; the encoder-parameter adapters
// are in web_adapter_params.h, the transport-stream ones in web_adapter_ts.h.
#pragma once

#include "Common/err.h"
#include "Common/user/user.h"
#include "Common/zk_types.h"
#include "StatusProcess/resource.h"

// The text of an error code in the current language; null when it has none.
const char *web_GetErrCodeString(u32 code);

// Slot numbers: the hardware slot of a slot the pages show for a chassis
// type, and back.
u8 Web_GetRealSlot(u32 chassisType, u32 webSlot);
u8 Web_GetWebSlot(u32 chassisType, u32 hardwareSlot);
// The chassis type the pages last named.
u32 Web_SetHXPType(u8 chassisType);
u8 Web_GetHXPType();

// ---- users ----

// The card's local users (the user file): check, add, change the password
// of, delete and list them; the user module's codes.
zkErrCode web_CheckUser(const char *name, const char *passwd);
zkErrCode web_RegistUser(const char *name, const char *passwd);
zkErrCode web_ModifyPasswd(const char *name, const char *passwd);
zkErrCode web_DelUser(const char *name);
zkErrCode web_ShowUser(ST_USER_INFO *table, u32 capacity, u32 *count);

// ---- slot records ----

// The card's own resource record.
TResource_TS *Web_GetResourceHandle();

// ---- registers ----

// A register by number, for the engineers' page: below 0x40000000 the
// logic's register; from there up a register of the SDI receiver behind an
// encoder module (bit 31 set: module 0, clear: module 1, the low 16 bits
// the register), reached while this thread holds the modules' dialogue
// (waiting at most 4 s for it). 0, or 1 when the module could not be had
// or did not answer.
zkErrCode web_REG_Read_fortest(u32 address, u32 *value);
zkErrCode web_REG_Write_fortest(u32 address, u32 value);
// The GS2971 behind module 1, without the dialogue wait (for a caller that
// holds it).
void Web_ReadGs2971Reg(u32 address, u32 *value);
void Web_WriteGs2971Reg(u32 address, u32 value);

// ---- the card as a whole ----

// The factory reset: encoder, IP-output and RTMP parameters with the
// parameter image, the TS configuration, the EAS settings, the log
// settings, then the recovery file. Every step runs; the first failure's
// code is answered (0 when all succeeded).
zkErrCode web_Default();
// Asks the chassis for a reboot: 0, or 1 when the request failed.
zkErrCode web_Reboot();
// 1 starts the SSH service, any other value stops it.
void Web_SetConnectService(u32 value);
// 1 in `*value` while the SSH service runs, else 0.
void Web_GetConnectService(u32 *value);
// Leaves the data-partition erase request for the erase script (when the
// card has it).
void Web_EraseData();
// The bandwidth test: on resets the encoder channels and hands the logic
// the card's address; off clears it. 0.
extern u8 g_isBindWidthTest;
zkErrCode web_BindWidthTestOn();
zkErrCode web_BindWidthTestOff();
// Writes the logic's look-up table `index` (below 4) to the log.
void web_DebugPrintLUTInfo(u32 index);

// ---- EDID ----

// Copies the stored EDID into the download directory: the link relative to
// the web root in `uri` (512 bytes).
zkErrCode Web_ExoportEDID(char *uri);
// Loads the uploaded file the server spooled for this request.
zkErrCode Web_ImportEDIDFile();

// ---- the log ----

bool Web_IsLogLevelEnable(const char *level);
bool Web_IsLogModuleEnable(const char *module);
void Web_SetLogLevel(const char *level, u8 value);
void Web_SetLogModule(const char *module, u8 value);
// Writes the settings file whole (written again until it is stored).
void Web_StoreLogParams();
zkErrCode Web_ClearLog();

// ---- exports ----

// The size of a download link relative to the web root.
#define WEB_URI_SIZE 512
// Packs the log files (copies of them) into an archive and links it into
// the download directory: the link in `uri`. 4 without `uri`, 6 without a
// log, 780 when a directory cannot be made, 779 when the archive cannot be
// built, 1 when it cannot be linked.
zkErrCode Web_ExportLogs(char *uri);
// The same for the MIB text of the card's slot: 1 also when that text is
// missing.
zkErrCode Web_ExportMIBs(char *uri);
