// Serial ports on pseudo-terminals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "Driver/uart.h"
#include "zk_test.h"

namespace {

// A pseudo-terminal pair whose slave end is linked at a card path, as the
// peers link theirs.
struct Pty {
    int master = -1;
    std::string slave;
    explicit Pty(const std::string &cardPath)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        zktest::MakeDirs(zktest::RootPath("/dev"));
        std::string link = zktest::RootPath(cardPath);
        unlink(link.c_str());
        EXPECT_EQ(symlink(slave.c_str(), link.c_str()), 0);
        // The master end takes what the card writes without delay.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        if (master >= 0) close(master);
    }
    std::string readAll()
    {
        std::string text;
        char buffer[512];
        for (;;) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) break;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, (size_t)n);
        }
        return text;
    }
};

struct termios settingOf(int fd)
{
    struct termios t;
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

}  // namespace

// The chassis port: 115200 baud, one stop bit, raw, reads return at once;
// a second init leaves the open port alone.
TEST(Uart, ChassisPortSettings)
{
    Pty pty("/dev/ttyPS1");
    ASSERT_EQ(uart1_Init(), 0);
    ASSERT_GT(g_UART1Fd, 2);
    EXPECT_NE(fcntl(g_UART1Fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(g_UART1Fd, F_GETFL) & O_NONBLOCK, 0);
    struct termios t = settingOf(g_UART1Fd);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B115200);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | INPCK), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    int fd = g_UART1Fd;
    EXPECT_EQ(uart1_Init(), 3);
    EXPECT_EQ(g_UART1Fd, fd);

    // Bytes both ways.
    ASSERT_EQ(write(pty.master, "hello\r\n", 7), 7);
    char buffer[UART_READ_LENGTH + 8];
    memset(buffer, 'x', sizeof buffer);
    int length = -5;
    for (int i = 0; i < 100 && length <= 0; ++i) {
        EXPECT_EQ(uart1_Read(buffer, &length), 0);
        if (length <= 0) usleep(10000);
    }
    ASSERT_EQ(length, 7);
    EXPECT_EQ(std::string(buffer, 7), "hello\r\n");
    EXPECT_EQ(buffer[7], 0);  // the buffer was cleared before the read
    EXPECT_EQ(buffer[UART_READ_LENGTH - 1], 0);
    EXPECT_EQ(buffer[UART_READ_LENGTH], 'x');
    EXPECT_EQ(uart1_Write("\x55\xAA\x00\x01", 4), 0);
    EXPECT_EQ(pty.readAll(), std::string("\x55\xAA\x00\x01", 4));

    // Nothing waiting: success with a length of 0.
    length = -5;
    EXPECT_EQ(uart1_Read(buffer, &length), 0);
    EXPECT_EQ(length, 0);

    // A flush drops what the back board sent before the request.
    ASSERT_EQ(write(pty.master, "stale", 5), 5);
    usleep(20000);
    EXPECT_EQ(uart1_Flush(), 0);
    EXPECT_EQ(uart1_Read(buffer, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST(Uart, MissingDeviceAndBadArguments)
{
    EXPECT_EQ(uart_OpenDev("/dev/ttyPS9"), -1);
    EXPECT_EQ(uart_OpenDev(nullptr), -1);
    EXPECT_EQ(uart0_Init(), 2);
    char buffer[UART_READ_LENGTH];
    int length = 0;
    EXPECT_EQ(uart_Read(-1, buffer, &length), 1);
    EXPECT_EQ(uart_Write(-1, buffer, 1), 1);
    EXPECT_EQ(uart_Set(-1, 115200, 8, 1, 'n'), 4);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_EQ(uart_Read(pipeFds[0], nullptr, &length), 1);
    EXPECT_EQ(uart_Read(pipeFds[0], buffer, nullptr), 1);
    EXPECT_EQ(uart_Write(pipeFds[1], nullptr, 1), 1);
    // Not a terminal: its setting cannot be read.
    EXPECT_EQ(uart_Set(pipeFds[0], 115200, 8, 1, 'n'), 4);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Speed and stop bits as the line keeps them.
TEST(Uart, LineSettingsOnTheTerminal)
{
    Pty pty("/dev/ttyUL2");
    int fd = uart_OpenDev("/dev/ttyUL2");
    ASSERT_GE(fd, 0);
    struct Case {
        int speed;
        int stopBits;
        speed_t expectedSpeed;
        bool twoStops;
    } cases[] = {
        {2400, 1, B2400, false},   {4800, 2, B4800, true},     {9600, 1, B9600, false},
        {19200, 1, B115200, false}, {115200, 0, B115200, true}, {57600, 2, B115200, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(uart_Set(fd, c.speed, 8, c.stopBits, 'n'), 0);
        struct termios t = settingOf(fd);
        EXPECT_EQ(cfgetispeed(&t), c.expectedSpeed);
        EXPECT_EQ(cfgetospeed(&t), c.expectedSpeed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
    close(fd);
}

// Character size and parity, which a pseudo-terminal does not keep, on the
// setting itself.
TEST(Uart, CharacterSizeAndParityRules)
{
    struct Case {
        int dataBits;
        int parity;
        tcflag_t size;
        bool parityOn;
        bool odd;
        bool check;
    } cases[] = {
        {8, 'n', CS8, false, false, false}, {7, 'N', CS7, false, false, false}, {6, 'n', CS5, false, false, false},
        {9, 'x', CS5, false, false, false}, {8, 'E', CS8, true, false, true},   {8, 'e', CS8, true, false, true},
        {7, 'O', CS7, true, true, true},    {8, 'o', CS8, true, true, true},    {8, 'S', CS8, false, false, false},
        {8, 's', CS8, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.dataBits) + (char)c.parity);
        struct termios t;
        memset(&t, 0xA5, sizeof t);
        uart_MakeTermios(&t, 115200, c.dataBits, 1, c.parity);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parityOn);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.check);
        // Raw: nothing else is switched on.
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_iflag & ~(tcflag_t)INPCK, 0u);
        EXPECT_EQ(t.c_cflag & ~(tcflag_t)(CSIZE | PARENB | PARODD | CSTOPB | CREAD | CLOCAL | CBAUD), 0u);
    }
}

// A write that the line cannot take whole is a failure, not a success.
TEST(Uart, ShortOrBlockedWriteFails)
{
    Pty pty("/dev/ttyUL3");
    int fd = uart_OpenDev("/dev/ttyUL3");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(uart_Set(fd, 115200, 8, 1, 'n'), 0);
    std::string chunk(4096, 'z');
    int failures = 0;
    int successes = 0;
    // Nobody reads the master end: the line fills up.
    for (int i = 0; i < 1000 && failures == 0; ++i) {
        if (uart_Write(fd, chunk.data(), (int)chunk.size()) == 0)
            ++successes;
        else
            ++failures;
    }
    EXPECT_GT(successes, 0);
    EXPECT_EQ(failures, 1);
    close(fd);
}

// Reads and writes of any port wait for the one lock.
TEST(Uart, OneLockForAllPorts)
{
    Pty pty("/dev/ttyUL2");
    int fd = uart_OpenDev("/dev/ttyUL2");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(uart_Set(fd, 115200, 8, 1, 'n'), 0);
    std::atomic<bool> written{false};
    ASSERT_EQ(uart_Lock(), 0);
    std::thread writer([&] {
        EXPECT_EQ(uart_Write(fd, "ping", 4), 0);
        written = true;
    });
    usleep(50000);
    EXPECT_FALSE(written.load());
    EXPECT_EQ(uart_UnLock(), 0);
    writer.join();
    EXPECT_EQ(pty.readAll(), "ping");
    close(fd);
}
