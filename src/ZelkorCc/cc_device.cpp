/*
 * Implements the caption device twice behind CcDeviceOps. The card version packs each request into
 * a small word record and issues an ioctl on the device node. The host version keeps per-channel
 * state in memory under s_simMutex and serves two-byte pairs from queue files. device() picks one
 * by build, and the cc_* wrappers check the channel index, load the shared descriptor from
 * s_ccDevFd and forward to it. cc_OpenDev must run first, because the other wrappers return -1
 * while the descriptor is negative.
 */
#include "ZelkorCc/cc_device.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "OS/zk_platform.h"

#define CC_MODULE "ENCODE"

// Caption interval the logic is given, in its units.
#define CC_LOGIC_INTERVAL 8

namespace {

// ---- the card: ioctls on the device node ----

// Argument records of the requests, 32-bit words (pointers are the caller's
// addresses, 32 bits on the card).
struct adv7180_cc_number_st {
    u32 index;
    u32 *packetnum;
};
struct adv7180_cc_data_st {
    u32 chipIndex;
    u32 *CCDataLen;
    u8 *CCData;
};
struct adv7180_eventfd_st {
    u32 index;
    s32 event_fd;
};
struct adv7180_number_set_st {
    u32 index;
    u32 number;
};
// The two records without pointers are two words on any build. The pointer-carrying ones are
// checked only where pointers are 32 bits wide, since their size follows pointer width.
static_assert(sizeof(adv7180_eventfd_st) == 8, "event descriptor record is two words");
static_assert(sizeof(adv7180_number_set_st) == 8, "switch record is two words");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(adv7180_cc_number_st) == 8, "packet count record is two words");
static_assert(sizeof(adv7180_cc_data_st) == 12, "frame record is three words");
#endif

int cardOpen()
{
    std::string path = ZK_Path(CC_DEV_PATH);
    return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

void cardClose(int fd)
{
    if (fd >= 0) close(fd);
}

int cardPacketNumber(int fd, u32 index, u32 *count)
{
    // The driver writes the count through the pointer in the record, so `count` must point at
    // valid storage for the call.
    adv7180_cc_number_st rec = {index, count};
    return ioctl(fd, ADV7180_CC_GET_PACKET_NUMBER, &rec) < 0 ? -1 : 0;
}

int cardGetFrame(int fd, adv7180_cc_frame_st *frame)
{
    // CCDataLen is passed by address so the driver fills in the caller's frame length, and CCData
    // is the caller's own buffer of CC_FRAME_DATA_LEN bytes.
    adv7180_cc_data_st rec = {frame->chipIndex, &frame->CCDataLen, frame->CCData};
    return ioctl(fd, ADV7180_CC_GET_FRAME, &rec) < 0 ? -1 : 0;
}

int cardBindEventFd(int fd, u32 index, int eventFd)
{
    adv7180_eventfd_st rec = {index, eventFd};
    return ioctl(fd, ADV7180_CC_BIND_EVENTFD, &rec) < 0 ? -1 : 0;
}

int cardCloseEventFd(int fd, u32 index)
{
    // Closing reuses the bind record, with -1 in place of a descriptor.
    adv7180_eventfd_st rec = {index, -1};
    return ioctl(fd, ADV7180_CC_CLOSE_EVENTFD, &rec) < 0 ? -1 : 0;
}

int cardSetSwitch(int fd, u32 index, u32 on)
{
    adv7180_number_set_st rec = {index, on};
    return ioctl(fd, ADV7180_CC_SET_SWITCH, &rec) < 0 ? -1 : 0;
}

// ---- the host build: files under $ZK_ROOT/sim/cc ----

const size_t kSimPairBytes = 2;

// State of one simulated channel. readPos counts queue bytes already handed out, and
// queueDev/queueIno identify the file that count belongs to.
struct SimChannel {
    bool on = false;
    off_t readPos = 0;
    dev_t queueDev = 0;  // the queue file the read position belongs to
    ino_t queueIno = 0;
    int eventFd = -1;
};

std::mutex s_simMutex;
SimChannel s_sim[CC_DEV_CHANNELS];

std::string simPath(u32 index, const char *suffix)
{
    return ZK_Path("/sim/cc/" + std::to_string(index) + suffix);
}

int simOpen()
{
    std::string dir = ZK_Path("/sim/cc");
    // Both directories are created when absent, and a mkdir failure because they exist is ignored.
    // The directory descriptor returned is only checked for being non-negative by the sim
    // operations.
    mkdir(ZK_Path("/sim").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void simClose(int fd)
{
    if (fd >= 0) close(fd);
}

// Bytes of the channel's queue not handed out yet. The read position starts
// again when the queue was replaced by another file or cut shorter.
off_t simPending(u32 index, SimChannel &ch, int *queueFd)
{
    int fd = open(simPath(index, ".queue").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return 0;
    }
    // Example: after 6 bytes were read, a queue cut to 4 bytes, or replaced by a file with another
    // inode, resets readPos to 0, so its whole content counts as pending.
    if (st.st_dev != ch.queueDev || st.st_ino != ch.queueIno || st.st_size < ch.readPos) {
        ch.readPos = 0;
        ch.queueDev = st.st_dev;
        ch.queueIno = st.st_ino;
    }
    // A caller that asks for the descriptor gets the open file and must close it itself.
    if (queueFd != nullptr)
        *queueFd = fd;
    else
        close(fd);
    return st.st_size - ch.readPos;
}

int simPacketNumber(int fd, u32 index, u32 *count)
{
    if (fd < 0 || index >= CC_DEV_CHANNELS || count == nullptr) return -1;
    std::lock_guard<std::mutex> lock(s_simMutex);
    *count = (u32)(simPending(index, s_sim[index], nullptr) / (off_t)kSimPairBytes);
    return 0;
}

int simGetFrame(int fd, adv7180_cc_frame_st *frame)
{
    if (fd < 0 || frame == nullptr || frame->chipIndex >= CC_DEV_CHANNELS) return -1;
    std::lock_guard<std::mutex> lock(s_simMutex);
    SimChannel &ch = s_sim[frame->chipIndex];
    // A channel whose switch is off yields no frames, even when its queue holds data.
    if (!ch.on) return -1;
    int queue = -1;
    // Fewer than two pending bytes means no frame, so an odd trailing byte waits until its partner
    // is appended.
    if (simPending(frame->chipIndex, ch, &queue) < (off_t)kSimPairBytes) {
        if (queue >= 0) close(queue);
        return -1;
    }
    // pread reads at the stored offset without a shared file position. readPos advances only after
    // a full pair arrived, so a short read hands out nothing.
    ssize_t n = pread(queue, frame->CCData, kSimPairBytes, ch.readPos);
    close(queue);
    if (n != (ssize_t)kSimPairBytes) return -1;
    ch.readPos += (off_t)kSimPairBytes;
    frame->CCDataLen = kSimPairBytes;
    return 0;
}

int simBindEventFd(int fd, u32 index, int eventFd)
{
    if (fd < 0 || index >= CC_DEV_CHANNELS) return -1;
    std::lock_guard<std::mutex> lock(s_simMutex);
    s_sim[index].eventFd = eventFd;
    return 0;
}

int simCloseEventFd(int fd, u32 index)
{
    if (fd < 0 || index >= CC_DEV_CHANNELS) return -1;
    std::lock_guard<std::mutex> lock(s_simMutex);
    s_sim[index].eventFd = -1;
    return 0;
}

int simSetSwitch(int fd, u32 index, u32 on)
{
    if (fd < 0 || index >= CC_DEV_CHANNELS) return -1;
    std::lock_guard<std::mutex> lock(s_simMutex);
    s_sim[index].on = on != 0;
    // The switch is mirrored to the .switch file for tests. A failed open or write does not change
    // the result, which is 0 once the in-memory switch is set.
    int out = open(simPath(index, ".switch").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
        const char *text = on != 0 ? "1\n" : "0\n";
        ssize_t n = write(out, text, 2);
        (void)n;
        close(out);
    }
    return 0;
}

const CcDeviceOps &device() { return ZK_IsHostBuild() ? g_ccDeviceSim : g_ccDeviceCard; }

// The caption handle, shared by the capture threads of both channels.
std::atomic<int> s_ccDevFd{-1};
std::mutex s_openMutex;

bool validIndex(int index)
{
    if (index < 0 || index >= CC_DEV_CHANNELS) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "Invalid index [%d]!\n", index);
        return false;
    }
    return true;
}

int openHandle(bool quiet = false)
{
    int fd = s_ccDevFd.load();
    if (fd < 0 && !quiet) ZK_LOG(LOG_ERROR, CC_MODULE, "device is not open!\n");
    return fd;
}

}  // namespace

const CcDeviceOps g_ccDeviceCard = {
    "adv7180",     cardOpen,         cardClose,     cardPacketNumber, cardGetFrame,
    cardBindEventFd, cardCloseEventFd, cardSetSwitch,
};

const CcDeviceOps g_ccDeviceSim = {
    "adv7180-sim", simOpen,         simClose,     simPacketNumber, simGetFrame,
    simBindEventFd, simCloseEventFd, simSetSwitch,
};

int cc_OpenDev()
{
    {
        std::lock_guard<std::mutex> lock(s_openMutex);
        int fd = device().open();
        if (fd < 0) {
            ZK_LOG(LOG_ERROR, CC_MODULE, "Can't open dev(%s)\n", CC_DEV_PATH);
            return -1;
        }
        // The exchange publishes the new descriptor atomically for the capture threads, and any
        // previously open descriptor is then closed.
        int old = s_ccDevFd.exchange(fd);
        if (old >= 0) device().close(old);
        ZK_LOG(LOG_INFO, CC_MODULE, "open dev(%s) => (%d)\n", CC_DEV_PATH, fd);
    }
    // The logic's caption interval is set only after a successful open, outside the lock.
    FPGA_SetCCInterval(CC_LOGIC_INTERVAL);
    return s_ccDevFd.load();
}

int cc_GetDevHandler() { return s_ccDevFd.load(); }

int cc_GetCCPacketNumber(int index)
{
    if (!validIndex(index)) return -1;
    int fd = openHandle();
    if (fd < 0) return -1;
    u32 count = 0;
    if (device().getPacketNumber(fd, (u32)index, &count) != 0) return -1;
    // The device count is unsigned, so values above INT32_MAX are capped to keep the result
    // non-negative and leave -1 meaning failure.
    return count > (u32)INT32_MAX ? INT32_MAX : (int)count;
}

int cc_GetCCFrame(adv7180_cc_frame_st *frame)
{
    if (frame == nullptr) {
        ZK_LOG(LOG_ERROR, CC_MODULE, "Null parameters!\n");
        return -1;
    }
    // The capture threads poll this; a closed device is no news worth a line each time.
    int fd = openHandle(true);
    if (fd < 0) return -1;
    // The length is zeroed first, so a device that reports success without setting it is rejected
    // by the length check below.
    frame->CCDataLen = 0;
    int rc = device().getFrame(fd, frame);
    if (rc < 0) return -1;
    // The length comes from the driver: never believe more than the frame holds.
    if (frame->CCDataLen == 0 || frame->CCDataLen > CC_FRAME_DATA_LEN) return -1;
    return rc;
}

int cc_BindEventFd(int index, int eventFd)
{
    // These two check the index without the error line that validIndex logs.
    if (index < 0 || index >= CC_DEV_CHANNELS) return -1;
    int fd = openHandle();
    if (fd < 0) return -1;
    return device().bindEventFd(fd, (u32)index, eventFd);
}

int cc_CloseEventFd(int index)
{
    if (index < 0 || index >= CC_DEV_CHANNELS) return -1;
    int fd = openHandle();
    if (fd < 0) return -1;
    return device().closeEventFd(fd, (u32)index);
}

int cc_SetCCSwitch(int index, int on)
{
    if (!validIndex(index)) return -1;
    int fd = openHandle();
    if (fd < 0) return -1;
    return device().setSwitch(fd, (u32)index, on != 0 ? 1u : 0u);
}
