#include "Driver/gpio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"

namespace {

constexpr size_t DIRECTION_WRITE_LENGTH = 128;
constexpr size_t VALUE_WRITE_LENGTH = 5;

bool isDirectory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isValidPin(u32 pin)
{
    if (GPIO_GetLinuxGPIONum(pin) != 0) return true;
    log_printf(LOG_ERROR, "HW", "[%s:%d] GPIO index %d is error!\n", __FUNCTION__, __LINE__, (int)pin);
    return false;
}

// The first word of a small attribute file ("out", "rising", "1"), or "".
std::string readWord(const std::string &path)
{
    char buffer[32] = {0};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    close(fd);
    if (n <= 0) return "";
    buffer[n] = '\0';
    size_t end = strcspn(buffer, " \n\r\t");
    return std::string(buffer, end);
}

void makeDirs(const std::string &path)
{
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

// ---- the card: the kernel's sysfs files ----

void cardExport(u32 linuxNum)
{
    std::string path = ZK_Path(GPIO_SYSFS_DIR "/export");
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[16];
    int n = snprintf(text, sizeof text, "%u", linuxNum);
    // An already exported pin answers EBUSY; only the directory test decides.
    ssize_t w = write(fd, text, (size_t)n);
    (void)w;
    close(fd);
}

int cardWriteAttr(const std::string &path, const void *buffer, size_t length, ssize_t *written)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    *written = write(fd, buffer, length);
    close(fd);
    return 0;
}

// ---- the host: the simulated sysfs tree ----

std::atomic<bool> s_journal{false};
std::once_flag s_journalEnvOnce;
// One writer at a time in the simulated tree, like the kernel's per-pin lock.
std::mutex s_simMutex;

bool journalOn()
{
    std::call_once(s_journalEnvOnce, [] {
        const char *env = getenv("ZK_GPIO_JOURNAL");
        if (env != nullptr && env[0] == '1') s_journal = true;
    });
    return s_journal.load();
}

void journal(const std::string &pinDirName, const char *attribute, const std::string &word)
{
    if (!journalOn()) return;
    std::string path = ZK_Path("/sim/gpio.journal");
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = std::to_string(OS_MonotonicUs()) + " " + pinDirName + " " + attribute;
    if (!word.empty()) line += " " + word;
    line += "\n";
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

// Rewrites a small attribute file in place: readers holding it open (the
// pin-event watcher) keep seeing the same file, and never an empty one.
bool putAttr(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = pwrite(fd, text.data(), text.size(), 0) == (ssize_t)text.size() && ftruncate(fd, (off_t)text.size()) == 0;
    close(fd);
    return ok;
}

void simExport(u32 linuxNum)
{
    std::lock_guard<std::mutex> lock(s_simMutex);
    std::string base = ZK_Path(GPIO_SYSFS_DIR);
    makeDirs(base);
    std::string name = "gpio" + std::to_string(linuxNum);
    std::string dir = base + "/" + name;
    if (isDirectory(dir)) return;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return;
    // A freshly exported pin is an input without edge notification.
    putAttr(dir + "/direction", "in\n");
    putAttr(dir + "/edge", "none\n");
    putAttr(dir + "/value", "0\n");
    journal(name, "export", "");
}

int simWriteAttr(const std::string &path, const void *buffer, size_t length, ssize_t *written)
{
    std::lock_guard<std::mutex> lock(s_simMutex);
    if (access(path.c_str(), F_OK) != 0) return -1;
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash);
    std::string attribute = path.substr(slash + 1);
    std::string pinDirName = dir.substr(dir.rfind('/') + 1);
    // The kernel takes the text up to a NUL or the end of the line.
    const char *text = static_cast<const char *>(buffer);
    std::string word(text, strnlen(text, length));
    word = word.substr(0, word.find('\n'));

    *written = (ssize_t)length;
    bool ok = true;
    if (attribute == "direction") {
        if (word == "in") {
            ok = putAttr(path, "in\n");
        } else if (word == "out" || word == "low" || word == "high") {
            // "out" starts the line low, as the kernel does.
            ok = putAttr(path, "out\n") && putAttr(dir + "/value", word == "high" ? "1\n" : "0\n");
        } else {
            errno = EINVAL;
            *written = -1;
            return 0;
        }
    } else if (attribute == "value") {
        if (readWord(dir + "/direction") != "out" || word.empty()) {
            errno = EPERM;
            *written = -1;
            return 0;
        }
        ok = putAttr(path, word == "0" ? "0\n" : "1\n");
    } else if (attribute == "edge") {
        if (word != "none" && word != "rising" && word != "falling" && word != "both") {
            errno = EINVAL;
            *written = -1;
            return 0;
        }
        ok = putAttr(path, word + "\n");
    } else {
        ok = putAttr(path, word + "\n");
    }
    if (!ok) {
        *written = -1;
        return 0;
    }
    journal(pinDirName, attribute.c_str(), word);
    return 0;
}

const GpioSysfsOps &ops() { return ZK_IsHostBuild() ? g_GpioSimOps : g_GpioCardOps; }

int writeAttr(const std::string &path, const void *buffer, size_t length, ssize_t *written)
{
    return ops().writeAttr(path, buffer, length, written);
}

// The export step of set and get: only when the directory is missing.
int ensureExported(u32 pin)
{
    if (isDirectory(GPIO_PinDir(pin))) return 0;
    log_printf(LOG_ERROR, "HW", "[%s:%d] GPIO%d need to creat controller!\n", __FUNCTION__, __LINE__, (int)pin);
    return GPIO_CreateGPIOController(pin) == 0 ? 0 : 9;
}

}  // namespace

const GpioSysfsOps g_GpioCardOps = {"sysfs", cardExport, cardWriteAttr};
const GpioSysfsOps g_GpioSimOps = {"sim-sysfs", simExport, simWriteAttr};

void GPIO_SimSetJournal(bool on)
{
    journalOn();
    s_journal = on;
}

u32 GPIO_GetLinuxGPIONum(u32 pin) { return pin > GPIO_PIN_MAX ? 0 : pin + GPIO_LINUX_BASE; }

std::string GPIO_PinDir(u32 pin)
{
    u32 linuxNum = GPIO_GetLinuxGPIONum(pin);
    if (linuxNum == 0) return "";
    char path[128];
    snprintf(path, sizeof path, "%s/gpio%u/", GPIO_SYSFS_DIR, linuxNum);
    return ZK_Path(path);
}

std::string GPIO_PinFile(u32 pin, const char *attribute)
{
    u32 linuxNum = GPIO_GetLinuxGPIONum(pin);
    if (linuxNum == 0) return "";
    char path[128];
    snprintf(path, sizeof path, "%s/gpio%u/%s", GPIO_SYSFS_DIR, linuxNum, attribute);
    return ZK_Path(path);
}

bool GPIO_ExportPin(u32 pin)
{
    u32 linuxNum = GPIO_GetLinuxGPIONum(pin);
    if (linuxNum == 0) return false;
    ops().exportPin(linuxNum);
    return isDirectory(GPIO_PinDir(pin));
}

int GPIO_WriteAttr(u32 pin, const char *attribute, const char *word)
{
    if (GPIO_GetLinuxGPIONum(pin) == 0 || attribute == nullptr || word == nullptr) return -1;
    ssize_t written = 0;
    size_t length = strlen(word);
    if (writeAttr(GPIO_PinFile(pin, attribute), word, length, &written) != 0) return -1;
    return written == (ssize_t)length ? 0 : -1;
}

int GPIO_CreateGPIOController(u32 pin)
{
    if (!isValidPin(pin)) return 1;
    ops().exportPin(GPIO_GetLinuxGPIONum(pin));
    if (!isDirectory(GPIO_PinDir(pin))) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] GPIO%d create controller fail!\n", __FUNCTION__, __LINE__, (int)pin);
        return 9;
    }
    return 0;
}

int GPIO_SetGPIODirection(u32 pin, u32 direction)
{
    if (!isValidPin(pin)) return 1;
    if (direction != GPIO_OUT && direction != GPIO_IN) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] GPIODirection set %d is error!\n", __FUNCTION__, __LINE__,
                   (int)direction);
        return 4;
    }
    std::string path = GPIO_PinFile(pin, "direction");
    char buffer[DIRECTION_WRITE_LENGTH] = {0};
    strcpy(buffer, direction == GPIO_IN ? "in" : "out");
    ssize_t written = 0;
    if (writeAttr(path, buffer, sizeof buffer, &written) != 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Can't open gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__,
                   (int)pin, path.c_str());
        return 2;
    }
    if (written != (ssize_t)sizeof buffer) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Can't write gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__,
                   (int)pin, path.c_str());
        return 3;
    }
    return 0;
}

int GPIO_SetGpio(u32 pin, u32 value)
{
    if (!isValidPin(pin)) return 1;
    if (ensureExported(pin) != 0) return 9;
    // One write sets the level: the value alone on a pin that already is an
    // output, otherwise "high"/"low" to direction, which switches the pin to
    // output at that level. Writing "out" first would drive the line low for
    // a moment, a glitch on a reset or LED line that should stay high.
    if (readWord(GPIO_PinFile(pin, "direction")) != "out") {
        std::string path = GPIO_PinFile(pin, "direction");
        const char *word = value != 0 ? "high" : "low";
        ssize_t written = 0;
        if (writeAttr(path, word, strlen(word), &written) != 0 || written != (ssize_t)strlen(word)) {
            log_printf(LOG_ERROR, "HW", "[%s:%d] GPIO set direction error!\n", __FUNCTION__, __LINE__);
            return 5;
        }
        return 0;
    }
    std::string path = GPIO_PinFile(pin, "value");
    char buffer[VALUE_WRITE_LENGTH] = {0};
    buffer[0] = value != 0 ? '1' : '0';
    ssize_t written = 0;
    if (writeAttr(path, buffer, sizeof buffer, &written) != 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Can't open gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__,
                   (int)pin, path.c_str());
        return 6;
    }
    if (written != (ssize_t)sizeof buffer) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Can't write gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__,
                   (int)pin, path.c_str());
        return 7;
    }
    return 0;
}

int GPIO_GetGpio(u32 pin, u32 *value)
{
    if (!isValidPin(pin)) return 1;
    if (ensureExported(pin) != 0) return 9;
    if (GPIO_SetGPIODirection(pin, GPIO_IN) != 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] GPIO set direction error!\n", __FUNCTION__, __LINE__);
        return 5;
    }
    std::string path = GPIO_PinFile(pin, "value");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Can't open gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__,
                   (int)pin, path.c_str());
        return 6;
    }
    char buffer[VALUE_WRITE_LENGTH] = {0};
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n != 2) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Can't read gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__,
                   (int)pin, path.c_str());
        return 8;
    }
    if (value != nullptr) *value = (u32)(buffer[0] - '0');
    return 0;
}

namespace {

// Bits of a number from pins; a pin that cannot be read keeps the value
// read for the pin before it.
template <size_t N>
u32 readPinBits(const u32 (&pins)[N])
{
    u32 result = 0;
    u32 value = 0;
    for (size_t bit = 0; bit < N; ++bit) {
        GPIO_GetGpio(pins[bit], &value);
        if (value == 1) result |= 1u << bit;
    }
    return result;
}

}  // namespace

namespace {
// The hardware version as read from its straps, or -1 before the first read.
std::atomic<int> s_hwVersion{-1};
}  // namespace

u32 PIN_GetHWVerSion()
{
    // Strap pins do not change while the card runs: they are read once, not
    // by every caller (the SNMP agent asks for each request it answers).
    int version = s_hwVersion.load(std::memory_order_relaxed);
    if (version < 0) {
        static const u32 pins[] = {16, 32, 24};
        version = (int)readPinBits(pins);
        s_hwVersion.store(version, std::memory_order_relaxed);
    }
    return (u32)version;
}

void PIN_ForgetHWVerSion() { s_hwVersion.store(-1, std::memory_order_relaxed); }

u8 PIN_GetSlot()
{
    static const u32 pins[] = {40, 41, 42, 43};
    return (u8)readPinBits(pins);
}

void PIN_ResetQ48_5147(u32 port)
{
    u32 pin = port == 0 ? 33 : 41;
    GPIO_SetGpio(pin, 1);
    OS_Sleep(1);
    GPIO_SetGpio(pin, 0);
    OS_Sleep(1);
    GPIO_SetGpio(pin, 1);
}
