/*
 * Drives the two Q40 encoder modules over their own serial lines with a register protocol of short
 * binary requests and status-byte replies. Byte-level send and receive sit under the register read
 * and write, which in turn carry the handshakes: state changes, mailbox commands and
 * flash-to-module transfers. Resolution and frame-rate setup, channel programming and the firmware
 * load are built from these. Q40_ConfigEncoder runs the whole sequence from the parameters cached
 * by Q40_SetParams and the input reported by the reader hooks. Each register exchange holds the
 * oxbin dialogue lock, and failed reads add to a per-port error count that the configuration
 * checks.
 */
#include "Encoder/Q40/q40.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"

namespace {

const char *const g_uart_devname[2] = {"/dev/ttyUL2", "/dev/ttyUL3"};
// Line descriptors per port, atomic so that reopening a line and exchanging on it from other
// threads see either -1 or a descriptor that is open.
std::atomic<int> g_uart_fd[2] = {{-1}, {-1}};
// Consecutive failed register reads per port: reset by any good read and by Q40_IsUartErr when it
// reports.
std::atomic<u32> g_u32ErrorCount[2] = {{0}, {0}};
// Set to 1 when Q40_ConfigEncoder starts for the port; nothing here sets it back.
std::atomic<u8> s_isQ40Config[2] = {{0}, {0}};
// Per-channel parameter copies filled by Q40_SetParams; Q40_ConfigEncoder and Q40_SetResolution
// read them.
Q40Params s_stQ40ParamsStruct[2];
std::mutex s_readerMutex;
Q40InputReader s_reader = {nullptr, nullptr};

// Q40_IsUartErr reports once 21 reads in a row have failed.
constexpr u32 kUartErrLimit = 21;
constexpr u8 kReadOk = 0x90;
constexpr u8 kWriteOk = 0xC0;
constexpr u8 kSpiDone = 0xE0;
constexpr u8 kNoAnswer = 0xFE;
constexpr u8 kRefused = 0xFF;
constexpr u32 kRecvWaitMs = 2000;
constexpr u32 kSendWaitMs = 500;
constexpr u32 kSendTries = 10;
constexpr u32 kFrameHead = 4;
constexpr u32 kFramePayloadMax = 137;

// Registers of the handshakes.
constexpr u32 REG_STATUS = 0x90074;
constexpr u32 REG_DOORBELL = 0x90070;
constexpr u32 REG_STATE = 0x82008;
constexpr u32 REG_MAILBOX = 0x80004;
constexpr u32 REG_MAILBOX_BODY = 0x80006;
constexpr u32 REG_RESULT = 0x80014;
constexpr u16 STATUS_STATE_READY = 0x0004;
constexpr u16 STATUS_COMMAND_DONE = 0x0008;

constexpr u32 kNoVideo = 12;
constexpr u32 kDownScaleSD = 13;
constexpr u32 kDownScale576i = 54;
constexpr u32 kDownScale480i = 56;

// Output formats each input may be converted to.
struct ConversionRow {
    u32 input;
    u32 outputs[16];
    u32 count;
};
// Only the first `count` entries of each row are searched; inputs without a row convert to nothing
// but themselves.
const ConversionRow s_SupportCoversion[] = {
    {7, {0, 13, 47, 48, 50, 51, 53, 57}, 8},
    {8, {0, 13, 47, 48, 50, 51, 53, 55}, 8},
    {11, {0, 13, 47, 48, 50, 51, 53, 57}, 8},
    {10, {0, 13, 47, 48, 50, 51, 53, 55}, 8},
    {9, {0, 13, 47, 48, 50, 51, 53, 55}, 8},
    {1, {0, 13, 47, 46, 48, 49, 50, 51, 53, 52, 57, 56, 59, 61, 63}, 15},
    {2, {0, 13, 47, 46, 48, 49, 50, 51, 53, 52, 55, 54, 58, 60, 62}, 15},
    {3, {0, 13, 57}, 3},
    {4, {0, 13, 55}, 3},
    {6, {0, 55, 58, 60, 62}, 5},
    {5, {0, 57, 59, 61, 63}, 5},
    {14, {0}, 1},
    {15, {0}, 1},
};

struct ResolutionInfo {
    u32 resolution, width, height, scan;  // scan: 0 interlaced, 1 progressive
    const char *name;
};
const ResolutionInfo kResolutions[] = {
    {1, 1920, 1080, 0, "ENCODER_HDHDMI_RES1920x1080_60i"}, {2, 1920, 1080, 0, "ENCODER_HDHDMI_RES1920x1080_50i"},
    {3, 1280, 720, 1, "ENCODER_HDHDMI_RES1280x720_60p"},   {4, 1280, 720, 1, "ENCODER_HDHDMI_RES1280x720_50p"},
    {5, 720, 480, 0, "ENCODER_HDHDMI_RES720x480_60i"},     {6, 720, 576, 0, "ENCODER_HDHDMI_RES720x576_50i"},
    {7, 1920, 1080, 1, "ENCODER_HDHDMI_RES1920x1080_60p"}, {8, 1920, 1080, 1, "ENCODER_HDHDMI_RES1920x1080_50p"},
    {9, 1920, 1080, 1, "ENCODER_HDHDMI_RES1920x1080_24p"}, {10, 1920, 1080, 1, "ENCODER_HDHDMI_RES1920x1080_25p"},
    {11, 1920, 1080, 1, "ENCODER_HDHDMI_RES1920x1080_30p"}, {14, 720, 480, 1, "ENCODER_HDHDMI_RES720x480_60p"},
    {15, 720, 576, 1, "ENCODER_HDHDMI_RES720x576_50p"},   {54, 720, 576, 0, "ENCODER_HDHDMI_DownScale_720x576i"},
    {56, 720, 480, 0, "ENCODER_HDHDMI_DownScale_720x480i"},
};

const ResolutionInfo *findResolution(u32 resolution)
{
    for (const ResolutionInfo &r : kResolutions)
        if (r.resolution == resolution) return &r;
    return nullptr;
}

// Input mode code (register 0x1502) and frame-rate class of an input.
struct InputMode {
    u32 resolution, mode, rateClass;
};
const InputMode kInputModes[] = {
    {1, 0, 2}, {2, 1, 3}, {3, 2, 0}, {4, 3, 1}, {5, 4, 2}, {6, 5, 3}, {7, 32, 2},
    {11, 32, 2}, {8, 33, 3}, {10, 33, 3}, {9, 34, 4}, {14, 8, 2}, {15, 9, 3},
};
enum { RATE_60 = 0, RATE_50 = 1, RATE_30 = 2, RATE_25 = 3, RATE_24 = 4 };

// Audio bit rates of the parameter's index, kbit/s.
const u16 kAudioRates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};

// A wait of the card, in scaled microseconds for select().
struct timeval waitFor(u32 ms)
{
    // Milliseconds become microseconds, are scaled by ZK_ScaleUs, then split for select(); for
    // example 2000 ms with no scaling gives 2 s and 0 us.
    const u64 us = ZK_ScaleUs((u64)ms * 1000);
    struct timeval tv;
    tv.tv_sec = (time_t)(us / 1000000);
    tv.tv_usec = (suseconds_t)(us % 1000000);
    return tv;
}

int portFd(u32 port) { return port < 2 ? g_uart_fd[port].load() : -1; }

// The status is ignored; on a failed read the value comes back 0, because Q40_UART_Read zeroes its
// buffer first.
u16 readReg(u32 address, u32 port)
{
    u16 value = 0;
    Q40_UART_ReadReg(address, &value, port);
    return value;
}

// Keeps the bits of `keep`, then sets `set`.
void modifyReg(u32 address, u16 keep, u16 set, u32 port)
{
    // For example a register holding 0x1234 with keep 0x80FF and set 0x0200 becomes 0x0034 |
    // 0x0200 = 0x0234. The read and the write are separate exchanges.
    Q40_UART_WriteReg(address, (u16)((readReg(address, port) & keep) | set), port);
}

void writeReg(u32 address, u16 value, u32 port) { Q40_UART_WriteReg(address, value, port); }

void logPoll(const char *fmt, const char *function, int line, u32 count, u32 address, const u8 *b)
{
    log_printf(LOG_ERROR, "HW", fmt, function, line, count, address, b[0], b[1], b[2]);
}

}  // namespace

// ---- serial lines ----

int Uart_Set(int fd, int speed, int flowControl, int dataBits, int stopBits, int parity)
{
    // Flow control 1 is hardware, 2 is software, anything else none; data bits 7 gives CS7,
    // anything else CS8; stop bits 2 gives two, anything else one; unlisted speeds fall back to
    // 9600. Returns -1 when the attributes cannot be read, -2 for an unknown parity, -3 when they
    // cannot be set.
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return -1;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | CSIZE | PARENB | PARODD | CSTOPB);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (flowControl == 1)
        t.c_cflag |= CRTSCTS;
    else if (flowControl == 2)
        t.c_iflag |= IXON | IXOFF | IXANY;
    t.c_cflag |= dataBits == 7 ? CS7 : CS8;
    switch (parity) {
    case 'o':
    case 'O': t.c_cflag |= PARENB | PARODD, t.c_iflag |= INPCK; break;
    case 'e':
    case 'E': t.c_cflag |= PARENB, t.c_iflag |= INPCK; break;
    case 'n':
    case 'N': break;
    default: log_printf(LOG_ERROR, "HW", "Parity is not support!"); return -2;
    }
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    speed_t baud = B9600;
    if (speed == 2400)
        baud = B2400;
    else if (speed == 4800)
        baud = B4800;
    else if (speed == 115200)
        baud = B115200;
    cfsetispeed(&t, baud);
    cfsetospeed(&t, baud);
    // VMIN and VTIME of 0 make each read return at once with whatever is pending, possibly
    // nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // Input already pending is discarded before the new settings take effect.
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        ZK_LOG(LOG_ERROR, "HW", "Uart set error!\n");
        return -3;
    }
    return 0;
}

int Uart_InitBus(u32 port)
{
    if (port > 1) return -1;
    // The slot is cleared before the old descriptor is closed, so other threads never pick up a
    // descriptor that has been closed.
    int old = g_uart_fd[port].exchange(-1);
    if (old >= 0) close(old);
    int fd = open(ZK_Path(g_uart_devname[port]).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "HW", "%s open failed\n", g_uart_devname[port]);
        return -1;
    }
    // O_NONBLOCK is needed only so that open does not wait on the line; clearing it leaves reads
    // governed by VMIN and VTIME.
    if (fcntl(fd, F_SETFL, 0) < 0) {
        ZK_LOG(LOG_ERROR, "HW", "port:%u fcntl failed\n", port);
        close(fd);
        return -2;
    }
    Uart_Set(fd, 115200, -1, 8, 1, 'n');
    g_uart_fd[port] = fd;
    return 0;
}

int Uart_Init()
{
    Uart_InitBus(0);
    Uart_InitBus(1);
    return 0;
}

// Up to 10 tries, each waiting up to 500 ms (scaled) for the line to accept output; the length on
// success, -1 once all tries are spent.
int Uart_Send(int fd, const u8 *buffer, u32 length)
{
    if (fd < 0 || buffer == nullptr) return -1;
    for (u32 t = 0; t < kSendTries; ++t) {
        fd_set w;
        FD_ZERO(&w);
        FD_SET(fd, &w);
        struct timeval tv = waitFor(kSendWaitMs);
        if (select(fd + 1, nullptr, &w, nullptr, &tv) <= 0) continue;
        ssize_t n = write(fd, buffer, length);
        if (n == (ssize_t)length) return (int)n;
        // A partial write is thrown away from the output queue and the whole buffer is sent again
        // on the next try.
        tcflush(fd, TCOFLUSH);
    }
    return -1;
}

int Uart_RecvBytes(int fd, u8 *buffer, u32 length)
{
    // 10001 for bad arguments, 10004 when nothing arrives within 2 s (pending input is then
    // flushed), 0 when the single read returns exactly `length` bytes, -1 otherwise. Bytes are not
    // gathered across reads.
    if (fd < 0 || buffer == nullptr || length == 0) return 10001;
    fd_set r;
    FD_ZERO(&r);
    FD_SET(fd, &r);
    struct timeval tv = waitFor(kRecvWaitMs);
    if (select(fd + 1, &r, nullptr, nullptr, &tv) <= 0) {
        printf("NULL data...\n");
        tcflush(fd, TCIFLUSH);
        return 10004;
    }
    ssize_t n = read(fd, buffer, length);
    return n == (ssize_t)length ? 0 : -1;
}

int Uart_Recv(int fd, u8 *buffer, u32 *length)
{
    if (fd < 0 || buffer == nullptr || length == nullptr) return 10001;
    u32 got = 0;
    // The counter advances on every round, read or timeout, so the head gets at most 5 rounds of
    // up to 1 s each; the payload below gets 5 more.
    for (u32 waits = 0; got < kFrameHead; ++waits) {
        if (waits >= 5) {
            ZK_LOG(LOG_ERROR, "HW", "Read head time out");
            return 10003;
        }
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        struct timeval tv = waitFor(1000);
        if (select(fd + 1, &r, nullptr, nullptr, &tv) <= 0) continue;
        ssize_t n = read(fd, buffer + got, kFrameHead - got);
        if (n > 0) got += (u32)n;
    }
    // A frame starts with 0x47 and its byte 3 gives the payload length, which must be below 137;
    // the last byte of the frame must be 0xFF. With a payload length of 0 the last byte is byte 3
    // itself, which is 0, so such a frame fails that check.
    if (buffer[0] != 0x47 || buffer[3] >= kFramePayloadMax) {
        ZK_LOG(LOG_ERROR, "HW", "Head format error");
        return 10002;
    }
    // For example a byte 3 of 10 gives a 14-byte frame, read in pieces until complete.
    const u32 total = kFrameHead + buffer[3];
    for (u32 waits = 0; got < total; ++waits) {
        if (waits >= 5) {
            ZK_LOG(LOG_ERROR, "HW", "Read playload time out");
            return 10003;
        }
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        struct timeval tv = waitFor(1000);
        if (select(fd + 1, &r, nullptr, nullptr, &tv) <= 0) continue;
        ssize_t n = read(fd, buffer + got, total - got);
        if (n > 0) got += (u32)n;
    }
    if (buffer[total - 1] != 0xFF) {
        ZK_LOG(LOG_ERROR, "HW", "Playload format error");
        return 10002;
    }
    *length = total;
    // 10000 is success; 10002 is a bad frame, 10003 a timeout.
    return 10000;
}

void UART_Q48_Clean(u32 port)
{
    const int fd = portFd(port);
    if (fd >= 0) tcflush(fd, TCIFLUSH);
}

// ---- register protocol ----

u8 Q40_UART_Read(u32 address, u8 *buffer, u32 port)
{
    if (buffer == nullptr || port > 1) return 0;
    // The module lines are shared: one exchange at a time.
    OxbinDialogue dialogue;
    // The request is 0x10 with address bits 19..16, then bits 15..8 and 7..0; REG_STATUS 0x90074
    // goes out as 0x19 0x00 0x74.
    const u8 request[3] = {(u8)(0x10 | (address >> 16 & 0x0F)), (u8)(address >> 8), (u8)address};
    // Zeroed first, so a missing reply reads as status 0, counts as an error and yields value 0.
    memset(buffer, 0, 3);
    // A reply that came after its exchange gave up is no answer to this one.
    UART_Q48_Clean(port);
    Uart_Send(portFd(port), request, sizeof request);
    OS_SleepMs(10);
    Uart_RecvBytes(portFd(port), buffer, 3);
    // A good reply is 0x90 followed by the value's high and low bytes.
    if (buffer[0] == kReadOk) {
        g_u32ErrorCount[port] = 0;
    } else {
        ZK_LOG(LOG_ERROR, "HW", "Read addr %x ,err: %x\n", address, buffer[0]);
        ++g_u32ErrorCount[port];
    }
    return buffer[0];
}

u8 Q40_UART_Write(u32 address, const u8 *value, u32 port)
{
    if (value == nullptr || port > 1) return kNoAnswer;
    OxbinDialogue dialogue;
    // The request is 0x50 with address bits 19..16, the two address bytes, then the value's two
    // bytes.
    const u8 request[5] = {(u8)(0x50 | (address >> 16 & 0x0F)), (u8)(address >> 8), (u8)address, value[0], value[1]};
    // A reply that came after its exchange gave up is no answer to this one.
    UART_Q48_Clean(port);
    Uart_Send(portFd(port), request, sizeof request);
    OS_SleepMs(10);
    u8 answer = 0;
    const int r = Uart_RecvBytes(portFd(port), &answer, 1);
    // Returns 0 for the 0xC0 acknowledgement, 0xFF when some other byte came back, 0xFE when no
    // byte came.
    if (r == 0 && answer == kWriteOk) return 0;
    if (r == 0) {
        ZK_LOG(LOG_ERROR, "HW", "Write addr: %x ,err: %x\n", address, answer);
        return kRefused;
    }
    ZK_LOG(LOG_ERROR, "HW", "Write addr: %x, err: %x\n", address, answer);
    return kNoAnswer;
}

u8 Q40_SPI_Data_Transfer(u32 flashAddress, u32 targetAddress, u32 size, u32 port)
{
    if (port > 1) return 0;
    OxbinDialogue dialogue;
    // The request is 0x70 with flash address bits 27..24, its three lower bytes, the 16-bit target
    // and the 24-bit size.
    const u8 request[9] = {(u8)(0x70 | (flashAddress >> 24 & 0x0F)), (u8)(flashAddress >> 16), (u8)(flashAddress >> 8),
                           (u8)flashAddress, (u8)(targetAddress >> 8), (u8)targetAddress, (u8)(size >> 16),
                           (u8)(size >> 8), (u8)size};
    // A reply that came after its exchange gave up is no answer to this one.
    UART_Q48_Clean(port);
    Uart_Send(portFd(port), request, sizeof request);
    // The reply is awaited only after 2 s; the receive then waits up to 2 s more. Without a reply
    // the answer stays 0.
    OS_SleepMs(2000);
    u8 answer = 0;
    Uart_RecvBytes(portFd(port), &answer, 1);
    if (answer == kSpiDone)
        ZK_LOG(LOG_INFO, "HW", "spi transfer 0x%x finish\n", flashAddress);
    else
        ZK_LOG(LOG_ERROR, "HW", "spi transfer err: %x\n", answer);
    return answer;
}

u8 Q40_UART_ReadReg(u32 address, u16 *value, u32 port)
{
    u8 b[3];
    const u8 status = Q40_UART_Read(address, b, port);
    // The value is assembled from the reply's bytes 1 and 2, high byte first.
    if (value != nullptr) *value = (u16)(b[1] << 8 | b[2]);
    return status;
}

u8 Q40_UART_WriteReg(u32 address, u16 value, u32 port)
{
    // The value goes out high byte first; the result returned is the write's.
    const u8 bytes[2] = {(u8)(value >> 8), (u8)value};
    const u8 result = Q40_UART_Write(address, bytes, port);
    u16 back = 0;
    Q40_UART_ReadReg(address, &back, port);
    return result;
}

bool Q40_IsUartErr(u32 port)
{
    // Reports true at most once per run of 21 failures, because the count is reset when it
    // reports.
    if (port > 1 || g_u32ErrorCount[port] < kUartErrLimit) return false;
    g_u32ErrorCount[port] = 0;
    return true;
}

u8 Q40_IsConfigure(u32 port) { return port < 2 ? s_isQ40Config[port].load() : 0; }

u32 Q40_GetFWVersion(u32 port)
{
    // Register 0x90000 is written with 0 before the two halves are read; for example 0x0203 at
    // 0x14 and 0x0001 at 0x16 give 0x00010203.
    writeReg(0x90000, 0, port);
    const u32 low = readReg(0x14, port);
    const u32 high = readReg(0x16, port);
    const u32 version = high << 16 | low;
    ZK_LOG(LOG_INFO, "HW", "FWVersion[%u] = 0x%x\n", port, version);
    return version;
}

int Q40_IsStatusError(u32 port)
{
    int error = 0;
    // The eight registers 0x80080 to 0x8008E are all read and every nonzero one is logged; the
    // result is 1 if any was nonzero.
    for (u32 address = 0x80080; address <= 0x8008E; address += 2) {
        const u16 value = readReg(address, port);
        if (value == 0) continue;
        ZK_LOG(LOG_ERROR, "HW", "Error: Q40[%u] error reg 0x%x is 0x%x!\n", port, address, value);
        error = 1;
    }
    return error;
}

u32 Q40_GetFWTypeFlag() { return 0x80000; }

void Q40_AC3PinInit()
{
    for (u32 pin : {43u, 44u, 2u, 30u}) GPIO_SetGPIODirection(pin, GPIO_OUT);
}

void Q40_AC3Enable(u32 port, u32 on)
{
    static const u32 kPins[4] = {43, 44, 2, 30};
    // A port of 4 or more is logged and falls back to the first pin.
    u32 pin = kPins[0];
    if (port < 4)
        pin = kPins[port];
    else
        ZK_LOG(LOG_ERROR, "HW", "Error: port = %u\n", port);
    GPIO_SetGpio(pin, on != 0 ? 1 : 0);
}

// ---- handshakes ----

void Q40_Change_State(u32 state, u32 port)
{
    // Three status reads 100 ms apart come before polling begins.
    u8 b[3];
    for (int i = 0; i < 3; ++i) {
        Q40_UART_Read(REG_STATUS, b, port);
        OS_SleepMs(100);
    }
    u32 count = 0;
    // Waits for the ready bit for up to 501 reads 10 ms apart; a timeout is only logged. The
    // function returns nothing, so failed exchanges show only in the port's error count.
    for (;; ++count) {
        Q40_UART_Read(REG_STATUS, b, port);
        if (((b[1] << 8 | b[2]) & STATUS_STATE_READY) != 0) break;
        if (count >= 500) {
            logPoll("[%s:%d] [Q40_Change_State[%d]][1] u32Count:%d addr %x pu8Buf[%d][%d][%d]\n", __FUNCTION__,
                    __LINE__, count, REG_STATUS, b);
            break;
        }
        OS_SleepMs(10);
    }
    // When the state register does not yet hold the requested state, it is read once more after 1
    // s.
    if (readReg(REG_STATE, port) != state) {
        OS_SleepMs(1000);
        readReg(REG_STATE, port);
    }
    // The ready bit is written back, then the loop below waits up to 2001 reads for it to clear in
    // the status register.
    writeReg(REG_STATUS, STATUS_STATE_READY, port);
    for (count = 0;; ++count) {
        Q40_UART_Read(REG_STATUS, b, port);
        if (((b[1] << 8 | b[2]) & STATUS_STATE_READY) == 0) break;
        if (count >= 2000) {
            logPoll("[%s:%d] [Q40_Change_State][2]u32Count:%d addr %x pu8Buf[%d][%d][%d]\n", __FUNCTION__, __LINE__,
                    count, REG_STATUS, b);
            break;
        }
        OS_SleepMs(10);
    }
    ZK_LOG(LOG_INFO, "HW", "[Q40_Change_State]change state %x finished\n", state);
}

void Q40_Command(u8 command, u8 subCommand, u16 body, u32 port)
{
    // The command goes into the mailbox's high byte, the subcommand into its low byte, the body
    // into the next register, and the doorbell write starts it.
    writeReg(REG_MAILBOX, (u16)(command << 8 | subCommand), port);
    writeReg(REG_MAILBOX_BODY, body, port);
    writeReg(REG_DOORBELL, 0x0004, port);
    u8 b[3];
    for (u32 count = 0;; ++count) {
        Q40_UART_Read(REG_STATUS, b, port);
        if (((b[1] << 8 | b[2]) & STATUS_COMMAND_DONE) != 0) break;
        if (count >= 500) {
            logPoll("[%s:%d] [Q40_Command][1]u32Count:%d addr %x pu8Buf[%d][%d][%d]\n", __FUNCTION__, __LINE__, count,
                    REG_STATUS, b);
            break;
        }
        OS_SleepMs(10);
    }
    // The result register's low byte is read, and read again when nonzero.
    if ((readReg(REG_RESULT, port) & 0xFF) != 0) readReg(REG_RESULT, port);
    writeReg(REG_STATUS, STATUS_COMMAND_DONE, port);
    // The done bit is written back, then polled until it clears, up to 501 rounds with no pause
    // between them; each round also reads the state register.
    for (u32 count = 0;; ++count) {
        Q40_UART_Read(REG_STATUS, b, port);
        readReg(REG_STATE, port);
        if (((b[1] << 8 | b[2]) & STATUS_COMMAND_DONE) == 0) break;
        if (count >= 500) {
            logPoll("[%s:%d] [Q40_Command][2]u32Count:%d addr %x pu8Buf[%d][%d][%d]\n", __FUNCTION__, __LINE__, count,
                    REG_STATUS, b);
            break;
        }
    }
    ZK_LOG(LOG_INFO, "HW", "[Q40_Command]Q40_Command %x %x finished\n", command, subCommand);
}

// ---- resolutions ----

u32 Q40_FindSupportRes(u32 input, u32 output)
{
    // Output 0 keeps the input; output 13 picks a downscale by the input's rate family (inputs 1,
    // 3, 7, 11 to 56, inputs 2, 4, 8, 9, 10 to 54, others keep the input); any other output must
    // appear in the input's row. For example input 1 with output 47 gives 47, and input 3 with
    // output 47 gives 12.
    u32 result = kNoVideo;
    if (output == 0) {
        result = input;
    } else if (output == kDownScaleSD) {
        if (input == 1 || input == 3 || input == 7 || input == 11)
            result = kDownScale480i;
        else if (input == 2 || input == 4 || input == 8 || input == 9 || input == 10)
            result = kDownScale576i;
        else
            result = input;
    } else {
        for (const ConversionRow &row : s_SupportCoversion) {
            if (row.input != input) continue;
            for (u32 i = 0; i < row.count; ++i)
                if (row.outputs[i] == output) result = output;
            // Only the first row for the input is searched; an input with no row leaves the result
            // at 12.
            break;
        }
    }
    ZK_LOG(LOG_INFO, "HW", "Input %u => output %u\n", input, result);
    return result;
}

void Q40_SetOutputFormat(u32 port, u32 input, u32 output)
{
    const u32 supported = Q40_FindSupportRes(input, output);
    // An unsupported pair falls back to encoding at the input's own resolution.
    Q40_SetResolution(port, input, supported == kNoVideo ? input : supported);
}

int Q40_GetResolutionInfo(u32 resolution, u32 *width, u32 *height, u32 *scan)
{
    const ResolutionInfo *r = findResolution(resolution);
    // An unknown resolution sets every given output to 0 and returns -1.
    if (width) *width = r ? r->width : 0;
    if (height) *height = r ? r->height : 0;
    if (scan) *scan = r ? r->scan : 0;
    if (r != nullptr) return 0;
    ZK_LOG(LOG_ERROR, "HW", "Can't get resolution %u information!\n", resolution);
    return -1;
}

void Q40_SetResolution(u32 port, u32 input, u32 output)
{
    // An input not in the table keeps the 30 class, so a no-video input still gets frame-rate
    // registers written.
    u32 rateClass = RATE_30;
    const InputMode *mode = nullptr;
    for (const InputMode &m : kInputModes)
        if (m.resolution == input) mode = &m;
    if (mode != nullptr) {
        writeReg(0x1502, (u16)mode->mode, port);
        rateClass = mode->rateClass;
        ZK_LOG(LOG_INFO, "HW", "Input is %s\n", findResolution(input)->name);
        // Inputs 1 and 2 also get nine timing words at 0x1802..0x1812; only three differ, 2199,
        // 197 and 1920 for input 1 against 2639, 195 and 1808 for input 2.
        if (input == 1 || input == 2) {
            const bool hz60 = input == 1;
            const u16 timing[9] = {1, 563, (u16)(hz60 ? 2199 : 2639), 1125, (u16)(hz60 ? 197 : 195), 21, 584,
                                   (u16)(hz60 ? 1920 : 1808), 540};
            for (u32 i = 0; i < 9; ++i) writeReg(0x1802 + 2 * i, timing[i], port);
        }
    } else if (input == kNoVideo) {
        ZK_LOG(LOG_INFO, "HW", "Input Resolution is no video!\n");
    } else {
        ZK_LOG(LOG_ERROR, "HW", "Input Resolution wrong!\n");
    }

    // An unknown output gives a width and height of 0 and the interlaced setting.
    u32 width = 0, height = 0, scan = 0;
    Q40_GetResolutionInfo(output, &width, &height, &scan);
    writeReg(0x152C, (u16)width, port);
    writeReg(0x152E, (u16)height, port);
    ZK_LOG(LOG_INFO, "HW", "Width %u Heigh %u\n", width, height);
    // Bits in 0x80FF are kept and 0x0200 is set only for a progressive output, so the other bits
    // are cleared.
    modifyReg(0x1512, 0x80FF, scan == 1 ? 0x0200 : 0, port);

    // The 60 and 50 classes survive only with outputs 3 and 4; any other output halves them to 30
    // or 25. For example input 3 with output 3 keeps 60, and with output 47 drops to 30.
    if (rateClass == RATE_60 && output != 3) rateClass = RATE_30;
    if (rateClass == RATE_50 && output != 4) rateClass = RATE_25;
    // The NTSC setting (VID_FrameRate 1) changes only the 60 and 30 classes; each class writes
    // twice its rate over 1, or for NTSC 120000/1001 and 60000/1001.
    const bool ntsc = port < 2 && s_stQ40ParamsStruct[port].VID_FrameRate == 1;
    switch (rateClass) {
    case RATE_60:
        if (ntsc) {
            // 120000 does not fit in 16 bits: its high part (1) goes to 0x1584 and its low part
            // (0xD4C0) to 0x1586.
            writeReg(0x1584, (u16)(120000 >> 16), port);
            writeReg(0x1586, (u16)120000, port);
            writeReg(0x1588, 1001, port);
        } else {
            writeReg(0x1586, 120, port);
            writeReg(0x1588, 1, port);
        }
        break;
    case RATE_50: writeReg(0x1586, 100, port), writeReg(0x1588, 1, port); break;
    case RATE_30:
        writeReg(0x1586, ntsc ? 60000 : 60, port);
        writeReg(0x1588, ntsc ? 1001 : 1, port);
        break;
    case RATE_25: writeReg(0x1586, 50, port), writeReg(0x1588, 1, port); break;
    case RATE_24: writeReg(0x1586, 48, port), writeReg(0x1588, 1, port); break;
    default: ZK_LOG(LOG_ERROR, "HW", "Wrong frame-rate %u\n", rateClass); break;
    }
}

// ---- channel configuration ----

int Q40_SetParams(u32 channel, const Encoder_Parameter *p)
{
    if (channel > 1 || p == nullptr) return -1;
    Q40Params &q = s_stQ40ParamsStruct[channel];
    // The record is zeroed first, so fields not copied below are 0.
    q = Q40Params{};
    const u32 c = channel;
    q.VID_FrameRate = p->VID_FrameRate[c].value;
    q.VID_StandardMode = p->VID_StandardMode[c].value;
    q.VID_EncoderType = p->VID_EncoderType[c].value;
    q.VID_EncodeRate = p->VID_EncodeRate[c].value;
    q.VID_H264_Profile = p->VID_H264_Profile[c].value;
    // Never a level too low for the picture, whoever gives the record.
    q.VID_H264_LEVEL = Encode_FitH264Level(p->VID_H264_LEVEL[c].value, Encode_PictureWidth(c, p));
    q.VID_VLCMode = p->VID_VLCMode[c].value;
    q.VID_GOP_Close = p->VID_GOP_Close[c].value;
    q.VID_GOP_Size = p->VID_GOP_Size[c].value;
    q.VID_GOP_Struct = p->VID_GOP_Struct[c].value;
    q.VID_EncoderMode = p->VID_EncoderMode[c].value;
    q.VID_EncodeMaxRate = p->VID_EncodeMaxRate[c].value;
    q.VID_EncodeMinRate = p->VID_EncodeMinRate[c].value;
    q.AspectRatio = p->AspectRatio[c].value;
    // Audio master mode is always 1, whatever the parameters hold.
    q.AudioMasterMode = 1;
    q.HW_AudioEncoderType = p->HW_AudioEncoderType[c].value;
    q.HW_AudioSampleRate = p->HW_AudioSampleRate[c].value;
    q.HW_AudioEncoderRate = p->HW_AudioEncoderRate[c].value;
    q.HW_AC3_Mode = p->HW_AC3_Mode[c].value;
    q.TS_PMT_PID = p->TS_PMT_PID[c].value;
    q.TS_PCR_PID = p->TS_PCR_PID[c].value;
    q.TS_Video_PID = p->TS_Video_PID[c].value;
    q.TS_HW_Audio_PID = p->TS_HW_Audio_PID[c].value;
    q.PCR_Follow_VideoPID = p->PCR_Follow_VideoPID[c].value;
    q.AUD_FWType = p->AUD_FWType[c].value;
    q.Status_HW_CCSwitch = p->Status_HW_CCSwitch[c].value;
    return 0;
}

int Q40_InitParams()
{
    // Both channels read their own columns of the same parameter record.
    Q40_SetParams(0, Parameter_GetParamsHandle());
    Q40_SetParams(1, Parameter_GetParamsHandle());
    return 0;
}

const Q40Params *Q40_GetParams(u32 channel) { return channel < 2 ? &s_stQ40ParamsStruct[channel] : nullptr; }

void Q40_SetInputReader(const Q40InputReader &reader)
{
    // The mutex covers only the copy of the two pointers.
    std::lock_guard<std::mutex> g(s_readerMutex);
    s_reader = reader;
}

namespace {

void readInput(u32 port, u32 *resolution, u32 *sampleRate)
{
    Q40InputReader reader;
    {
        std::lock_guard<std::mutex> g(s_readerMutex);
        // The hooks are copied under the lock and called outside it, so a slow hook does not block
        // Q40_SetInputReader. Without hooks the input is no video (12) and sample rate 0.
        reader = s_reader;
    }
    *resolution = kNoVideo;
    *sampleRate = 0;
    if (reader.getResolution != nullptr) reader.getResolution(port, resolution);
    if (reader.getAudioSampleRate != nullptr) reader.getAudioSampleRate(port, sampleRate);
}

// Audio coding of register 0x100C (bits 15-12) by the audio type; -1: left as is.
int audioCoding(u32 type)
{
    // Types 5 and 8 and above give -1, which leaves bits 15..12 of 0x100C as they are.
    static const int kCodes[8] = {0, 1, 3, 4, 5, -1, 6, 7};
    return type < 8 ? kCodes[type] : -1;
}

// Stream type of the PMT entry by the audio type; 0: left as is.
u16 audioStreamType(u32 type)
{
    switch (type) {
    case 3: return 0x03;
    case 1: return 0x81;
    case 4:
    case 6: return 0x0F;
    case 5:
    case 7: return 0x11;
    default: return 0;
    }
}

void programChannel(u32 port, const Q40Params &q, u32 input, u32 sampleRate)
{
    const bool h264 = q.VID_EncoderType == 0;
    // Bits in 0xC7FF are kept; 0x0100 is always set, and 0x0009 also while audio master mode is 1.
    modifyReg(0x1A08, 0xC7FF, (u16)((q.AudioMasterMode == 1 ? 0x0009 : 0) | 0x0100), port);
    Q40_SetOutputFormat(port, input, q.VID_StandardMode);
    if (h264) {
        static const u16 kLevels[6] = {0x1E, 0x1F, 0x20, 0x28, 0x29, 0x2A};
        const u16 profile = q.VID_H264_Profile == 1 ? 0x0200 : q.VID_H264_Profile == 0 ? 0x0100 : 0;
        // Profile 1 gives 0x0200, profile 0 gives 0x0100, others 0; a level index of 6 or more
        // adds nothing. For example profile 1 at level index 3 writes 0x0228.
        writeReg(0x1526, (u16)(profile | (q.VID_H264_LEVEL < 6 ? kLevels[q.VID_H264_LEVEL] : 0)), port);
        modifyReg(0x1510, (u16)~0x0008, q.VID_VLCMode == 1 ? 0x0008 : 0, port);
    }
    modifyReg(0x1510, (u16)~0x0020, q.VID_GOP_Close == 1 ? 0x0020 : 0, port);
    // The GOP size goes into the high byte and the low byte is kept; sizes above 255 keep only
    // their low 8 bits.
    if (h264) modifyReg(0x1518, 0x00FF, (u16)((q.VID_GOP_Size & 0xFF) << 8), port);
    static const u16 kGop[3] = {0, 1, 3};
    // Structures 0, 1 and 2 write 0, 1 and 3 into the low four bits; other values leave them as
    // they are.
    if (q.VID_GOP_Struct < 3) modifyReg(0x1518, 0xFFF0, kGop[q.VID_GOP_Struct], port);

    const int coding = audioCoding(q.HW_AudioEncoderType);
    if (coding >= 0) modifyReg(0x100C, 0x0FFF, (u16)(coding << 12), port);
    static const u16 kFrameLen[3] = {576, 529, 384};  // 48, 44.1, 32 kHz
    // Sample-rate indexes of 3 or more use the first entry, 576; the same fallback index goes to
    // 0x1A02 below.
    const u16 frameLen = kFrameLen[sampleRate < 3 ? sampleRate : 0];
    if (q.HW_AudioEncoderType == 3 || q.HW_AudioEncoderType == 4) {
        writeReg(0x1A1C, q.HW_AudioEncoderType == 3 ? 0x2172 : 0x2972, port);
        writeReg(0x1A1E, frameLen, port);
    } else if (q.HW_AudioEncoderType == 6 || q.HW_AudioEncoderType == 7) {
        writeReg(0x1A80, 0, port);
        writeReg(0x1A1C, q.HW_AudioEncoderType == 6 ? 0xE172 : 0xF172, port);
        writeReg(0x1A1E, 144, port);
    }
    writeReg(0x1A02, (u16)(sampleRate < 3 ? sampleRate : 0), port);
    modifyReg(0x1102, 0xFFFC, 0x0001, port);
    // Indexes of 14 or more use entry 9, 192 kbit/s.
    const u16 audioRate = q.HW_AudioEncoderRate < 14 ? kAudioRates[q.HW_AudioEncoderRate] : kAudioRates[9];
    writeReg(0x1A04, audioRate, port);
    // For example a video rate of 8000 with audio index 9 writes 8000 + 2000 + 192 = 10192.
    writeReg(0x1104, (u16)(q.VID_EncodeRate + 2000 + audioRate), port);
    if (q.HW_AudioEncoderType == 1) writeReg(0x1A10, (u16)q.HW_AC3_Mode, port);

    // With PCR_Follow_VideoPID set, the video PID also serves as PCR PID, both in 0x112E and in
    // 0x117C.
    const u16 pcr = (u16)(q.PCR_Follow_VideoPID == 1 ? q.TS_Video_PID : q.TS_PCR_PID);
    writeReg(0x1126, (u16)q.TS_Video_PID, port);
    writeReg(0x1128, (u16)q.TS_HW_Audio_PID, port);
    writeReg(0x112E, pcr, port);
    writeReg(0x112C, (u16)q.TS_PMT_PID, port);
    modifyReg(0x1138, 0xFF16, 0, port);
    const u16 pmt[4] = {0x02B0, 0x1700, 0x01C1, 0};
    for (u32 i = 0; i < 4; ++i) writeReg(0x1174 + 2 * i, pmt[i], port);
    writeReg(0x114E, (u16)(0xE000 | q.TS_PMT_PID), port);
    writeReg(0x117C, (u16)(0xE000 | pcr), port);
    writeReg(0x117E, 0xF000, port);
    const u16 videoType = h264 ? 0x1B : 0x02;
    // The stream type goes in the high byte, 0xE0 with PID bits 12..8 in the low byte; 0x1182
    // holds the PID's low byte then 0xF0. For example H.264 with PID 0x100 gives 0x1BE1 and
    // 0x00F0.
    writeReg(0x1180, (u16)(videoType << 8 | 0xE0 | (q.TS_Video_PID >> 8 & 0x1F)), port);
    writeReg(0x1182, (u16)((q.TS_Video_PID & 0xFF) << 8 | 0xF0), port);
    const u16 audioType = audioStreamType(q.HW_AudioEncoderType);
    // Audio types without a mapping leave 0x1184 as it is.
    if (audioType != 0) writeReg(0x1184, audioType, port);
    writeReg(0x1186, (u16)(0xE000 | q.TS_HW_Audio_PID), port);
    writeReg(0x1188, 0xF000, port);
    writeReg(0x1140, 20, port);
    modifyReg(0x1002, 0xFFFF, 0x0010, port);
    modifyReg(0x1004, 0xFFFF, 0x8000, port);

    // Mode 1 sets bit 0 of 0x1510; any other mode clears it and also writes the encode rate to
    // 0x1532.
    if (q.VID_EncoderMode == 1) {
        modifyReg(0x1510, 0xFFFF, 0x0001, port);
    } else {
        modifyReg(0x1510, 0xFFFE, 0, port);
        writeReg(0x1532, (u16)q.VID_EncodeRate, port);
    }
    writeReg(0x1534, (u16)q.VID_EncodeMaxRate, port);
    writeReg(0x1536, (u16)q.VID_EncodeRate, port);
    writeReg(0x1538, (u16)q.VID_EncodeMinRate, port);

    // Ratios 0..3 pass through, 4 becomes 7, anything else 4; the value lands in bits 10..8 of
    // 0x1504.
    u16 aspect = 4;
    if (q.AspectRatio <= 3)
        aspect = (u16)q.AspectRatio;
    else if (q.AspectRatio == 4)
        aspect = 7;
    modifyReg(0x1504, (u16)~0x0700, (u16)(aspect << 8), port);
    modifyReg(0x100C, 0xF0F0, 0, port);
    modifyReg(0x100A, 0xFFF0, 0, port);
}

// Which firmware image of the module's flash: by video coding and whether
// the channel's audio firmware carries AC-3.
void loadFirmware(u32 port, const Q40Params &q)
{
    const bool h264 = q.VID_EncoderType == 0;
    const bool ac3 = q.AUD_FWType == 1;
    if (ac3) Q40_AC3Enable(port, q.HW_AudioEncoderType == 1 ? 1 : 0);
    // With AC-3 the image is 0x200000 bytes, at 0x300000 for H.264 and 0x100000 otherwise; without
    // AC-3 it is 0x100000 bytes, at 0x200000 for H.264 and 0x100000 otherwise.
    const u32 flash = ac3 ? (h264 ? 0x300000 : 0x100000) : (h264 ? 0x200000 : 0x100000);
    const u32 size = ac3 ? 0x200000 : 0x100000;
    Q40_SPI_Data_Transfer(flash, 0xFFFF, size, port);
}

int configFailed(u32 port)
{
    ZK_LOG(LOG_ERROR, "HW", "########## Q40[%u] config encoder failed ##########\n", port);
    // The encode module is notified of the failure before -1 is returned.
    Encode_NotifyEncode(port);
    return -1;
}

}  // namespace

int Q40_ConfigEncoder(u32 port)
{
    if (port > 1) {
        ZK_LOG(LOG_ERROR, "HW", "Param error! port(%u) > Max(1)", port);
        return -1;
    }
    // A copy, so a Q40_SetParams on another thread cannot change the values halfway through the
    // sequence.
    const Q40Params q = s_stQ40ParamsStruct[port];
    // Set before any exchange, so it stays 1 even when the configuration fails.
    s_isQ40Config[port] = 1;
    u32 input = kNoVideo, sampleRate = 0;
    readInput(port, &input, &sampleRate);

    // The error count is checked only after the first state change and after the first transfer;
    // failed exchanges in later steps stay in the count for the next Q40_IsUartErr and do not
    // change the return value.
    Q40_Change_State(0x0010, port);
    if (Q40_IsUartErr(port)) return configFailed(port);
    modifyReg(0x80076, 0xFFFF, 0x0010, port);
    modifyReg(0x90108, 0xFFFF, 0x0003, port);
    Q40_Command(1, 0, 0, port);
    Q40_Change_State(0x0011, port);
    // Flash 0x80000 is the value Q40_GetFWTypeFlag returns; 0x1000 bytes are loaded to target
    // 0x1000.
    Q40_SPI_Data_Transfer(0x80000, 0x1000, 0x1000, port);
    if (Q40_IsUartErr(port)) return configFailed(port);

    programChannel(port, q, input, sampleRate);
    Q40_Command(4, 0, 0, port);
    loadFirmware(port, q);
    // The second command 4 carries 0xA0 for H.264 and 0xB0 otherwise, matching the image
    // loadFirmware chose.
    Q40_Command(4, q.VID_EncoderType == 0 ? 0xA0 : 0xB0, 0, port);
    Q40_Change_State(1, port);
    Q40_Command(5, 0, 2, port);
    ZK_LOG(LOG_INFO, "HW", "########## Q40[%u] config encoder finish ##########\n", port);
    return 0;
}
