/*
 * I2C access for the card through i2c-dev or, on the host build, through a simulated bus where
 * each chip is a register file under sim/i2c-N; ops() picks the backend for every call. Register
 * operations use the per-port descriptors in g_i2c_fd that ZK_I2C_Open fills, and serialise on
 * g_stI2CSem. SMBus-style operations take descriptors the caller opened with i2c_dev_open and
 * serialise on a separate semaphore. The simulator keeps its handle map and per-chip register
 * pointers under s_simMutex, counts transfers that overlap on a bus, and can journal each transfer
 * to a file and a watcher callback.
 */
#include "Driver/i2c.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "OS/zk_platform.h"

// Indexed by port; only ports 0 and 1 have a descriptor slot in g_i2c_fd.
const char *const g_i2c_devname[3] = {"/dev/i2c-0", "/dev/i2c-1", "/dev/i2c-2"};
// Descriptor of each port, -1 when not open; ZK_I2C_Open replaces it while holding g_i2c_fd's bus
// lock.
int g_i2c_fd[2] = {-1, -1};
int g_I2C0Fd = -1;

namespace {

// Ports with a descriptor slot; portHasSlot tests a port against this.
constexpr u32 I2C_PORTS = 2;

// The bus lock of the register operations and the lock of the SMBus-style
// operations. Each is set up once: setting a semaphore up again while a
// thread holds it would let a second transfer onto the bus.
sem_t g_stI2CSem;
std::once_flag s_busLockOnce;
// Result of the single sem_init, returned again by every later call, so a failed init keeps
// reporting failure.
int s_busLockResult = 0;
sem_t s_smbusSem;
std::once_flag s_smbusLockOnce;
int s_smbusLockResult = 0;

int busLockInit()
{
    std::call_once(s_busLockOnce, [] { s_busLockResult = sem_init(&g_stI2CSem, 0, 1); });
    return s_busLockResult;
}

// Waits again only when a signal interrupts sem_wait; any other failure also leaves the loop.
void semLock(sem_t *sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

// Holds the semaphore for a scope and posts it on destruction; copying is deleted so each wait has
// exactly one post.
struct SemGuard {
    explicit SemGuard(sem_t *sem) : m_sem(sem) { semLock(m_sem); }
    ~SemGuard() { sem_post(m_sem); }
    SemGuard(const SemGuard &) = delete;
    SemGuard &operator=(const SemGuard &) = delete;
    sem_t *m_sem;
};

// ---- the card: i2c-dev ----

int cardOpen(const char *cardPath) { return open(ZK_Path(cardPath).c_str(), O_RDWR | O_CLOEXEC); }
int cardClose(int fd) { return close(fd); }
// force selects I2C_SLAVE_FORCE, which the kernel accepts even when a driver has claimed the
// address.
int cardSetSlave(int fd, u16 address, bool force)
{
    return ioctl(fd, force ? I2C_SLAVE_FORCE : I2C_SLAVE, (unsigned long)address);
}
// All count messages go to the kernel as one combined I2C_RDWR transaction; the ioctl's result is
// returned as is.
int cardTransfer(int fd, struct i2c_msg *messages, u32 count)
{
    struct i2c_rdwr_ioctl_data data = {messages, count};
    return ioctl(fd, I2C_RDWR, &data);
}
int cardSmbus(int fd, struct i2c_smbus_ioctl_data *request) { return ioctl(fd, I2C_SMBUS, request); }

// ---- the host: register files under $ZK_ROOT/sim/i2c-N ----

struct SimHandle {
    // Parsed from the device path by simOpen, 0..2.
    u32 bus;
    // Set by simSetSlave; only the SMBus path uses it, transfers take the address from their
    // messages.
    u16 slave;
};

std::mutex s_simMutex;
// Keyed by the directory descriptor simOpen returned.
std::map<int, SimHandle> s_simHandles;
// The pointer survives between transfers, so a bare read continues where the previous access
// ended; bus 1, address 0x4c gives key 0x14c.
std::map<u32, u8> s_simPointer;  // (bus << 8 | address) -> current register
// One counter per bus 0..2, raised for the duration of a transfer by BusBusy.
std::atomic<int> s_inFlight[3];
std::atomic<u32> s_overlaps{0};
std::atomic<bool> s_journal{false};
std::once_flag s_journalEnvOnce;

bool journalOn()
{
    std::call_once(s_journalEnvOnce, [] {
        const char *env = getenv("ZK_I2C_JOURNAL");
        if (env != nullptr && env[0] == '1') s_journal = true;
    });
    return s_journal.load();
}

std::mutex s_watcherMutex;
// Guarded by s_watcherMutex; called with each journal line and its monotonic time.
I2cSimWatcher s_watcher = nullptr;
void *s_watcherContext = nullptr;

// The watcher sees the line before the file does; journalLine itself does not check journalOn, so
// callers that want the switch must test it.
void journalLine(const std::string &line)
{
    const u64 now = OS_MonotonicUs();
    {
        std::lock_guard<std::mutex> lock(s_watcherMutex);
        if (s_watcher != nullptr) s_watcher(line.c_str(), now, s_watcherContext);
    }
    int fd = open(ZK_Path("/sim/i2c.journal").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
    close(fd);
}

// Comma-separated two-digit hex, e.g. {0x12, 0xab} gives "12,ab"; zero length gives "".
std::string hexBytes(const u8 *bytes, u32 length)
{
    std::string text;
    for (u32 i = 0; i < length; ++i) {
        char b[4];
        snprintf(b, sizeof b, i == 0 ? "%02x" : ",%02x", bytes[i]);
        text += b;
    }
    return text;
}

std::string busDir(u32 bus) { return ZK_Path("/sim/i2c-" + std::to_string(bus)); }

// e.g. bus 1, address 0x4c, suffix "regs" gives <sim>/i2c-1/0x4c.regs.
std::string chipFile(u32 bus, u16 address, const char *suffix)
{
    char name[24];
    snprintf(name, sizeof name, "/0x%02x.%s", address, suffix);
    return busDir(bus) + name;
}

// Present and out of reset: the chip acknowledges its address.
bool chipAnswers(u32 bus, u16 address)
{
    // No regs file means no chip. A reset file names a GPIO pin; the chip answers unless that
    // pin's value file starts with '0'. A missing or unparsable reset file, or an unreadable pin,
    // counts as answering.
    if (access(chipFile(bus, address, "regs").c_str(), F_OK) != 0) return false;
    FILE *f = fopen(chipFile(bus, address, "reset").c_str(), "re");
    if (f == nullptr) return true;
    int pin = -1;
    bool parsed = fscanf(f, "%d", &pin) == 1;
    fclose(f);
    if (!parsed || pin < 0) return true;
    char value[4] = {0};
    FILE *v = fopen(GPIO_PinFile((u32)pin, "value").c_str(), "re");
    if (v == nullptr) return true;
    bool read = fgets(value, sizeof value, v) != nullptr;
    fclose(v);
    return !(read && value[0] == '0');
}

// One byte per pread or pwrite at offset reg + i wrapped to 8 bits, so reg 0xFE with length 3
// touches 0xFE, 0xFF, 0x00. Reading past the end of the file yields 0.
bool chipAccess(u32 bus, u16 address, u8 reg, u8 *bytes, u32 length, bool write)
{
    int fd = open(chipFile(bus, address, "regs").c_str(), write ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (u32 i = 0; i < length && ok; ++i) {
        off_t at = (off_t)(u8)(reg + i);
        if (write) {
            ok = pwrite(fd, &bytes[i], 1, at) == 1;
        } else {
            ssize_t n = pread(fd, &bytes[i], 1, at);
            if (n == 0) bytes[i] = 0;
            ok = n >= 0;
        }
    }
    close(fd);
    return ok;
}

int simOpen(const char *cardPath)
{
    unsigned bus = 0;
    // Only "/dev/i2c-0" to "/dev/i2c-2" are accepted; ZK_Path is not applied to the device name
    // here.
    if (cardPath == nullptr || sscanf(cardPath, "/dev/i2c-%u", &bus) != 1 || bus > 2) {
        errno = ENOENT;
        return -1;
    }
    std::string dir = busDir(bus);
    mkdir(ZK_Path("/sim").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    // The handle is a real descriptor on the bus directory, so descriptor numbers stay unique
    // while it is open.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(s_simMutex);
    s_simHandles[fd] = {bus, 0};
    return fd;
}

int simClose(int fd)
{
    {
        // Erasing before close keeps a concurrent simOpen, which may be given the same number
        // after close, from losing its fresh entry.
        std::lock_guard<std::mutex> lock(s_simMutex);
        s_simHandles.erase(fd);
    }
    return close(fd);
}

bool simHandle(int fd, SimHandle *handle)
{
    std::lock_guard<std::mutex> lock(s_simMutex);
    auto it = s_simHandles.find(fd);
    if (it == s_simHandles.end()) return false;
    *handle = it->second;
    return true;
}

// force is ignored; an unknown descriptor gives EBADF, an address above 0x7F gives EINVAL.
int simSetSlave(int fd, u16 address, bool)
{
    std::lock_guard<std::mutex> lock(s_simMutex);
    auto it = s_simHandles.find(fd);
    if (it == s_simHandles.end() || address > 0x7F) {
        errno = it == s_simHandles.end() ? EBADF : EINVAL;
        return -1;
    }
    it->second.slave = address;
    return 0;
}

// Notes a transfer on the bus for its duration; a second one at the same
// time means the callers did not serialise.
struct BusBusy {
    explicit BusBusy(u32 bus) : m_bus(bus)
    {
        // fetch_add returns the previous count, so nonzero means another transfer is already on
        // this bus; the overlap is journaled whether or not journaling is on.
        if (s_inFlight[m_bus].fetch_add(1) != 0) {
            s_overlaps++;
            journalLine("i2c-" + std::to_string(bus) + " overlap");
        }
    }
    ~BusBusy() { s_inFlight[m_bus].fetch_sub(1); }
    u32 m_bus;
};

// Accepts three shapes only: one write (register byte, then data), one read from the current
// pointer, or a one-byte register write followed by a read to the same address. Anything else
// fails with EINVAL, an absent or held-in-reset chip with ENXIO, and a file error with EIO.
int simTransfer(int fd, struct i2c_msg *messages, u32 count)
{
    SimHandle handle;
    if (!simHandle(fd, &handle)) {
        errno = EBADF;
        return -1;
    }
    BusBusy busy(handle.bus);
    // The bytes take their time on the wire (about 100 us for a short
    // transfer at 400 kHz).
    OS_SleepUs(100);
    std::string line = "i2c-" + std::to_string(handle.bus);
    if (count > 0) {
        char address[8];
        snprintf(address, sizeof address, " 0x%02x", messages[0].addr);
        line += address;
    }
    for (u32 i = 0; i < count; ++i) {
        if (messages[i].flags & I2C_M_RD)
            line += " r:" + std::to_string(messages[i].len);
        else
            line += " w:" + hexBytes(messages[i].buf, messages[i].len);
    }
    // Journals the line with its outcome only when journaling is on, and sets errno only on
    // failure.
    auto finish = [&](int result, const std::string &outcome, int error) {
        if (journalOn()) journalLine(line + " " + outcome);
        if (result < 0) errno = error;
        return result;
    };

    bool singleWrite = count == 1 && messages[0].flags == 0 && messages[0].len >= 1;
    bool singleRead = count == 1 && messages[0].flags == I2C_M_RD && messages[0].len >= 1;
    bool writeThenRead = count == 2 && messages[0].flags == 0 && messages[0].len == 1 &&
                         messages[1].flags == I2C_M_RD && messages[1].len >= 1 &&
                         messages[1].addr == messages[0].addr;
    if (!singleWrite && !singleRead && !writeThenRead) return finish(-1, "bad-shape", EINVAL);
    for (u32 i = 0; i < count; ++i)
        if (messages[i].buf == nullptr || messages[i].addr > 0x7F) return finish(-1, "bad-shape", EINVAL);

    u16 address = messages[0].addr;
    if (!chipAnswers(handle.bus, address)) return finish(-1, "nack", ENXIO);
    u32 key = handle.bus << 8 | address;
    // Held across the file access so the pointer update and the bytes it covers are one step
    // against other simulated transfers.
    std::lock_guard<std::mutex> lock(s_simMutex);
    u8 &pointer = s_simPointer[key];
    if (singleWrite) {
        pointer = messages[0].buf[0];
        if (!chipAccess(handle.bus, address, pointer, messages[0].buf + 1, messages[0].len - 1u, true))
            return finish(-1, "nack", EIO);
        // Advances past the data written: {0x10, a, b} leaves the pointer at 0x12, wrapping at
        // 0xFF.
        pointer = (u8)(pointer + messages[0].len - 1u);
        return finish((int)count, "ok", 0);
    }
    // For a single read this is the only message and the read starts at the stored pointer.
    struct i2c_msg &read = messages[count - 1];
    if (writeThenRead) pointer = messages[0].buf[0];
    if (!chipAccess(handle.bus, address, pointer, read.buf, read.len, false)) return finish(-1, "nack", EIO);
    pointer = (u8)(pointer + read.len);
    return finish((int)count, "ok:" + hexBytes(read.buf, read.len), 0);
}

// Supports only I2C_SMBUS_BYTE_DATA; addresses the chip set by simSetSlave and leaves the register
// pointer untouched. Data-access failures are not journaled.
int simSmbus(int fd, struct i2c_smbus_ioctl_data *request)
{
    SimHandle handle;
    if (!simHandle(fd, &handle)) {
        errno = EBADF;
        return -1;
    }
    if (request == nullptr || request->size != I2C_SMBUS_BYTE_DATA || request->data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    BusBusy busy(handle.bus);
    OS_SleepUs(100);
    char line[64];
    bool reading = request->read_write == I2C_SMBUS_READ;
    snprintf(line, sizeof line, "i2c-%u 0x%02x smbus %s:%02x", handle.bus, handle.slave, reading ? "r" : "w",
             request->command);
    if (!chipAnswers(handle.bus, handle.slave)) {
        if (journalOn()) journalLine(std::string(line) + " nack");
        errno = ENXIO;
        return -1;
    }
    // Holds the value to write, or receives the byte read.
    u8 byte = request->data->byte;
    std::lock_guard<std::mutex> lock(s_simMutex);
    if (!chipAccess(handle.bus, handle.slave, request->command, &byte, 1, !reading)) {
        errno = EIO;
        return -1;
    }
    if (reading) request->data->byte = byte;
    if (journalOn()) journalLine(std::string(line) + " ok:" + hexBytes(&byte, 1));
    return 0;
}

const I2cBusOps &ops() { return ZK_IsHostBuild() ? g_I2cSimOps : g_I2cCardOps; }

bool portHasSlot(u32 port) { return port < I2C_PORTS; }

// One register write: a single message {register, value} to chip >> 1.
int writeReg(u32 port, u8 chip, u8 reg, u8 value)
{
    u8 bytes[2] = {reg, value};
    // chip is the 8-bit address form; shifting gives the 7-bit address, e.g. 0x98 becomes 0x4c.
    struct i2c_msg message = {(u16)(chip >> 1), 0, 2, bytes};
    // A port without a slot passes -1, so the transfer fails and is reported.
    int fd = portHasSlot(port) ? g_i2c_fd[port] : -1;
    int result = 0;
    {
        SemGuard lock(&g_stI2CSem);
        result = ops().transfer(fd, &message, 1);
    }
    if (result < 0) {
        // A failed write is logged at debug level only.
        log_printf(LOG_DEBUG, "HW",
                   "[%s:%d] [%s]%d: I2CPort: %d chipaddr: 0x%x reg 0x%x ioctl write command error [%d], call "
                   "ioctl[%s]\n",
                   __FUNCTION__, __LINE__, __FUNCTION__, __LINE__, (int)port, chip, reg, result, strerror(errno));
        return 1;
    }
    return 0;
}

// Writes, then reads the register back and logs success only when the read matches; label appears
// only in the log lines.
int writeWithCheck(u32 port, u8 chip, u8 reg, u8 value, u32 label)
{
    int result = ZK_I2C_WRITE_REG(port, chip, reg, value);
    if (result != 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Port[%d]I2C_CHIP7611_WriteOneReg Fail\n", __FUNCTION__, __LINE__,
                   (int)label);
        return result;
    }
    u8 readBack = 0;
    result = ZK_I2C_READ_REG(port, chip, reg, &readBack);
    if (result == 0 && readBack == value) {
        log_printf(LOG_INFO, "HW", "[%s:%d] Port[%d] WriteAddr = 0x%x WriteValue = 0x%x Sucess\n", __FUNCTION__,
                   __LINE__, (int)label, reg, value);
        return 0;
    }
    log_printf(LOG_ERROR, "HW", "[%s:%d] Port[%d] WriteAddr = 0x%x WriteValue = 0x%x ReadValue = 0x%x\n",
               __FUNCTION__, __LINE__, (int)label, reg, value, readBack);
    return result;
}

}  // namespace

const I2cBusOps g_I2cCardOps = {"i2c-dev", cardOpen, cardClose, cardSetSlave, cardTransfer, cardSmbus};
const I2cBusOps g_I2cSimOps = {"sim-i2c", simOpen, simClose, simSetSlave, simTransfer, simSmbus};

void I2C_SimSetJournal(bool on)
{
    journalOn();
    s_journal = on;
}

void I2C_SimSetWatcher(I2cSimWatcher watcher, void *context)
{
    std::lock_guard<std::mutex> lock(s_watcherMutex);
    s_watcher = watcher;
    s_watcherContext = context;
}

u32 I2C_SimOverlaps() { return s_overlaps.load(); }

int ZK_I2C_Init()
{
    // Results of the opens are ignored; the call returns 0 either way.
    ZK_I2C_Open(0);
    ZK_I2C_Open(1);
    return 0;
}

int ZK_I2C_Open(u32 port)
{
    // Only port 0 reports a failed semaphore init; later ports reuse the same once-only result.
    if (port == 0 && busLockInit() != 0) {
        log_printf(LOG_ERROR, "SYS", "[%s]%d: I2C_0 bus 's sem init failure!", __FUNCTION__, __LINE__);
        return 1;
    }
    if (!portHasSlot(port)) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Bus [%u] Open Fail\n", __FUNCTION__, __LINE__, port);
        return 1;
    }
    busLockInit();
    // A reopen swaps the descriptor under the bus lock, so no transfer of
    // another thread runs on a descriptor being closed.
    SemGuard lock(&g_stI2CSem);
    if (g_i2c_fd[port] > 0) ops().close(g_i2c_fd[port]);
    g_i2c_fd[port] = ops().open(g_i2c_devname[port]);
    // A descriptor of 0 is treated as a failed open and replaced by -1.
    if (g_i2c_fd[port] > 0) {
        log_printf(LOG_INFO, "HW", "[%s:%d] Bus [%s] Open Sucess\n", __FUNCTION__, __LINE__, g_i2c_devname[port]);
        return 0;
    }
    g_i2c_fd[port] = -1;
    log_printf(LOG_ERROR, "HW", "[%s:%d] Bus [%s] Open Fail\n", __FUNCTION__, __LINE__, g_i2c_devname[port]);
    return 1;
}

int ZK_I2C_WRITE_REG(u32 port, u8 chip, u8 reg, u8 value)
{
    busLockInit();
    return writeReg(port, chip, reg, value);
}

int ZK_I2C_READ_REG(u32 port, u8 chip, u8 reg, u8 *value)
{
    if (value == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Input Params is NULL\n", __FUNCTION__, __LINE__);
        return 1;
    }
    if (!portHasSlot(port) || g_i2c_fd[port] <= 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] I2C-bus [%d] can't open, write refuse!\n", __FUNCTION__, __LINE__,
                   (int)port);
        return 1;
    }
    busLockInit();
    u8 byte = 0;
    // Register address then one read byte in a single combined transfer; on the simulator this is
    // the write-then-read shape.
    struct i2c_msg messages[2] = {{(u16)(chip >> 1), 0, 1, &reg}, {(u16)(chip >> 1), I2C_M_RD, 1, &byte}};
    int result = 0;
    {
        SemGuard lock(&g_stI2CSem);
        result = ops().transfer(g_i2c_fd[port], messages, 2);
    }
    if (result < 0) return 1;
    *value = byte;
    return 0;
}

int I2C_WriteRegWithCheck(u32 port, u8 chip, u8 reg, u8 value) { return writeWithCheck(port, chip, reg, value, port); }

// Indexes 0 and 1 map to port 0, every other index to port 2.
u32 I2C_GetI2CPort(u32 index) { return index < 2 ? 0 : 2; }
// Even indexes use 0x98 (7-bit 0x4c), odd ones 0x9A (7-bit 0x4d).
u8 I2C_GetChipAddr(u32 index) { return (index % 2) == 0 ? 0x98 : 0x9A; }

int I2C_CHIP7611_WriteOneReg(u32 index, u8 reg, u8 value)
{
    return ZK_I2C_WRITE_REG(I2C_GetI2CPort(index), I2C_GetChipAddr(index), reg, value);
}

int I2C_CHIP7611_ReadOneReg(u32 index, u8 reg, u8 *value)
{
    return ZK_I2C_READ_REG(I2C_GetI2CPort(index), I2C_GetChipAddr(index), reg, value);
}

int I2C_CHIP7611_WriteRegWithCheck(u32 index, u8 reg, u8 value)
{
    return writeWithCheck(I2C_GetI2CPort(index), I2C_GetChipAddr(index), reg, value, index);
}

namespace {

int chip7611Probe(u32 index)
{
    // Each register gets 0x80 with read-back check; results are not used.
    static const u8 registers[] = {0xF4, 0xF5, 0xF8, 0xF9, 0xFA, 0xFB, 0xFD};
    for (u8 reg : registers) I2C_CHIP7611_WriteRegWithCheck(index, reg, 0x80);
    u8 value = 0;
    I2C_CHIP7611_ReadOneReg(index, 0xEB, &value);
    printf("u8Val = %u\n", value);
    // This read always goes to index 0's chip, whatever index was probed.
    I2C_CHIP7611_ReadOneReg(0, 0xEA, &value);
    printf("u8Val = %u\n", value);
    OS_Sleep(2);
    return 0;
}

}  // namespace

int I2C_CHIP7611_Test(u32 index)
{
    // The receiver reset line of the chip's channel: 1, 0, 1.
    u32 pin = 44 + (index % 2);
    GPIO_SetGpio(pin, 1);
    OS_SleepMs(50);
    GPIO_SetGpio(pin, 0);
    OS_SleepMs(50);
    GPIO_SetGpio(pin, 1);
    I2C_CHIP7611_WriteRegWithCheck(index, 0xFF, 0x80);
    I2C_CHIP7611_WriteRegWithCheck(index, 0x1B, 0x01);
    return chip7611Probe(index);
}

int I2C_CHIP7611_Test2(u32 index) { return chip7611Probe(index); }

// ---- SMBus-style operations ----

int i2c_LockInit()
{
    // A semaphore separate from g_stI2CSem, so SMBus-style and register operations do not wait on
    // each other.
    std::call_once(s_smbusLockOnce, [] { s_smbusLockResult = sem_init(&s_smbusSem, 0, 1); });
    return s_smbusLockResult;
}

int i2c_Lock()
{
    i2c_LockInit();
    semLock(&s_smbusSem);
    return 0;
}

// Posts without checking that the semaphore was set up; it pairs with a preceding i2c_Lock.
int i2c_UnLock() { return sem_post(&s_smbusSem); }

int i2c_set_slave_addr(int fd, u8 address, int force)
{
    int result = ops().setSlave(fd, address, force != 0);
    if (result < 0) {
        printf("Could not set address to 0x%02x,ret = %d.\n", address, result);
        return -1;
    }
    return 0;
}

// Opens the bus and sets the slave address; on a failed address the descriptor is closed so none
// is left open.
int i2c_dev_open(const char *name, u8 address)
{
    i2c_LockInit();
    int fd = ops().open(name);
    if (fd < 0) {
        printf("i2c_dev_open:open error.");
        return -1;
    }
    if (i2c_set_slave_addr(fd, address, 0) != 0) {
        printf("i2c_dev_open:set_slave_addr error.");
        ops().close(fd);
        return -1;
    }
    return fd;
}

int i2c_dev_close(int fd) { return ops().close(fd); }

int i2c_smbus_access(int fd, char read_write, u8 command, int size, union i2c_smbus_data *data)
{
    // The simulated backend accepts only size I2C_SMBUS_BYTE_DATA with non-null data.
    struct i2c_smbus_ioctl_data request = {(u8)read_write, command, (u32)size, data};
    return ops().smbus(fd, &request);
}

int i2c_smbus_write_byte_data(int fd, u8 command, u8 value)
{
    union i2c_smbus_data data;
    data.byte = value;
    return i2c_smbus_access(fd, I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &data);
}

int i2c_smbus_read_byte_data(int fd, u8 command)
{
    union i2c_smbus_data data;
    data.byte = 0;
    // Returns the byte as 0..255, so a negative value can mark failure.
    if (i2c_smbus_access(fd, I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &data) < 0) return -1;
    return data.byte;
}

int i2c_rdwr_access(int fd, struct i2c_msg *messages, u32 count) { return ops().transfer(fd, messages, count); }

int i2c_write(int fd, u8 offset, u8 value)
{
    // The lock covers only the transfer; logging happens after release.
    i2c_Lock();
    int result = i2c_smbus_write_byte_data(fd, offset, value);
    i2c_UnLock();
    if (result < 0) {
        printf("i2c_write:write offset %d error,ret = %x.\n", offset, result);
        return -1;
    }
    return 0;
}

int i2c_read(int fd, u8 offset, u8 *value)
{
    if (value == nullptr) return -1;
    i2c_Lock();
    int result = i2c_smbus_read_byte_data(fd, offset);
    i2c_UnLock();
    if (result < 0) {
        printf("i2c_read:read offset %d error,ret = %x.\n", offset, result);
        return -1;
    }
    *value = (u8)result;
    return 0;
}

int i2c_write_msg(int fd, u8 address, const u8 *buffer, u32 length)
{
    // Zero length succeeds without touching the bus; more than 255 bytes is refused. address here
    // is the 7-bit form, unlike the register operations' chip.
    if (length == 0) return 0;
    if (buffer == nullptr || length > 255) return -1;
    struct i2c_msg message = {address, 0, (u16)length, const_cast<u8 *>(buffer)};
    i2c_Lock();
    int result = i2c_rdwr_access(fd, &message, 1);
    i2c_UnLock();
    if (result < 0) {
        printf("i2c_write_msg:  error,ret = %x.\n", result);
        return -1;
    }
    return 0;
}

int i2c_receive_msg(int fd, u8 address, u8 *buffer, u32 length)
{
    if (length == 0) return 0;
    if (buffer == nullptr || length > 255) return -1;
    // One read message, so on the simulator it reads from the chip's current register pointer.
    struct i2c_msg message = {address, I2C_M_RD, (u16)length, buffer};
    i2c_Lock();
    int result = i2c_rdwr_access(fd, &message, 1);
    i2c_UnLock();
    if (result < 0) {
        printf("i2c_receive_msg:  error,ret = %x\n", result);
        return -1;
    }
    return 0;
}
