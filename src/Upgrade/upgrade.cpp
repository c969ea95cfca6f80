/*
 * Checks and installs card firmware images and keeps the progress record that is reported to the
 * back board. An image file's 256-byte header is decoded and matched against the card's own
 * resource record and, on cards with a YT8521 PHY, a version floor; then its payload is read whole
 * and its CRC compared. upgrade_CheckFile stops after these checks, while upgrade_CheckUpgrade
 * overwrites the file with the bare payload and hands it to installArchive, which unpacks it,
 * upgrades the modules, runs the archive's script and the flash copy, and records the version.
 * setStep stores each step under s_stepMutex and wakes upgrade_WaitStepChange.
 * upgrade_UpgradeSystem wraps the installation with the busy flags and records its outcome, and
 * upgrade_FTPUpgradeMode downloads the image before it is installed.
 */
#include "Upgrade/upgrade.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Comm/IPComm/IPComm.h"
#include "Comm/parameter/parameter_json.h"
#include "Common/bytes.h"
#include "Common/common.h"
#include "CommonModules/Log/log.h"
#include "Driver/phy.h"
#include "Encoder/Oxbin/oxbin_upgrade.h"
#include "OS/zk_file.h"
#include "OS/zk_platform.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"

// The one progress record: FTP_UpgradeProfileInit fills it, setStep and the error paths move its
// step, and Upgrade_ProgressToWire serializes it.
st_ZK_UPGRADE UpgradeProFlag;
// Set to 1 by upgrade_FTPUpgradeMode; upgrade_WaitStepChange returns early only while it is
// non-zero; in this file only the null-name path of upgrade_UpgradeSystem clears it.
std::atomic<u8> g_isFtpUpgrading{0};

namespace {

const char *const kModule = "UPGRADE";

// Version floors of cards whose Ethernet PHY is a YT8521: older software
// does not drive that PHY.
constexpr u32 kFloorSdiHw6 = 0x010416;
constexpr u32 kFloorSdiHw7 = 0x010508;
constexpr u32 kFloorHdmi = 0x010502;

// Pauses of the installation: the modules settle after their upgrade, the
// script's work reaches the flash, the back board sees the last steps.
constexpr u32 kAfterModulesS = 3;
constexpr u32 kAfterScriptS = 3;
constexpr u32 kBeforeFinishS = 5;
// Milliseconds, unlike the three pauses above, which are in seconds.
constexpr u64 kAfterFinishMs = 20;

constexpr u32 kFtpAttempts = 3;

// True only while upgrade_UpgradeSystem runs, read through upgrade_IsInstalling.
std::atomic<bool> s_installing{false};

// Wakes the progress sender when the step moves.
std::mutex s_stepMutex;
// Waiters pass a predicate, so a spurious wake-up only rechecks the step.
std::condition_variable s_stepMoved;

// Every step from the FTP download on is logged with the step's digit first.
void setStep(u8 step, const char *function, int line)
{
    {
        std::lock_guard<std::mutex> lock(s_stepMutex);
        UpgradeProFlag.u8CurUpgradeProFlag = step;
    }
    s_stepMoved.notify_all();
    if (step >= UPGRADE_STEP_FTP_START)
        log_printf(LOG_INFO, "SYS", "[%s:%d] %u%s_u8CurUpgradeProFlag = [%d] !\n\n", function, line, (unsigned)step,
                   function, (int)step);
}
// Passes the caller's function name and line to the log line.
#define UPGRADE_SET_STEP(step) setStep((step), __FUNCTION__, __LINE__)
// Steps of the installation are logged under the installation's name.
#define UPGRADE_SET_INSTALL_STEP(step) setStep((step), "upgrade_CheckUpgrade", __LINE__)

// Owns one descriptor; copying is deleted so it is closed once, and reset marks it -1 so the
// destructor does not close it again.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

struct FreeDeleter {
    void operator()(u8 *p) const { free(p); }
};
// Holds memory from malloc, released with free.
typedef std::unique_ptr<u8, FreeDeleter> Buffer;

// Reads until `length` bytes are in or the file ends: the count read.
size_t readFully(int fd, u8 *out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    return done;
}

bool exists(const char *cardPath) { return access(ZK_Path(cardPath).c_str(), F_OK) == 0; }

std::string dotted(u32 address)
{
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24 & 0xFF, address >> 16 & 0xFF, address >> 8 & 0xFF,
             address & 0xFF);
    return text;
}

// The image as the checks leave it: its header, and its payload in memory.
struct CheckedImage {
    ImageHeader_t header;
    Buffer payload;
    bool crcOk = false;
};

// Install also reports the opened and checked steps and applies the version floor.
enum class CheckMode { FileOnly, Install };

// The floor of this card, or false when none applies.
bool versionFloor(const TResource_TS &own, u32 *floor)
{
    const PhyParams *phy = Phy_GetPhy0Params();
    if (phy == nullptr || phy->chipType != PhyYT8521) return false;
    if (own.u8BoardType == RESOURCE_BOARD_HDMI) {
        UpgradeProFlag.u32TmpVersion = kFloorHdmi;
    } else if (own.u32HardVersion == 6) {
        UpgradeProFlag.u32TmpVersion = kFloorSdiHw6;
    } else if (own.u32HardVersion == 7) {
        UpgradeProFlag.u32TmpVersion = kFloorSdiHw7;
    }
    *floor = UpgradeProFlag.u32TmpVersion;
    return true;
}

// Header and payload checks shared by the file check and the installation.
zkErrCode checkImage(const char *name, CheckMode mode, CheckedImage *image)
{
    const bool install = mode == CheckMode::Install;
    // O_CLOEXEC keeps the descriptor from being inherited across exec.
    Fd fd(open(ZK_Path(name).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        if (install)
            ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] open  error: %s(errno: %d)\n", name, strerror(err), err);
        else
            ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] open  error: %s(errno: %d)\n\n", name, strerror(err), err);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    if (install) UPGRADE_SET_INSTALL_STEP(UPGRADE_STEP_OPENED);

    u8 raw[UPGRADE_HEADER_LEN];
    // A file shorter than the header makes read return 0 without setting errno; clearing it first
    // makes that case log errno 0 instead of a stale code.
    errno = 0;
    if (readFully(fd.get(), raw, sizeof raw) != sizeof raw) {
        int err = errno;
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] header can't be read error: %s(errno: %d)\n", name,
               strerror(err), err);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    ImageHeader_t &h = image->header;
    upgrade_ParseHeader(raw, sizeof raw, &h);

    TResource_TS own;
    // Without the card's own record the board type cannot be matched, so the image is refused.
    bool haveOwn = Resource_CopyRecord(Status_GetSlotID(), &own);
    UpgradeVersion version;
    // The version is recorded after the installation: an image whose
    // version cannot be read is refused before anything of it runs.
    if (h.SyncFlag != UPGRADE_SYNC_FLAG || !haveOwn || h.BoardType != own.u8BoardType ||
        h.MachineType != UPGRADE_MACHINE_TYPE || !upgrade_HeaderVersion(h, &version)) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] header info error!\n\n", name);
        return ZK_ERR_UPGRADE_CHECK_HEADER;
    }
    ZK_LOG(LOG_INFO, kModule, "Upgrade file [%s] header info correct!\n\n", name);

    u32 floor = 0;
    // Only the installation applies the floor; the field is copied with a terminator because its
    // 20 bytes need not end in one.
    if (install && versionFloor(own, &floor)) {
        char text[UPGRADE_VERSION_TEXT_LEN + 1];
        memcpy(text, h.ucSoftwareVersion, UPGRADE_VERSION_TEXT_LEN);
        text[UPGRADE_VERSION_TEXT_LEN] = '\0';
        zkErrCode err = upgrade_CheckVersion(text, floor);
        if (err != ZK_SUCCESS) return err;
    }

    // The length comes from the image: it is held against the file's size
    // before anything is allocated for it.
    struct stat st;
    // The sum is formed in 64 bits so that a DataLength near 4 GiB cannot wrap past the file size;
    // the payload is read from offset 256, where the header read left the file.
    if (fstat(fd.get(), &st) != 0 || (u64)UPGRADE_HEADER_LEN + h.DataLength > (u64)st.st_size) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] valid data can't be read!\n\n", name);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    // Asking for at least one byte makes a null result mean only that memory ran out; a
    // zero-length payload then reads 0 bytes and its CRC runs over nothing.
    image->payload.reset(static_cast<u8 *>(malloc(h.DataLength > 0 ? h.DataLength : 1)));
    if (!image->payload) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] malloc error!\n\n", name);
        return ZK_ERR_MALLOC_FALIURE;
    }
    if (readFully(fd.get(), image->payload.get(), h.DataLength) != h.DataLength) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] valid data can't be read!\n\n", name);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    u32 crc = Common_CRCCalculate(image->payload.get(), h.DataLength, 0);
    ZK_LOG(LOG_INFO, kModule, "Upgrade file CRC value: 0x%x!\n\n", h.DataCRC32);
    ZK_LOG(LOG_INFO, kModule, "Upgrade file CRC ret: 0x%x!\n\n", crc);
    // A mismatch is not an error here: upgrade_CheckFile turns it into ZK_ERR_CRC and writePayload
    // refuses to write.
    image->crcOk = crc == h.DataCRC32;
    fd.reset();
    if (install) UPGRADE_SET_INSTALL_STEP(UPGRADE_STEP_CHECKED);
    return ZK_SUCCESS;
}

// Leaves the bare tar archive where the image was.
zkErrCode writePayload(const char *name, const CheckedImage &image)
{
    Fd fd(open(ZK_Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] re-open fail!\n\n", name);
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    if (!image.crcOk) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] CRC failure!\n\n", name);
        return ZK_ERR_CRC;
    }
    if (!ZK_WriteAll(fd.get(), image.payload.get(), image.header.DataLength)) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] valid data can't be write!\n\n", name);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    return ZK_SUCCESS;
}

// The image's own script and the copy to flash write the file system; a
// script that hangs must still give the encoders back one day.
constexpr u64 kScriptLimitMs = 600000;

// A script that runs past the limit is stopped and logged, and the installation goes on as if it
// had finished.
void runScript(const char *script)
{
    if (ZK_ShellLimited(script, kScriptLimitMs) == ZK_SHELL_TIMED_OUT)
        ZK_LOG(LOG_ERROR, kModule, "%s still runs after %llu s, stopped\n", script,
               (unsigned long long)(kScriptLimitMs / 1000));
}

// Unpacks the archive, upgrades the modules, runs the archive's script and
// records the version.
zkErrCode installArchive(const char *name, const ImageHeader_t &header)
{
    // Their results are not checked; upgrade_CheckUpgrade removed UPGRADE_DIR beforehand, and
    // because UPGRADE_DIR is a link the archive lands in UPGRADE_UNPACK_DIR.
    ZK_Shell("mkdir " UPGRADE_UNPACK_DIR);
    ZK_Shell("ln -s " UPGRADE_UNPACK_DIR " " UPGRADE_DIR);
    char command[512];
    snprintf(command, sizeof command, "tar xvf %s -C " UPGRADE_DIR "/", name);
    ZK_LOG(LOG_INFO, kModule, "tar commdand:[%s]!\n\n", command);
    ZK_Shell(command);
    // The archive is removed once it is unpacked, so the later unlink in upgrade_UpgradeSystem
    // finds nothing.
    ZK_ShellF("rm -f %s", name);
    UPGRADE_SET_INSTALL_STEP(UPGRADE_STEP_UNPACKED);

    // zz.zz marks a complete archive; without it both directories are removed and nothing else
    // runs.
    if (!exists(UPGRADE_DIR "/zz.zz")) {
        ZK_Shell("rm " UPGRADE_DIR " -fr");
        ZK_Shell("rm " UPGRADE_UNPACK_DIR " -fr");
        ZK_LOG(LOG_ERROR, kModule, "the upgrade file is incomplete!\n");
        return ZK_ERR_TAR_UPGRADE_FILE_ERROR;
    }

    oxbin_Upgrade();
    OS_Sleep(kAfterModulesS);
    UPGRADE_SET_INSTALL_STEP(UPGRADE_STEP_MODULES);
    ZK_Shell("ls -l " UPGRADE_DIR "/");
    ZK_Shell("chmod +x " UPGRADE_DIR "/run.sh");
    runScript(UPGRADE_DIR "/run.sh");
    OS_Sleep(kAfterScriptS);
    storeVersionFromHeader(&header);
    // The flag is removed before the flash copy and set again only if the new archive carries one.
    if (exists("/zelkor_data/ubifs.flag")) ZK_Shell("rm /zelkor_data/ubifs.flag");
    ZK_Shell("chmod +x /zelkor_app/bin/copy2jffs2.sh");
    runScript("/zelkor_app/bin/copy2jffs2.sh");
    // Writing 3 frees the page cache and the dentry and inode caches.
    ZK_Shell("echo 3 > /proc/sys/vm/drop_caches");
    if (exists(UPGRADE_DIR "/ubifs.flag")) ZK_Shell("touch /zelkor_data/ubifs.flag");
    ZK_Shell("rm " UPGRADE_DIR " -fr");
    ZK_Shell("rm " UPGRADE_UNPACK_DIR " -fr");
    OS_Sleep(kBeforeFinishS);
    UPGRADE_SET_INSTALL_STEP(UPGRADE_STEP_FINISHED);
    OS_SleepMs(kAfterFinishMs);
    return ZK_SUCCESS;
}

}  // namespace

// ---- the image ----

bool upgrade_ParseHeader(const u8 *bytes, size_t length, ImageHeader_t *header)
{
    if (bytes == nullptr || header == nullptr || length < UPGRADE_HEADER_LEN) return false;
    zk::ByteReader r(bytes, UPGRADE_HEADER_LEN);
    ImageHeader_t &h = *header;
    h.SyncFlag = r.le32();
    h.HeaderVersion = r.le32();
    h.HeaderLength = r.le32();
    h.BoardType = r.le32();
    h.DataMaxSize = r.le32();
    h.DataTimestamp = r.le32();
    h.DataLength = r.le32();
    h.PlatformType = r.le32();
    h.DataCRC32 = r.le32();
    r.bytes(h.ucFirmwareVersion, sizeof h.ucFirmwareVersion);
    h.FirmwareLength = r.le32();
    r.bytes(h.ucSoftwareVersion, sizeof h.ucSoftwareVersion);
    h.SoftwareLength = r.le32();
    h.ucHardwareVersion = r.le32();
    h.MachineType = r.le32();
    h.u32SWFunction = r.le32();
    h.u32OrgSize = r.le32();
    h.u8BeginTRVMainboardValid = r.u8v();
    h.u8BeginKXDMainboardValid = r.u8v();
    r.bytes(h.aru8Reserved, sizeof h.aru8Reserved);
    r.bytes(h.aru8BeginTRVMainboardSWVer, sizeof h.aru8BeginTRVMainboardSWVer);
    r.bytes(h.aru8BeginKXDMainboardSWVer, sizeof h.aru8BeginKXDMainboardSWVer);
    h.u32OrgFirmSize = r.le32();
    for (u32 &word : h.aru32Reserved) word = r.le32();
    h.HeaderCRC32 = r.le32();
    return r.ok() && r.pos() == UPGRADE_HEADER_LEN;
}

// At most 20 characters are copied, so an unterminated field is never read further. "V1.4.22.beta"
// gives 1, 4, 22 and tag "beta"; text after the third number that does not start with '.' is
// ignored, so "V1.4.22x" parses with an empty tag.
bool upgrade_ParseVersionText(const char *text, UpgradeVersion *version)
{
    if (text == nullptr || version == nullptr) return false;
    char copy[UPGRADE_VERSION_TEXT_LEN + 1];
    size_t n = 0;
    while (n < UPGRADE_VERSION_TEXT_LEN && text[n] != '\0') {
        copy[n] = text[n];
        ++n;
    }
    copy[n] = '\0';
    const char *p = copy;
    if (*p++ != 'V') return false;
    u32 numbers[3];
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        u32 value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (u32)(*p++ - '0');
            // Each number is one byte of the packed version.
            if (value > 255) return false;
        }
        numbers[i] = value;
    }
    version->big = numbers[0];
    version->mid = numbers[1];
    version->min = numbers[2];
    size_t t = 0;
    if (*p == '.') {
        ++p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && t + 1 < sizeof version->tag)
            version->tag[t++] = *p++;
    }
    version->tag[t] = '\0';
    return true;
}

bool upgrade_HeaderVersion(const ImageHeader_t &header, UpgradeVersion *version)
{
    char text[UPGRADE_VERSION_TEXT_LEN + 1];
    memcpy(text, header.ucSoftwareVersion, UPGRADE_VERSION_TEXT_LEN);
    text[UPGRADE_VERSION_TEXT_LEN] = '\0';
    return upgrade_ParseVersionText(text, version);
}

// ---- progress ----

void Upgrade_ProgressToWire(const st_ZK_UPGRADE &r, u8 (&wire)[UPGRADE_PROGRESS_LEN])
{
    zk::ByteWriter w(wire, sizeof wire);
    w.u8v(r.u8SlotID);
    w.bytes(r.u8Res, sizeof r.u8Res);
    w.zeros(1);
    w.le32(r.u32TmpVersion);
    w.le32(r.u32ErrorCode);
    w.le16(r.u16CMD);
    w.u8v(r.u8CurUpgradeProFlag);
    w.u8v(r.u8SumUpgradeProFlag);
    w.u8v(r.u8CommStatusFlag);
    w.u8v(r.u8UpgradeStatusFlag);
    w.zeros(2);
    w.le32(r.u32BoardSoftVersion);
    w.le32(r.u32BoardLogicVersion);
    w.le32(r.u32FileSoftVersion);
    w.le32(r.u32FileLogicVersion);
    w.u8v(r.u8BoardType);
    w.zeros(3);
}

// The record is zeroed first, so the error code, u32TmpVersion and the file versions start at 0;
// u8SumUpgradeProFlag holds the last step as the total.
void FTP_UpgradeProfileInit()
{
    TResource_TS own;
    if (!Resource_CopyRecord(Status_GetSlotID(), &own)) {
        ZK_LOG(LOG_ERROR, kModule, "Slot-%d is invalid\n", Status_GetSlotID());
        return;
    }
    UpgradeProFlag = st_ZK_UPGRADE{};
    UpgradeProFlag.u8SlotID = own.u8SlotID;
    UpgradeProFlag.u16CMD = IPCOMM_SEND_PROCESS_UPGRADE;
    UpgradeProFlag.u8CurUpgradeProFlag = UPGRADE_STEP_INIT;
    UpgradeProFlag.u8SumUpgradeProFlag = UPGRADE_STEP_FINISHED;
    UpgradeProFlag.u8CommStatusFlag = 1;
    UpgradeProFlag.u8UpgradeStatusFlag = 1;
    UpgradeProFlag.u32BoardSoftVersion = own.u32SoftVersion;
    UpgradeProFlag.u32BoardLogicVersion = own.u32LogicVersion;
    UpgradeProFlag.u8BoardType = own.u8BoardType;
}

void upgrade_ClearProgressError() { UpgradeProFlag.u32ErrorCode = 0; }

// The predicate is checked under the mutex before waiting, so a step that has already moved
// returns at once. A step written directly rather than through setStep, such as the error step,
// wakes nobody and is seen only when the wait times out.
void upgrade_WaitStepChange(u8 seen, u32 seconds)
{
    std::unique_lock<std::mutex> lock(s_stepMutex);
    s_stepMoved.wait_for(lock, std::chrono::microseconds(ZK_ScaleUs((u64)seconds * 1000000)),
                         [seen] { return g_isFtpUpgrading.load() != 0 && UpgradeProFlag.u8CurUpgradeProFlag != seen; });
}

// ---- installation ----

zkErrCode upgrade_CheckVersion(const char *ucSoftwareVersion, u32 u32roollbackVer)
{
    // Example: floor 0x010508 is 1.5.8; "V1.5.10" passes (mid equal, min 10 >= 8), while "V1.4.99"
    // and an unreadable text both fail.
    const u32 big = u32roollbackVer >> 16 & 0xFF, mid = u32roollbackVer >> 8 & 0xFF, min = u32roollbackVer & 0xFF;
    UpgradeVersion v;
    bool readable = upgrade_ParseVersionText(ucSoftwareVersion, &v);
    if (readable && (v.big > big || (v.big == big && (v.mid > mid || (v.mid == mid && v.min >= min)))))
        return ZK_SUCCESS;
    ZK_LOG(LOG_ERROR, "SYS", "Upgrade file version lower than %d.%d.%d!\n\n", (int)big, (int)mid, (int)min);
    return ZK_ERR_UPGRADE_TO_LOW_VERSION;
}

void storeVersionFromHeader(const ImageHeader_t *stUpgradeHeader)
{
    if (stUpgradeHeader == nullptr) return;
    UpgradeVersion v;
    if (!upgrade_HeaderVersion(*stUpgradeHeader, &v)) {
        ZK_LOG(LOG_ERROR, kModule, "software version of the image can't be read\n");
        return;
    }
    // An image without a tag stores an empty "Tag".
    cJSON *root = cJSON_CreateObject();
    if (root == nullptr) return;
    cJSON_AddNumberToObject(root, "MachineType", stUpgradeHeader->MachineType);
    cJSON_AddNumberToObject(root, "BoardType", stUpgradeHeader->BoardType);
    cJSON_AddNumberToObject(root, "BigVerNum", v.big);
    cJSON_AddNumberToObject(root, "MidVerNum", v.mid);
    cJSON_AddNumberToObject(root, "MinVerNum", v.min);
    cJSON_AddStringToObject(root, "Tag", v.tag);
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    if (text == nullptr) return;
    int err = ZK_ReplaceFile(ZK_Path(UPGRADE_VERSION_FILE), text, strlen(text));
    free(text);
    if (err != 0) ZK_LOG(LOG_ERROR, kModule, "write %s error: %s\n", UPGRADE_VERSION_FILE, strerror(err));
    ZK_Shell("sync");
}

// Leftovers of an earlier installation are removed first; a failed check sets no step, and the
// error step is set here only for a null name.
zkErrCode upgrade_CheckFile(const char *UpgradeFileName)
{
    if (UpgradeFileName == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Param is NULL!\n");
        UpgradeProFlag.u8CurUpgradeProFlag = UPGRADE_STEP_ERROR;
        return ZK_ERR_PARAMS;
    }
    ZK_Shell("rm " UPGRADE_DIR " -fr");
    ZK_Shell("rm /var/upgrade.tar");
    CheckedImage image;
    zkErrCode err = checkImage(UpgradeFileName, CheckMode::FileOnly, &image);
    if (err != ZK_SUCCESS) return err;
    if (!image.crcOk) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] CRC failure!\n\n", UpgradeFileName);
        return ZK_ERR_CRC;
    }
    return ZK_SUCCESS;
}

zkErrCode upgrade_CheckUpgrade(const char *UpgradeFileName)
{
    if (UpgradeFileName == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Param is NULL!\n");
        return ZK_ERR_PARAMS;
    }
    // DATA_Save runs before anything is removed or installed.
    DATA_Save();
    ZK_Shell("rm " UPGRADE_DIR " -fr");
    ZK_Shell("rm /var/upgrade.tar");
    CheckedImage image;
    zkErrCode err = checkImage(UpgradeFileName, CheckMode::Install, &image);
    if (err != ZK_SUCCESS) return err;
    err = writePayload(UpgradeFileName, image);
    if (err != ZK_SUCCESS) return err;
    // The payload is already on disk, so its memory is released before unpacking; the header is
    // passed on by reference from the image.
    image.payload.reset();
    return installArchive(UpgradeFileName, image.header);
}

bool upgrade_IsInstalling() { return s_installing.load(); }

zkErrCode upgrade_UpgradeSystem(const char *u8UpgradeFileName)
{
    // Set before the null check, so upgrade_IsInstalling is true from the first step to the return
    // on both paths.
    s_installing = true;
    g_isUpgrading = 1;
    upgrade_ClearProgressError();
    if (u8UpgradeFileName == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Null pointer!\n\n");
        g_isUpgrading = 0;
        g_isFtpUpgrading = 0;
        UpgradeProFlag.u8CurUpgradeProFlag = UPGRADE_STEP_ERROR;
        s_installing = false;
        return ZK_ERR_PARAMS;
    }
    ZK_LOG(LOG_INFO, kModule, "Upgrade file name :[%s]!\n\n", u8UpgradeFileName);
    zkErrCode err = upgrade_CheckUpgrade(u8UpgradeFileName);
    if (err != ZK_SUCCESS) {
        UpgradeProFlag.u32ErrorCode = err;
        UpgradeProFlag.u8CurUpgradeProFlag = UPGRADE_STEP_ERROR;
        ZK_LOG(LOG_ERROR, kModule, " u32TmpVersion: 0x%x ret: %d!\n\n", UpgradeProFlag.u32TmpVersion, (int)err);
    } else {
        UpgradeProFlag.u32ErrorCode = 0;
        ZK_LOG(LOG_INFO, kModule, "Upgrade_success! ret: %d!\n\n", (int)err);
    }
    // The image is deleted after success and failure alike.
    unlink(ZK_Path(u8UpgradeFileName).c_str());
    g_isUpgrading = 0;
    s_installing = false;
    return err;
}

// A zero length leaves an empty file and succeeds, even with null data.
zkErrCode upgrade_RecieveFile(const u8 *fileData, u32 u32Datalen)
{
    Fd fd(open(ZK_Path(UPGRADE_FILE).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] re-open fail!\n\n", UPGRADE_FILE);
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    ZK_LOG(LOG_INFO, kModule, "u32Datalen %d\r\n\n", u32Datalen);
    if (u32Datalen > 0 && (fileData == nullptr || !ZK_WriteAll(fd.get(), fileData, u32Datalen))) {
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] valid data can't be write!\n\n", UPGRADE_FILE);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    return ZK_SUCCESS;
}

// Each failed attempt sets the error step before the next download; after three failures the step
// stays there, and the result is 0 in every case.
u32 upgrade_FTPUpgradeMode()
{
    // A new upgrade reports its own outcome, not an earlier one's.
    upgrade_ClearProgressError();
    g_isFtpUpgrading = 1;
    UPGRADE_SET_STEP(UPGRADE_STEP_FTP_START);
    // ftpget works in the directory of the image; its own shell changes
    // there, the process's working directory (shared by every thread) stays.
    char command[128];
    snprintf(command, sizeof command, "cd /var/volatile/ && ftpget %s upgradefile",
             dotted(Resource_getBoardIPAddress(SLOT_BB)).c_str());
    for (u32 attempt = 0; attempt < kFtpAttempts; ++attempt) {
        // What an earlier attempt left must never pass for this download.
        unlink(ZK_Path(UPGRADE_FILE).c_str());
        if (ZK_ShellLimited(command, (u64)UPGRADE_FTP_LIMIT_S * 1000) == ZK_SHELL_TIMED_OUT)
            ZK_LOG(LOG_ERROR, kModule, "ftpget still runs after %u s, stopped\n", UPGRADE_FTP_LIMIT_S);
        if (upgrade_CheckFile(UPGRADE_FILE) == ZK_SUCCESS) {
            ZK_LOG(LOG_INFO, kModule, "Ftpget upgrade file finish\n");
            UPGRADE_SET_STEP(UPGRADE_STEP_FTP_DONE);
            break;
        }
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file error,redownload!!\n");
        UpgradeProFlag.u8CurUpgradeProFlag = UPGRADE_STEP_ERROR;
    }
    return 0;
}
