/*
 * Serial port access for /dev/ttyPS0 and /dev/ttyPS1. Each init opens its port non-blocking,
 * stores the descriptor in its global and sets 115200 baud, 8 data bits, 1 stop bit, no parity, in
 * raw mode. Reads and writes on either port are serialized by the one process-wide semaphore
 * g_stUartSem, which uart_LockInit sets up lazily on the first open or lock. Results are 0 on
 * success, 1 for bad arguments or a short write, 2 for an open failure, 3 when already open, 4
 * when the port is not a usable terminal and 5 when the settings were refused.
 */
#include "Driver/uart.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

int g_UART0Fd = -1;
int g_UART1Fd = -1;
sem_t g_stUartSem;

namespace {

std::once_flag s_lockOnce;
// Result of the one sem_init, returned by every later uart_LockInit call.
int s_lockResult = 0;

// Holds the semaphore for its scope, so every return path of a read or write releases it.
struct UartLockGuard {
    UartLockGuard() { uart_Lock(); }
    ~UartLockGuard() { uart_UnLock(); }
    UartLockGuard(const UartLockGuard &) = delete;
    UartLockGuard &operator=(const UartLockGuard &) = delete;
};

// Any other rate, such as 19200, falls back to 115200.
speed_t speedOf(int speed)
{
    switch (speed) {
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    default:
        return B115200;
    }
}

bool badArguments(int fd, const void *buffer)
{
    if (fd < 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] The uart is not open!\n", __FUNCTION__, __LINE__);
        return true;
    }
    if (buffer == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
        return true;
    }
    return false;
}

int openPort(const char *name, int *fd)
{
    // A positive stored descriptor counts as open; the port is left as it is and 3 returned.
    if (*fd > 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] %s: already open!\n", __FUNCTION__, __LINE__, name);
        return 3;
    }
    int opened = uart_OpenDev(name);
    if (opened < 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] %s: open error!\n", __FUNCTION__, __LINE__, name);
        return 2;
    }
    *fd = opened;
    return 0;
}

}  // namespace

// The lock is set up once. Setting a semaphore up again while another
// thread holds it would let two threads onto the lines at once, so opening
// a later port leaves it as it is.
int uart_LockInit()
{
    // Initial count 1 makes it a binary lock, and pshared 0 shares it only among this process's
    // threads.
    std::call_once(s_lockOnce, [] { s_lockResult = sem_init(&g_stUartSem, 0, 1); });
    return s_lockResult;
}

int uart_Lock()
{
    uart_LockInit();
    // A wait interrupted by a signal is retried; any other error returns -1 without the lock held.
    while (sem_wait(&g_stUartSem) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

int uart_UnLock() { return sem_post(&g_stUartSem); }

int uart_OpenDev(const char *name)
{
    if (name == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Param error!\n", __FUNCTION__, __LINE__);
        return -1;
    }
    uart_LockInit();
    // O_NONBLOCK keeps reads from waiting for data; O_NOCTTY keeps the port from becoming the
    // controlling terminal.
    int fd = open(ZK_Path(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] %s: open error!\n", __FUNCTION__, __LINE__, name);
        return -1;
    }
    log_printf(LOG_DEBUG, "HW", "[%s:%d] %s: open success!\n", __FUNCTION__, __LINE__, name);
    return fd;
}

void uart_MakeTermios(struct termios *setting, int speed, int data_bits, int stop_bits, int parity)
{
    // Starting from zero turns off echo, canonical input and output processing, giving raw mode.
    memset(setting, 0, sizeof *setting);
    setting->c_cflag |= CLOCAL | CREAD;
    setting->c_cflag &= ~CSIZE;
    // Any data bit count other than 7 or 8 leaves the size bits cleared.
    if (data_bits == 7)
        setting->c_cflag |= CS7;
    else if (data_bits == 8)
        setting->c_cflag |= CS8;
    // Any stop bit count other than 1 selects two stop bits.
    if (stop_bits == 1)
        setting->c_cflag &= ~CSTOPB;
    else
        setting->c_cflag |= CSTOPB;
    switch (parity) {
    case 'E':
    case 'e':
        setting->c_cflag |= PARENB;
        setting->c_cflag &= ~PARODD;
        setting->c_iflag |= INPCK;
        break;
    case 'O':
    case 'o':
        setting->c_cflag |= PARENB | PARODD;
        setting->c_iflag |= INPCK;
        break;
    // Input parity checking is already off from the zeroing, so this ends up like the default
    // case.
    case 'S':
    case 's':
        setting->c_cflag &= ~PARENB;
        break;
    default:
        setting->c_cflag &= ~PARENB;
        setting->c_iflag &= ~INPCK;
        break;
    }
    cfsetispeed(setting, speedOf(speed));
    cfsetospeed(setting, speedOf(speed));
    // With both zero, a read returns at once with whatever bytes are waiting.
    setting->c_cc[VMIN] = 0;
    setting->c_cc[VTIME] = 0;
}

int uart_Set(int fd, int speed, int data_bits, int stop_bits, int parity)
{
    struct termios current;
    // The current attributes are fetched only to prove the descriptor is a terminal; they are not
    // reused.
    if (fd < 0 || tcgetattr(fd, &current) != 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] The uart is not open!\n", __FUNCTION__, __LINE__);
        return 4;
    }
    struct termios setting;
    uart_MakeTermios(&setting, speed, data_bits, stop_bits, parity);
    // Drops input received before the new settings take effect.
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &setting) != 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] uart set failed!\n", __FUNCTION__, __LINE__);
        return 5;
    }
    log_printf(LOG_DEBUG, "HW", "[%s:%d] uart set success!\n", __FUNCTION__, __LINE__);
    return 0;
}

int uart_Read(int fd, void *buffer, int *length)
{
    if (badArguments(fd, buffer)) return 1;
    if (length == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
        return 1;
    }
    UartLockGuard lock;
    // The buffer must hold UART_READ_LENGTH bytes; clearing it leaves the bytes past the data
    // zero.
    memset(buffer, 0, UART_READ_LENGTH);
    ssize_t n = read(fd, buffer, UART_READ_LENGTH);
    // Nothing waiting (or a failed read) is no bytes.
    *length = n > 0 ? (int)n : 0;
    if (n > 0) {
        log_printf(LOG_DEBUG, "HW", "[%s:%d] uart read len %d!\n", __FUNCTION__, __LINE__, (int)n);
        log_printf(LOG_DEBUG, "HW", "[%s:%d] [%.*s]\n", __FUNCTION__, __LINE__, (int)n, (const char *)buffer);
    }
    return 0;
}

int uart_Write(int fd, const void *buffer, int length)
{
    if (badArguments(fd, buffer)) return 1;
    if (length < 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
        return 1;
    }
    UartLockGuard lock;
    ssize_t n = write(fd, buffer, (size_t)length);
    // A failed write (n of -1) fails here as well.
    if (n != length) {
        // A frame cut short (or refused by a full line) is not on the wire:
        // the caller must know it failed.
        log_printf(LOG_ERROR, "HW", "[%s:%d] uart written is't match len %d/%d!\n", __FUNCTION__, __LINE__, (int)n,
                   length);
        return 1;
    }
    return 0;
}

int uart1_Init()
{
    // Returns openPort's 2 or 3, or uart_Set's 4 or 5.
    int result = openPort("/dev/ttyPS1", &g_UART1Fd);
    if (result != 0) return result;
    return uart_Set(g_UART1Fd, 115200, 8, 1, 'n');
}

int uart1_Read(void *buffer, int *length) { return uart_Read(g_UART1Fd, buffer, length); }
int uart1_Write(const void *buffer, int length) { return uart_Write(g_UART1Fd, buffer, length); }

int uart1_Flush()
{
    if (g_UART1Fd < 0) return -1;
    // Discards both unread input and unsent output; -1 if the port was never opened.
    return tcflush(g_UART1Fd, TCIOFLUSH);
}

int uart0_Init()
{
    int result = openPort("/dev/ttyPS0", &g_UART0Fd);
    if (result != 0) return result;
    log_printf(LOG_INFO, "HW", "[%s:%d] %s: open success!\n", __FUNCTION__, __LINE__, "/dev/ttyPS0");
    return uart_Set(g_UART0Fd, 115200, 8, 1, 'n');
}

int uart0_Read(void *buffer, int *length) { return uart_Read(g_UART0Fd, buffer, length); }
int uart0_Write(const void *buffer, int length) { return uart_Write(g_UART0Fd, buffer, length); }
