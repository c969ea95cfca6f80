/*
 * Keeps one record per chassis slot plus one for the back board, builds the card's own record at
 * start-up from the FPGA board type, the hardware pins and two JSON version files, and stores
 * records other boards push after decoding them from their little-endian wire image. Every write
 * and every copying read takes s_resourceMutex; Resource_GetHandle and Resource_getSelfHandle hand
 * out bare pointers instead. When the back board's record arrives, its VLAN, SSH, language and TS
 * standard settings are applied. The encoder modules' firmware versions are gathered per port, and
 * the card's record is sent to the back board once the first of them is known.
 */
#include "StatusProcess/resource.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include <cjson/cJSON.h>

#include "Comm/IPComm/IPComm.h"
#include "Comm/parameter/parameter.h"
#include "Common/bytes.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin_upgrade.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"

// Shown until Resource_UpdateFWVersionToBackBoard copies a port's kernel text over its row.
u8 g_u8OxbinKernelInfo[2][64] = {"watiting...", "watiting..."};

namespace {

// Every record of the chassis. Writers take the lock; the pointer getters
// are there for callers that read single fields.
TResource_TS s_stResource[RESOURCE_SLOT_NUM];
std::mutex s_resourceMutex;

// Firmware version per encoder port; 0 means not yet known, and Resource_SetOxbinVersion replaces
// only that 0.
std::atomic<u32> s_FWVersion[2];
// Set once the card's record has gone to the back board with a logic version, so that send happens
// only once.
std::atomic<bool> s_fwVersionSent{false};
// The back board's TS standard as first seen; -1 before its first record.
std::atomic<int> s_bbStandard{-1};

// A version file longer than this is cut to its first 1024 bytes before parsing.
constexpr size_t kVersionFileMax = 1024;
// Matches the 20-byte version tag arrays of the record.
constexpr size_t kTagLen = 20;

// ---- wire image ----

// One description of the layout serves both directions.
struct WireOut {
    // Encodes into the caller's buffer; the members take const references so recordFields can be
    // passed a const record.
    zk::ByteWriter &w;
    void u8v(const u8 &v) { w.u8v(v); }
    void le16(const u16 &v) { w.le16(v); }
    void le32(const u32 &v) { w.le32(v); }
    void raw(const u8 *p, size_t n) { w.bytes(p, n); }
};

struct WireIn {
    // Decodes with the same member names as WireOut, so one template body serves both directions.
    zk::ByteReader &r;
    void u8v(u8 &v) { v = r.u8v(); }
    void le16(u16 &v) { v = r.le16(); }
    void le32(u32 &v) { v = r.le32(); }
    void raw(u8 *p, size_t n) { r.bytes(p, n); }
};

// Visits every member in the struct's declared order with its on-wire width, so the image follows
// the layout fixed by the header's static_asserts. A field added or moved in the struct has to be
// added or moved here, or both directions shift every later field.
template <typename IO, typename Rec>
void recordFields(IO &io, Rec &r)
{
    io.le32(r.u32Version);
    // Sent as 32 bits because the member is a u32.
    io.le32(r.u8UserNum);
    for (auto &user : r.User) {
        io.raw(user.userName, sizeof user.userName);
        io.raw(user.password, sizeof user.password);
        io.le32(user.u32Level);
    }
    io.u8v(r.u8SlotID);
    io.u8v(r.u8BoardType);
    io.raw(r.u8MACAddress, sizeof r.u8MACAddress);
    io.le32(r.u32SoftVersion);
    io.le32(r.u32LogicVersion);
    io.le32(r.u32HardVersion);
    io.le32(r.u32IPAddress);
    io.raw(r.u8BoardDescriptor, sizeof r.u8BoardDescriptor);
    io.u8v(r.u8ChangeStatus);
    io.u8v(r.u8OldBoardType);
    io.raw(r.u8OldMACAddress, sizeof r.u8OldMACAddress);
    io.le32(r.u32OldSoftVersion);
    io.le32(r.u32OldLogicVersion);
    io.le32(r.u32OldHardVersion);
    io.le32(r.u32OldIPAddress);
    io.u8v(r.u8PortNum);
    io.u8v(r.u8Res0);
    io.u8v(r.u8BoardFunctionType);
    io.u8v(r.u8Standard);
    io.le16(r.u16InputChannelNum);
    io.le16(r.u16OutputChannelNum);
    io.raw(r.u8OutputChannelStatus, sizeof r.u8OutputChannelStatus);
    io.le32(r.u32UpgradeTime);
    io.u8v(r.u8Language);
    io.u8v(r.u8FTPUpgrade);
    io.u8v(r.u8RebootEnable);
    io.u8v(r.u8MuxPIDEnable);
    io.u8v(r.u8NTPZone);
    io.u8v(r.u8DayLightFlag);
    io.le16(r.u16GPSOffset);
    io.raw(r.u8Res3, sizeof r.u8Res3);
    io.u8v(r.u8VlanEnable);
    io.u8v(r.u8DisableSSH);
    io.u8v(r.u8HeartBeatEnable);
    io.u8v(r.u8SNMPEnable);
    io.u8v(r.u8EncodingMode);
    io.u8v(r.u8isProxy);
    io.le32(r.u32SoftBuildVersion);
    io.le32(r.aru32ChipId[0]);
    io.le32(r.aru32ChipId[1]);
    io.le16(r.u16EnableTrap1);
    io.le16(r.u16EnableTrap2);
    io.le32(r.u32TrapIPAdd1);
    io.le32(r.u32TrapIPAdd2);
    io.u8v(r.u8EitEnable);
    io.u8v(r.u8isDelChannelProg);
    io.raw(r.u8Res1, sizeof r.u8Res1);
    io.raw(r.u8SoftVersionTag, sizeof r.u8SoftVersionTag);
    io.raw(r.u8SoftBuildVersionTag, sizeof r.u8SoftBuildVersionTag);
    io.raw(r.u8Res2, sizeof r.u8Res2);
}

// ---- version files ----

// The file read whole into at most 1024 bytes and parsed with its length;
// null when it cannot be opened, read or parsed (`why` says which).
enum class FileFault { None, Open, Read, Parse };

// Opens with "re", where the e is glibc's close-on-exec flag, so shell children started later do
// not inherit the descriptor. fault is always written, None on success.
cJSON *readVersionFile(const char *cardPath, FileFault *fault)
{
    *fault = FileFault::None;
    // Both callers pass the file path through ZK_Path before opening.
    FILE *f = fopen(ZK_Path(cardPath).c_str(), "re");
    if (f == nullptr) {
        *fault = FileFault::Open;
        return nullptr;
    }
    char text[kVersionFileMax];
    size_t n = fread(text, 1, sizeof text, f);
    bool readError = ferror(f) != 0;
    fclose(f);
    if (readError) {
        *fault = FileFault::Read;
        return nullptr;
    }
    // The length is passed because the buffer is not NUL-terminated.
    cJSON *root = cJSON_ParseWithLength(text, n);
    if (root == nullptr) *fault = FileFault::Parse;
    return root;
}

// The installed version file appears at its first read as a copy of the
// shipped one.
void ensureInstalledVersionFile()
{
    // An existing installed file is never overwritten, so a version recorded there survives
    // restarts.
    if (access(ZK_Path(RESOURCE_INSTALLED_VERSION_FILE).c_str(), F_OK) == 0) return;
    ZK_ShellF("cp %s  %s", RESOURCE_SHIPPED_VERSION_FILE, RESOURCE_INSTALLED_VERSION_FILE);
}

// False leaves value untouched when the key is missing or not a number; valueint is cJSON's
// integer form, truncated for fractional values.
bool numberOf(const cJSON *root, const char *key, u32 *value)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsNumber(item)) return false;
    *value = (u32)item->valueint;
    return true;
}

// Packs each number's low byte: big 1, mid 2, min 3 gives 0x010203; big 0x1FF keeps only 0xFF.
u32 versionOf(u32 big, u32 mid, u32 min) { return (big & 0xFF) << 16 | (mid & 0xFF) << 8 | (min & 0xFF); }

// "Tag" of a version file that carries all three version numbers.
u32 readTag(const char *cardPath, u8 *out)
{
    // A null out yields 0 before any file is opened; a 0 result also leaves out unchanged.
    if (out == nullptr) return 0;
    FileFault fault;
    cJSON *root = readVersionFile(cardPath, &fault);
    if (root == nullptr) return 0;
    u32 big, mid, min;
    u32 produced = 0;
    // A tag is accepted only from a file that also has all three version numbers.
    if (numberOf(root, "BigVerNum", &big) && numberOf(root, "MidVerNum", &mid) && numberOf(root, "MinVerNum", &min)) {
        const cJSON *tag = cJSON_GetObjectItemCaseSensitive(root, "Tag");
        if (cJSON_IsString(tag) && tag->valuestring != nullptr) {
            // Zero-fills all 20 bytes and copies at most 19 characters, so the tag always ends in
            // NUL.
            memset(out, 0, kTagLen);
            strncpy((char *)out, tag->valuestring, kTagLen - 1);
            produced = 1;
        }
    }
    cJSON_Delete(root);
    return produced;
}

// ---- board names ----

const char *boardNameOf(u32 boardType, u32 hwType, u32 hwVersion)
{
    // Board type 1 picks one of two names by hwType; any other type goes by the hardware version,
    // and versions 5 and from 8 up have no name.
    if (boardType == 1) return hwType == 1 ? "KV-QN-21C" : "KV-QN-21";
    switch (hwVersion) {
    case 0:
    case 1:
    case 2:
        return "KV-QN-20";
    case 3:
    case 6:
        return "KV-QN-22";
    case 4:
    case 7:
        return "KV-QN-23";
    default:
        printf("u32HWVer[%d] no in range\n", hwVersion);
        return nullptr;
    }
}

// A null name leaves all 20 bytes zero, an empty descriptor.
void copyName(u8 *out, const char *name)
{
    memset(out, 0, 20);
    if (name != nullptr) strncpy((char *)out, name, 20);
}

// Any non-zero standard is reported as ATSC.
const char *standardName(u8 standard) { return standard != 0 ? "ATSC" : "DVB"; }

void ipText(char *buf, size_t size, u32 ip)
{
    // Prints the most significant byte first.
    snprintf(buf, size, "%d.%d.%d.%d", (int)(ip >> 24 & 0xFF), (int)(ip >> 16 & 0xFF), (int)(ip >> 8 & 0xFF),
             (int)(ip & 0xFF));
}

}  // namespace

void Resource_ToWire(const TResource_TS &record, u8 (&wire)[RESOURCE_RECORD_SIZE])
{
    // Fills exactly RESOURCE_RECORD_SIZE bytes; the array reference fixes the size at compile
    // time.
    zk::ByteWriter w(wire, sizeof wire);
    WireOut out{w};
    recordFields(out, record);
}

bool Resource_FromWire(const u8 *wire, size_t length, TResource_TS *record)
{
    // Longer input is accepted, but only its first 1024 bytes are read.
    if (wire == nullptr || record == nullptr || length < RESOURCE_RECORD_SIZE) return false;
    zk::ByteReader r(wire, RESOURCE_RECORD_SIZE);
    TResource_TS parsed;
    WireIn in{r};
    // Parsed into a local so a reader failure leaves the caller's record unchanged.
    recordFields(in, parsed);
    if (!r.ok()) return false;
    *record = parsed;
    return true;
}

// ---- own record ----

u32 Resource_Init()
{
    // SDI unless the FPGA reports board type 1, which marks the HDMI card.
    u8 boardCode = RESOURCE_BOARD_SDI;
    u32 boardType = FPGA_GetBoardType();
    if (boardType == 1) {
        // Runs before Parameter_GetHWType is read for the board name below.
        Parameter_SetHWType();
        boardCode = RESOURCE_BOARD_HDMI;
    }
    u32 softVersion = 0;
    // A 0 return means the file gave no version, so the default is used.
    if (Resource_GetSoftVersion(&softVersion) == 0) softVersion = RESOURCE_DEFAULT_SOFT_VERSION;
    u32 buildVersion = 0;
    if (Resource_GetSoftBuildVersion(&buildVersion) == 0) buildVersion = RESOURCE_DEFAULT_SOFT_VERSION;
    u8 tag[kTagLen] = {0};
    u8 buildTag[kTagLen] = {0};
    Resource_GetSoftVersionTag(tag);
    Resource_GetSoftBuildVersionTag(buildTag);
    u32 hwVersion = PIN_GetHWVerSion();
    u8 slot = Status_GetSlotID();
    // A null name from boardNameOf leaves the descriptor empty.
    const char *name = boardNameOf(boardType == 1 ? 1 : 0, Parameter_GetHWType(), hwVersion);

    TResource_TS copy;
    {
        std::lock_guard<std::mutex> lock(s_resourceMutex);
        // A slot ID above SLOT_BB falls back to record 0, the same rule Resource_getSelfHandle
        // uses.
        TResource_TS &own = s_stResource[slot <= SLOT_BB ? slot : 0];
        own.u32SoftVersion = softVersion;
        own.u32SoftBuildVersion = buildVersion;
        memcpy(own.u8SoftVersionTag, tag, kTagLen);
        memcpy(own.u8SoftBuildVersionTag, buildTag, kTagLen);
        own.u8SlotID = slot;
        own.u8BoardType = boardCode;
        own.u8BoardFunctionType = 2;
        own.u32HardVersion = hwVersion;
        own.u8PortNum = 2;
        own.u16InputChannelNum = 2;
        memset(own.u8OutputChannelStatus, 0, sizeof own.u8OutputChannelStatus);
        copyName(own.u8BoardDescriptor, name);
        own.u32UpgradeTime = 200;
        own.u8RebootEnable = 1;
        own.u8FTPUpgrade = 2;
        own.u8isProxy = 1;
        own.u8isDelChannelProg = 1;
        // Stays 0 until Resource_UpdateFWVersionToBackBoard learns an encoder firmware version.
        own.u32LogicVersion = 0;
        // Copied under the lock so printing happens without holding it.
        copy = own;
    }
    Resource_PrintInfo(&copy);
    return 0;
}

// ---- pushed records ----

void Resource_SetSlotResource(u32 u32slot, const u8 *u8Data)
{
    (void)u32slot;  // the record names its own slot
    if (u8Data == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "Input Para Error...\n");
        return;
    }
    TResource_TS pushed;
    // A record that cannot be decoded, or that names a slot above SLOT_BB, is dropped without
    // logging.
    if (!Resource_FromWire(u8Data, RESOURCE_RECORD_SIZE, &pushed)) return;
    u8 slot = pushed.u8SlotID;
    if (slot > SLOT_BB) return;

    bool addressChanged;
    {
        std::lock_guard<std::mutex> lock(s_resourceMutex);
        const TResource_TS &stored = s_stResource[slot];
        // Compared before the record is overwritten; the input lookup table is only updated when
        // IP or MAC differ from what is stored.
        addressChanged = pushed.u32IPAddress != stored.u32IPAddress ||
                         memcmp(pushed.u8MACAddress, stored.u8MACAddress, sizeof pushed.u8MACAddress) != 0;
    }
    if (addressChanged) {
        // Called outside the lock, so another push for the same slot may run between this check
        // and the store.
        u32 err = TSP_UpdateInputLUTInfo(slot, pushed.u32IPAddress, pushed.u8MACAddress);
        if (err != 0) ZK_LOG(LOG_ERROR, "TSP", "TSP_UpdateInputLUTInfo Error:enErrCode[%08X]\r\n\n", err);
    }

    TResource_TS bb;
    {
        std::lock_guard<std::mutex> lock(s_resourceMutex);
        TResource_TS &stored = s_stResource[slot];
        // Applies when a pushed record names this card's own slot.
        if (slot == Status_GetSlotID()) {
            // The back board cannot change the card's identity or versions.
            pushed.u8SlotID = stored.u8SlotID;
            pushed.u8BoardType = stored.u8BoardType;
            memcpy(pushed.u8MACAddress, stored.u8MACAddress, sizeof pushed.u8MACAddress);
            pushed.u32SoftVersion = stored.u32SoftVersion;
            pushed.u32LogicVersion = stored.u32LogicVersion;
        }
        // All other fields of the pushed record replace the stored ones.
        stored = pushed;
        bb = s_stResource[SLOT_BB];
    }
    // Runs for every pushed record, but the language is always read from the back board's record.
    Resource_SetErrorCodeLanguage();
    if (slot != SLOT_BB) return;

    // VLAN and SSH settings are reapplied on every back board record, changed or not.
    Resource_SetOutputVlanTagId(&bb);
    Resource_SetConnectService(&bb);
    int standard = bb.u8Standard;
    // The exchange reads and stores in one step, so the first record (-1 before it) and each later
    // change are told apart even under concurrent pushes.
    int before = s_bbStandard.exchange(standard);
    if (before < 0) {
        ZK_LOG(LOG_INFO, "SYS", "u8Starndard Mode %s\n", standardName(bb.u8Standard));
        // Counts back board initialisations; the first record of the back board is reported once
        // here.
        g_isFirstInitBackboard.fetch_add(1);
    } else if (before != standard) {
        ZK_LOG(LOG_INFO, "SYS", "u8Starndard Mode %s ---> %s\r\n\n", standardName((u8)before),
               standardName(bb.u8Standard));
        // A change of TS standard resets every encode channel and then refreshes the
        // encode-to-input mapping of inputs 0 and 1.
        Encode_AllEncodeChannelReset();
        TSP_FleshEncodeToInputTS(0, Parameter_GetParamsHandle_Web());
        TSP_FleshEncodeToInputTS(1, Parameter_GetParamsHandle_Web());
    }
}

void Resource_Refresh()
{
    // Only slots 0 through SLOT15 are checked, so the back board's record is never cleared here.
    u8 own = Status_GetSlotID();
    for (u8 slot = 0; slot <= SLOT15; ++slot) {
        // The card's own record is its identity: a bitmap that leaves its
        // slot out does not wipe it.
        if (slot == own || Status_CheckSubBoardPlugExist(slot) != 0) continue;
        {
            std::lock_guard<std::mutex> lock(s_resourceMutex);
            // An absent slot's record becomes all zeros, so its IP and MAC no longer match any
            // later push.
            memset(&s_stResource[slot], 0, sizeof s_stResource[slot]);
        }
        ZK_LOG(LOG_DEBUG, "SYS", "=========================\n");
        ZK_LOG(LOG_DEBUG, "SYS", "Refresh slot%d resource!\n", slot);
        ZK_LOG(LOG_DEBUG, "SYS", "=========================\n");
    }
}

// ---- getters ----

TResource_TS *Resource_GetHandle(u8 u8Slot) { return u8Slot > SLOT_BB ? nullptr : &s_stResource[u8Slot]; }

// Reads s_stResource without the lock, so callers that write through it take s_resourceMutex
// themselves.
TResource_TS *Resource_getSelfHandle()
{
    u8 slot = Status_GetSlotID();
    return &s_stResource[slot <= SLOT_BB ? slot : 0];
}

bool Resource_CopyRecord(u8 u8Slot, TResource_TS *out)
{
    if (u8Slot > SLOT_BB || out == nullptr) return false;
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    *out = s_stResource[u8Slot];
    return true;
}

// Each generated getter returns ZK_ERR_PARAMS in place of the field for a slot above SLOT_BB.
#define RESOURCE_FIELD_GETTER(name, field)                 \
    u32 name(u8 u8Slot)                                    \
    {                                                      \
        if (u8Slot > SLOT_BB) return ZK_ERR_PARAMS;        \
        std::lock_guard<std::mutex> lock(s_resourceMutex); \
        return s_stResource[u8Slot].field;                 \
    }

RESOURCE_FIELD_GETTER(Resource_getBoardType, u8BoardType)
RESOURCE_FIELD_GETTER(Resource_getBoardPortNum, u8PortNum)
RESOURCE_FIELD_GETTER(Resource_getInputChannelNum, u16InputChannelNum)
RESOURCE_FIELD_GETTER(Resource_getOutputChannelNum, u16OutputChannelNum)

u32 Resource_getBoardIPAddress(u32 u32Slot)
{
    if (u32Slot > SLOT_BB) return ZK_ERR_PARAMS;
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    return s_stResource[u32Slot].u32IPAddress;
}

u32 Resource_getOutputChannelStatus(u8 u8Slot, u8 u8channel)
{
    if (u8Slot > SLOT_BB) return ZK_ERR_PARAMS;
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    // A u8 channel covers 0 to 255, the whole 256-entry status array.
    return s_stResource[u8Slot].u8OutputChannelStatus[u8channel];
}

u32 Resource_getMACAddress(u8 u8Slot, u8 *u8MacAddr)
{
    if (u8Slot > SLOT_BB || u8MacAddr == nullptr) return ZK_ERR_PARAMS;
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    memcpy(u8MacAddr, s_stResource[u8Slot].u8MACAddress, 6);
    return 0;
}

u32 Resource_getBoardDescriptor(u8 u8Slot, u8 *u8Discroption)
{
    if (u8Slot > SLOT_BB || u8Discroption == nullptr) return ZK_ERR_PARAMS;
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    memcpy(u8Discroption, s_stResource[u8Slot].u8BoardDescriptor, 20);
    return 0;
}

void Resource_getBoardName(u8 *u8BoardNamePtr, u32 u32BoardSize)
{
    // The buffer must take 20 bytes, the size copyName always writes.
    if (u8BoardNamePtr == nullptr || u32BoardSize < 20) {
        ZK_LOG(LOG_ERROR, "SYS", "Input Para Error...\n");
        return;
    }
    // Read from the hardware each call rather than from the stored record.
    u32 boardType = FPGA_GetBoardType() == 1 ? 1 : 0;
    copyName(u8BoardNamePtr, boardNameOf(boardType, Parameter_GetHWType(), PIN_GetHWVerSion()));
}

u32 Resource_IsOutputBoard(u8 u8Slot)
{
    if (u8Slot > SLOT_BB) return 0;
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    u8 function = s_stResource[u8Slot].u8BoardFunctionType;
    // Function types 3 and 4 count as output boards; the card sets its own to 2.
    return function == 3 || function == 4 ? 1 : 0;
}

u8 Resource_getBBTSStandard()
{
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    return s_stResource[SLOT_BB].u8Standard;
}

// ---- setters ----

void Resource_SetSelfMac(const u8 *u8MacAddr)
{
    if (u8MacAddr == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "Input Para Error...\n");
        return;
    }
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    // Resource_getSelfHandle does not lock, so calling it while holding the mutex does not
    // deadlock.
    memcpy(Resource_getSelfHandle()->u8MACAddress, u8MacAddr, 6);
}

void Resource_SetSelfIpAddr(u32 u32Ipaddr)
{
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    Resource_getSelfHandle()->u32IPAddress = u32Ipaddr;
}

void Resource_SetBackBoardIpAddr(u32 u32Ipaddr)
{
    std::lock_guard<std::mutex> lock(s_resourceMutex);
    s_stResource[SLOT_BB].u32IPAddress = u32Ipaddr;
}

// ---- settings carried by the back board's record ----

void Resource_SetErrorCodeLanguage()
{
    u8 language;
    {
        std::lock_guard<std::mutex> lock(s_resourceMutex);
        // Copied under the lock so err_SetLanguage runs without holding it.
        language = s_stResource[SLOT_BB].u8Language;
    }
    err_SetLanguage(language);
}

void Resource_SetOutputVlanTagId(const TResource_TS *pstResource)
{
    if (pstResource == nullptr) return;
    const EAS_Params *eas = Parameter_GetEASparamsHandle_Web();
    // Without EAS parameters the EAS source value written is 0.
    u32 easSource = eas != nullptr ? eas->EASSourceIp.value : 0;
    // 31 with VLAN enabled, 0 otherwise.
    FPGA_REG_Write(352, pstResource->u8VlanEnable == 1 ? 31 : 0);
    FPGA_REG_Write(359, 0x81000001);
    FPGA_REG_Write(360, 0x81000001);
    FPGA_REG_Write(361, 0x81000002);
    // Two entries are loaded the same way: a value in 355, a value in 356, then 353 written 0, 1,
    // 0. The order of these writes must stay as it is.
    FPGA_REG_Write(355, 128);
    FPGA_REG_Write(356, easSource);
    FPGA_REG_Write(353, 0);
    FPGA_REG_Write(353, 1);
    FPGA_REG_Write(353, 0);
    FPGA_REG_Write(355, 129);
    FPGA_REG_Write(356, 0x81000002);
    FPGA_REG_Write(353, 0);
    FPGA_REG_Write(353, 1);
    FPGA_REG_Write(353, 0);
}

void Resource_SetConnectService(const TResource_TS *pstResource)
{
    if (pstResource == nullptr) return;
    // Any non-zero value stops the SSH service; 0 starts it, even when it is already running.
    if (pstResource->u8DisableSSH != 0) {
        ZK_Shell("/etc/init.d/dropbear stop");
        OS_Sleep(1);
        ZK_LOG(LOG_INFO, "SOCKET", "BB set to close SSH Server!\n");
    } else {
        ZK_Shell("/etc/init.d/dropbear start");
        OS_Sleep(1);
        ZK_LOG(LOG_INFO, "SOCKET", "BB set to open SSH Server!\n");
    }
}

// ---- versions ----

u32 Resource_GetSoftVersion(u32 *pu32SoftVersion)
{
    if (pu32SoftVersion == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "Error: param = NULL\n");
        return 0;
    }
    // Reads the installed file, created from the shipped one on first use.
    ensureInstalledVersionFile();
    FileFault fault;
    cJSON *root = readVersionFile(RESOURCE_INSTALLED_VERSION_FILE, &fault);
    if (root == nullptr) {
        // The three faults get separate log lines; Parse covers an empty or invalid file.
        if (fault == FileFault::Open)
            ZK_LOG(LOG_ERROR, "SYS", "open file: %s failed\n", RESOURCE_INSTALLED_VERSION_FILE);
        else if (fault == FileFault::Read)
            ZK_LOG(LOG_ERROR, "SYS", "read error\n");
        else
            ZK_LOG(LOG_ERROR, "SYS", "Error: The upgradeVersion.json is empty\n");
        return 0;
    }
    u32 big, mid, min;
    u32 produced = 0;
    // All three numbers are required; one missing key yields 0 and leaves the output untouched.
    if (numberOf(root, "BigVerNum", &big) && numberOf(root, "MidVerNum", &mid) && numberOf(root, "MinVerNum", &min)) {
        *pu32SoftVersion = versionOf(big, mid, min);
        produced = 1;
    } else {
        ZK_LOG(LOG_ERROR, "SYS", "cJSON_GetObjectItem failed\n");
    }
    cJSON_Delete(root);
    return produced;
}

u32 Resource_GetSoftBuildVersion(u32 *pu32SoftBuildVersion)
{
    if (pu32SoftBuildVersion == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "Error: param = NULL\n");
        return 0;
    }
    FileFault fault;
    // Reads the shipped file only, never the installed copy.
    cJSON *root = readVersionFile(RESOURCE_SHIPPED_VERSION_FILE, &fault);
    if (root == nullptr) {
        if (fault == FileFault::Open)
            ZK_LOG(LOG_ERROR, "SYS", "open file: %s failed\n", RESOURCE_SHIPPED_VERSION_FILE);
        else if (fault == FileFault::Read)
            ZK_LOG(LOG_ERROR, "SYS", "read error\n");
        else
            ZK_LOG(LOG_ERROR, "SYS", "Error: The upgrade.json is empty\n");
        return 0;
    }
    // Missing keys count as 0, so a file with only BigVerNum 2 gives 0x020000 and still returns 1.
    u32 big = 0, mid = 0, min = 0;
    numberOf(root, "BigVerNum", &big);
    numberOf(root, "MidVerNum", &mid);
    numberOf(root, "MinVerNum", &min);
    *pu32SoftBuildVersion = versionOf(big, mid, min);
    cJSON_Delete(root);
    return 1;
}

u32 Resource_GetSoftVersionTag(u8 *pu8SoftVersionTag)
{
    ensureInstalledVersionFile();
    return readTag(RESOURCE_INSTALLED_VERSION_FILE, pu8SoftVersionTag);
}

u32 Resource_GetSoftBuildVersionTag(u8 *pu8SoftVersionTag)
{
    return readTag(RESOURCE_SHIPPED_VERSION_FILE, pu8SoftVersionTag);
}

u32 Resource_GetFWVersion()
{
    FileFault fault;
    cJSON *root = readVersionFile(RESOURCE_SHIPPED_VERSION_FILE, &fault);
    if (root == nullptr) return 0;
    u32 type = 0;
    const cJSON *boardType = cJSON_GetObjectItemCaseSensitive(root, "BoardType");
    // Only a numeric BoardType equal to RESOURCE_BOARD_SDI gives 0; any other number gives 1, and
    // a missing key also leaves 0.
    if (cJSON_IsNumber(boardType)) type = boardType->valueint == RESOURCE_BOARD_SDI ? 0 : 1;
    cJSON_Delete(root);
    return type;
}

// ---- encoder-module versions ----

void Resource_SetOxbinVersion(u8 u8Port, u32 u32VersionHex)
{
    // Port above 1 and version 0 are both ignored.
    if (u8Port > 1 || u32VersionHex == 0) return;
    u32 unknown = 0;
    // Succeeds only while the stored value is 0, so the first known version sticks: after 0x010203
    // is kept, a later 0x010300 is ignored.
    if (s_FWVersion[u8Port].compare_exchange_strong(unknown, u32VersionHex))
        ZK_LOG(LOG_INFO, "SYS", "Port%d firmware version: 0x%x\n", u8Port, u32VersionHex);
}

u32 Resource_GetOxbinVersion(u8 u8Port) { return u8Port > 1 ? 0 : s_FWVersion[u8Port].load(); }

u32 Resource_UpdateFWVersionToBackBoard()
{
    for (u8 port = 0; port < 2; ++port) {
        // Ports whose version is already known are not asked again.
        if (s_FWVersion[port].load() != 0) continue;
        u32 version = 0;
        if (Oxbin_GetCurFirmVersionHEX(port, &version) != 0 || version == 0) {
            // A failed query or a 0 version marks that port's channel as fatally faulty; the next
            // call tries again.
            Encode_SetChannelFatalErr(port, 1);
            ZK_LOG(LOG_ERROR, "SYS", "port%d get firmware version failed!\n", port);
        } else {
            Resource_SetOxbinVersion(port, version);
        }
        u8 kernel[64] = {0};
        if (Oxbin_GetCurKernelInfo(port, kernel) == 0) {
            // Forces a terminator so the row always holds a C string.
            kernel[sizeof kernel - 1] = 0;
            memcpy(g_u8OxbinKernelInfo[port], kernel, sizeof kernel);
        }
    }
    if (s_fwVersionSent.load()) return 0;
    u32 v0 = s_FWVersion[0].load();
    u32 v1 = s_FWVersion[1].load();
    // Nothing is sent while neither port's version is known.
    if (v0 == 0 && v1 == 0) return 0;
    // The early load skips the common case cheaply; this exchange makes sure only one concurrent
    // caller goes on to send.
    if (s_fwVersionSent.exchange(true)) return 0;
    u32 logic = v0;
    if (v0 != v1) {
        // The larger value is kept when the ports differ, including when one is still 0: v0
        // 0x010203 and v1 0 give 0x010203 and an error log.
        logic = v0 > v1 ? v0 : v1;
        ZK_LOG(LOG_ERROR, "SYS", "firmware version not same, port0: 0x%x, port1: 0x%x\n", v0, v1);
    }
    {
        std::lock_guard<std::mutex> lock(s_resourceMutex);
        Resource_getSelfHandle()->u32LogicVersion = logic;
    }
    ZK_LOG(LOG_INFO, "SYS", "Resource firmware version: 0x%x\n", logic);
    // Sends the card's record with the new logic version to the back board.
    IPComm_SendResToBackBoard();
    return 0;
}

// ---- printing ----

void Resource_PrintInfo(const TResource_TS *pstSrc)
{
    if (pstSrc == nullptr) return;
    ZK_LOG(LOG_INFO, "SYS", "Slot: %d, BoardType: 0x%x, FunctionType: %d\n", pstSrc->u8SlotID, pstSrc->u8BoardType,
           pstSrc->u8BoardFunctionType);
    ZK_LOG(LOG_INFO, "SYS", "SoftVersion: 0x%x, LogicVersion: 0x%x, HardVersion: 0x%x, BuildVersion: 0x%x\n",
           pstSrc->u32SoftVersion, pstSrc->u32LogicVersion, pstSrc->u32HardVersion, pstSrc->u32SoftBuildVersion);
    ZK_LOG(LOG_INFO, "SYS", "PortNum: %d, InputChannelNum: %d\n", pstSrc->u8PortNum, pstSrc->u16InputChannelNum);
}

void Resource_Print(u8 u8slot)
{
    TResource_TS r;
    // Works on a copy so logging does not hold the mutex.
    if (!Resource_CopyRecord(u8slot, &r)) return;
    char ip[20];
    ipText(ip, sizeof ip, r.u32IPAddress);
    // One byte longer than the descriptor, so it always prints as a terminated string.
    char descriptor[21] = {0};
    memcpy(descriptor, r.u8BoardDescriptor, 20);
    ZK_LOG(LOG_INFO, "SYS", "Slot: %d, BoardType: 0x%x\n", r.u8SlotID, r.u8BoardType);
    ZK_LOG(LOG_INFO, "SYS", "MAC: %02x:%02x:%02x:%02x:%02x:%02x\n", r.u8MACAddress[0], r.u8MACAddress[1],
           r.u8MACAddress[2], r.u8MACAddress[3], r.u8MACAddress[4], r.u8MACAddress[5]);
    ZK_LOG(LOG_INFO, "SYS", "IP: %s\n", ip);
    ZK_LOG(LOG_INFO, "SYS", "Descriptor: %s\n", descriptor);
    ZK_LOG(LOG_INFO, "SYS", "PortNum: %d, OutputChannelNum: %d\n", r.u8PortNum, r.u16OutputChannelNum);
    // Only the first 16 of the 256 channel status bytes are printed.
    for (int ch = 0; ch < 16; ++ch)
        ZK_LOG(LOG_INFO, "SYS", "Output channel %d status: %d\n", ch, r.u8OutputChannelStatus[ch]);
}
