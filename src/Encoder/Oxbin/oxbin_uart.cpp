/*
 * Runs the serial dialogue with the two modules. Both lines are opened, and intOxbinUart points at
 * the selected one. Each sender goes through sendCommand or transact, which number the frame with
 * the shared u8CommOrder, write it, poll for the reply on the schedule from the link
 * configuration, and drain the line after a failed try. A dialogue lock that one thread may take
 * again, backed by a cross-process line lock, serialises all of this. OxbinDialogue selects a port
 * and holds the lock across several commands. Log lines and version reports go to the hooks set by
 * oxbin_LinkSetup, with printf for logs when no hook is set.
 */
#include "Encoder/Oxbin/oxbin_uart.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CommonModules/Log/log.h"
#include "Driver/uart.h"
#include "OS/line_lock.h"
#include "OS/zk_platform.h"

namespace {

constexpr const char *kDevice0 = "/dev/ttyUL2";
constexpr const char *kDevice1 = "/dev/ttyUL3";
// Longer formatted log text is cut to 255 characters by vsnprintf.
constexpr u32 kMessageLen = 256;
constexpr int kUartSpeed = 115200;

// ---- configuration ----
std::mutex s_configMutex;
// Guarded by s_configMutex; readers copy what they need and release the mutex before calling out.
OxbinLinkConfig s_config = {OXBIN_POLL_HOSTAPP, nullptr, nullptr};

// ---- line state (owned by the dialogue lock) ----
std::atomic<int> intOxbinUart0{-1};
std::atomic<int> intOxbinUart1{-1};
// The selected line; every read, write and flush uses this descriptor, never the two per-port
// ones.
std::atomic<int> intOxbinUart{-1};
std::atomic<u32> s_currentPort{0};
// Shared frame counter, changed only while the dialogue lock is held so each frame's number
// matches the reply awaited for it.
u8 u8CommOrder = 0;

// ---- the dialogue lock: recursive per thread, with a bounded wait ----
class DialogueLock {
public:
    // waitUs < 0: no limit.
    bool lock(s64 waitUs)
    {
        // A thread that already owns the dialogue just deepens it and never waits on the file lock
        // again; only the first entry takes both locks.
        const std::thread::id me = std::this_thread::get_id();
        std::unique_lock<std::mutex> g(m_mutex);
        if (m_depth > 0 && m_owner == me) {
            ++m_depth;
            return true;
        }
        auto free = [this] { return m_depth == 0; };
        if (waitUs < 0) {
            // The predicate is checked under m_mutex, so a wake-up only succeeds once release has
            // set the depth to 0.
            m_cond.wait(g, free);
        } else if (!m_cond.wait_for(g, std::chrono::microseconds(waitUs), free)) {
            return false;
        }
        m_owner = me;
        m_depth = 1;
        g.unlock();
        // The dialogue is ours within hostapp; now keep other programs
        // (modupgrade) off the lines too. Never wait for them while holding
        // m_mutex: a bounded try elsewhere would block as long as they run.
        u32 waitMs = LINE_LOCK_FOREVER;
        // The wait in microseconds becomes milliseconds divided by the time scale; with a scale of
        // 1, 2000000 us gives 2000 ms.
        if (waitUs >= 0) waitMs = (u32)((double)waitUs / 1000.0 / ZK_TimeScale());
        int taken = ModuleLineLock().Take(waitMs);
        // A Take result of 1 gives the in-process dialogue back at once, so other threads are not
        // kept waiting, and reports failure.
        if (taken == 1) {
            release();
            return false;
        }
        if (taken < 0 && !m_warned.exchange(true))
            log_printf(LOG_ERROR, "ENCODE", "[%s:%d] module line lock file unusable, going on without it\n",
                       __FUNCTION__, __LINE__);
        // Only a file lock that was actually taken is given back on the last unlock.
        m_fileLocked = taken == 0;
        return true;
    }
    bool unlock()
    {
        std::unique_lock<std::mutex> g(m_mutex);
        // Unlocking by a thread that does not own the dialogue changes nothing and returns false.
        if (m_depth == 0 || m_owner != std::this_thread::get_id()) return false;
        if (m_depth > 1) {
            --m_depth;
            return true;
        }
        // m_mutex is released before Give, so threads that only query held or mine are not kept
        // waiting on the file lock.
        g.unlock();
        // Still our dialogue here: no other thread can be inside it.
        if (m_fileLocked) ModuleLineLock().Give();
        m_fileLocked = false;
        release();
        return true;
    }
    bool held()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_depth > 0;
    }
    bool mine()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_depth > 0 && m_owner == std::this_thread::get_id();
    }

private:
    // Clears ownership under the mutex, then wakes every waiter so each rechecks the depth; only
    // one of them can set it back to 1.
    void release()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_owner = std::thread::id();
            m_depth = 0;
        }
        m_cond.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::thread::id m_owner;
    u32 m_depth = 0;
    bool m_fileLocked = false;  // touched only by the dialogue's owner
    std::atomic<bool> m_warned{false};
};

DialogueLock s_dialogue;

// Holds the lock for one command.
struct CommandScope {
    // Waits without limit; the destructor undoes one level, so nesting inside OxbinDialogue or
    // another scope is allowed.
    CommandScope() { s_dialogue.lock(-1); }
    ~CommandScope() { s_dialogue.unlock(); }
};

// ---- the command family ----

struct ReplySpec {
    bool isData;             // polled on the data schedule
    const char *timeoutLvl;  // level of the time-out line; null: none
};

// State and Rate fall into the default branch: they are polled on the data schedule and log their
// time-outs at DEBUG.
const ReplySpec &replySpec(OxbinReply kind)
{
    static const ReplySpec kAck = {false, "ERROR"};
    static const ReplySpec kRegister = {true, "DEBUG"};
    static const ReplySpec kVersion = {true, nullptr};
    static const ReplySpec kText = {true, "ERROR"};
    switch (kind) {
    case OxbinReply::Ack: return kAck;
    case OxbinReply::Version: return kVersion;
    case OxbinReply::Text: return kText;
    default: return kRegister;
    }
}

struct CommandSpec {
    u8 id;
    u8 tries;
    OxbinReply reply;
    const char *failFormat;  // logged after a failed try with the drained count
    const char *failLevel;
};

// tries counts whole sends of the same frame; each failed try logs failFormat with the number of
// bytes drained.
const CommandSpec kStart = {ZK_CMD_PARAMETERS_START, 2, OxbinReply::Ack, "Send Encode Start error! Clear len [%d]", "ERROR"};
const CommandSpec kEnd = {ZK_CMD_PARAMETERS_END, 2, OxbinReply::Ack, "Send Encode End error! Clear len [%d]", "ERROR"};
const CommandSpec kPara = {ZK_CMD_PARAMETERS, 2, OxbinReply::Ack, "Send Encode Para error! Clear len [%d]", "ERROR"};
const CommandSpec kReset = {ZK_CMD_RESET, 5, OxbinReply::Ack, "Send Reset error! Clear len [%d]", "ERROR"};
const CommandSpec kFileStart = {ZK_CMD_FILE_DATA_START, 2, OxbinReply::Ack, "Send File Start error! Clear len [%d]", "ERROR"};
const CommandSpec kFileData = {ZK_CMD_FILE_DATA, 5, OxbinReply::Ack, "Send File data error! Clear len [%d]", "ERROR"};
const CommandSpec kFileEnd = {ZK_CMD_FILE_DATA_END, 2, OxbinReply::Ack, "Send File End error! Clear len [%d]", "ERROR"};
const CommandSpec kVersion = {ZK_CMD_GET_VERSION, 2, OxbinReply::Version, "Get FW Version error! Clear len [%d]", "DEBUG"};
const CommandSpec kSelect = {ZK_CMD_SELECT_SYSTEM, 5, OxbinReply::Ack, "SelectSystem error! Clear len [%d]", "ERROR"};
const CommandSpec kGsWrite = {ZK_CMD_WRITE_GS2970, 5, OxbinReply::Ack, "Send Encode Para error! Clear len [%d]", "ERROR"};
const CommandSpec kGsRead = {ZK_CMD_READ_GS2970, 5, OxbinReply::Register, "Send Encode Start error! Clear len [%d]", "DEBUG"};
const CommandSpec kDriverText = {ZK_CMD_GET_DRIVER_VER, 2, OxbinReply::Text, "Get Version information error! Clear len [%d]", "ERROR"};
const CommandSpec kKernelText = {ZK_CMD_GET_KERNEL_VER, 2, OxbinReply::Text, "Get Version information error! Clear len [%d]", "ERROR"};
const CommandSpec kState = {ZK_CMD_READ_Vixsinfo, 5, OxbinReply::State, "Send Encode Start error! Clear len [%d]", "DEBUG"};
const CommandSpec kRate = {ZK_CMD_READ_VixsBitrate, 5, OxbinReply::Rate, "Send Encode Start error! Clear len [%d]", "DEBUG"};

void vlog(const char *level, const char *module, const char *format, va_list ap)
{
    char text[kMessageLen];
    vsnprintf(text, sizeof text, format, ap);
    OxbinLogHook hook;
    {
        std::lock_guard<std::mutex> g(s_configMutex);
        hook = s_config.pfnLog;
    }
    // The hook runs outside s_configMutex, so it may itself call oxbin_LinkSetup without blocking.
    if (hook != nullptr)
        hook(level, module, text);
    else
        printf("[%s][%s]%s\n", level, module, text);
}

void logLine(const char *level, const char *module, const char *format, ...) __attribute__((format(printf, 3, 4)));
void logLine(const char *level, const char *module, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog(level, module, format, ap);
    va_end(ap);
}

// The failure messages carry their own texts; the usual prefix goes first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void logFailedTry(const CommandSpec &c, const char *function, int line, int drained)
{
    char text[kMessageLen];
    // failFormat is expanded first, then wrapped in the caller's function and line by logLine.
    snprintf(text, sizeof text, c.failFormat, drained);
    logLine(c.failLevel, "ENCODE", "[%s:%d] %s", function, line, text);
}
#pragma GCC diagnostic pop

void pollTiming(OxbinReply kind, u32 *periodMs, u32 *polls)
{
    std::lock_guard<std::mutex> g(s_configMutex);
    if (replySpec(kind).isData) {
        *periodMs = s_config.stSchedule.u32DataPeriodMs;
        *polls = s_config.stSchedule.u32DataPolls;
    } else {
        *periodMs = s_config.stSchedule.u32AckPeriodMs;
        *polls = s_config.stSchedule.u32AckPolls;
    }
}

// Waits for the reply to the frame numbered u8CommOrder: 0 accepted (the
// reply left in `buffer`), -1 judged and refused, -2 not enough bytes in time.
int waitReply(OxbinReply kind, u8 (&buffer)[OXBIN_RECV_BUF_LEN])
{
    // The buffer is zeroed first, so fields of a short accepted reply beyond the received bytes
    // read as 0.
    memset(buffer, 0, sizeof buffer);
    u32 periodMs = 0, polls = 0;
    pollTiming(kind, &periodMs, &polls);
    const u32 judged = oxbin_ReplyJudgeLen(kind);
    u32 gathered = 0;
    // The longest wait is polls times periodMs. Example: 10 polls of 20 ms give up after about 200
    // ms.
    for (u32 i = 0; i < polls; ++i) {
        OS_SleepMs(periodMs);
        // Each read may only fill what is left of the buffer; once 140 bytes are gathered, the
        // size is 0 and oxbin_UART_Read returns 0.
        gathered += (u32)oxbin_UART_Read(buffer + gathered, OXBIN_RECV_BUF_LEN - gathered);
        if (gathered < judged) continue;
        // The first time enough bytes have arrived decides the result: a reply that does not match
        // returns -1 at once, without waiting for more bytes.
        if (oxbin_ReplyAccepted(kind, u8CommOrder, buffer, gathered)) return 0;
        printf("Order = %hu\n", (unsigned short)u8CommOrder);
        for (u32 k = 0; k < gathered; ++k) printf("Ack[%u] = 0x%x\n", k, buffer[k]);
        fflush(stdout);
        OXBIN_LOG("ERROR", "ENCODE", " Recvack failed -1! ");
        return -1;
    }
    const char *level = replySpec(kind).timeoutLvl;
    if (level != nullptr) OXBIN_LOG(level, "ENCODE", "Recvack failed -2. Timeout! ");
    return -2;
}

// Sends one frame (already numbered) up to the command's tries; 0 with the
// accepted reply in `reply`, or -1.
int transact(const CommandSpec &c, const u8 *frame, u32 length, u8 (&reply)[OXBIN_RECV_BUF_LEN],
             const char *function, int line)
{
    // A line that never opened cannot answer: fail at once instead of
    // spending every try's full wait on it.
    if (intOxbinUart.load() < 0) {
        OXBIN_LOG("ERROR", "ENCODE", "oxbin uart not init! ");
        return -1;
    }
    // Every try sends the same frame with the same order number, so a late reply to an earlier try
    // still echoes the expected order.
    for (u8 t = 0; t < c.tries; ++t) {
        oxbin_UART_write(frame, length);
        if (waitReply(c.reply, reply) == 0) {
            if (c.reply == OxbinReply::Ack) OXBIN_LOG("DEBUG", "ENCODE", "oxbin_RecvAck right! ");
            return 0;
        }
        // Drains up to 140 pending bytes so the next try's reply is not read behind stale ones.
        logFailedTry(c, function, line, oxbin_UART_Clear());
    }
    return -1;
}

// A command frame with the next order number, sent with its tries.
int sendCommand(const CommandSpec &c, u32 addr, u32 value, u8 (&reply)[OXBIN_RECV_BUF_LEN], const char *function,
                int line)
{
    // The scope covers the increment, the send and the reply wait, so no other thread can renumber
    // or read in between.
    CommandScope scope;
    // u8 arithmetic wraps from 255 to 0.
    ++u8CommOrder;
    const Oxbin_ENCODE_CMD frame = oxbin_MakeCmd(c.id, u8CommOrder, addr, value);
    u8 wire[sizeof(Oxbin_ENCODE_CMD)];
    const size_t n = oxbin_PutCmd(frame, wire, sizeof wire);
    return transact(c, wire, (u32)n, reply, function, line);
}

// Passes the caller's function and line into the failed-try log.
#define SEND(spec, addr, value, reply) sendCommand(spec, addr, value, reply, __FUNCTION__, __LINE__)

int closeLine(std::atomic<int> &line)
{
    // exchange leaves -1 behind, so a second close of the same line does nothing.
    int fd = line.exchange(-1);
    if (fd >= 0) close(fd);
    return 0;
}

}  // namespace

// ---- configuration ----

void oxbin_LinkSetup(const OxbinLinkConfig &config)
{
    std::lock_guard<std::mutex> g(s_configMutex);
    s_config = config;
}

OxbinLinkConfig oxbin_LinkGetConfig()
{
    std::lock_guard<std::mutex> g(s_configMutex);
    return s_config;
}

void oxbin_Log(const char *level, const char *module, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog(level, module, format, ap);
    va_end(ap);
}

void oxbin_TellVersion(u32 port, u32 versionHex)
{
    OxbinVersionHook hook;
    {
        std::lock_guard<std::mutex> g(s_configMutex);
        hook = s_config.pfnVersion;
    }
    if (hook != nullptr) hook(port, versionHex);
}

// ---- the dialogue lock ----

int oxbin_DialogueLock()
{
    s_dialogue.lock(-1);
    return 0;
}

// The wait is converted to microseconds and scaled before the lock's own time-scale division.
int oxbin_DialogueTryLock(u32 waitMs) { return s_dialogue.lock((s64)ZK_ScaleUs((u64)waitMs * 1000)) ? 0 : -1; }

int oxbin_DialogueUnlock() { return s_dialogue.unlock() ? 0 : -1; }

bool oxbin_DialogueIsHeld() { return s_dialogue.held(); }

bool oxbin_DialogueIsMine() { return s_dialogue.mine(); }

OxbinDialogue::OxbinDialogue(int port)
{
    s_dialogue.lock(-1);
    // Other port values keep the current selection. oxbin_UART_switch nests inside the lock
    // already held here.
    if (port == 0 || port == 1) oxbin_UART_switch((u32)port);
}

OxbinDialogue::~OxbinDialogue() { s_dialogue.unlock(); }

// ---- the lines ----

int oxbin_UART_Init(const char *name)
{
    // O_NONBLOCK makes read return at once, which the polling in waitReply relies on.
    int fd = open(ZK_Path(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        OXBIN_LOG("ERROR", "ENCODE", "open %s error! ", name);
        return -1;
    }
    OXBIN_LOG("DEBUG", "ENCODE", "%s: open success! ", name);
    // 115200 baud, 8 data bits, 1 stop bit, no parity.
    if (uart_Set(fd, kUartSpeed, 8, 1, 'n') != 0) {
        OXBIN_LOG("ERROR", "ENCODE", "%s: set failed! ", name);
        close(fd);
        return -1;
    }
    OXBIN_LOG("DEBUG", "ENCODE", "%s: set success! %d", name, fd);
    return fd;
}

int oxbin_UART_Open()
{
    CommandScope scope;
    // Opening again (a test, a second start) must not leak the old lines.
    closeLine(intOxbinUart0);
    closeLine(intOxbinUart1);
    intOxbinUart0 = oxbin_UART_Init(kDevice0);
    if (intOxbinUart0 < 0)
        OXBIN_LOG("ERROR", "ENCODE", "Open Oxbin ttyUL2 error! ");
    else
        OXBIN_LOG("INFO", "ENCODE", "Open Oxbin ttyUL2 Success (%d)", intOxbinUart0.load());
    intOxbinUart1 = oxbin_UART_Init(kDevice1);
    if (intOxbinUart1 < 0)
        OXBIN_LOG("ERROR", "ENCODE", "Open Oxbin ttyUL3 error! ");
    else
        OXBIN_LOG("INFO", "ENCODE", "Open Oxbin ttyUL3 Success (%d)", intOxbinUart1.load());
    // Restores the selection of the last port switched to, since the line descriptors changed.
    intOxbinUart = s_currentPort == 1 ? intOxbinUart1.load() : intOxbinUart0.load();
    return 0;
}

int oxbin_UART_close()
{
    CommandScope scope;
    closeLine(intOxbinUart0);
    closeLine(intOxbinUart1);
    intOxbinUart = -1;
    return 0;
}

int oxbin_UART_switch(u32 port)
{
    // Never moves the selection under another thread's dialogue.
    CommandScope scope;
    // Any port other than 0 or 1 leaves the selection unchanged and still returns 0.
    if (port == 0) {
        intOxbinUart = intOxbinUart0.load();
        s_currentPort = 0;
    } else if (port == 1) {
        intOxbinUart = intOxbinUart1.load();
        s_currentPort = 1;
    }
    return 0;
}

u32 oxbin_UART_CurrentPort() { return s_currentPort; }

int oxbin_UART_write(const u8 *buffer, u32 length)
{
    // The descriptor is read once so a concurrent switch cannot change it between the check and
    // the write.
    const int fd = intOxbinUart;
    if (fd < 0) {
        OXBIN_LOG("ERROR", "ENCODE", "oxbin uart not init! ");
        return -2;
    }
    // Pending output from an earlier frame is discarded before this frame goes out.
    oxbin_UART_ClearTXFifo();
    ssize_t n = write(fd, buffer, length);
    // A short write counts as a failure (-1); a line that is not open gives -2.
    if (n == (ssize_t)length) return (int)n;
    OXBIN_LOG("ERROR", "ENCODE", "oxbin uart write error! ");
    return -1;
}

int oxbin_UART_Read(u8 *buffer, u32 size)
{
    const int fd = intOxbinUart;
    if (fd < 0) {
        OXBIN_LOG("ERROR", "ENCODE", "oxbin uart not init! ");
        return 0;
    }
    if (buffer == nullptr || size == 0) return 0;
    ssize_t n = read(fd, buffer, size);
    // Nothing pending (or a failed read) is simply no bytes.
    return n > 0 ? (int)n : 0;
}

int oxbin_UART_Clear()
{
    if (intOxbinUart < 0) {
        OXBIN_LOG("ERROR", "ENCODE", "oxbin uart not init! ");
        return 0;
    }
    u8 junk[OXBIN_RECV_BUF_LEN];
    // A single non-blocking read of at most 140 bytes; the byte count is what the failed-try log
    // reports.
    return oxbin_UART_Read(junk, sizeof junk);
}

int oxbin_UART_ClearTXFifo()
{
    const int fd = intOxbinUart;
    return fd >= 0 ? tcflush(fd, TCOFLUSH) : -1;
}

int oxbin_UART_ClearRXFifo()
{
    const int fd = intOxbinUart;
    return fd >= 0 ? tcflush(fd, TCIFLUSH) : -1;
}

// ---- the senders ----

int oxbin_SendEncodeStart()
{
    u8 reply[OXBIN_RECV_BUF_LEN];
    return SEND(kStart, 0, 0, reply);
}

int oxbin_SendEncodeEnd()
{
    u8 reply[OXBIN_RECV_BUF_LEN];
    return SEND(kEnd, 0, 0, reply);
}

int oxbin_SendEncodePara(u32 u32Addr, u32 u32Value)
{
    OXBIN_LOG("DEBUG", "ENCODE", "### Addr = 0x%x Value = 0x%x ###", u32Addr, u32Value);
    u8 reply[OXBIN_RECV_BUF_LEN];
    return SEND(kPara, u32Addr, u32Value, reply);
}

int oxbin_SendEncodeReset()
{
    u8 reply[OXBIN_RECV_BUF_LEN];
    return SEND(kReset, 0, 0, reply);
}

int oxbin_SendFileDataStart()
{
    u8 reply[OXBIN_RECV_BUF_LEN];
    return SEND(kFileStart, 0, 0, reply);
}

int oxbin_SendFileData(const u8 *data, u32 length)
{
    if (data == nullptr || length == 0 || length > OXBIN_FILE_PART_LEN) {
        OXBIN_LOG("ERROR", "ENCODE", "Parameter Error! ");
        return -2;
    }
    CommandScope scope;
    // The frame is numbered inside the scope, just as sendCommand does.
    ++u8CommOrder;
    Oxbin_FILE_DATA frame;
    oxbin_MakeFileData(u8CommOrder, data, length, &frame);
    u8 wire[sizeof(Oxbin_FILE_DATA)];
    const size_t n = oxbin_PutFileData(frame, wire, sizeof wire);
    u8 reply[OXBIN_RECV_BUF_LEN];
    return transact(kFileData, wire, (u32)n, reply, __FUNCTION__, __LINE__);
}

int oxbin_SendFileDataEnd()
{
    u8 reply[OXBIN_RECV_BUF_LEN];
    return SEND(kFileEnd, 0, 0, reply);
}

// Sends the data in 128-byte frames without START or END. Example: 300 bytes are sent as 128, 128
// and 44, the log showing partNum 3.
int oxbin_SendFile(u32 length, const u8 *data)
{
    // A null pointer with length 0 sends nothing and returns 0.
    if (data == nullptr && length != 0) return -1;
    const u32 full = length / OXBIN_FILE_PART_LEN;
    const u32 rest = length % OXBIN_FILE_PART_LEN;
    OXBIN_LOG("INFO", "ENCODE", "### FileLen = %u partNum = %u###", length, full + (rest != 0 ? 1 : 0));
    // One scope across all frames keeps other commands from interleaving; the first failed frame
    // stops the file with -1.
    CommandScope scope;
    for (u32 i = 0; i < full; ++i)
        if (oxbin_SendFileData(data + (size_t)i * OXBIN_FILE_PART_LEN, OXBIN_FILE_PART_LEN) != 0) return -1;
    if (rest != 0 && oxbin_SendFileData(data + (size_t)full * OXBIN_FILE_PART_LEN, rest) != 0) return -1;
    return 0;
}

int oxbin_GetFwVersion(u8 *version)
{
    if (version == nullptr) return -2;
    u8 reply[OXBIN_RECV_BUF_LEN];
    if (SEND(kVersion, 0, 0, reply) != 0) {
        OXBIN_LOG("DEBUG", "ENCODE", "Get FW Version error!");
        return -1;
    }
    // The three version bytes are reply bytes 4, 5 and 6.
    version[0] = reply[4];
    version[1] = reply[5];
    version[2] = reply[6];
    return 0;
}

int oxbin_SelectSystem(u32 u32SysType)
{
    u8 reply[OXBIN_RECV_BUF_LEN];
    return SEND(kSelect, 0, u32SysType, reply);
}

int oxbin_WriteGs2970Reg(u32 u32Addr, u32 u32Value)
{
    OXBIN_LOG("DEBUG", "ENCODE", "### Addr = 0x%x Value = 0x%x ###", u32Addr, u32Value);
    u8 reply[OXBIN_RECV_BUF_LEN];
    return SEND(kGsWrite, u32Addr, u32Value, reply);
}

int oxbin_ReadGs2970Reg(u16 u16Addr, u16 *value)
{
    if (value == nullptr) {
        OXBIN_LOG("ERROR", "ENCODE", "Parameter Error ");
        return -2;
    }
    u8 reply[OXBIN_RECV_BUF_LEN];
    if (SEND(kGsRead, u16Addr, 0, reply) != 0) return -1;
    // The module puts the high byte at 4 and the low byte at 6.
    *value = (u16)(reply[4] << 8 | reply[6]);
    return 0;
}

int oxbin_GetVersionInfo(u8 *text, u8 id)
{
    if (text == nullptr || (id != ZK_CMD_GET_DRIVER_VER && id != ZK_CMD_GET_KERNEL_VER)) {
        OXBIN_LOG("ERROR", "ENCODE", "Parameter Error! ");
        return -2;
    }
    u8 reply[OXBIN_RECV_BUF_LEN];
    if (SEND(id == ZK_CMD_GET_DRIVER_VER ? kDriverText : kKernelText, 0, 0, reply) != 0) return -1;
    // Copies reply bytes 5..36 and adds a terminator, so `text` must hold at least 33 bytes.
    memcpy(text, reply + 5, OXBIN_TEXT_LEN);
    text[OXBIN_TEXT_LEN] = 0;
    return 0;
}

int oxbin_ReadVixsInfo(u32 port)
{
    u8 reply[OXBIN_RECV_BUF_LEN];
    if (SEND(kState, 0, 0, reply) != 0) return -1;
    OXBIN_LOG("DEBUG", "PARAM",
              "Recvack successed port[%u] :Input Video Lock = %d, Input Audio Lock= %d,Video Output & Audio Output = "
              "0x%x\n",
              port, reply[4], reply[5], reply[6]);
    return 0;
}

int oxbin_ReadVixsBitrate(u32 port)
{
    u8 reply[OXBIN_RECV_BUF_LEN];
    if (SEND(kRate, 0, 0, reply) != 0) return -1;
    // Three reply bytes, high first. Example: 0x01, 0x02 and 0x03 give 0x010203.
    const u32 rate = (u32)reply[4] << 16 | (u32)reply[5] << 8 | reply[6];
    OXBIN_LOG("DEBUG", "PARAM", "Recvack successed port[%u]:video_output_bitrate = 0x%x\n", port, rate);
    return 0;
}
