/*
 * Writes files in ways that survive interruption. ZK_WriteAll loops over partial writes, and
 * ZK_AppendWhole builds an all-or-nothing append on it under flock. ZK_ReplaceFile builds on it a
 * write to a temporary file, fsync, rename and directory sync.
 */
#include "OS/zk_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool ZK_WriteAll(int fd, const void *data, size_t length)
{
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing would loop forever, so it ends the call with ENOSPC as
            // its errno.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

bool ZK_AppendWhole(int fd, const void *data, size_t length)
{
    // The lock keeps another writer's record from landing between the size
    // taken here and a cut back to it.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    struct stat before;
    bool ok = false;
    if (fstat(fd, &before) == 0) {
        ok = ZK_WriteAll(fd, data, length);
        if (!ok) {
            int err = errno;
            // Cuts back to the size seen before the write. errno is saved around this and around
            // the unlock, so the caller sees the write's error.
            while (ftruncate(fd, before.st_size) != 0 && errno == EINTR) {}
            errno = err;
        }
    }
    int err = errno;
    flock(fd, LOCK_UN);
    errno = err;
    return ok;
}

void ZK_SyncDirectoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "/data/a.bin" gives "/data", "/a.bin" gives "/", and "a.bin" gives ".".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int ZK_ReplaceFile(const std::string &path, const void *data, size_t length, bool *opened)
{
    if (opened) *opened = false;
    if (data == nullptr && length != 0) return EINVAL;
    const std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    if (opened) *opened = true;
    int err = 0;
    // The fsync comes before the rename, so the name never points at data still in cache. Null
    // data with length 0 writes an empty file.
    if (!ZK_WriteAll(fd, data, length) || fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(tmp.c_str());
        return err;
    }
    ZK_SyncDirectoryOf(path);
    return 0;
}
