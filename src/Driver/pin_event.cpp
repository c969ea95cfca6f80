/*
 * Waits for edges on the signal-lock pins listed in stPinEvent and turns a confirmed lock into a
 * channel-reset request for the encoder. registerGpioEvent exports each pin, sets its direction
 * and edge, and opens its value file. PinInternet_TaskStart then loops on waitGpioEvent, which
 * blocks in the wait seam that pollOps picks: poll on the card, or level comparison woken by
 * inotify on the host. For each pin flagged with POLLPRI, it first re-reads the value to clear the
 * event and then calls the handler. The handler's pauses go through a sleep that tests can
 * replace.
 */
#include "Driver/pin_event.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>

#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"

namespace {

void osSleepMs(u32 milliseconds) { OS_SleepMs(milliseconds); }

// The sleep used by the signal-lock handler. It is atomic so a test can swap it while the watcher
// thread runs, and PinEvent_SetSleep puts osSleepMs back when given null.
std::atomic<PinEventSleep> s_sleep{osSleepMs};

void pinSleep(u32 milliseconds) { s_sleep.load()(milliseconds); }

bool fileExists(const std::string &path)
{
    struct stat st;
    // An empty path counts as missing without calling stat.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Seek to the start and read the level text: the count read, or -1.
ssize_t readLevel(int fd, char *buffer, size_t length)
{
    // A value file read again without rewinding would return no bytes after the first read.
    if (lseek(fd, 0, SEEK_SET) < 0) {
        printf("lseek failed!\n");
        perror("lseek");
        return -1;
    }
    memset(buffer, 0, length);
    // One byte is held back so the zeroed buffer always ends the text with a NUL for atoi. A
    // negative count is returned as it is, after the report.
    ssize_t n = read(fd, buffer, length - 1);
    if (n < 0) {
        printf("read failed!\n");
        perror("read");
    }
    return n;
}

// ---- the card: sysfs priority events ----

int cardPoll(struct pollfd *fds, nfds_t count) { return poll(fds, count, -1); }

// ---- the host: edges on the simulated tree's value files ----

// Only the watcher thread waits, so its bookkeeping needs no lock.
struct SimWatch {
    // Created on the first simPoll call and kept for the life of the process.
    int inotifyFd = -1;
    std::map<int, int> lastLevel;   // descriptor -> level seen last
    std::map<int, int> watchOfFd;   // descriptor -> inotify watch
};
SimWatch s_watch;

// Inotify watches paths, so the descriptor's path is recovered from its /proc/self/fd link. The
// result is an empty string when the link cannot be read.
std::string pathOfFd(int fd)
{
    char link[64];
    char path[PATH_MAX] = {0};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, (size_t)n) : std::string();
}

int levelOf(int fd)
{
    char text[8] = {0};
    // pread at offset 0 leaves the descriptor's own offset alone. Anything other than a leading
    // '0' or '1', an empty file included, gives -1.
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0 || (text[0] != '0' && text[0] != '1')) return -1;
    return text[0] - '0';
}

std::string edgeOf(const std::string &valuePath)
{
    // The edge file sits next to the value file: for .../gpio29/value it is .../gpio29/edge.
    std::string edgePath = valuePath.substr(0, valuePath.rfind('/')) + "/edge";
    char text[16] = {0};
    FILE *f = fopen(edgePath.c_str(), "re");
    // A pin without a readable edge file is treated as "none", which edgeWanted never reports.
    if (f == nullptr) return "none";
    if (fgets(text, sizeof text, f) == nullptr) text[0] = '\0';
    fclose(f);
    std::string edge(text);
    return edge.substr(0, edge.find('\n'));
}

bool edgeWanted(const std::string &edge, int before, int after)
{
    // Callers ask only after the level changed, so "both" accepts any change. "rising" accepts
    // only 0 to 1, "falling" only 1 to 0, and any other word nothing.
    if (edge == "both") return true;
    if (edge == "rising") return before == 0 && after == 1;
    if (edge == "falling") return before == 1 && after == 0;
    return false;
}

int simPoll(struct pollfd *fds, nfds_t count)
{
    // Created lazily. A failure is reported as -1 now and tried again on the next call.
    if (s_watch.inotifyFd < 0) s_watch.inotifyFd = inotify_init1(IN_CLOEXEC);
    if (s_watch.inotifyFd < 0) return -1;
    for (nfds_t i = 0; i < count; ++i) {
        int fd = fds[i].fd;
        // Each descriptor gets one watch, and watchOfFd keeps later calls from adding it again. A
        // failed watch is left out, and its changes are then caught by the 500 ms re-check.
        if (fd < 0 || s_watch.watchOfFd.count(fd) != 0) continue;
        std::string path = pathOfFd(fd);
        int wd = inotify_add_watch(s_watch.inotifyFd, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
        if (wd >= 0) s_watch.watchOfFd[fd] = wd;
    }
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            int fd = fds[i].fd;
            if (fd < 0) continue;
            int level = levelOf(fd);
            // A file caught while being rewritten is looked at again later.
            if (level < 0) continue;
            auto it = s_watch.lastLevel.find(fd);
            if (it == s_watch.lastLevel.end()) {
                // The first readable level of a descriptor is a baseline, not an event.
                s_watch.lastLevel[fd] = level;
                continue;
            }
            int before = it->second;
            // The new level is stored even when the edge is not wanted. After a fall on a rising
            // pin, the next 0 to 1 is still reported.
            it->second = level;
            if (before != level && edgeWanted(edgeOf(pathOfFd(fd)), before, level)) {
                // These are the flags a sysfs value file reports on an edge, so
                // PinEvent_WaitGpioEvent treats both paths alike.
                fds[i].revents = POLLPRI | POLLERR;
                ++ready;
            }
        }
        if (ready > 0) return ready;
        // Sleep until a value file changes; the time-out only bounds a
        // change that slipped in before the watch saw it.
        struct pollfd wake = {s_watch.inotifyFd, POLLIN, 0};
        int woke = poll(&wake, 1, 500);
        // An interrupted wait just re-checks the levels; any other poll failure ends the wait with
        // -1.
        if (woke < 0 && errno != EINTR) return -1;
        if (woke > 0) {
            char events[4096];
            // The events are drained only so the next poll blocks again. Which file changed is
            // found by re-reading every level.
            ssize_t n = read(s_watch.inotifyFd, events, sizeof events);
            (void)n;
        }
    }
}

const PinPollOps &pollOps() { return ZK_IsHostBuild() ? g_PinPollSimOps : g_PinPollCardOps; }

bool validIndex(PinEventPoint table, int index)
{
    // An index must fit both the arrays and the table's pinNum.
    return table != nullptr && index >= 0 && index < PIN_EVENT_MAX && index < table->pinNum;
}

}  // namespace

const PinPollOps g_PinPollCardOps = {"sysfs-poll", cardPoll};
const PinPollOps g_PinPollSimOps = {"sim-watch", simPoll};

// Two signal-lock pins watching rising edges. Descriptors start at -1, so close skips the entries
// and poll ignores them until they are opened.
PinEvent stPinEvent = {
    2,
    {{29, EN_SIGNALLOCK_EVENT, "in", "rising"}, {35, EN_SIGNALLOCK_EVENT, "in", "rising"}},
    {-1, -1, -1, -1, -1},
    {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}},
    {0, 0, 0, 0, 0},
    PinEvent_CreateGpioController,
    PinEvent_SetGpioDirection,
    PinEvent_SetGpioInterruptMode,
    PinEvent_OpenGpioEventfd,
    PinEvent_CloseGpioEventfd,
    PinEvent_WaitGpioEvent,
    PinEvent_ClearGpioEvent,
    PinEvent_HandleGpioEvent,
};

void PinEvent_SetSleep(PinEventSleep sleep) { s_sleep = sleep != nullptr ? sleep : osSleepMs; }

int PinEvent_CreateGpioController(int pin)
{
    // Gives -1 for a negative pin or one that GPIO_GetLinuxGPIONum maps to 0, -2 when export
    // fails, and 0 otherwise.
    if (pin < 0 || GPIO_GetLinuxGPIONum((u32)pin) == 0) {
        printf("[%s:%d]linuxPin %d is error!\n", __FUNCTION__, __LINE__, pin);
        return -1;
    }
    if (!GPIO_ExportPin((u32)pin)) {
        printf("[%s:%d]GPIO%d create controller fail!\n", __FUNCTION__, __LINE__, pin);
        return -2;
    }
    return 0;
}

namespace {

// Shared by direction and edge setting. The attribute file, which export creates, must exist
// before the word is written; missingText receives the function, line and pin.
int setAttribute(int pin, const char *attribute, const char *word, const char *missingText)
{
    if (pin < 0 || GPIO_GetLinuxGPIONum((u32)pin) == 0 || word == nullptr) return -1;
    if (!fileExists(GPIO_PinFile((u32)pin, attribute))) {
        printf(missingText, __FUNCTION__, __LINE__, pin);
        return -1;
    }
    return GPIO_WriteAttr((u32)pin, attribute, word) == 0 ? 0 : -1;
}

}  // namespace

int PinEvent_SetGpioDirection(int pin, const char *word)
{
    return setAttribute(pin, "direction", word, "[%s:%d]gpioControllerDirection %d is exist!\n");
}

int PinEvent_SetGpioInterruptMode(int pin, const char *word)
{
    return setAttribute(pin, "edge", word, "[%s:%d]gpioControllerInterruptMode %d is exist!\n");
}

int PinEvent_OpenGpioEventfd(PinEventPoint table)
{
    if (table == nullptr) {
        printf("[%s:%d]Error input parameter is Error\n", __FUNCTION__, __LINE__);
        return -1;
    }
    // Stops with -2 at the first pin that cannot be resolved or opened. Descriptors already opened
    // stay in the table for PinEvent_CloseGpioEventfd.
    for (int i = 0; i < table->pinNum && i < PIN_EVENT_MAX; ++i) {
        int pin = table->stPinInfo[i].pin;
        if (pin < 0 || GPIO_GetLinuxGPIONum((u32)pin) == 0) return -2;
        std::string path = GPIO_PinFile((u32)pin, "value");
        printf("[%s:%d]gpioControllerFileName %s\n", __FUNCTION__, __LINE__, path.c_str());
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            printf("[%s:%d]open %s gpio controller fail!\n", __FUNCTION__, __LINE__, path.c_str());
            return -2;
        }
        table->pinEventfd[i] = fd;
        table->stPollfd[i].fd = fd;
        table->stPollfd[i].events = POLLPRI;
        table->stPollfd[i].revents = 0;
        // A value file reports a priority event until it is first read: read
        // it now, so a lock pin that is already high at start-up is taken as
        // the state it is, not as a change.
        char level[16];
        readLevel(fd, level, sizeof level);
    }
    return 0;
}

int PinEvent_CloseGpioEventfd(PinEventPoint table)
{
    if (table == nullptr) return -1;
    // Walks all PIN_EVENT_MAX entries, not just pinNum. Every entry ends at -1, and descriptor 0
    // is never closed.
    for (int i = 0; i < PIN_EVENT_MAX; ++i) {
        if (table->pinEventfd[i] > 0) close(table->pinEventfd[i]);
        table->pinEventfd[i] = -1;
        table->stPollfd[i].fd = -1;
    }
    return 0;
}

int PinEvent_WaitGpioEvent(PinEventPoint table)
{
    if (table == nullptr) return -1;
    // pinNum is capped at PIN_EVENT_MAX so poll never reads past stPollfd.
    nfds_t count = (nfds_t)(table->pinNum < PIN_EVENT_MAX ? table->pinNum : PIN_EVENT_MAX);
    if (pollOps().poll(table->stPollfd, count) < 0) {
        printf("call poll:%s\n", strerror(errno));
        return -1;
    }
    for (int i = 0; i < (int)count; ++i) {
        if ((table->stPollfd[i].revents & POLLPRI) == 0) continue;
        // The clear re-reads the value file before the handler runs, so the next wait blocks until
        // a new edge instead of returning this one.
        table->clearGpioEvent(table, i);
        // Handler results are not checked; the wait returns 0 once poll succeeded.
        table->handleGpioEvent(table, i);
    }
    return 0;
}

int PinEvent_ClearGpioEvent(PinEventPoint table, int index)
{
    if (!validIndex(table, index) || table->pinEventfd[index] < 0) {
        printf("[%s:%d]input parmeter is Error\n\n", __FUNCTION__, __LINE__);
        return -1;
    }
    char level[16];
    // Only a read failure fails the clear; the level itself is ignored.
    return readLevel(table->pinEventfd[index], level, sizeof level) < 0 ? -1 : 0;
}

int PinEvent_HandleGpioEvent(PinEventPoint table, int index)
{
    if (!validIndex(table, index)) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] input parmeter is Error\n\n", __FUNCTION__, __LINE__);
        return -1;
    }
    // Only signal-lock entries have a handler. Other types, such as key reset, are consumed and
    // give 0.
    if (table->stPinInfo[index].enEventType == EN_SIGNALLOCK_EVENT) HandlerSignalLockEvent(table, index);
    return 0;
}

int HandlerSignalLockEvent(PinEventPoint table, int index)
{
    if (!validIndex(table, index) || table->pinEventfd[index] < 0) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] input parmeter is Error\n\n", __FUNCTION__, __LINE__);
        return -1;
    }
    // The channel is the table index, not the pin: entry 1 (pin 35) resets channel 1.
    u32 channel = (u32)index;
    // After the settle wait come up to six readings. A reset is requested once three of them read
    // 1, not necessarily in a row. Example: readings 1,0,1,1 confirm at the fourth, 100 + 3*20 =
    // 160 ms after the edge. With fewer than three 1s out of six, nothing is requested and the
    // result is still 0.
    pinSleep(PIN_EVENT_SETTLE_MS);
    int locked = 0;
    for (int reading = 0; reading < PIN_EVENT_READINGS; ++reading) {
        // Readings back to back would all see the same instant of a line that
        // is still settling: space them.
        if (reading > 0) pinSleep(PIN_EVENT_READING_GAP_MS);
        char text[16];
        // A failing read ends the handling with -1, and readings already counted are dropped.
        if (readLevel(table->pinEventfd[index], text, sizeof text) < 0) return -1;
        // Text not starting with a number that atoi reads as 1 counts as not locked.
        int value = atoi(text);
        log_printf(LOG_INFO, "SYS", "[%s:%d] SignalLockVal[%d]:%d\n", __FUNCTION__, __LINE__, reading, value);
        if (value != 1) continue;
        if (++locked < PIN_EVENT_CONFIRMATIONS) continue;
        log_printf(LOG_INFO, "SYS", "[%s:%d] ############# Siganl[%d] changed, Start Muterlock\n", __FUNCTION__,
                   __LINE__, index);
        // A reset already pending for the channel is not requested again.
        if (!Encode_IsEncodeChannelNeedReset(channel)) Encode_SetEncodeChannelReset(channel, 1);
        log_printf(LOG_INFO, "SYS", "[%s:%d] ############# Siganl[%d] changed, need reset\n", __FUNCTION__, __LINE__,
                   index);
        break;
    }
    return 0;
}

int registerGpioEvent(PinEventPoint table)
{
    if (table == nullptr) {
        log_printf(LOG_ERROR, "SYS", "[%s:%d] input parmeter is Error\n\n", __FUNCTION__, __LINE__);
        return -1;
    }
    // The first failing setup step ends this loop. The value files are still opened for every pin,
    // so the result depends on whether the unprepared pins' files open.
    for (int i = 0; i < table->pinNum && i < PIN_EVENT_MAX; ++i) {
        const PinInfo &info = table->stPinInfo[i];
        if (table->createGpioController(info.pin) < 0) {
            log_printf(LOG_ERROR, "SYS", "[%s:%d] createGpioController fail\n", __FUNCTION__, __LINE__);
            break;
        }
        if (table->setGpioDirection(info.pin, info.direction) < 0) {
            log_printf(LOG_ERROR, "SYS", "[%s:%d] setGpioDirection fail\n", __FUNCTION__, __LINE__);
            break;
        }
        if (table->setGpioInterruptMode(info.pin, info.interruptMode) < 0) {
            log_printf(LOG_ERROR, "SYS", "[%s:%d] setGpioInterruptMode fail\n", __FUNCTION__, __LINE__);
            break;
        }
    }
    int result = table->openGpioEventfd(table);
    if (result < 0) log_printf(LOG_ERROR, "SYS", "[%s:%d] openGpioEventfd fail\n", __FUNCTION__, __LINE__);
    return result;
}

void *PinInternet_TaskStart(void *)
{
    // A failed registration is only logged; the wait loop runs anyway with whatever descriptors
    // were opened.
    if (registerGpioEvent(&stPinEvent) < 0)
        log_printf(LOG_ERROR, "SYS", "[%s:%d] registerGpioEvent fail\n", __FUNCTION__, __LINE__);
    for (;;) {
        log_printf(LOG_INFO, "SYS", "[%s:%d] start wait gpio event\n", __FUNCTION__, __LINE__);
        if (stPinEvent.waitGpioEvent(&stPinEvent) < 0) {
            log_printf(LOG_ERROR, "SYS", "[%s:%d] wait gpio event fail\n", __FUNCTION__, __LINE__);
            // A failing wait must not spin.
            OS_SleepMs(100);
        }
    }
    return nullptr;
}
