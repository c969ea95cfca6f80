/*
 * Keeps the parameter image in memory and stores it as a fixed-size little-endian file holding
 * encoder cells, TS-over-IP output and RTMP settings, guarded by an inner CRC and an outer CRC. At
 * start-up PARAMS_Init verifies the file's length, CRC and version, decodes it into a local image,
 * repairs encoder cells, and copies it into g_stCurPE under the semaphore.
 * PARAMS_Update_EncodePara then pushes it out to the Parameter_* handles. If any step fails,
 * defaults and the recovery file are used instead. The setters copy one record into g_stCurPE
 * under the semaphore and then save. Whole-file writes of this process are serialised by their own
 * mutex.
 */
#include "Params/params.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "Comm/parameter/parameter_json.h"
#include "Comm/parameter/parameter_rules.h"
#include "Comm/parameter/parameter_store.h"
#include "Common/bytes.h"
#include "Common/common.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_file.h"
#include "OS/zk_platform.h"
#include "Params/params_backup.h"

namespace {

// The in-memory image; every save writes it whole.
ST_ZK_PARAMS g_stCurPE;

// Binary (initial count 1), process-private semaphore guarding g_stCurPE. PARAMS_InitParametersSem
// creates it lazily through s_semOnce. s_semInitErrno keeps the errno of a failed sem_init, so
// every later call reports that same failure instead of retrying.
sem_t g_stParametersSem;
std::once_flag s_semOnce;
int s_semInitErrno = 0;

// Whole-file writes of this process run one at a time, so that two writers
// of the same file never share its temporary file.
std::mutex s_fileWriteMutex;

constexpr char kTmpSuffix[] = ".tmp";

// Holds the semaphore for one scope and posts it on every exit, early returns included. It is
// non-copyable, so each wait is matched by exactly one post.
struct SemGuard {
    SemGuard() { PARAMS_GetParametersSem(); }
    ~SemGuard() { PARAMS_FreeParametersSem(); }
    SemGuard(const SemGuard &) = delete;
    SemGuard &operator=(const SemGuard &) = delete;
};

// Owns a descriptor and closes it on scope exit. A negative value from a failed open is left
// alone.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// ---- records as stored ----

void putEncoder(zk::ByteWriter &w, const Encoder_Parameter &record)
{
    // Param_Cells views the record as ENCODER_PARAM_CELLS address/value pairs. Each pair is stored
    // as two 32-bit little-endian words, 8 bytes per cell, in array order.
    const Parameter_Common *cells = Param_Cells(&record);
    for (u32 i = 0; i < ENCODER_PARAM_CELLS; ++i) {
        w.le32(cells[i].address);
        w.le32(cells[i].value);
    }
}

void getEncoder(zk::ByteReader &r, Encoder_Parameter &record)
{
    Parameter_Common *cells = Param_Cells(&record);
    for (u32 i = 0; i < ENCODER_PARAM_CELLS; ++i) {
        cells[i].address = r.le32();
        cells[i].value = r.le32();
    }
}

// The field order and the zero padding (2, 1 and 3 bytes) define the stored layout. getTsip must
// read and skip exactly the same, and PARAMS_PutTsipParams checks that the total equals
// TSIP_PARAMS_SIZE.
void putTsip(zk::ByteWriter &w, const TsipOutput_Params &t)
{
    for (u8 v : t.u8EnableChannel) w.u8v(v);
    for (u16 v : t.u16SourcePort) w.le16(v);
    w.zeros(2);
    for (u32 v : t.u32DestIP) w.le32(v);
    for (u16 v : t.u16DestPort) w.le16(v);
    for (u8 v : t.u8Protocal) w.u8v(v);
    for (u16 v : t.u16EncapNumTSPackets) w.le16(v);
    for (u16 v : t.u16ConstantRate) w.le16(v);
    for (u8 v : t.u8DestMACEnable) w.u8v(v);
    for (u32 v : t.u32DestMAC0) w.le32(v);
    for (u32 v : t.u32DestMAC1) w.le32(v);
    w.le16(t.u16PSIInterval);
    for (u8 v : t.u8CommMode) w.u8v(v);
    for (u8 v : t.U8UniCastFlag) w.u8v(v);
    w.u8v(t.u8NetWorkCardEnable);
    w.zeros(1);
    w.le32(t.u32SourceIp);
    w.le32(t.u32MaskIP);
    w.le32(t.u32GateIp);
    w.bytes(t.u8Res, sizeof t.u8Res);
    w.zeros(3);
}

void getTsip(zk::ByteReader &r, TsipOutput_Params &t)
{
    // Cleared first so bytes that no read below fills, such as padding between fields, are zero
    // rather than stale.
    memset(&t, 0, sizeof t);
    for (u8 &v : t.u8EnableChannel) v = r.u8v();
    for (u16 &v : t.u16SourcePort) v = r.le16();
    r.skip(2);
    for (u32 &v : t.u32DestIP) v = r.le32();
    for (u16 &v : t.u16DestPort) v = r.le16();
    for (u8 &v : t.u8Protocal) v = r.u8v();
    for (u16 &v : t.u16EncapNumTSPackets) v = r.le16();
    for (u16 &v : t.u16ConstantRate) v = r.le16();
    for (u8 &v : t.u8DestMACEnable) v = r.u8v();
    for (u32 &v : t.u32DestMAC0) v = r.le32();
    for (u32 &v : t.u32DestMAC1) v = r.le32();
    t.u16PSIInterval = r.le16();
    for (u8 &v : t.u8CommMode) v = r.u8v();
    for (u8 &v : t.U8UniCastFlag) v = r.u8v();
    t.u8NetWorkCardEnable = r.u8v();
    r.skip(1);
    t.u32SourceIp = r.le32();
    t.u32MaskIP = r.le32();
    t.u32GateIp = r.le32();
    r.bytes(t.u8Res, sizeof t.u8Res);
    r.skip(3);
}

// Strings are stored as their whole fixed-width arrays, including any bytes after the terminator.
// There is no length prefix, so the stored size never depends on content.
void putRtmp(zk::ByteWriter &w, const Rtmp_Params &p)
{
    for (u8 v : p.u8Enable) w.u8v(v);
    for (const auto &f : p.u8FMSURL) w.bytes(f, sizeof f);
    for (const auto &f : p.u8StreamName) w.bytes(f, sizeof f);
    for (u16 v : p.u16Port) w.le16(v);
    for (u8 v : p.u8Encryt) w.u8v(v);
    for (const auto &f : p.u8UserName) w.bytes(f, sizeof f);
    for (const auto &f : p.u8Password) w.bytes(f, sizeof f);
    w.bytes(p.u8Res, sizeof p.u8Res);
}

void getRtmp(zk::ByteReader &r, Rtmp_Params &p)
{
    for (u8 &v : p.u8Enable) v = r.u8v();
    for (auto &f : p.u8FMSURL) r.bytes(f, sizeof f);
    for (auto &f : p.u8StreamName) r.bytes(f, sizeof f);
    for (u16 &v : p.u16Port) v = r.le16();
    for (u8 &v : p.u8Encryt) v = r.u8v();
    for (auto &f : p.u8UserName) r.bytes(f, sizeof f);
    for (auto &f : p.u8Password) r.bytes(f, sizeof f);
    r.bytes(p.u8Res, sizeof p.u8Res);
}

void putQv4(zk::ByteWriter &w, const ST_ZK_QV4 &q)
{
    // Inner block layout: start tag, encoder cells, TSIP record, RTMP record, CRC word, end tag.
    // The CRC covers everything before its own word, which is why the last 8 bytes are left out of
    // kQv4CrcSpan.
    w.le32(q.u32StructStartTag);
    putEncoder(w, q.stEncoderParams);
    putTsip(w, q.stTsipOutParams);
    putRtmp(w, q.stRtmpParams);
    w.le32(q.u32StructCRC);
    w.le32(q.u32StructEndTag);
}

void getQv4(zk::ByteReader &r, ST_ZK_QV4 &q)
{
    q.u32StructStartTag = r.le32();
    getEncoder(r, q.stEncoderParams);
    getTsip(r, q.stTsipOutParams);
    getRtmp(r, q.stRtmpParams);
    q.u32StructCRC = r.le32();
    q.u32StructEndTag = r.le32();
}

constexpr u32 kQv4CrcSpan = PARAMS_QV4_SIZE - 8;  // the inner block up to its CRC
constexpr u32 kImageCrcSpan = PARAMS_CRC_OFFSET;  // the image up to its CRC

u32 qv4Crc(const ST_ZK_QV4 &q)
{
    // The stack buffer below is sized by PARAMS_QV4_SIZE, so the struct and the stored block must
    // agree in size or putQv4 would overrun the buffer's check.
    static_assert(sizeof(ST_ZK_QV4) == PARAMS_QV4_SIZE, "inner block");
    u8 bytes[PARAMS_QV4_SIZE];
    zk::ByteWriter w(bytes, sizeof bytes);
    putQv4(w, q);
    // The CRC is taken over the serialised bytes, not raw struct memory. It therefore does not
    // depend on host byte order or padding contents.
    return Common_CRCCalculate(bytes, kQv4CrcSpan, PARAMS_CRC_INITIAL);
}

// Serialises the image with fresh CRCs, which it also stores in `image`.
void buildImage(ST_ZK_PARAMS &image, u8 (&bytes)[PARAMS_IMAGE_SIZE])
{
    // The order matters: the inner CRC is computed first because it is part of the image bytes.
    // The image is then serialised with its old outer CRC, the outer CRC is computed over the
    // bytes before PARAMS_CRC_OFFSET, and finally that CRC is patched into the buffer and into
    // `image`.
    ZK_LOG(LOG_DEBUG, "PARAM", "QV4 Encode Params CRC...\n");
    image.stQV_4_Params.u32StructCRC = qv4Crc(image.stQV_4_Params);
    ZK_LOG(LOG_DEBUG, "PARAM", "ZK Params CRC...\n");
    PARAMS_ImageToBytes(image, bytes, sizeof bytes);
    image.u32StructCRC = Common_CRCCalculate(bytes, kImageCrcSpan, PARAMS_CRC_INITIAL);
    zk::ByteWriter w(bytes, sizeof bytes);
    w.seek(PARAMS_CRC_OFFSET);
    w.le32(image.u32StructCRC);
}

// The caller must hold the semaphore, since the image's CRC fields are rewritten. Returns 0 on
// success and 1 on any write failure.
int saveLocked(ST_ZK_PARAMS &image)
{
    u8 bytes[PARAMS_IMAGE_SIZE];
    buildImage(image, bytes);
    return PARAMS_WriteFileAtomic(PARAMS_FILE, bytes, sizeof bytes) == 0 ? 0 : 1;
}

void removeFile(const std::string &path, const char *cardPath)
{
    // A file that is already gone counts as removed. cardPath is used only for the log message.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) ZK_LOG(LOG_ERROR, "SYS", "Delete file [%s] failed!\n", cardPath);
}

// Reads exactly `length` bytes; false on an error or an early end.
bool readFull(int fd, u8 *out, size_t length)
{
    // Short reads are continued and EINTR is retried. A zero return (end of file) before `length`
    // bytes means failure.
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}


// Defaults and limits the loaded channel settings are held to.
void repairEncoder(Encoder_Parameter &e)
{
    // An address of 0 or PARAM_END_ADDRESS marks a cell as unset, and it is replaced by the
    // channel's default address and value. The single IsAC3PassthroughPriority cell is tested on
    // every pass, but only the first repair changes it. The InputAudioFormat address is rewritten
    // unconditionally.
    auto bad = [](u32 address) { return address == 0 || address == PARAM_END_ADDRESS; };
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
        if (bad(e.DelVideoNullPacket[ch].address)) e.DelVideoNullPacket[ch] = {Param_Address(ch, 195), 0};
        if (bad(e.OutputBitrateFlag[ch].address)) e.OutputBitrateFlag[ch] = {Param_Address(ch, 100), 1};
        if (bad(e.IsAC3PassthroughPriority.address)) e.IsAC3PassthroughPriority = {Param_Address(0, 135), 0};
        // The GOP rules the settings pages and tables also judge by.
        Param_MendChannel(e, ch);
        e.InputAudioFormat[ch].address = Param_Address(ch, 149);
    }
}

}  // namespace

// ---- records as stored ----

bool PARAMS_PutEncoderParams(u8 *out, size_t size, const Encoder_Parameter &record)
{
    // Only fails when the cells do not fit in `size`. Unlike the TSIP and RTMP versions, it does
    // not require an exact length.
    zk::ByteWriter w(out, size);
    putEncoder(w, record);
    return w.ok();
}

bool PARAMS_GetEncoderParamsFrom(const u8 *in, size_t size, Encoder_Parameter &record)
{
    zk::ByteReader r(in, size);
    getEncoder(r, record);
    return r.ok();
}

bool PARAMS_PutTsipParams(u8 *out, size_t size, const TsipOutput_Params &record)
{
    zk::ByteWriter w(out, size);
    putTsip(w, record);
    // A larger buffer is accepted, but the written length must equal TSIP_PARAMS_SIZE. This
    // catches any drift between putTsip and that constant.
    return w.ok() && w.pos() == TSIP_PARAMS_SIZE;
}

bool PARAMS_GetTsipParamsFrom(const u8 *in, size_t size, TsipOutput_Params &record)
{
    zk::ByteReader r(in, size);
    getTsip(r, record);
    return r.ok() && r.pos() == TSIP_PARAMS_SIZE;
}

bool PARAMS_PutRtmpParams(u8 *out, size_t size, const Rtmp_Params &record)
{
    zk::ByteWriter w(out, size);
    putRtmp(w, record);
    return w.ok() && w.pos() == RTMP_PARAMS_SIZE;
}

bool PARAMS_GetRtmpParamsFrom(const u8 *in, size_t size, Rtmp_Params &record)
{
    zk::ByteReader r(in, size);
    getRtmp(r, record);
    return r.ok() && r.pos() == RTMP_PARAMS_SIZE;
}

// Outer layout: start tag, version word at bytes 4 to 7 (the bytes PARAMS_VerifyConfigFiles
// reads), inner block, outer CRC at PARAMS_CRC_OFFSET, end tag.
bool PARAMS_ImageToBytes(const ST_ZK_PARAMS &image, u8 *out, size_t size)
{
    zk::ByteWriter w(out, size);
    w.le32(image.u32StructStartTag);
    w.le32(image.u32StructVersionIndex);
    putQv4(w, image.stQV_4_Params);
    w.le32(image.u32StructCRC);
    w.le32(image.u32StructEndTag);
    return w.ok() && w.pos() == PARAMS_IMAGE_SIZE;
}

bool PARAMS_ImageFromBytes(const u8 *in, size_t size, ST_ZK_PARAMS &image)
{
    // Decodes fields only; tags and CRCs are not checked here. PARAMS_VerifyConfigFiles checks the
    // CRC and version before PARAMS_Load calls this.
    zk::ByteReader r(in, size);
    image.u32StructStartTag = r.le32();
    image.u32StructVersionIndex = r.le32();
    getQv4(r, image.stQV_4_Params);
    image.u32StructCRC = r.le32();
    image.u32StructEndTag = r.le32();
    return r.ok() && r.pos() == PARAMS_IMAGE_SIZE;
}

// ---- lock ----

int PARAMS_InitParametersSem()
{
    // Concurrent first callers wait while sem_init runs exactly once. A failure is sticky and is
    // never retried.
    std::call_once(s_semOnce, [] {
        if (sem_init(&g_stParametersSem, 0, 1) != 0) s_semInitErrno = errno;
    });
    if (s_semInitErrno != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "Parameters bus 's sem init error: %s(errno: %d)\n\n", strerror(s_semInitErrno),
               s_semInitErrno);
        return 1;
    }
    return 0;
}

int PARAMS_GetParametersSem()
{
    PARAMS_InitParametersSem();
    // Waits interrupted by a signal are retried. Any other error returns 1 without the semaphore
    // held.
    while (sem_wait(&g_stParametersSem) != 0) {
        if (errno != EINTR) return 1;
    }
    return 0;
}

// Must only follow a successful PARAMS_GetParametersSem; otherwise the count rises above one.
int PARAMS_FreeParametersSem() { return sem_post(&g_stParametersSem) == 0 ? 0 : 1; }

// ---- whole-file writes ----

int PARAMS_WriteFileAtomic(const char *cardPath, const u8 *data, size_t length)
{
    // A null data pointer is allowed only for a zero length, which writes an empty file. Any
    // failure returns -1, and `opened` chooses which log message describes the errno.
    if (cardPath == nullptr || (data == nullptr && length != 0)) return -1;
    const std::string path = ZK_Path(cardPath);
    std::lock_guard<std::mutex> lock(s_fileWriteMutex);
    bool opened = false;
    int err = ZK_ReplaceFile(path, data, length, &opened);
    if (err == 0) return 0;
    if (!opened)
        ZK_LOG(LOG_ERROR, "SYS", "Open config files error: %s(errno: %d)\n\n", strerror(err), err);
    else
        ZK_LOG(LOG_ERROR, "SYS", "Write config file [%s] failed: %s(errno: %d)\n", cardPath, strerror(err), err);
    return -1;
}

// ---- the image ----

ST_ZK_PARAMS *PARAMS_GetCurParamsHandler() { return &g_stCurPE; }

// Copies the whole inner block under the semaphore, so the caller never sees a record that a
// concurrent setter has only partly written.
zkErrCode PARAMS_GetEncodeParams(ST_ZK_QV4 *out)
{
    if (out == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Param is NULL\n");
        return ZK_ERR_PARAMS;
    }
    SemGuard lock;
    *out = g_stCurPE.stQV_4_Params;
    return ZK_SUCCESS;
}

// Saves the caller's image, not g_stCurPE, and rewrites that image's CRC fields. The semaphore is
// held for the whole file write.
int PARAMS_ParametersSave(ST_ZK_PARAMS *image)
{
    ZK_LOG(LOG_DEBUG, "PARAM", "Save Params in the file...\n");
    if (image == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "Input Param is NULL\n");
        return ZK_ERR_PARAMS;
    }
    SemGuard lock;
    return saveLocked(*image);
}

int PARAMS_SaveCurParam() { return Parameter_StoreFile(PARAM_STORE_IMAGE); }

// The semaphore is released before saving, so the save runs without it. Both saves always run,
// even when the first fails, and the result is 1 if either failed.
int PARAMS_SaveEncodeParams(Encoder_Parameter record)
{
    {
        SemGuard lock;
        g_stCurPE.stQV_4_Params.stEncoderParams = record;
    }
    int saved = PARAMS_SaveCurParam();
    int mirrored = DATA_Save();
    return saved == 0 && mirrored == 0 ? 0 : 1;
}

int PARAMS_SaveTsipParams(const TsipOutput_Params *record)
{
    if (record == nullptr) return ZK_ERR_PARAMS;
    {
        SemGuard lock;
        g_stCurPE.stQV_4_Params.stTsipOutParams = *record;
    }
    return PARAMS_SaveCurParam();
}

int PARAMS_SaveRtmpParams(const Rtmp_Params *record)
{
    if (record == nullptr) return ZK_ERR_PARAMS;
    {
        SemGuard lock;
        g_stCurPE.stQV_4_Params.stRtmpParams = *record;
    }
    return PARAMS_SaveCurParam();
}

// Rebuilds the image from scratch out of the live Parameter_* handles, using the web copies for
// encoder and TSIP. Fields not set here, including both CRC words, stay zero after the memset.
int PARAMS_RebuildAndSave()
{
    {
        SemGuard lock;
        memset(&g_stCurPE, 0, sizeof g_stCurPE);
        g_stCurPE.u32StructStartTag = PARAMS_START_TAG;
        g_stCurPE.u32StructVersionIndex = PARAMS_VERSION;
        g_stCurPE.u32StructEndTag = PARAMS_END_TAG;
        ST_ZK_QV4 &q = g_stCurPE.stQV_4_Params;
        q.u32StructStartTag = PARAMS_QV4_START_TAG;
        q.u32StructEndTag = PARAMS_END_TAG;
        q.stEncoderParams = *Parameter_GetParamsHandle_Web();
        q.stTsipOutParams = *Parameter_GetTsipParamsHandle_Web();
        q.stRtmpParams = *Parameter_GetRtmpParamsHandle();
    }
    return PARAMS_SaveCurParam();
}

// Returns 0 for a good file. It returns 1 when the file is missing, unopenable, too short or fails
// the CRC. It returns ZK_ERR_PARAMS_MIGRATION when the CRC is good but the size or version
// differs. Every case of bad content deletes the file.
int PARAMS_VerifyConfigFiles()
{
    const char *name = PARAMS_FILE;
    const std::string path = ZK_Path(name);
    struct stat st;
    // A stat failure other than ENOENT falls through to the open below, which then decides.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        ZK_LOG(LOG_ERROR, "SYS", "Config file [%s] is not exist!\n", name);
        return 1;
    }
    // A file that cannot be opened now (rights, descriptors, I/O) may be
    // fine: it is left in place, and only bad content is deleted.
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ZK_LOG(LOG_ERROR, "SYS", "Can't open config file [%s]\n", name);
        return 1;
    }
    const off_t size = st.st_size;
    // At least 12 bytes are needed for the version word at bytes 4 to 7 and the 8-byte tail of CRC
    // and end tag.
    if (size <= 11) {
        ZK_LOG(LOG_ERROR, "SYS", "config file len %d too less[%s]!\n", (int)size, name);
        removeFile(path, name);
        return 1;
    }
    // The CRC covers all but the last 8 bytes, and its word stands 8 bytes
    // before the end. The file is streamed, so its size needs no buffer.
    const off_t crcSpan = size - 8;
    u32 crc = PARAMS_CRC_INITIAL;
    u8 stored[4] = {0, 0, 0, 0};
    u8 version[4] = {0, 0, 0, 0};
    u8 chunk[4096];
    off_t pos = 0;
    // The loop reads up to size - 4, so the end tag itself is never read. For a 5000-byte file,
    // crcSpan is 4992. The first chunk is 4096 bytes, all fed to the CRC. The second asks for 4996
    // - 4096 = 900 bytes, of which forCrc = 4992 - 4096 = 896 go to the CRC, and the last 4 fill
    // `stored`.
    while (pos < size - 4) {
        size_t want = (size_t)(size - 4 - pos < (off_t)sizeof chunk ? size - 4 - pos : (off_t)sizeof chunk);
        ssize_t n = read(file.fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ZK_LOG(LOG_ERROR, "SYS", "Can't open config file [%s]\n", name);
            return 1;
        }
        for (ssize_t i = 0; i < n; ++i) {
            off_t at = pos + i;
            if (at >= 4 && at < 8) version[at - 4] = chunk[i];
            if (at >= crcSpan) stored[at - crcSpan] = chunk[i];
        }
        off_t forCrc = crcSpan - pos;
        if (forCrc > n) forCrc = n;
        if (forCrc > 0) crc = Common_CRCCalculate(chunk, (u32)forCrc, crc);
        pos += n;
    }
    // Assembled little-endian, matching how ByteWriter::le32 wrote the word.
    u32 storedCrc = (u32)stored[0] | (u32)stored[1] << 8 | (u32)stored[2] << 16 | (u32)stored[3] << 24;
    if (crc != storedCrc) {
        ZK_LOG(LOG_ERROR, "SYS", "Config file [%s] CRC fail [0x%x] vs [0x%x]!\n", name, crc, storedCrc);
        removeFile(path, name);
        return 1;
    }
    // Size and version are checked only after a good CRC. An intact file of another layout
    // therefore yields the migration code, which makes PARAMS_Init skip its factory log line.
    if (size != (off_t)PARAMS_IMAGE_SIZE) {
        ZK_LOG(LOG_ERROR, "SYS", "Config file size [%d] vs [%d]!\n", (int)size, (int)PARAMS_IMAGE_SIZE);
        removeFile(path, name);
        return ZK_ERR_PARAMS_MIGRATION;
    }
    u32 fileVersion = (u32)version[0] | (u32)version[1] << 8 | (u32)version[2] << 16 | (u32)version[3] << 24;
    if (fileVersion != PARAMS_VERSION) {
        ZK_LOG(LOG_ERROR, "SYS", "Config file version [%d] vs [%d]!\n", (int)PARAMS_VERSION, (int)fileVersion);
        removeFile(path, name);
        return ZK_ERR_PARAMS_MIGRATION;
    }
    return 0;
}

int PARAMS_Load()
{
    ZK_LOG(LOG_INFO, "SYS", "Load config files !\n");
    // Exactly PARAMS_IMAGE_SIZE bytes are read. A shorter file fails, and a longer one has its
    // tail ignored. The descriptor is closed by the end of the block, before decoding.
    u8 bytes[PARAMS_IMAGE_SIZE];
    {
        Fd file(open(ZK_Path(PARAMS_FILE).c_str(), O_RDONLY | O_CLOEXEC));
        if (file.fd < 0) {
            ZK_LOG(LOG_ERROR, "SYS", "Open config files failure!\n");
            return 1;
        }
        if (!readFull(file.fd, bytes, sizeof bytes)) {
            ZK_LOG(LOG_ERROR, "SYS", "Read config files failure!\n");
            return 1;
        }
    }
    // Read into a local image first: a failed read leaves the image as it was.
    ST_ZK_PARAMS image;
    PARAMS_ImageFromBytes(bytes, sizeof bytes, image);
    repairEncoder(image.stQV_4_Params.stEncoderParams);
    // Repairs may change cells, so the inner CRC is recomputed; otherwise PARAMS_Update_EncodePara
    // would reject the image. The outer CRC is left as read.
    image.stQV_4_Params.u32StructCRC = qv4Crc(image.stQV_4_Params);
    // The semaphore is taken only for the final copy, so decoding and repair run unlocked.
    SemGuard lock;
    g_stCurPE = image;
    return 0;
}

int PARAMS_Update_EncodePara()
{
    ZK_LOG(LOG_INFO, "PARAM", "Update Encode Params...\n");
    ST_ZK_QV4 q;
    {
        SemGuard lock;
        q = g_stCurPE.stQV_4_Params;
    }
    // The CRC check runs on the snapshot, outside the lock. The snapshot then goes to the web
    // copies first, and the working copies are taken from them. RTMP has a single handle.
    if (qv4Crc(q) != q.u32StructCRC) {
        ZK_LOG(LOG_ERROR, "SYS", "Encode Parameter CRC Check Error\n");
        return ZK_ERR_PARAMS;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "Encode Parameter CRC Check Sucess\n");
    *Parameter_GetTsipParamsHandle_Web() = q.stTsipOutParams;
    *Parameter_GetTsipParamsHandle() = *Parameter_GetTsipParamsHandle_Web();
    *Parameter_GetParamsHandle_Web() = q.stEncoderParams;
    *Parameter_GetParamsHandle() = *Parameter_GetParamsHandle_Web();
    *Parameter_GetRtmpParamsHandle() = q.stRtmpParams;
    return 0;
}

int PARAMS_Init()
{
    // Order: create the semaphore, remove a leftover temporary file, verify, then load and push.
    // Whatever path is taken, the function returns 0.
    PARAMS_InitParametersSem();
    // A temporary file left by a power cut during a save is only a copy in
    // the making; the image itself is either the old or the new one.
    unlink((ZK_Path(PARAMS_FILE) + kTmpSuffix).c_str());

    int verify = PARAMS_VerifyConfigFiles();
    bool loaded = false;
    if (verify == 0) {
        // A read that fails after a good verify never loads a partial image:
        // the factory and recovery path below runs instead.
        loaded = PARAMS_Load() == 0 && PARAMS_Update_EncodePara() == 0;
    }
    if (!loaded) {
        // The migration case skips this line because PARAMS_VerifyConfigFiles already logged its
        // reason.
        if (verify != ZK_ERR_PARAMS_MIGRATION) ZK_LOG(LOG_INFO, "PARAM", "Factory parameters!\n");
        PARAMS_Encode_Default();
        Parameter_SetAdvanceParamsDefaultFlag();
        // What the recovery file restored is stored at once, so that the
        // next start finds it in the image.
        if (DATA_Recovery() == 0) PARAMS_RebuildAndSave();
    }
    // Both copies of the network-card flag are cleared after either path, so it never survives a
    // restart.
    Parameter_GetTsipParamsHandle()->u8NetWorkCardEnable = 0;
    Parameter_GetTsipParamsHandle_Web()->u8NetWorkCardEnable = 0;
    Parameter_SetVolumeParam();
    return 0;
}

// ---- files of the TS and EAS configuration ----

zkErrCode PARAMS_VerifyTSConfigFiles(const char *name, u32 length)
{
    if (name == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Error,pcFileName[%p]\n", (const void *)name);
        return ZK_ERR_PARAMS;
    }
    // Checks only that the file exists, can be opened and has exactly `length` bytes; its content
    // is not examined.
    const std::string path = ZK_Path(name);
    if (access(path.c_str(), F_OK) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "pcFileName[%s] dont exists\n", name);
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "open pcFileName[%s] fail\n", name);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    // A size mismatch returns the migration code, not a read error, so callers can tell a
    // different layout from an unreadable file.
    if (st.st_size != (off_t)length) {
        ZK_LOG(LOG_ERROR, "PARAM", "fileSize[%d] != u32TotalLen[%d]\n", (int)st.st_size, (int)length);
        return ZK_ERR_PARAMS_MIGRATION;
    }
    return ZK_SUCCESS;
}

zkErrCode PARAMS_ReadFile(const char *name, u8 *buffer, u32 length)
{
    if (name == nullptr || buffer == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Error,pcFileName[%p],pu8Buf[%p]\n", (const void *)name, (void *)buffer);
        return ZK_ERR_PARAMS;
    }
    const std::string path = ZK_Path(name);
    if (access(path.c_str(), F_OK) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "pcFileName[%s] dont exists\n", name);
        return ZK_ERR_FILE_NOT_EXISTING;
    }
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "open pcFileName[%s] fail\n", name);
        return ZK_ERR_FILE_CAN_NOT_READE;
    }
    long size = (long)st.st_size;
    // Reads the smaller of the file size and `length`. A 100-byte file with a length of 256 reads
    // 100 bytes and still succeeds, leaving the rest of the buffer untouched. A longer file is
    // read only up to `length`.
    int need = (int)((u64)size < length ? (u64)size : length);
    bool ok = readFull(file.fd, buffer, (size_t)need);
    ZK_LOG(LOG_DEBUG, "PARAM", "fread %s:lSize[%ld],u32Len[%u],sNeedReadLen[%d],ret[%d]\n", name, size, length, need,
           ok ? need : -1);
    return ok ? ZK_SUCCESS : ZK_ERR_FILE_CAN_NOT_READE;
}

zkErrCode PARAMS_WriteFile(const char *name, const u8 *buffer, u32 length)
{
    if (name == nullptr || buffer == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Error,pcFileName[%p],pu8Buf[%p]\n", (const void *)name,
               (const void *)buffer);
        return ZK_ERR_PARAMS;
    }
    // Goes through the same serialised whole-file write as the image. The "open" message is logged
    // for any failure, including a failed write.
    if (PARAMS_WriteFileAtomic(name, buffer, length) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "open pcFileName[%s] fail\n", name);
        return ZK_ERR_FAILURE;
    }
    ZK_LOG(LOG_DEBUG, "PARAM", "fwrite %s:u32Len[%u],ret[%d]\n", name, length, (int)length);
    return ZK_SUCCESS;
}
