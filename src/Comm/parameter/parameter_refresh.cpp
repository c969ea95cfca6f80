/*
 * Carries encoder-setting edits from the web copy into the live copy and the hardware through one
 * refresh thread. Editors change the web copy and call Parameter_NotifyParamsModify_Web, which
 * writes a shared event. Parameter_CtrlParamsRefresh then wakes and, under the web guard, compares
 * the copies cell by cell, copies each difference into the live copy while marking the groups and
 * channels it touches, and saves the web copy. Afterwards it runs each marked group's refresh hook
 * once per marked channel. The group table pairs each group with a hook and an item filter, in the
 * same order as kGroupMembers.
 */
#include "Comm/parameter/parameter_refresh.h"

#include <bitset>
#include <initializer_list>
#include <mutex>

#include "Comm/parameter/parameter_store.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "TSProcess/tsp.h"

namespace {

// ---- event ----

std::mutex s_eventMutex;
// Shared by the notifier and the thread; created on first use under s_eventMutex, and negative
// while not created or when creation failed.
std::atomic<int> EventParamsFd{-1};

// While a settings file is behind, the thread also wakes this often to
// write it again.
constexpr u32 kStoreRetryMs = 5000;

// ---- groups ----

using ItemSet = std::bitset<256>;

// Sets every item from first to last inclusive, e.g. {13, 14} sets 13 and 14 and {11, 11} only 11;
// a value of 256 or more makes bitset::set throw.
ItemSet items(std::initializer_list<std::pair<u32, u32>> ranges)
{
    ItemSet set;
    for (const auto &r : ranges)
        for (u32 i = r.first; i <= r.second; ++i) set.set(i);
    return set;
}

// Items of each group (the low byte of a cell's address).
const ItemSet kQ40Items = items({{7, 7},
                                 {11, 11},
                                 {13, 14},
                                 {18, 21},
                                 {48, 63},
                                 {80, 93},
                                 {95, 100},
                                 {112, 115},
                                 {118, 118},
                                 {144, 145},
                                 {160, 164},
                                 {176, 195},
                                 {208, 210},
                                 {224, 227},
                                 {240, 255}});
// Items 11, 18 to 21, 48 to 63, 83, 112 and 160 to 163 are also in kQ40Items. A change to one of
// them flags both groups, so the channel is reset and its TS settings pushed.
const ItemSet kTsItems = items({{11, 11},
                                {16, 16},
                                {18, 22},
                                {48, 63},
                                {83, 83},
                                {112, 112},
                                {119, 119},
                                {149, 149},
                                {160, 163},
                                {166, 166}});
const ItemSet kHwVolumeItems = items({{116, 116}, {165, 165}});
const ItemSet kSwVolumeItems = items({{132, 132}});
const ItemSet kAudioDelayItems = items({{133, 133}});

// HDCP_SWITCH and Through_Switch belong to the card: they restart both channels.
constexpr u32 kItemHdcpSwitch = 13;
constexpr u32 kItemThroughSwitch = 14;

// Ignores a null map and ports at or above PARAM_CHANNEL_NUM, so such a cell still updates the
// live copy but triggers no refresh.
void mark(FuncMap *status, u32 port)
{
    if (status != nullptr && port < PARAM_CHANNEL_NUM) status->isParamsModify[port] = true;
}

// Only Q40 items count. Items 13 and 14 flag both channels whatever port the address decoded to;
// every other item flags only its own port.
void recordQ40Modify(FuncMap *status, u32 port, u32 item)
{
    if (item >= 256 || !kQ40Items.test(item)) return;
    if (item == kItemHdcpSwitch || item == kItemThroughSwitch) {
        mark(status, 0);
        mark(status, 1);
        return;
    }
    mark(status, port);
}

// One filter per set, chosen at compile time; the reference template parameter needs a set with
// static storage, as these have.
template <const ItemSet &Set>
void recordModify(FuncMap *status, u32 port, u32 item)
{
    if (item < 256 && Set.test(item)) mark(status, port);
}

// Entry g here and in kGroupMembers name the same group: Parameter_InitParamsStatus copies entry
// g's hooks into member g.
ParamRefreshGroup s_groupTable[PARAM_GROUP_NUM] = {
    {"Q40Params", Parameter_RefreshEncoderParams, recordQ40Modify},
    {"TS_Params", Parameter_RefreshTsParams, recordModify<kTsItems>},
    {"HWAudioVolumeParams", Parameter_RefreshHW_VolumeParams, recordModify<kHwVolumeItems>},
    {"SWAudioVolumeParams", Parameter_RefreshSW_VolumeParams, recordModify<kSwVolumeItems>},
    {"AudioDelayParams", Parameter_RefreshAudioDelayParams, recordModify<kAudioDelayItems>},
};

// Member pointers let the loops visit the FuncMap fields of EncoderParamsStatus by index.
FuncMap EncoderParamsStatus::*const kGroupMembers[PARAM_GROUP_NUM] = {
    &EncoderParamsStatus::Q40Params,           &EncoderParamsStatus::TS_Params,
    &EncoderParamsStatus::HWAudioVolumeParams, &EncoderParamsStatus::SWAudioVolumeParams,
    &EncoderParamsStatus::AudioDelayParams,
};

// Owned by the refresh thread; its flags live between the comparison and
// the handling of one wake-up.
EncoderParamsStatus s_stEncoderParamsStatus;

// Logs and refuses channels at or above PARAM_CHANNEL_NUM; the refresh hooks use it, except the
// audio-delay hook, which checks silently.
bool channelOk(u32 channel)
{
    if (channel < PARAM_CHANNEL_NUM) return true;
    ZK_LOG(LOG_ERROR, "PARAM", "Channel is Over The Max Channel Num\n");
    return false;
}

// Editors write the web copy while the refresh thread reads it, and other
// threads read the live copy while the refresh thread writes it; every cell
// value is read and written whole.
u32 loadValue(const Parameter_Common &cell) { return __atomic_load_n(&cell.value, __ATOMIC_RELAXED); }
void storeValue(Parameter_Common &cell, u32 value) { __atomic_store_n(&cell.value, value, __ATOMIC_RELAXED); }

}  // namespace

ParamRefreshGroup *Parameter_GetRefreshGroupTable() { return s_groupTable; }

// Clears every flag and installs the table's hooks; a null status is ignored. The refresh thread
// calls it once before its first wait.
void Parameter_InitParamsStatus(EncoderParamsStatus *status)
{
    if (status == nullptr) return;
    for (u32 g = 0; g < PARAM_GROUP_NUM; ++g) {
        FuncMap &map = status->*kGroupMembers[g];
        for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) map.isParamsModify[ch] = false;
        map.refresh_params = s_groupTable[g].refresh_params;
        map.record_modify = s_groupTable[g].record_modify;
    }
}

// For each cell whose web value differs, decodes port and item from the address, lets every
// group's filter mark itself, and then stores the web value in the live cell. Equal cells are
// skipped, so a wake-up with no edits marks nothing.
void Parameter_ModifyParams(Encoder_Parameter *live, const Encoder_Parameter *web, EncoderParamsStatus *status)
{
    if (live == nullptr || web == nullptr || status == nullptr) return;
    Parameter_Common *liveCells = Param_Cells(live);
    const Parameter_Common *webCells = Param_Cells(web);
    // The walk ends at the end marker, and never later than the record's last cell.
    for (u32 i = 0; i < ENCODER_PARAM_CELLS; ++i) {
        Parameter_Common &cell = liveCells[i];
        if (cell.address == PARAM_END_ADDRESS) break;
        u32 oldValue = loadValue(cell);
        u32 newValue = loadValue(webCells[i]);
        if (oldValue == newValue) continue;
        // Such an address has no port. The cell is logged and left unchanged in the live copy, so
        // it is logged again on each later wake-up while the copies differ.
        if (cell.address < PARAM_ADDR_BASE) {
            ZK_LOG(LOG_ERROR, "PARAM", "Error: addr = 0x%x, value[%u] -> value[%u]\n", cell.address, oldValue,
                   newValue);
            continue;
        }
        // Port counts whole strides above the base, item is the low byte of the address. E.g. one
        // stride and a bit above the base with low byte 0x0D gives port 1 and item 13.
        u32 port = (cell.address - PARAM_ADDR_BASE) / PARAM_PORT_STRIDE;
        u32 item = cell.address & 0xFF;
        for (u32 g = 0; g < PARAM_GROUP_NUM; ++g) {
            FuncMap &map = status->*kGroupMembers[g];
            if (map.record_modify != nullptr) map.record_modify(&map, port, item);
        }
        storeValue(cell, newValue);
    }
}

// Works group by group in table order. Each marked channel gets one call of the group's hook and
// then has its flag cleared; a group without a hook only has its flags cleared.
void Parameter_HandleParamsStatus(EncoderParamsStatus *status)
{
    ZK_LOG(LOG_DEBUG, "PARAM", "Handle Params Status....\n");
    if (status == nullptr) return;
    for (u32 g = 0; g < PARAM_GROUP_NUM; ++g) {
        FuncMap &map = status->*kGroupMembers[g];
        for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
            if (!map.isParamsModify[ch]) continue;
            if (map.refresh_params != nullptr) map.refresh_params(ch);
            map.isParamsModify[ch] = false;
        }
    }
}

// Stores the web copy, which right after Parameter_ModifyParams holds the same values as the live
// copy; the store's result is returned.
int Parameter_WriteParamsToFile()
{
    ZK_LOG(LOG_DEBUG, "PARAM", "Write The Params To File\n");
    return PARAMS_SaveEncodeParams(*Parameter_GetParamsHandle_Web());
}

// Returns the shared descriptor, creating it when missing. A failed creation leaves it negative,
// so the next call tries again.
int Parameter_InitRefreshEvent()
{
    std::lock_guard<std::mutex> lock(s_eventMutex);
    int fd = EventParamsFd.load();
    if (fd < 0) {
        fd = Event_CreateFd();
        if (fd < 0) ZK_LOG(LOG_ERROR, "PARAM", "Error: create params event failed!\n");
        EventParamsFd = fd;
    }
    return fd;
}

// Each wake-up compares the whole record, so one notification covers every edit made before the
// thread takes the web guard.
int Parameter_NotifyParamsModify_Web()
{
    ZK_LOG(LOG_INFO, "PARAM", "NotifyParamsModify...\n");
    return Event_Write(Parameter_InitRefreshEvent());
}

void *Parameter_CtrlParamsRefresh(void *)
{
    ZK_LOG(LOG_DEBUG, "PARAM", "Thread Ctrl Params Refresh!!\n");
    Parameter_InitParamsStatus(&s_stEncoderParamsStatus);
    int fd = Parameter_InitRefreshEvent();
    for (;;) {
        int woken = -1;
        // While a file is behind, the wait is bounded by kStoreRetryMs; otherwise it blocks until
        // notified. Without a descriptor the pass counts as a failed wait.
        if (fd >= 0) woken = Parameter_IsStoreBehind() ? Event_ReadTimeout(fd, kStoreRetryMs) : Event_Read(fd);
        // A result of 1 is handled as the retry tick: only the behind files are written, and the
        // copies are not compared.
        if (woken == 1) {
            Parameter_StoreBehindFiles();
            continue;
        }
        // A wait that fails is no wake-up: pause instead of spinning over
        // the file, and try the descriptor again.
        if (woken != 0) {
            ZK_LOG(LOG_ERROR, "PARAM", "Error: wait for params event failed!\n");
            OS_Sleep(1);
            fd = Parameter_InitRefreshEvent();
            continue;
        }
        ZK_LOG(LOG_DEBUG, "PARAM", "Get Event Msg...\n");
        {
            // The web copy is taken over whole: an edit in progress is
            // either all in or not yet.
            ParameterWebGuard web;
            Parameter_ModifyParams(Parameter_GetParamsHandle(), Parameter_GetParamsHandle_Web(),
                                   &s_stEncoderParamsStatus);
            // A failed save is logged by the store; the groups still run.
            Parameter_WriteParamsToFile();
        }
        // Hooks run after the guard is released, so editors are not held while the hardware is
        // updated; the hooks read the live copy, which is already current.
        Parameter_HandleParamsStatus(&s_stEncoderParamsStatus);
        // Whatever else could not be stored (the groups' own stores too)
        // is written again on every pass until it is.
        Parameter_StoreBehindFiles();
    }
    return nullptr;
}

// ---- refresh hooks ----

void Parameter_RefreshEncoderParams(u32 channel)
{
    if (!channelOk(channel)) return;
    ZK_LOG(LOG_INFO, "PARAM", "Refresh encoder [%u] Params\n", channel);
    Encode_SetEncodeChannelReset(channel, 1);
}

void Parameter_RefreshTsParams(u32 channel)
{
    if (!channelOk(channel)) return;
    ZK_LOG(LOG_DEBUG, "PARAM", "Refresh TS[%u]  Params\n", channel);
    Encode_SetTsParams(channel, Parameter_GetParamsHandle());
    TSP_FleshEncodeToInputTS((u16)channel, Parameter_GetParamsHandle_Web());
}

void Parameter_RefreshHW_VolumeParams(u32 channel)
{
    if (!channelOk(channel)) return;
    ZK_LOG(LOG_DEBUG, "PARAM", "update audio volume! \n");
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    s32 volume1 = (s32)loadValue(live->HW_AudioVolume[channel]);
    s32 volume2 = (s32)loadValue(live->HW_Audio2Volume[channel]);
    bool analogue = false;
    // Board type 1 never counts as analogue; on other boards only hardware versions 4 and 7 do.
    // E.g. version 7 on board type 0 sends HW_AudioVolume to the second path and sets neither the
    // first path nor HW_Audio2Volume.
    if (FPGA_GetBoardType() != 1) {
        u32 version = PIN_GetHWVerSion();
        analogue = version == 4 || version == 7;
    }
    // The composite card has its analogue audio on the logic's second path.
    if (analogue) {
        FPGA_SetHW_Audio2Volume(channel, volume1);
    } else {
        FPGA_SetHW_Audio1Volume(channel, volume1);
        FPGA_SetHW_Audio2Volume(channel, volume2);
    }
}

void Parameter_RefreshSW_VolumeParams(u32 channel)
{
    if (!channelOk(channel)) return;
    u32 volume = loadValue(Parameter_GetParamsHandle()->SW_AudioVolume[channel]);
    u32 mapped = 0;
    // The mapped value from Parameter_AudioVolume_Modify goes only into the log line.
    Parameter_AudioVolume_Modify(volume, &mapped);
    ZK_LOG(LOG_DEBUG, "PARAM", "Refresh SW[%u] Volume[%u] SetFPGAVal[%u] Params\n", channel, volume, mapped);
}

void Parameter_RefreshAudioDelayParams(u32 channel)
{
    // Checks the channel without logging an error and only logs the refresh.
    if (channel >= PARAM_CHANNEL_NUM) return;
    ZK_LOG(LOG_INFO, "PARAM", "Refresh Audio[%u] Delay Params\n", channel);
}

// Pushes hardware and software volume for each channel without any detected change.
void Parameter_SetVolumeParam()
{
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        Parameter_RefreshHW_VolumeParams(ch);
        Parameter_RefreshSW_VolumeParams(ch);
    }
}

// Pushes the TS settings of channels 0 and 1 regardless of any flags.
void Parameter_RefreshAllTsParams()
{
    Parameter_RefreshTsParams(0);
    Parameter_RefreshTsParams(1);
}

// Alternates channel 0's encode rate (8000 on even rounds, 10000 on odd) and hardware volume
// (1000, then 0) in the web copy and notifies each round. Every wake-up therefore finds both cells
// changed.
void *Parameter_ModifyWebParams_Test(void *)
{
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    for (u32 round = 0;; ++round) {
        OS_Sleep(10);
        storeValue(web->VID_EncodeRate[0], round % 2 ? 10000 : 8000);
        storeValue(web->HW_AudioVolume[0], round % 2 ? 0 : 1000);
        Parameter_NotifyParamsModify_Web();
    }
    return nullptr;
}
