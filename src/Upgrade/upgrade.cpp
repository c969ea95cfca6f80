#include "Upgrade/upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include "Comm/IPComm/IPComm.h"
#include "Common/bytes.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"

st_ZK_UPGRADE UpgradeProFlag;
std::atomic<u8> g_isFtpUpgrading{0};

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

// Installation of images comes with the firmware upgrade; until then an
// image is received and left where it landed.
zkErrCode upgrade_UpgradeSystem(const char *u8UpgradeFileName)
{
    if (u8UpgradeFileName == nullptr) return ZK_ERR_PARAMS;
    ZK_LOG(LOG_INFO, "UPGRADE", "upgrade file %s\n", u8UpgradeFileName);
    return ZK_SUCCESS;
}

zkErrCode upgrade_RecieveFile(const u8 *fileData, u32 u32Datalen)
{
    int fd = open(ZK_Path(UPGRADE_FILE).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "Upgrade file [%s] re-open fail!\n\n", UPGRADE_FILE);
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    u32 done = 0;
    while (fileData != nullptr && done < u32Datalen) {
        ssize_t n = write(fd, fileData + done, u32Datalen - done);
        if (n <= 0) break;
        done += (u32)n;
    }
    close(fd);
    ZK_LOG(LOG_INFO, "UPGRADE", "u32Datalen %d\r\n\n", u32Datalen);
    return ZK_SUCCESS;
}

// The FTP download comes with the firmware upgrade.
u32 upgrade_FTPUpgradeMode() { return 0; }

void FTP_UpgradeProfileInit()
{
    TResource_TS own;
    if (!Resource_CopyRecord(Status_GetSlotID(), &own)) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "Slot-%d is invalid\n", Status_GetSlotID());
        return;
    }
    UpgradeProFlag = st_ZK_UPGRADE{};
    UpgradeProFlag.u8SlotID = own.u8SlotID;
    UpgradeProFlag.u16CMD = IPCOMM_SEND_PROCESS_UPGRADE;
    UpgradeProFlag.u8CurUpgradeProFlag = 0;
    UpgradeProFlag.u8SumUpgradeProFlag = UPGRADE_STEP_FINISHED;
    UpgradeProFlag.u8CommStatusFlag = 1;
    UpgradeProFlag.u8UpgradeStatusFlag = 1;
    UpgradeProFlag.u32BoardSoftVersion = own.u32SoftVersion;
    UpgradeProFlag.u32BoardLogicVersion = own.u32LogicVersion;
    UpgradeProFlag.u8BoardType = own.u8BoardType;
}

// ---- multipart stripping (placeholder until the upgrade module's own) ----
//
// A weak definition: the upgrade module's own wins as soon as it is linked
// in. It follows the wrapper a browser writes: the boundary line, the
// part's headers up to an empty line, the file's bytes, CR LF and the
// closing boundary.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

__attribute__((weak)) zkErrCode upgrade_DelNetHeader(const char *u8UpgradeFileName)
{
    if (u8UpgradeFileName == nullptr) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "Null pointer!\n\n");
        return ZK_ERR_PARAMS;
    }
    ZK_LOG(LOG_INFO, "UPGRADE", "%s\n", u8UpgradeFileName);
    const std::string path = ZK_Path(u8UpgradeFileName);
    FILE *in = fopen(path.c_str(), "rbe");
    if (in == nullptr) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "Upgrade file [%s] can't open!\n\n", u8UpgradeFileName);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    std::vector<u8> data;
    u8 chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) data.insert(data.end(), chunk, chunk + n);
    fclose(in);

    // Lines of at most 200 bytes, at most 50 of them, in front of the data.
    constexpr size_t kLineMax = 200;
    constexpr int kLinesMax = 50;
    size_t pos = 0;
    auto nextLine = [&](std::string *line) {
        if (pos >= data.size()) return false;
        size_t end = pos;
        while (end < data.size() && end - pos < kLineMax - 1 && data[end] != '\n') ++end;
        if (end < data.size() && data[end] == '\n') ++end;
        line->assign(data.begin() + (long)pos, data.begin() + (long)end);
        pos = end;
        return true;
    };
    std::string boundary, line;
    if (!nextLine(&boundary)) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "Cant't find valid header!\n\n");
        return ZK_ERR_UPGRADE_CHECK_NET_HEADER;
    }
    bool named = false, found = false;
    for (int count = 1; count < kLinesMax && nextLine(&line); ++count) {
        if (!named) {
            named = line.find("filename=") != std::string::npos;
        } else if (line == "\r\n") {
            found = true;
            break;
        }
    }
    if (!found) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "Upgrade first line: [%s]!\n\n", boundary.c_str());
        return ZK_ERR_UPGRADE_CHECK_NET_HEADER;
    }
    std::string mark = boundary;
    while (!mark.empty() && (mark.back() == '\n' || mark.back() == '\r')) mark.pop_back();
    size_t start = pos, end = 0;
    bool tail = false;
    for (size_t at = start; !mark.empty() && at + boundary.size() < data.size(); ++at) {
        if (memcmp(&data[at], mark.data(), mark.size()) == 0) {
            end = at >= start + 2 ? at - 2 : start;
            tail = true;
            break;
        }
    }
    if (!tail) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "===>Can't find tail line!\n\n");
        return ZK_ERR_UPGRADE_CHECK_NET_HEADER;
    }
    ZK_LOG(LOG_INFO, "UPGRADE", "===>Find tail line, valid len:%d!\n\n", (int)(end - start));
    FILE *out = fopen(path.c_str(), "wbe");
    if (out == nullptr) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "===>Can't re-open file:%s\n!\n\n", u8UpgradeFileName);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    bool written = fwrite(data.data() + start, 1, end - start, out) == end - start;
    written = fclose(out) == 0 && written;
    return written ? ZK_SUCCESS : ZK_ERR_FILE_CAN_NOT_READE;
}
