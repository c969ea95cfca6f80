// The parameter image file "/zelkor_data/KV_QV_4.conf": the channel,
// TS-over-IP and RTMP records framed by tags and two CRC-32 values, its
// in-memory copy, the start-up decision between loading it and factory
// defaults, and the small file operations of the TS and EAS configuration.
#pragma once

#include <cstddef>

#include "Comm/parameter/parameter.h"
#include "Common/err.h"
#include "Common/zk_types.h"

#define PARAMS_FILE "/zelkor_data/KV_QV_4.conf"

constexpr u32 PARAMS_START_TAG = 0x50415241u;
constexpr u32 PARAMS_VERSION = 0x20170310u;
constexpr u32 PARAMS_QV4_START_TAG = 0x43564254u;
constexpr u32 PARAMS_END_TAG = 0x54454E44u;
// Both CRCs start from the polynomial itself.
constexpr u32 PARAMS_CRC_INITIAL = 0x04C11DB7u;

// Inner block of the image.
struct ST_ZK_QV4 {
    u32 u32StructStartTag;
    Encoder_Parameter stEncoderParams;
    TsipOutput_Params stTsipOutParams;
    Rtmp_Params stRtmpParams;
    u32 u32StructCRC;
    u32 u32StructEndTag;
};

struct ST_ZK_PARAMS {
    u32 u32StructStartTag;
    u32 u32StructVersionIndex;
    ST_ZK_QV4 stQV_4_Params;
    u32 u32StructCRC;
    u32 u32StructEndTag;
};

// The file layout, offsets from the start of the file.
constexpr u32 PARAMS_IMAGE_SIZE = 7352;
constexpr u32 PARAMS_QV4_OFFSET = 8;
constexpr u32 PARAMS_QV4_SIZE = 7336;
constexpr u32 PARAMS_ENCODER_OFFSET = 12;
constexpr u32 PARAMS_TSIP_OFFSET = 2180;
constexpr u32 PARAMS_RTMP_OFFSET = 2332;
constexpr u32 PARAMS_QV4_CRC_OFFSET = 7336;
constexpr u32 PARAMS_QV4_END_OFFSET = 7340;
constexpr u32 PARAMS_CRC_OFFSET = 7344;
constexpr u32 PARAMS_END_OFFSET = 7348;

static_assert(sizeof(ST_ZK_QV4) == PARAMS_QV4_SIZE, "inner block is 7336 bytes");
static_assert(sizeof(ST_ZK_PARAMS) == PARAMS_IMAGE_SIZE, "image is 7352 bytes");
static_assert(offsetof(ST_ZK_PARAMS, stQV_4_Params) == PARAMS_QV4_OFFSET, "layout");
static_assert(PARAMS_QV4_OFFSET + offsetof(ST_ZK_QV4, stEncoderParams) == PARAMS_ENCODER_OFFSET, "layout");
static_assert(PARAMS_QV4_OFFSET + offsetof(ST_ZK_QV4, stTsipOutParams) == PARAMS_TSIP_OFFSET, "layout");
static_assert(PARAMS_QV4_OFFSET + offsetof(ST_ZK_QV4, stRtmpParams) == PARAMS_RTMP_OFFSET, "layout");
static_assert(PARAMS_QV4_OFFSET + offsetof(ST_ZK_QV4, u32StructCRC) == PARAMS_QV4_CRC_OFFSET, "layout");
static_assert(PARAMS_QV4_OFFSET + offsetof(ST_ZK_QV4, u32StructEndTag) == PARAMS_QV4_END_OFFSET, "layout");
static_assert(offsetof(ST_ZK_PARAMS, u32StructCRC) == PARAMS_CRC_OFFSET, "layout");
static_assert(offsetof(ST_ZK_PARAMS, u32StructEndTag) == PARAMS_END_OFFSET, "layout");

// ---- the records as stored (shared by the image and the backup) ----

bool PARAMS_PutEncoderParams(u8 *out, size_t size, const Encoder_Parameter &record);
bool PARAMS_GetEncoderParamsFrom(const u8 *in, size_t size, Encoder_Parameter &record);
bool PARAMS_PutTsipParams(u8 *out, size_t size, const TsipOutput_Params &record);
bool PARAMS_GetTsipParamsFrom(const u8 *in, size_t size, TsipOutput_Params &record);
bool PARAMS_PutRtmpParams(u8 *out, size_t size, const Rtmp_Params &record);
bool PARAMS_GetRtmpParamsFrom(const u8 *in, size_t size, Rtmp_Params &record);
// The whole image to and from its 7352 file bytes (CRCs and tags as they are).
bool PARAMS_ImageToBytes(const ST_ZK_PARAMS &image, u8 *out, size_t size);
bool PARAMS_ImageFromBytes(const u8 *in, size_t size, ST_ZK_PARAMS &image);

// ---- lock ----

// The one lock of the in-memory image: building it, its CRCs and the file
// write all happen under it, and every writer of the image takes it.
int PARAMS_InitParametersSem();
int PARAMS_GetParametersSem();
int PARAMS_FreeParametersSem();

// ---- the image ----

ST_ZK_PARAMS *PARAMS_GetCurParamsHandler();
zkErrCode PARAMS_GetEncodeParams(ST_ZK_QV4 *out);
// Computes both CRCs into `image` and stores it; 0, 1 when the file could
// not be written (the previous file stays), 4 for a null image.
int PARAMS_ParametersSave(ST_ZK_PARAMS *image);
int PARAMS_SaveCurParam();
// Copies the record into the image, stores it and rewrites the JSON file.
int PARAMS_SaveEncodeParams(Encoder_Parameter record);
// The same for the other two parts of the image (taken under the lock, so
// that no save writes a half-copied part); the JSON file is the caller's.
int PARAMS_SaveTsipParams(const TsipOutput_Params *record);
int PARAMS_SaveRtmpParams(const Rtmp_Params *record);
// Rebuilds the whole image (tags, version, the three parts) from the web
// encoder copy, the web TS-over-IP copy and the RTMP record, and stores it.
int PARAMS_RebuildAndSave();

// 0 valid, 1 missing or damaged, 15 valid CRC but other size or version.
int PARAMS_VerifyConfigFiles();
int PARAMS_Load();
int PARAMS_Update_EncodePara();
int PARAMS_Init();

// ---- files of the TS and EAS configuration ----

zkErrCode PARAMS_VerifyTSConfigFiles(const char *name, u32 length);
zkErrCode PARAMS_ReadFile(const char *name, u8 *buffer, u32 length);
zkErrCode PARAMS_WriteFile(const char *name, const u8 *buffer, u32 length);

// Writes `length` bytes as the whole new content of the card file `cardPath`:
// into a temporary file beside it, synced, then renamed over it, so that a
// power cut leaves either the old or the new content. 0, or -1 (logged).
int PARAMS_WriteFileAtomic(const char *cardPath, const u8 *data, size_t length);
