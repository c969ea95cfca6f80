/*
 * Manages the stored EDID file that the receivers load. EDID_PrepareStoredFile settles which bytes
 * a port gets: it removes a stored file that has the old-image signature and creates the file from
 * the given image when none exists. ADV7842_LoadEDID writes those bytes into a port's EDID RAM one
 * by one and logs what the chip reads back. Import checks the size and every block checksum before
 * storing, and both import and first creation store through replaceFile. Descriptors are closed by
 * the Fd holder when its scope ends.
 */
#include "ADDecode/edid.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ADDecode/adv7842.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_file.h"
#include "OS/zk_platform.h"
#include "Upgrade/upgrade.h"

namespace {

// Signature of the older built-in image, which sources misread: such a
// file is replaced by the current image.
constexpr u8 kOldImageBaseChecksum = 0x85;
constexpr u8 kOldImageExtensionChecksum = 0x6A;

// Owns one descriptor and closes it at scope end. A negative value from a failed open is kept but
// never closed, and copying is deleted so no descriptor is closed twice.
struct Fd {
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int m_fd;
};

// Reads up to `length` bytes from the start: the count, or -1.
ssize_t readFully(int fd, u8 *buffer, size_t length)
{
    // An interrupted read is retried and end of file stops early, so a short file gives a count
    // below `length` that callers compare.
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

// Writes the file whole next to its place and renames it over the old one,
// synced to flash: a reader (a receiver loading it) sees the old file or
// the new one, never a part.
bool replaceFile(const std::string &path, const u8 *data, size_t length)
{
    return ZK_ReplaceFile(path, data, length) == 0;
}

// Any access failure counts as absent.
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

// Sums all EDID_BLOCK_SIZE bytes and keeps the low eight bits: bytes summing to 0x300 pass, 0x301
// fails.
bool EDID_BlockChecksumOk(const u8 *block)
{
    u32 sum = 0;
    for (u32 i = 0; i < EDID_BLOCK_SIZE; ++i) sum += block[i];
    return (sum & 0xFF) == 0;
}

// Only two bytes are compared, the last of the first block and the last of the image, so any image
// ending in those two bytes is treated as old.
bool EDID_IsOldImage(const u8 *edid)
{
    return edid[EDID_BLOCK_SIZE - 1] == kOldImageBaseChecksum && edid[EDID_SIZE - 1] == kOldImageExtensionChecksum;
}

bool EDID_PrepareStoredFile(const u8 *image, u8 (&edid)[EDID_SIZE])
{
    // Three stages: drop an old-image file, create the file from `image` when none exists, then
    // read the file into `edid`. `edid` is filled only when true is returned.
    const std::string path = ZK_Path(EDID_FILE);
    if (exists(path)) {
        u8 head[EDID_SIZE];
        ssize_t n = 0;
        {
            Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
            if (fd.get() < 0) {
                ZK_LOG(LOG_ERROR, "HW", "EDID bin file can't open\n");
                return false;
            }
            n = readFully(fd.get(), head, sizeof head);
        }
        // A file shorter than EDID_SIZE is kept here as normal, then fails the final size check.
        // False is returned and `image` is not used.
        if (n == (ssize_t)EDID_SIZE && EDID_IsOldImage(head)) {
            if (unlink(path.c_str()) == 0)
                ZK_LOG(LOG_INFO, "HW", "EDID bin file deleted\n");
            else
                ZK_LOG(LOG_ERROR, "HW", "EDID bin file delete failed\n");
        } else {
            ZK_LOG(LOG_INFO, "HW", "EDID bin file is normal\n");
        }
    }
    // Checked again because the unlink may just have removed the file. A failed unlink leaves the
    // old image in place, and that is what gets loaded.
    if (!exists(path)) {
        ZK_LOG(LOG_INFO, "HW", "EDID file is not existing\n");
        ZK_LOG(LOG_INFO, "HW", "EDID bin file size %d \n", (int)EDID_SIZE);
        if (!replaceFile(path, image, EDID_SIZE)) {
            ZK_LOG(LOG_ERROR, "HW", "EDID bin file can't create\n");
            return false;
        }
    } else {
        ZK_LOG(LOG_INFO, "HW", "EDID file is existing\n");
    }

    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        ZK_LOG(LOG_ERROR, "HW", "EDID bin file can't open\n");
        return false;
    }
    struct stat st;
    // A failed fstat gives -1 and so the size error.
    long size = fstat(fd.get(), &st) == 0 ? (long)st.st_size : -1;
    if (size < (long)EDID_SIZE || readFully(fd.get(), edid, EDID_SIZE) != (ssize_t)EDID_SIZE) {
        ZK_LOG(LOG_ERROR, "HW", "EDID file size is invalid %d request %d\n", (int)size, (int)EDID_SIZE);
        return false;
    }
    return true;
}

void ADV7842_LoadEDID(u32 port, const u8 *image)
{
    if (image == nullptr) {
        ZK_LOG(LOG_ERROR, "HW", "Input params Error.\n");
        return;
    }
    u8 edid[EDID_SIZE];
    // On failure no EDID register is written.
    if (!EDID_PrepareStoredFile(image, edid)) return;
    ZK_LOG(LOG_INFO, "HW", "write EDID file to registers %d\n", (int)EDID_SIZE);
    u8 dump[EDID_SIZE] = {0};
    // Each byte goes through ADV7842_Write (read back, rewritten once on mismatch), then a
    // separate read fills the dump; the offset is the register address in the EDID map.
    for (u32 offset = 0; offset < EDID_SIZE; ++offset) {
        ADV7842_Write(port, ADV7842_MAP_EDID, (u8)offset, edid[offset]);
        ADV7842_Read(port, ADV7842_MAP_EDID, (u8)offset, &dump[offset]);
    }
    ZK_LOG(LOG_INFO, "HW", "\n\n\n");
    constexpr u32 kRow = 16;
    for (u32 row = 0; row < EDID_SIZE / kRow; ++row) {
        // Sixteen entries of five characters ("0x%02x ") plus the terminator fill the 81 bytes.
        char line[kRow * 5 + 1];
        size_t used = 0;
        for (u32 i = 0; i < kRow; ++i)
            used += (size_t)snprintf(line + used, sizeof line - used, "0x%02x ", dump[row * kRow + i]);
        ZK_LOG(LOG_INFO, "HW", "%s\n", line);
    }
    ZK_LOG(LOG_INFO, "HW", "\n\n\n");
}

// Order of checks: the stored file exists, the download directory exists or is created, a stale
// copy is removed (ENOENT is accepted), then the shell copy. The copy is checked before `link`
// gets EDID_DOWNLOAD_LINK, cut to EDID_LINK_MAX.
zkErrCode ADV7611_ExportEDID(char *link)
{
    if (link == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "Param NULL\n");
        return ZK_ERR_PARAMS;
    }
    if (!exists(ZK_Path(EDID_FILE))) {
        ZK_LOG(LOG_ERROR, "SYS", "Get edid file [%s] failed!\n", EDID_FILE);
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    const std::string directory = ZK_Path(EDID_DOWNLOAD_DIR);
    DIR *dir = opendir(directory.c_str());
    if (dir != nullptr) {
        closedir(dir);
    } else if (mkdir(directory.c_str(), 0777) != 0) {
        ZK_LOG(LOG_INFO, "WEB", "Create dir %s fail!\n", EDID_DOWNLOAD_DIR);
        return ZK_ERR_WEB_DIRCREATFAIL;
    }
    // A copy left by an earlier export would pass for this one's when the
    // copy fails: it goes first.
    const std::string copy = ZK_Path(EDID_DOWNLOAD_FILE);
    if (unlink(copy.c_str()) != 0 && errno != ENOENT) {
        ZK_LOG(LOG_ERROR, "SYS", "cp edid file error\n");
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    char command[256];
    snprintf(command, sizeof command, "cp -f %s %s", EDID_FILE, EDID_DOWNLOAD_FILE);
    ZK_LOG(LOG_INFO, "SYS", "Command : %s\n", command);
    int status = ZK_Shell(command);
    if (status != 0 || !exists(copy)) {
        ZK_LOG(LOG_ERROR, "SYS", "cp edid file error\n");
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    snprintf(link, EDID_LINK_MAX, "%s", EDID_DOWNLOAD_LINK);
    return ZK_SUCCESS;
}

zkErrCode ADV7611_ImportEDID(const char *path)
{
    if (path == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "Param NULL\n");
        return ZK_ERR_PARAMS;
    }
    // Any failure here is returned as ZK_ERR_PARAMS, not as the code upgrade_DelNetHeader gave.
    zkErrCode unwrapped = upgrade_DelNetHeader(path);
    if (unwrapped != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "SYS", "Del net-header ret: %d!\n", (int)unwrapped);
        return ZK_ERR_PARAMS;
    }
    ZK_LOG(LOG_INFO, "SYS", "Del net-header success!\n");

    // Only a whole EDID of the size the receivers hold is taken: a shorter
    // one would never be loaded, a longer one would be cut off behind an
    // extension count that promises more, and a block whose checksum is
    // wrong is refused by the sources.
    u8 edid[EDID_SIZE];
    long size = -1;
    {
        Fd fd(open(ZK_Path(path).c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (fd.get() >= 0 && fstat(fd.get(), &st) == 0) size = (long)st.st_size;
        // When open or fstat fails, size stays -1, so the size test fails before readFully can see
        // a bad descriptor.
        if (size != (long)EDID_SIZE || readFully(fd.get(), edid, EDID_SIZE) != (ssize_t)EDID_SIZE) {
            ZK_LOG(LOG_ERROR, "SYS", "Edid file %s size is invalid %d!\n", path, (int)size);
            return ZK_ERR_PARAMS;
        }
    }
    // Every block must pass; one bad block refuses the whole file.
    for (u32 block = 0; block < EDID_SIZE / EDID_BLOCK_SIZE; ++block) {
        if (!EDID_BlockChecksumOk(edid + block * EDID_BLOCK_SIZE)) {
            ZK_LOG(LOG_ERROR, "SYS", "Edid file %s block %u checksum error!\n", path, block);
            return ZK_ERR_PARAMS;
        }
    }
    // The stored file is replaced only after all checks pass, so a refused import leaves the
    // previous file in use.
    if (!replaceFile(ZK_Path(EDID_FILE), edid, EDID_SIZE)) {
        ZK_LOG(LOG_ERROR, "SYS", "Edid file %s can't be stored as %s!\n", path, EDID_FILE);
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    ZK_LOG(LOG_INFO, "SYS", "Edid file %s stored as %s\n", path, EDID_FILE);
    return ZK_SUCCESS;
}
