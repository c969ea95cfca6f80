/*
 * Reaches the programmable logic's registers through one of two backends, chosen by build. On the
 * card, each read or write is one ioctl on fabric_driver's device. The host build maps a
 * 65,536-word register file and runs the simulated logic, an optional journal and a write hook on
 * each access. logic_OpenDevice opens the chosen backend once and keeps the descriptor in
 * g_LogicDevice; every register, GPIO and PCM call checks it and fails, or reads all ones, until
 * then. GPIO and PCM requests go only to the card, where per-channel eventfds can be signalled
 * from a SIGIO handler when packets wait.
 */
#include "Driver/logic_access.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "CommonModules/Log/log.h"
#include "Driver/sim_logic.h"
#include "OS/zk_platform.h"

// Shared by every call below: the open backend's descriptor, or -1. Any value of 0 or more is
// taken as open.
int g_LogicDevice = -1;

namespace {

// ---- the card: fabric_driver's character device ----

// The ioctl numbers of the card's 32-bit build (type 0xAD, 8-byte argument).
constexpr unsigned long LOGIC_IOCTL_GET_REG = 0x8008AD01ul;
constexpr unsigned long LOGIC_IOCTL_SET_REG = 0x4008AD02ul;

// Argument of both register ioctls: the word index and a pointer through which the driver stores
// the value (GET_REG) or takes it (SET_REG).
struct logic_reg_info {
    u32 address;
    u32 *value;
};

int cardOpen() { return open("/dev/zelkor_zynq_dev", O_RDWR | O_CLOEXEC); }

int cardClose(int fd) { return close(fd); }

int cardRead(int fd, u32 index, u32 *value)
{
    // The caller's pointer goes to the driver as it is, so the value lands straight in *value. The
    // result is the ioctl's own, 0 or -1.
    logic_reg_info info{index, value};
    return ioctl(fd, LOGIC_IOCTL_GET_REG, &info);
}

int cardWrite(int fd, u32 index, u32 value)
{
    // The pointer is to this function's own copy of value, which lives until the ioctl returns.
    logic_reg_info info{index, &value};
    return ioctl(fd, LOGIC_IOCTL_SET_REG, &info);
}

// ---- the host: a mapped register file ----

volatile u32 *s_simRegs = nullptr;
// Atomic so that a hook set from a test thread is seen by writers without a lock; nullptr means no
// hook.
std::atomic<LogicWriteHook> s_writeHook{nullptr};
std::atomic<bool> s_journal{false};
// Serialises journal lines, so lines from concurrent accesses never interleave in the file.
std::mutex s_journalMutex;

// The register file holds little-endian words whatever the host's byte order, so outside tools
// read it the same way. On a little-endian host both conversions leave the value unchanged.
u32 fromLittle(u32 v) { return le32toh(v); }
u32 toLittle(u32 v) { return htole32(v); }

// Each line opens and closes the journal, so the file can be read, moved or removed between
// accesses. If it cannot be opened, the line is dropped. Writing 42 to word 3 gives "W 3
// 0x0000002a".
void journal(char op, u32 index, u32 value)
{
    if (!s_journal.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(s_journalMutex);
    std::string path = ZK_Path("/sim/logic.journal");
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[48];
    int n = snprintf(line, sizeof line, "%c %u 0x%08x\n", op, index, value);
    ssize_t w = write(fd, line, (size_t)n);
    (void)w;
    close(fd);
}

// The file is grown to 65,536 × 4 = 262,144 bytes only when shorter and is never truncated, so
// words written by an earlier run or an outside tool are kept. MAP_SHARED makes every store
// visible to other processes mapping the same file. The descriptor stays open and becomes
// g_LogicDevice. On failure it is closed and -1 is returned with nothing mapped.
int simOpen()
{
    std::string dir = ZK_Path("/sim");
    // The result is ignored: the directory usually exists already, and a real failure shows up as
    // the open below failing.
    mkdir(dir.c_str(), 0755);
    std::string path = ZK_Path("/sim/logic.regs");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const off_t size = (off_t)LOGIC_REG_COUNT * 4;
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size < size && ftruncate(fd, size) != 0)) {
        close(fd);
        return -1;
    }
    void *map = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return -1;
    }
    s_simRegs = static_cast<volatile u32 *>(map);
    const char *env = getenv("ZK_LOGIC_JOURNAL");
    // The environment can only switch the journal on here; Logic_SimSetJournal(false) turns it off
    // again.
    if (env != nullptr && env[0] == '1') s_journal = true;
    // The simulated logic reads and drives words through Logic_SimPeek and Logic_SimPoke, which do
    // nothing until s_simRegs is set, so it is attached only after the map.
    SimLogic_Attach();
    return fd;
}

int simClose(int fd)
{
    // Detached first, the reverse of simOpen's order, so the simulated logic is gone before the
    // words it uses are unmapped.
    SimLogic_Detach();
    if (s_simRegs != nullptr) {
        munmap((void *)s_simRegs, (size_t)LOGIC_REG_COUNT * 4);
        s_simRegs = nullptr;
    }
    return close(fd);
}

// The descriptor is unused because the mapping is the register file. An index of 65,536 or more,
// or no mapping, gives -EINVAL, which logic_ReadReg turns into all ones.
int simRead(int, u32 index, u32 *value)
{
    if (s_simRegs == nullptr || index >= LOGIC_REG_COUNT) return -EINVAL;
    *value = fromLittle(__atomic_load_n(&s_simRegs[index], __ATOMIC_SEQ_CST));
    journal('R', index, *value);
    // The journal records the value handed to the caller before the simulated logic is told of the
    // read.
    SimLogic_OnRead(index);
    return 0;
}

int simWrite(int, u32 index, u32 value)
{
    if (s_simRegs == nullptr || index >= LOGIC_REG_COUNT) return -EINVAL;
    // The word reaches the file first, so the journal, the simulated logic and then the hook all
    // see a write that has already landed.
    __atomic_store_n(&s_simRegs[index], toLittle(value), __ATOMIC_SEQ_CST);
    journal('W', index, value);
    SimLogic_OnWrite(index, value);
    LogicWriteHook hook = s_writeHook.load();
    if (hook != nullptr) hook(index, value);
    return 0;
}

// Chosen on every call, so the card and host builds share every function below.
const LogicBackend &backend() { return ZK_IsHostBuild() ? g_LogicSimBackend : g_LogicCardBackend; }

}  // namespace

const LogicBackend g_LogicCardBackend = {"fabric_driver", cardOpen, cardClose, cardRead, cardWrite};
const LogicBackend g_LogicSimBackend = {"logic.regs", simOpen, simClose, simRead, simWrite};

void Logic_SimSetWriteHook(LogicWriteHook hook) { s_writeHook = hook; }

void Logic_SimSetJournal(bool on) { s_journal = on; }

u32 Logic_SimPeek(u32 index)
{
    // Unmapped or out of range reads as 0xFFFFFFFF, the same value logic_ReadReg gives for a
    // failed read.
    if (s_simRegs == nullptr || index >= LOGIC_REG_COUNT) return 0xFFFFFFFFu;
    return fromLittle(__atomic_load_n(&s_simRegs[index], __ATOMIC_SEQ_CST));
}

void Logic_SimPoke(u32 index, u32 value)
{
    // Out-of-range stores, and stores with nothing mapped, are dropped silently.
    if (s_simRegs == nullptr || index >= LOGIC_REG_COUNT) return;
    __atomic_store_n(&s_simRegs[index], toLittle(value), __ATOMIC_SEQ_CST);
}

int logic_OpenDevice()
{
    // Opening again while already open returns 0 and keeps the existing descriptor.
    if (g_LogicDevice >= 0) return 0;
    int fd = backend().open();
    if (fd < 0) {
        log_printf(LOG_ERROR, "HW", "[%s]%d:Can't open device!\n", __FUNCTION__, __LINE__);
        g_LogicDevice = -1;
        return -1;
    }
    g_LogicDevice = fd;
    log_printf(LOG_DEBUG, "HW", "[%s]%d:Open logic device successfully!\n", __FUNCTION__, __LINE__);
    return 0;
}

int logic_CloseDevice()
{
    // Descriptors 0..2 are always taken (stdio or /dev/null), so any open
    // device has a descriptor above them; "not open" is a negative value.
    if (g_LogicDevice >= 0) {
        // The close result is ignored. g_LogicDevice is reset below either way, so a second close
        // does nothing.
        backend().close(g_LogicDevice);
        log_printf(LOG_DEBUG, "HW", "[%s]%d:Close logic device!\n", __FUNCTION__, __LINE__);
    }
    g_LogicDevice = -1;
    return 0;
}

int logic_WriteReg(u32 index, u32 value)
{
    // 0 on success. Otherwise -1 when not open, the card's ioctl result (-1), or -EINVAL from the
    // host backend.
    if (g_LogicDevice < 0) return -1;
    return backend().write(g_LogicDevice, index, value);
}

u32 logic_ReadReg(u32 index)
{
    u32 value = 0xFFFFFFFFu;
    if (g_LogicDevice < 0) return value;
    // A failed read on an open device reads as all ones, like a missing device.
    if (backend().read(g_LogicDevice, index, &value) != 0) value = 0xFFFFFFFFu;
    return value;
}

// All three names only open the device once, so calling any of them again is harmless.
int FPGA_Init() { return logic_OpenDevice(); }
int FPGA_REG_Map() { return logic_OpenDevice(); }
int REG_Map() { return logic_OpenDevice(); }

// Every non-zero result is folded to -1.
int FPGA_REG_Write(u32 index, u32 value) { return logic_WriteReg(index, value) == 0 ? 0 : -1; }

void FPGA_REG_Read(u32 index, u32 *value)
{
    // The read happens even for a null pointer, so the host journal and simulated logic still see
    // it; only the value is dropped.
    u32 v = logic_ReadReg(index);
    if (value != nullptr) *value = v;
}

// Unlike FPGA_REG_Write, this passes the backend's result on as it is.
int REG_Write(u32 index, u32 value) { return logic_WriteReg(index, value); }
u32 REG_Read(u32 index) { return logic_ReadReg(index); }

// ---- further requests ----
//
// These go to fabric_driver as they are; the simulated board has no GPIO or
// PCM engine behind the register file, so in the host build they fail like
// a device that is not open.

namespace {

constexpr unsigned long LOGIC_IOCTL_GET_GPIO = 0x800CAD03ul;
constexpr unsigned long LOGIC_IOCTL_SET_GPIO = 0x400CAD04ul;
constexpr unsigned long LOGIC_IOCTL_SET_PCM = 0x400CAD05ul;
constexpr unsigned long LOGIC_IOCTL_GET_PCM = 0x8014AD06ul;
constexpr unsigned long LOGIC_IOCTL_PCM_NUMBER = 0x8008AD07ul;
constexpr unsigned long LOGIC_IOCTL_DEVICE_INDEX = 0x4004AD08ul;
constexpr unsigned long LOGIC_IOCTL_PCM_BIND_FD = 0x4008AD09ul;
constexpr unsigned long LOGIC_IOCTL_PCM_CLOSE_FD = 0x4008AD0Aul;
constexpr unsigned long LOGIC_IOCTL_PCM_NOTIFY = 0x4008AD0Bul;
// Eventfds exist for four channels only, while packet counts may be asked for any index below 17.
constexpr u32 PCM_CHANNELS = 4;
constexpr u32 PCM_INDEX_LIMIT = 17;

struct logic_gpio_info {
    u32 pintype;
    u32 pinnumber;
    u32 *value;
};
struct logic_device_index {
    u32 index;
};
struct logic_pcm_info {
    u32 index;
    u32 cmdtype;
    u32 value;
};
struct logic_pcm_data {
    u32 index;
    u32 wantlen;
    u32 *reallen;
    u8 *data;
    u32 *pts;
};
struct logic_pcm_number {
    u32 index;
    u32 *packetnum;
};
struct logic_pcm_capture_event {
    u32 index;
    int event_fd;
};

// -1 until logic_PCM_BindAsyncSignal creates the eventfds; shared with the SIGIO handler.
int g_fd_pcm_capture_request[PCM_CHANNELS] = {-1, -1, -1, -1};

int cardIoctl(unsigned long request, void *argument)
{
    // The host build always fails here, even with the register file open, because nothing
    // simulates these requests.
    if (g_LogicDevice < 0 || ZK_IsHostBuild()) return -1;
    return ioctl(g_LogicDevice, request, argument);
}

// Runs on SIGIO. For each of the four channels that has packets waiting and an eventfd, it adds 1
// to that eventfd's counter, which logic_WaitPCMData consumes. A channel whose count query fails
// (-1) is skipped.
void logic_PCMHandler(int)
{
    for (u32 i = 0; i < PCM_CHANNELS; ++i) {
        if (logic_GetPCMPacketNumber(i) > 0 && g_fd_pcm_capture_request[i] >= 0) {
            u64 one = 1;
            if (write(g_fd_pcm_capture_request[i], &one, sizeof one) != (ssize_t)sizeof one)
                log_printf(LOG_ERROR, "HW", "[%s]%d: pcm eventfd_write failed!\n", __FUNCTION__, __LINE__);
        }
    }
}

}  // namespace

int logic_SetGPIO(u32 number, u32 value, u32 type)
{
    // The driver takes the value through a pointer to this function's own copy.
    logic_gpio_info info{type, number, &value};
    return cardIoctl(LOGIC_IOCTL_SET_GPIO, &info);
}

int logic_GetGPIO(u32 number, u32 *value, u32 type)
{
    logic_gpio_info info{type, number, value};
    return cardIoctl(LOGIC_IOCTL_GET_GPIO, &info);
}

int logic_SetDeviceIndex(u32 index)
{
    logic_device_index info{index};
    return cardIoctl(LOGIC_IOCTL_DEVICE_INDEX, &info);
}

int logic_SetPcm(u32 index, u32 command, u32 value)
{
    logic_pcm_info info{index, command, value};
    return cardIoctl(LOGIC_IOCTL_SET_PCM, &info);
}

int logic_GetPCM(u32 index, u32 length, logic_pcm_frame *frame)
{
    if (frame == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s]%d: Null parameters!\n", __FUNCTION__, __LINE__);
        return -1;
    }
    // The frame holds at most sizeof emData bytes, whatever the caller asks for.
    if (length > sizeof frame->emData) length = sizeof frame->emData;
    // The driver fills emDataLen, emData and emPTS through these pointers and is told that at most
    // `length` bytes are wanted.
    logic_pcm_data data{index, length, &frame->emDataLen, frame->emData, frame->emPTS};
    return cardIoctl(LOGIC_IOCTL_GET_PCM, &data);
}

int logic_GetPCMPacketNumber(u32 index)
{
    // Indices from 17 up are refused before any ioctl. The count comes back as an int, or -1 on
    // any failure, which is always the case on the host.
    if (index >= PCM_INDEX_LIMIT) {
        log_printf(LOG_ERROR, "HW", "[%s]%d: Invalid index [%d]!\n", __FUNCTION__, __LINE__, (int)index);
        return -1;
    }
    u32 count = 0;
    logic_pcm_number info{index, &count};
    if (cardIoctl(LOGIC_IOCTL_PCM_NUMBER, &info) != 0) return -1;
    return (int)count;
}

int logic_ClearPcmBuffer(u32 index, u32 length)
{
    // Static, which keeps the frame of over 64 KiB off the stack; every call shares it.
    static logic_pcm_frame frame;
    // Drains up to 1,000 frames, stopping at the first failed read or at a frame shorter than
    // `length`. A length above 65,536 is cut down inside logic_GetPCM, so emDataLen is then always
    // short and only one frame is read. The result is always 0.
    for (int i = 0; i < 1000; ++i) {
        frame.emDataLen = 0;
        if (logic_GetPCM(index, length, &frame) != 0 || frame.emDataLen < length) break;
    }
    return 0;
}

int logic_PCM_BindEventFd(u32 index, int fd)
{
    logic_pcm_capture_event info{index, fd};
    return cardIoctl(LOGIC_IOCTL_PCM_BIND_FD, &info);
}

int logic_PCM_CloseEventFd(u32 index)
{
    // Closing and notifying name only the channel; the descriptor field carries -1.
    logic_pcm_capture_event info{index, -1};
    return cardIoctl(LOGIC_IOCTL_PCM_CLOSE_FD, &info);
}

int logic_PCM_SendNotify(u32 index)
{
    logic_pcm_capture_event info{index, -1};
    return cardIoctl(LOGIC_IOCTL_PCM_NOTIFY, &info);
}

int logic_PCM_BindAsyncSignal()
{
    // Only the card can raise SIGIO, so the host build fails here as well.
    if (g_LogicDevice < 0 || ZK_IsHostBuild()) {
        log_printf(LOG_ERROR, "HW", "[%s]%d: Logic devcie have not been opened!\n", __FUNCTION__, __LINE__);
        return -1;
    }
    for (u32 i = 0; i < PCM_CHANNELS; ++i) {
        g_fd_pcm_capture_request[i] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (g_fd_pcm_capture_request[i] < 0) {
            log_printf(LOG_ERROR, "HW", "[%s]%d: Create event file failed!\n", __FUNCTION__, __LINE__);
            return -1;
        }
    }
    // The handler is installed before O_ASYNC is set, so the first SIGIO already finds it.
    // SA_RESTART lets system calls it interrupts resume.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = logic_PCMHandler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGIO, &sa, nullptr);
    // The results of this call and of the fcntl calls are ignored. F_SETOWN sends the device's
    // SIGIO to this process.
    logic_SetDeviceIndex(0);
    fcntl(g_LogicDevice, F_SETOWN, getpid());
    fcntl(g_LogicDevice, F_SETFL, fcntl(g_LogicDevice, F_GETFL) | O_ASYNC);
    return 0;
}

int logic_WaitPCMData(u32 index)
{
    // Channels 4 and up, and channels not bound yet, fail at once.
    if (index >= PCM_CHANNELS || g_fd_pcm_capture_request[index] < 0) return -1;
    u64 value = 0;
    // Reading an eventfd returns its counter and resets it to 0, so several signals before one
    // read wake it once. The eventfds are non-blocking, so with nothing signalled the read fails
    // at once and -1 is returned.
    if (read(g_fd_pcm_capture_request[index], &value, sizeof value) != (ssize_t)sizeof value) {
        log_printf(LOG_ERROR, "HW", "[%s]%d: read pcm eventfd [%d] failed!\n", __FUNCTION__, __LINE__, (int)index);
        return -1;
    }
    return 0;
}

// Plain volatile accesses at an address in this process, such as a base mapped from /dev/mem plus
// a register offset.
u32 Xil_In32(uintptr_t address) { return *reinterpret_cast<volatile u32 *>(address); }

void Xil_Out32(uintptr_t address, u32 value) { *reinterpret_cast<volatile u32 *>(address) = value; }
