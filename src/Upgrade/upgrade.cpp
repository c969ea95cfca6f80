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
