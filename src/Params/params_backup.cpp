/*
 * Copies the card's two configuration files, the TS configuration and the parameter image, into
 * and out of the ST_BACKUPPARA record. PARAM_BackUpPara fills the record from the files,
 * PARAM_CompressBackUpPara stores the record as param.conf and packs it into a tar archive named
 * after the card's slot, and PARAM_WriteParaFile writes a received record back over both files.
 * Every file write goes through PARAMS_WriteFileAtomic. The file also restores factory defaults:
 * one function for the encoder, TS-over-IP and RTMP parameters followed by a save, and one for the
 * TS model under the TSP mutex.
 */
#include "Params/params_backup.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Comm/parameter/parameter.h"
#include "Common/bytes.h"
#include "CommonModules/Log/log.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "Tsip/tsip.h"

namespace {

// Reads a whole configuration file of at most `limit` bytes into `out`;
// 0, or 1 with its message.
int backUpFile(const char *name, u8 *out, u32 limit, bool tsConfig)
{
    // ZK_Path maps the fixed name to the path that is actually opened. Only a missing file
    // (ENOENT) ends the call here; any other stat failure goes on to open, which reports it.
    const std::string path = ZK_Path(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        ZK_LOG(LOG_ERROR, "SYS", "Config file [%s] is not exist!\n", name);
        return 1;
    }
    // A file that cannot be opened now is left in place: it may well be good.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "Can't open config file [%s]\n", name);
        if (fd >= 0) close(fd);
        return 1;
    }
    // A file larger than its area of the record is refused, not cut short. For example, a TS
    // configuration of 2,457,601 bytes against BACKUP_TS_SIZE 2,457,600 returns 1. The bytes of
    // the area after a shorter file are left as they were.
    if (st.st_size > (off_t)limit) {
        if (tsConfig)
            ZK_LOG(LOG_ERROR, "SYS", "TS config file lenth 0x%x out of para size 0x%x\n", (unsigned)st.st_size,
                   (unsigned)limit);
        else
            ZK_LOG(LOG_ERROR, "SYS", "Sys config file lenth 0x%x out of para size 0x%x\n", (unsigned)st.st_size,
                   (unsigned)limit);
        close(fd);
        return 1;
    }
    size_t want = (size_t)st.st_size;
    size_t done = 0;
    // Reads up to the size fstat gave and retries after a signal. A file that ends early (read
    // returns 0) or fails leaves done short, and the call returns 1.
    while (done < want) {
        ssize_t n = read(fd, out + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    if (done != want) {
        ZK_LOG(LOG_ERROR, "SYS", "Can't open config file [%s]\n", name);
        return 1;
    }
    return 0;
}

}  // namespace

// The TS area is filled first, then the parameter area; when the first fails, the second is not
// touched.
int PARAM_BackUpPara(ST_BACKUPPARA *record)
{
    if (record == nullptr) return 1;
    if (backUpFile(TS_CONFIG_FILE, record->u8TsPara, BACKUP_TS_SIZE, true) != 0)
        return 1;
    if (backUpFile(PARAMS_FILE, record->u8SysPara, BACKUP_SYS_SIZE, false) != 0)
        return 1;
    ZK_LOG(LOG_INFO, "SYS", "Send config file success!!!\n");
    return 0;
}

int PARAM_CompressBackUpPara(const ST_BACKUPPARA *record)
{
    if (record == nullptr) return 1;
    u8 slot = Status_GetSlotID();
    // The whole 2,560,000-byte record is written, both areas in full, whatever the real lengths of
    // the files were.
    if (PARAMS_WriteFileAtomic(BACKUP_PARAM_FILE, reinterpret_cast<const u8 *>(record), sizeof *record) != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "[PARAM_CompressBackUpPara] open file error\n");
        return 1;
    }
    char archive[64];
    // For slot 3 the archive is "/var/volatile/3conf.tar".
    snprintf(archive, sizeof archive, BACKUP_DIR "%dconf.tar", (int)slot);
    // An archive left from an earlier backup must not pass for this one.
    const std::string archivePath = ZK_Path(archive);
    unlink(archivePath.c_str());
    // The archive holds "param.conf" without a directory, as the back board
    // expects; tar changes into the directory itself, this process does not.
    ZK_ShellF("tar -zcvf %s -C %s param.conf", archive, BACKUP_DIR);
    // tar's exit status is never read, so the archive's presence is the only test of success; that
    // is why the old archive is removed above. The uncompressed record is removed only when the
    // archive exists.
    if (access(archivePath.c_str(), F_OK) == 0) {
        ZK_ShellF("rm %s -f ", BACKUP_PARAM_FILE);
        return 0;
    }
    ZK_LOG(LOG_ERROR, "SYS", "[PARAM_CompressBackUpPara] tar error\n");
    return 1;
}

int PARAM_WriteParaFile(const ST_BACKUPPARA *record)
{
    if (record == nullptr) return 1;
    TSIndex index;
    // The first 256 bytes of the TS area hold the TSIndex header as little-endian 32-bit words, in
    // the field order below, with the reserved words last.
    zk::ByteReader r(record->u8TsPara, BACKUP_TSINDEX_SIZE);
    index.u32StructVersion = r.le32();
    index.u32TSNumber = r.le32();
    index.u32TSBaseAddress = r.le32();
    index.u32ProgramNumber = r.le32();
    index.u32ProgramBaseAddress = r.le32();
    index.u32PIDNumber = r.le32();
    index.u32PIDBaseAddress = r.le32();
    index.u32TableNumber = r.le32();
    index.u32TableBaseAddress = r.le32();
    index.u32DescriptorNumber = r.le32();
    index.u32DescriptorBaseAddress = r.le32();
    for (u32 &w : index.aru32Res) w = r.le32();
    // TSP_ParseTSIndex derives the length of the TS configuration from the counts and base
    // addresses in the header.
    u32 length = TSP_ParseTSIndex(&index);
    // The counts come from another card: the length written never leaves
    // the record's area and never cuts into the header.
    if (length > BACKUP_TS_SIZE || length < BACKUP_TSINDEX_SIZE) {
        // For example, a length of 3,000,000 becomes 2,457,600, and a length of 100 becomes 256.
        u32 bounded = length > BACKUP_TS_SIZE ? BACKUP_TS_SIZE : BACKUP_TSINDEX_SIZE;
        ZK_LOG(LOG_ERROR, "SYS", "TS config length %u out of range, write %u\n", length, bounded);
        length = bounded;
    }
    if (PARAMS_WriteFileAtomic(TS_CONFIG_FILE, record->u8TsPara, length) != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "Can't open config file [%s]\n", TS_CONFIG_FILE);
        return 1;
    }
    // Only the first 7352 bytes of the 102,400-byte area, one parameter image, are written. The TS
    // file is written first, so a failure here returns 1 with the TS file already replaced.
    if (PARAMS_WriteFileAtomic(PARAMS_FILE, record->u8SysPara, PARAMS_IMAGE_SIZE) != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "Can't open config file [%s]\n", PARAMS_FILE);
        return 1;
    }
    ZK_LOG(LOG_INFO, "SYS", "Write config file success!!!\n");
    return 0;
}

int PARAMS_Encode_Default()
{
    ZK_LOG(LOG_INFO, "PARAM", "Params Factory...\n");
    // Resets the encoder, TS-over-IP and RTMP copies to their defaults, and then rebuilds the
    // image from them. The encode channels are reset whether or not the save worked; only the save
    // decides the result.
    Parameter_Init();
    TSIP_InitDefaultParameter();
    Parameter_DefaultRtmpParameter();
    int saved = PARAMS_RebuildAndSave();
    Encode_AllEncodeChannelReset();
    return saved == 0 ? 0 : 1;
}

void PARAMS_TSP_Default()
{
    // The TS model is set to its defaults under the TSP mutex. A failure is only logged, because
    // the function returns nothing.
    TSP_MutexLock();
    zkErrCode code = TSP_DefaultTSInfo();
    TSP_MutexUnlock();
    if (code != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "TSP_DefaultTSInfo Error:enErrCode[%08X]\n", (unsigned)code);
}
