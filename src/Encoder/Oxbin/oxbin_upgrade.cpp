/*
 * Reads the encoder modules' firmware versions over the oxbin link, reads the upgrade package's
 * version from its JSON file, and runs the upgrade pass. The pass unpacks the package with tar,
 * then for each port compares the running version with the package's and, when they differ, sends
 * the firmware file as a start frame, the file's data frames and an end frame, all inside one
 * dialogue. Both version forms pack the same three bytes. Small owner types close the descriptor
 * and free the JSON tree on every return path.
 */
#include "Encoder/Oxbin/oxbin_upgrade.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <memory>
#include <new>
#include <string>

#include "Encoder/Oxbin/oxbin_uart.h"
#include "OS/zk_platform.h"

namespace {

// Closes a descriptor on every path.
class Fd {
public:
    // Takes ownership of the descriptor; a negative value means nothing was opened, so the
    // destructor closes nothing.
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Owns a cJSON tree and deletes it on scope exit; a null tree from a failed parse is also handed
// to cJSON_Delete, which does nothing with null.
struct JsonDoc {
    explicit JsonDoc(cJSON *j) : json(j) {}
    ~JsonDoc() { cJSON_Delete(json); }
    JsonDoc(const JsonDoc &) = delete;
    JsonDoc &operator=(const JsonDoc &) = delete;
    cJSON *json;
};

// Reads up to `length` bytes, going on after short reads; the count read,
// or -1 on a read error.
ssize_t readFull(int fd, u8 *buffer, size_t length)
{
    size_t got = 0;
    while (got < length) {
        ssize_t n = read(fd, buffer + got, length - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // End of file ends the loop early, so the count returned can be less than `length`.
        if (n == 0) break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

bool exists(const char *cardPath)
{
    struct stat st;
    return stat(ZK_Path(cardPath).c_str(), &st) == 0;
}

int readModuleVersion(u32 port, u8 (&v)[3])
{
    // The dialogue takes the lock and switches to the port before the read, and releases the lock
    // when the function returns.
    OxbinDialogue dialogue((int)port);
    return oxbin_GetFwVersion(v);
}

}  // namespace

// ---- version reads ----

int Oxbin_GetCurFirmVersion(u32 port, u32 *version)
{
    if (version == nullptr) {
        OXBIN_LOG("ERROR", "SYS", "Error: param = NULL");
        return -1;
    }
    u8 v[3];
    if (readModuleVersion(port, v) != 0) {
        OXBIN_LOG("DEBUG", "SYS", "[port%u]get firm version failed!", port);
        *version = 0;
        return -1;
    }
    *version = (u32)v[0] * 1000000 + (u32)v[1] * 1000 + v[2];
    OXBIN_LOG("INFO", "SYS", "[port%u]current Version = %u", port, *version);
    // The same bytes {1, 2, 3} reach the hook as 0x010203.
    oxbin_TellVersion(port, (u32)v[0] << 16 | (u32)v[1] << 8 | v[2]);
    return 0;
}

int Oxbin_GetCurFirmVersionHEX(u32 port, u32 *version)
{
    if (version == nullptr) {
        OXBIN_LOG("ERROR", "SYS", "Error: param = NULL");
        return -1;
    }
    u8 v[3];
    if (readModuleVersion(port, v) != 0) {
        OXBIN_LOG("DEBUG", "SYS", "[port%u]get firm version failed!", port);
        return -1;
    }
    *version = (u32)v[0] << 16 | (u32)v[1] << 8 | v[2];
    OXBIN_LOG("DEBUG", "SYS", "[port%u]current Version = 0x%x", port, *version);
    return 0;
}

int Oxbin_GetCurKernelInfo(u32 port, u8 *text)
{
    if (text == nullptr) {
        OXBIN_LOG("DEBUG", "SYS", "[port%u]get kernel info pu8kernelInfo = NULL!", port);
        return -1;
    }
    // The lock is held across the line switch and the text read, so no other thread can move the
    // line between them.
    OxbinDialogue dialogue((int)port);
    if (oxbin_GetVersionInfo(text, ZK_CMD_GET_KERNEL_VER) != 0) {
        OXBIN_LOG("DEBUG", "SYS", "[port%u]get kernel info failed!", port);
        return -1;
    }
    return 0;
}

// The values are discarded; the calls matter only for their log lines and the version hook.
void Oxbin_GetAllCurFirmVersion()
{
    u32 version = 0;
    Oxbin_GetCurFirmVersion(0, &version);
    Oxbin_GetCurFirmVersion(1, &version);
}

int Oxbin_GetUpgradeFirmVersion(u32 *version)
{
    if (version == nullptr) {
        OXBIN_LOG("ERROR", "SYS", "Error: param = NULL");
        return -1;
    }
    Fd fd(open(ZK_Path(OXBIN_UPGRADE_VERSION_FILE).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        OXBIN_LOG("ERROR", "SYS", "open file: %s failed", OXBIN_UPGRADE_VERSION_FILE);
        return -1;
    }
    // The whole file (up to its limit), terminated, before it is parsed.
    char text[OXBIN_VERSION_FILE_MAX + 1];
    // At most 1024 bytes are read, so a longer file is parsed from its truncated start.
    ssize_t n = readFull(fd.get(), (u8 *)text, OXBIN_VERSION_FILE_MAX);
    if (n < 0) {
        OXBIN_LOG("ERROR", "SYS", "read error");
        return -1;
    }
    // n is at most OXBIN_VERSION_FILE_MAX, so the terminator always lands inside the array.
    text[n] = '\0';
    JsonDoc doc(cJSON_Parse(text));
    if (doc.json == nullptr) {
        OXBIN_LOG("ERROR", "SYS", "cJSON_Parse failed");
        return -1;
    }
    static const char *const kMembers[3] = {"BigVerNum", "MidVerNum", "MinVerNum"};
    u32 parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const cJSON *item = cJSON_GetObjectItem(doc.json, kMembers[i]);
        // Limiting each part to 0..999 keeps it inside its three decimal digits, so the packed
        // number is unambiguous; for example 2, 15 and 7 give 2015007.
        if (!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > 999) {
            OXBIN_LOG("ERROR", "SYS", "cJSON_GetObjectItem failed");
            return -1;
        }
        parts[i] = (u32)item->valueint;
        OXBIN_LOG("ERROR", "SYS", "%s = %u", kMembers[i], parts[i]);
    }
    *version = parts[0] * 1000000 + parts[1] * 1000 + parts[2];
    OXBIN_LOG("ERROR", "SYS", "Upgrade Version = %u", *version);
    return 0;
}

// ---- the transfer ----

int oxbin_UpgradeFirmFile(u32 channel)
{
    if (!exists(OXBIN_UPGRADE_FIRMWARE)) {
        OXBIN_LOG("ERROR", "PARAM", "[%s] dont exists", OXBIN_UPGRADE_FIRMWARE);
        return -1;
    }
    Fd fd(open(ZK_Path(OXBIN_UPGRADE_FIRMWARE).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        OXBIN_LOG("ERROR", "SYS", " open file error!! \r\n");
        return -1;
    }
    const u64 length = (u64)st.st_size;
    OXBIN_LOG("ERROR", "SYS", "u32FirmwareLen = %llu!! \r\n", (unsigned long long)length);
    if (length > OXBIN_FIRMWARE_MAX_LEN) {
        OXBIN_LOG("ERROR", "SYS", "FirmwareLen = %llu > max buf len(%u) \r\n", (unsigned long long)length,
                  OXBIN_FIRMWARE_MAX_LEN);
        return -1;
    }
    // An empty file is no firmware; the module would be left without one.
    if (length == 0) {
        OXBIN_LOG("ERROR", "SYS", "FirmwareLen = 0, empty firmware file \r\n");
        return -1;
    }
    // The nothrow form gives null on failure instead of throwing, so the check below catches it.
    std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[length]);
    if (!buffer) {
        OXBIN_LOG("ERROR", "SYS", "malloc fail, upgrade oxbin firmware fail\r\n");
        return -1;
    }
    // A short read, such as a file that shrank after fstat, fails the upgrade before anything
    // reaches the module.
    if (readFull(fd.get(), buffer.get(), length) != (ssize_t)length) {
        OXBIN_LOG("ERROR", "SYS", " read file error!! \r\n");
        return -1;
    }

    // The dialogue stays held from the line switch through the end frame, so the start, data and
    // end frames reach the same module without another thread's command between them.
    OxbinDialogue dialogue((int)channel);
    if (oxbin_SendFileDataStart() != 0) {
        OXBIN_LOG("ERROR", "SYS", "Send File Data Start Failed port = %hu\r\n", (u16)channel);
        return -1;
    }
    if (oxbin_SendFile((u32)length, buffer.get()) != 0) {
        OXBIN_LOG("ERROR", "SYS", "Send File Data Failed port = %hu\r\n", (u16)channel);
        return -1;
    }
    if (oxbin_SendFileDataEnd() != 0) {
        OXBIN_LOG("ERROR", "SYS", "Send File Data End Failed port = %hu\r\n", (u16)channel);
        return -1;
    }
    return 0;
}

// ---- the upgrade pass ----

void oxbin_Upgrade()
{
    if (!exists(OXBIN_UPGRADE_PACKAGE)) {
        OXBIN_LOG("INFO", "SYS", "not find vixs upgrade file: [%s]!\n", OXBIN_UPGRADE_PACKAGE);
        return;
    }
    // A file left by an earlier unpack must not pass for this package's.
    ZK_Shell("rm -rf " OXBIN_UPGRADE_DIR);
    const std::string tar = std::string("tar -jxvf ") + OXBIN_UPGRADE_PACKAGE + " -C /var/upgrade/";
    OXBIN_LOG("ERROR", "SYS", "tar commdand:[%s]!\n", tar.c_str());
    const int status = ZK_Shell(tar);
    if (status != 0) {
        // A broken package sends nothing, not even the part that unpacked.
        OXBIN_LOG("ERROR", "SYS", "tar commdand failed (%d):[%s]!\n", status, tar.c_str());
        ZK_Shell("rm -rf " OXBIN_UPGRADE_DIR);
    } else {
        // Each port is handled on its own: a failed read on one port skips only that port.
        for (u32 port = 0; port < 2; ++port) {
            u32 current = 0, upgrade = 0;
            if (Oxbin_GetCurFirmVersion(port, &current) != 0) {
                OXBIN_LOG("ERROR", "SYS", "[port%u]Get current firmware version failed!\n", port);
                continue;
            }
            // The package file is read again for every port.
            if (Oxbin_GetUpgradeFirmVersion(&upgrade) != 0) {
                OXBIN_LOG("ERROR", "SYS", "[port%u]Get upgrade firmware version failed!\n", port);
                continue;
            }
            // Any difference sends the file, including a package version lower than the running
            // one.
            if (upgrade == current) {
                OXBIN_LOG("ERROR", "SYS", "[port%u]vixs version same, no need to upgrade!\n", port);
            } else {
                OXBIN_LOG("ERROR", "SYS", "Send file to vixs upgrade!\n");
                if (oxbin_UpgradeFirmFile(port) != 0) OXBIN_LOG("ERROR", "UPGRADE", "Send upgrade file to vixs failed! \n");
            }
            OXBIN_LOG("ERROR", "SYS", "[port%u]upgradeVer:%u, curVer:%u.\n", port, upgrade, current);
        }
    }
    // The marker is written on every path past the package check, including a failed unpack.
    const std::string touch = std::string("touch ") + OXBIN_UPGRADE_DONE;
    OXBIN_LOG("ERROR", "SYS", "create file to flag :[%s]!\n", touch.c_str());
    ZK_Shell(touch);
}
