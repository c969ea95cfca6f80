#include "Encoder/ClosedCaption/cclist.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "CommonModules/Log/log.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "Encoder/encode/encode.h"
#include "ZelkorCc/cc_device.h"
#include "ZelkorCcUdp/cc_udp.h"

#define CC_MODULE "ENCODE"

namespace {

// The card as the caption list sees it: the remux's input frame rate, the
// encoder's input source, the decoder's caption source.
const CcListEnv kCardEnv = {zkCCUDP_GetInputFrameRate, Encode_GetInputSrc, &CC_ADV7180};
const CcListEnv *s_env = &kCardEnv;

// Input source code of an SDI input.
const u32 kInputSourceSdi = 4;
// Refresh period of the caption chips, in one-second steps.
const int kChipRefreshSeconds = 3600;
// How long a stop waits for the capture thread to leave its loop: steps of 4 ms.
const int kStopWaitSteps = 250;
const u32 kStopWaitStepMs = 4;
const u32 kFailedStepSleepMs = 4;
const u32 kChipSettleMs = 2;

struct CCNode {
    u32 time;
    u32 index;
    u8 cc1;
    u8 cc2;
    u8 read;  // 1 once handed out
    CCNode *prev;
    CCNode *next;
};

struct CCList {
    std::atomic<u8> run{0};  // capture thread running
    u32 nodeCnt = 0;
    CCNode head_node{};  // sentinels; tail_node.index is the next index to give
    CCNode tail_node{};
    CCNode *curr_node = nullptr;  // read position
    std::mutex nodeSem;  // every change of the nodes, and every lookup
    pthread_t thread_id{};
    // Capture threads are never cancelled. Each one carries the generation it
    // was started for and appends only while that is still the list's
    // generation; a stop moves the generation on, so a thread that is still
    // inside a device read when the stop gives up waiting can no longer touch
    // the list and leaves at its next step.
    std::atomic<u32> generation{0};
    std::atomic<int> threadsAlive{0};
    std::mutex control;  // one reset or stop of the channel at a time
};

CCList ccDataList[CCLIST_CHANNELS];
bool cclist_params_init_flag[CCLIST_CHANNELS];

std::mutex s_chipMutex;
CCGetChip ccChip{};

struct CaptureStart {
    int ch;
    u32 generation;
};

bool validChannel(int ch) { return ch >= 0 && ch < CCLIST_CHANNELS; }

CCGetChip chipTable()
{
    std::lock_guard<std::mutex> lock(s_chipMutex);
    return ccChip;
}

// Unlinks and frees one node; the caller holds nodeSem.
void deleteNode(CCList &list, CCNode *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    delete node;
    --list.nodeCnt;
}

// Empties the list; the next run numbers its pairs from 0 again.
void deleteAllNodes(CCList &list)
{
    while (list.head_node.next != &list.tail_node) deleteNode(list, list.head_node.next);
    list.curr_node = nullptr;
    list.tail_node.index = 0;
}

// Initialises the chip table and the list of a channel on first use; the
// caller holds the channel's control mutex.
void cclist_params_init(int ch)
{
    if (cclist_params_init_flag[ch]) return;
    cclist_ccChip_init(s_env->chip);
    CCList &list = ccDataList[ch];
    std::lock_guard<std::mutex> lock(list.nodeSem);
    list.head_node.next = &list.tail_node;
    list.head_node.prev = nullptr;
    list.tail_node.prev = &list.head_node;
    list.tail_node.next = nullptr;
    list.tail_node.index = 0;
    list.nodeCnt = 0;
    list.curr_node = nullptr;
    cclist_params_init_flag[ch] = true;
}

// Appends for the capture thread of `generation` (or any, for UINT32_MAX).
int addNode(int ch, u32 generation, u8 cc1, u8 cc2)
{
    CCList &list = ccDataList[ch];
    std::lock_guard<std::mutex> lock(list.nodeSem);
    if (!list.run.load() || !cclist_params_init_flag[ch]) return -1;
    if (generation != UINT32_MAX && generation != list.generation.load()) return -1;
    if (list.nodeCnt > CCLIST_MAX_NODES) {
        bool currGone = false;
        for (int i = 0; i < CCLIST_TRIM_NODES && list.head_node.next != &list.tail_node; ++i) {
            CCNode *oldest = list.head_node.next;
            if (oldest == list.curr_node) currGone = true;
            deleteNode(list, oldest);
        }
        if (currGone)
            list.curr_node = list.head_node.next != &list.tail_node ? list.head_node.next : nullptr;
        if (list.nodeCnt >= CCLIST_MAX_NODES) {
            ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]Error!!! cc-node delete failure! \n", __FUNCTION__);
            return 1;
        }
    }
    CCNode *node = new (std::nothrow) CCNode();
    if (node == nullptr) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s](CCNode) memory allocation fail! \n", __FUNCTION__);
        return 4;
    }
    node->time = 0;
    node->index = list.tail_node.index;
    node->cc1 = cc1;
    node->cc2 = cc2;
    node->read = 0;
    list.tail_node.index = (list.tail_node.index + 1) % CCLIST_INDEX_MODULO;
    node->prev = list.tail_node.prev;
    node->next = &list.tail_node;
    list.tail_node.prev->next = node;
    list.tail_node.prev = node;
    ++list.nodeCnt;
    if (list.curr_node == nullptr) list.curr_node = node;
    return 0;
}

// One capture step: -1 when the list is not running or the chip gave nothing.
int cclist_save_ccdata(int ch, u32 generation, const CCGetChip &chip)
{
    if (!ccDataList[ch].run.load()) return -1;
    u8 cc1 = CCLIST_FILLER_BYTE, cc2 = CCLIST_FILLER_BYTE;
    if (chip.get_ccdata == nullptr || chip.get_ccdata(ch, &cc1, &cc2) != 0) return -1;
    addNode(ch, generation, cc1, cc2);
    // At 59.94 and 60 frames per second the chip still gives one pair per
    // 30 Hz frame; a filler pair after each keeps one pair per picture.
    int rate = s_env->inputFrameRate(ch);
    if (rate > 58 && rate <= 60) addNode(ch, generation, CCLIST_FILLER_BYTE, CCLIST_FILLER_BYTE);
    return 0;
}

void *cclist_save_ccdata_task(void *argument)
{
    CaptureStart start = *static_cast<CaptureStart *>(argument);
    delete static_cast<CaptureStart *>(argument);
    Thread_SetName("cclist_save_ccdata_task");
    const int ch = start.ch;
    CCList &list = ccDataList[ch];
    CCGetChip chip = chipTable();
    if (chip.init == nullptr || chip.config == nullptr) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]chip = NULL!\n", __FUNCTION__);
        list.threadsAlive.fetch_sub(1);
        return nullptr;
    }
    chip.init(ch);
    OS_SleepMs(kChipSettleMs);
    chip.config(ch);
    OS_SleepMs(kChipSettleMs);
    if (list.generation.load() == start.generation) cc_SetCCSwitch(ch, 1);
    while (list.generation.load() == start.generation) {
        if (cclist_save_ccdata(ch, start.generation, chip) < 0) OS_SleepMs(kFailedStepSleepMs);
    }
    list.threadsAlive.fetch_sub(1);
    return nullptr;
}

int cclist_thread_start(int ch)
{
    CCList &list = ccDataList[ch];
    if (list.run.load()) return 0;
    ZK_LOG(LOG_INFO, CC_MODULE, " start cclist thread[%d] ! \n", ch);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]: pthread_attr_init failed\n", __FUNCTION__);
        return -1;
    }
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]: pthread_attr_setdetachstate failed\n", __FUNCTION__);
        pthread_attr_destroy(&attr);
        return -1;
    }
    // The capture threads ask for FIFO scheduling, but the scheduler is
    // inherited from the creator (the attribute keeps its default), so they
    // run at the creator's policy: no real-time busy thread on any machine.
    int priority = ch == 0 ? 99 : 98;
    if (pthread_attr_setschedpolicy(&attr, SCHED_FIFO) != 0)
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]: set sched policy[SCHED_FIFO] failed\n", __FUNCTION__);
    struct sched_param param;
    memset(&param, 0, sizeof param);
    param.sched_priority = priority;
    if (pthread_attr_setschedparam(&attr, &param) != 0)
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]: set sched priority[%d] failed\n", __FUNCTION__, priority);

    auto *start = new CaptureStart{ch, list.generation.fetch_add(1) + 1};
    list.threadsAlive.fetch_add(1);
    list.run.store(1);
    pthread_t tid;
    if (pthread_create(&tid, &attr, cclist_save_ccdata_task, start) != 0) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]: call func:pthread_create failed\n", __FUNCTION__);
        list.run.store(0);
        list.generation.fetch_add(1);
        list.threadsAlive.fetch_sub(1);
        delete start;
        pthread_attr_destroy(&attr);
        return -1;
    }
    pthread_attr_destroy(&attr);
    list.thread_id = tid;
    return 0;
}

void cclist_thread_stop(int ch)
{
    CCList &list = ccDataList[ch];
    // Off first, so that a device read in progress can end.
    cc_SetCCSwitch(ch, 0);
    if (!list.run.load()) return;
    ZK_LOG(LOG_INFO, CC_MODULE, " stop cclist thread%d ! \n", ch);
    list.generation.fetch_add(1);
    int steps = 0;
    while (list.threadsAlive.load() > 0 && steps++ < kStopWaitSteps) OS_SleepMs(kStopWaitStepMs);
    if (list.threadsAlive.load() > 0)
        ZK_LOG(LOG_ERROR, CC_MODULE, "cancel channel-%d cc thread falied (%s)! \n", ch, strerror(ETIMEDOUT));
    // Again, in case the thread switched capture on while it was starting.
    cc_SetCCSwitch(ch, 0);
}

int stopLocked(int ch)
{
    cclist_params_init(ch);
    CCList &list = ccDataList[ch];
    if (!list.run.load()) return 0;
    {
        std::lock_guard<std::mutex> lock(list.nodeSem);
        // From here on no capture thread of this run may append.
        list.generation.fetch_add(1);
        deleteAllNodes(list);
    }
    ZK_LOG(LOG_DEBUG, CC_MODULE, " stop cclist [%d] ! \n", ch);
    cclist_thread_stop(ch);
    list.run.store(0);
    return 0;
}

// A step through the list for a lookup, never onto a sentinel.
CCNode *forward(CCList &list, CCNode *node) { return node->next != &list.tail_node ? node->next : nullptr; }
CCNode *backward(CCList &list, CCNode *node) { return node->prev != &list.head_node ? node->prev : nullptr; }

CCNode *cclist_get_ccdata_after_Iframe_offset(CCList &list, int offset)
{
    CCNode *node = list.curr_node;
    int readInARow = 0;
    while (node != nullptr && node->read) {
        if (++readInARow >= CCLIST_SEARCH_WINDOW) return nullptr;
        node = forward(list, node);
    }
    int visited = 0;
    for (int step = 0; node != nullptr && step < offset; ++step) {
        if (++visited > CCLIST_SEARCH_WINDOW) return nullptr;
        node = forward(list, node);
    }
    return node;
}

CCNode *cclist_get_ccdata_by_index(CCList &list, int ccIndex)
{
    CCNode *node = list.curr_node;
    int a = (int)node->index;
    bool ahead = (ccIndex >= a && ccIndex - a <= CCLIST_INDEX_MODULO - 100) ||
                 (ccIndex < a && a - ccIndex > CCLIST_INDEX_MODULO - 100);
    for (int visited = 0; node != nullptr && visited < CCLIST_SEARCH_WINDOW; ++visited) {
        if ((int)node->index == ccIndex) return node;
        node = ahead ? forward(list, node) : backward(list, node);
    }
    return nullptr;
}

}  // namespace

int cclist_ccChip_init(const CCGetChip *chip)
{
    if (chip == nullptr || chip->init == nullptr || chip->config == nullptr || chip->get_ccdata == nullptr) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]chip = NULL! \n", __FUNCTION__);
        return 4;
    }
    std::lock_guard<std::mutex> lock(s_chipMutex);
    ccChip = *chip;
    return 0;
}

int cclist_stop(int ch)
{
    if (!validChannel(ch)) return 4;
    std::lock_guard<std::mutex> lock(ccDataList[ch].control);
    return stopLocked(ch);
}

int cclist_reset(int ch, int enable)
{
    if (!validChannel(ch)) return 4;
    std::lock_guard<std::mutex> lock(ccDataList[ch].control);
    ZK_LOG(LOG_INFO, CC_MODULE, " reset cc list[%d] ! \n", ch);
    stopLocked(ch);
    return enable != 0 ? cclist_thread_start(ch) : 0;
}

int cclist_add_node(int ch, u8 cc1, u8 cc2)
{
    if (!validChannel(ch)) return -1;
    return addNode(ch, UINT32_MAX, cc1, cc2);
}

u32 cclist_get_node_count(int ch)
{
    if (!validChannel(ch)) return 0;
    std::lock_guard<std::mutex> lock(ccDataList[ch].nodeSem);
    return ccDataList[ch].nodeCnt;
}

int cclist_get_ccdata(int ch, CCData *data, int IFrame, u32 Itime, int ccIndex)
{
    (void)Itime;
    if (data == nullptr) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "Error: Param = NULL\n");
        return -1;
    }
    if (!validChannel(ch)) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "list = NULL! \n");
        return -1;
    }
    CCList &list = ccDataList[ch];
    std::lock_guard<std::mutex> lock(list.nodeSem);
    if (!list.run.load()) return -1;
    if (list.nodeCnt == 0) {
        ZK_LOG(LOG_DEBUG, CC_MODULE, "[%s]list.nodeCnt = 0!\n", __FUNCTION__);
        return 4;
    }
    if (list.curr_node == nullptr) {
        ZK_LOG(LOG_DEBUG, CC_MODULE, "[%s]list->curr_node = NULL!\n", __FUNCTION__);
        return 4;
    }
    // Negative indexes count back from the wrap; any value lands in 0..5999.
    int index = ((ccIndex % CCLIST_INDEX_MODULO) + CCLIST_INDEX_MODULO) % CCLIST_INDEX_MODULO;
    CCNode *node = IFrame ? cclist_get_ccdata_after_Iframe_offset(list, index)
                          : cclist_get_ccdata_by_index(list, index);
    if (node == nullptr) {
        data->time = 0;
        data->index = (u32)index;
        data->cc1 = CCLIST_FILLER_BYTE;
        data->cc2 = CCLIST_FILLER_BYTE;
        return 0;
    }
    node->read = 1;
    list.curr_node = node;
    data->time = node->time;
    data->index = node->index;
    data->cc1 = node->cc1;
    data->cc2 = node->cc2;
    return 1;
}

void *cclist_timer_reset_ccChip(void *argument)
{
    (void)argument;
    ZK_LOG(LOG_INFO, CC_MODULE, "timer reset cc-Chip Task...\n");
    cclist_ccChip_init(s_env->chip);
    CCGetChip chip = chipTable();
    if (chip.init == nullptr || chip.config == nullptr) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "[%s]chip = NULL!\n", __FUNCTION__);
        return nullptr;
    }
    int cnt = 0;
    for (;;) {
        for (int i = 0; i < kChipRefreshSeconds; ++i) OS_Sleep(1);
        ++cnt;
        for (int port = 0; port < CCLIST_CHANNELS; ++port) {
            u32 source = s_env->inputSource((u32)port);
            if (source == kInputSourceSdi) continue;
            chip.init(port);
            OS_SleepMs(kChipSettleMs);
            chip.config(port);
            OS_SleepMs(kChipSettleMs);
            ZK_LOG(LOG_DEBUG, CC_MODULE, "[%s]reset cc-chip(port%d), cnt=%d! \n", __FUNCTION__, port, cnt);
        }
    }
    return nullptr;
}

void cclist_SetEnv(const CcListEnv *env) { s_env = env != nullptr ? env : &kCardEnv; }
