// Strips the multipart wrapper a browser puts around an uploaded file: the
// boundary line, the part's headers up to an empty line, the file's bytes,
// CR LF and the closing boundary.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "CommonModules/Log/log.h"
#include "OS/zk_file.h"
#include "OS/zk_platform.h"
#include "Upgrade/upgrade.h"

namespace {

const char *const kModule = "UPGRADE";

// The wrapper's lines are read as the card always read them: at most 199
// bytes at a time (a longer line counts as several), at most 50 lines.
constexpr size_t kLineMax = 200;
constexpr int kLinesMax = 50;

struct FreeDeleter {
    void operator()(u8 *p) const { free(p); }
};

// The next line at `*pos`, its line feed included, cut at kLineMax - 1.
bool nextLine(const u8 *data, size_t size, size_t *pos, std::string *line)
{
    if (*pos >= size) return false;
    size_t end = *pos;
    while (end < size && end - *pos < kLineMax - 1 && data[end] != '\n') ++end;
    if (end < size && end - *pos < kLineMax - 1 && data[end] == '\n') ++end;
    line->assign(reinterpret_cast<const char *>(data) + *pos, end - *pos);
    *pos = end;
    return true;
}

}  // namespace

zkErrCode upgrade_DelNetHeader(const char *u8UpgradeFileName)
{
    if (u8UpgradeFileName == nullptr) {
        ZK_LOG(LOG_ERROR, kModule, "Null pointer!\n\n");
        return ZK_ERR_PARAMS;
    }
    ZK_LOG(LOG_INFO, kModule, "Upgrade file name :[%s]!\n\n", u8UpgradeFileName);
    const std::string path = ZK_Path(u8UpgradeFileName);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] can't open!\n\n", u8UpgradeFileName);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    const size_t size = (size_t)st.st_size;
    std::unique_ptr<u8, FreeDeleter> data(static_cast<u8 *>(malloc(size > 0 ? size : 1)));
    if (!data) {
        close(fd);
        ZK_LOG(LOG_ERROR, kModule, "Upgrade file [%s] malloc failed!\n\n", u8UpgradeFileName);
        return ZK_ERR_MALLOC_FALIURE;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, data.get() + got, size - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    const u8 *bytes = data.get();

    size_t pos = 0;
    std::string boundary, line;
    bool named = false, found = false;
    int lines = 0;
    if (nextLine(bytes, got, &pos, &boundary)) {
        for (lines = 1; lines < kLinesMax && nextLine(bytes, got, &pos, &line); ++lines) {
            if (!named) {
                named = line.find("filename=") != std::string::npos;
            } else if (line == "\r\n") {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        if (lines >= kLinesMax) ZK_LOG(LOG_ERROR, kModule, "Cant't find valid header!\n\n");
        ZK_LOG(LOG_ERROR, kModule, "Upgrade first line: [%s]!\n\n", boundary.c_str());
        return ZK_ERR_UPGRADE_CHECK_NET_HEADER;
    }

    std::string mark = boundary;
    while (!mark.empty() && (mark.back() == '\n' || mark.back() == '\r')) mark.pop_back();
    const size_t start = pos;
    size_t end = 0;
    bool tail = false;
    // An empty boundary would match anywhere: such a wrapper has no tail.
    for (size_t at = start; !mark.empty() && got >= boundary.size() && at < got - boundary.size(); ++at) {
        if (memcmp(bytes + at, mark.data(), mark.size()) == 0) {
            // The CR LF in front of the closing boundary belongs to the
            // wrapper; a boundary closer than that leaves no data, never
            // a negative length.
            end = at >= start + 2 ? at - 2 : start;
            tail = true;
            break;
        }
    }
    if (!tail) {
        ZK_LOG(LOG_ERROR, kModule, "===>Can't find tail line!\n\n");
        return ZK_ERR_UPGRADE_CHECK_NET_HEADER;
    }
    ZK_LOG(LOG_INFO, kModule, "===>Find tail line, valid len:%d!\n\n", (int)(end - start));
    if (ZK_ReplaceFile(path, bytes + start, end - start) != 0) {
        ZK_LOG(LOG_ERROR, kModule, "===>Can't re-open file:%s\n!\n\n", u8UpgradeFileName);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    return ZK_SUCCESS;
}
