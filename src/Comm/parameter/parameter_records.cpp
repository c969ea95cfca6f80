/*
 * Holds the process-wide TS-over-IP, EAS and RTMP records behind handle getters, and applies new
 * RTMP settings. An RTMP edit goes through Parameter_ApplayRtmpParames. It first checks the web
 * encoder copy for RTMP-compatible codecs, then copies the record into the live one. Each channel
 * is then compared field by field with the last applied settings, so a changed channel is reset,
 * and the record is stored in the parameter image and the JSON mirror. Parameter_InitRtmpParameter
 * runs the same change test once at start-up against the zeroed last-applied copy.
 */
#include "Comm/parameter/parameter_records.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "Comm/parameter/parameter_json.h"
#include "CommonModules/Log/log.h"
#include "Params/params.h"
#include "Rtmp/rtmp.h"

namespace {

// Live and web copies: the getters below hand out these addresses, so all their callers share this
// storage.
TsipOutput_Params s_stTsipParams;
TsipOutput_Params s_stTsipParams_Web;
EAS_Params s_stEASParams;
EAS_Params s_stEASParams_Web;
Rtmp_Params s_stRtmpParams;
Rtmp_Status s_stRtmpStatus;
// What the change test last applied; all zero from process start, so the
// first test after start-up flags every channel that has settings.
Rtmp_Params s_stRtmpParams_Last;

// Atomic so the switch can be read and set through the accessors without a lock.
std::atomic<bool> g_isStartRtmpOutput{false};

// Server of the default push; the path is the live application.
const char kDefaultRtmpUrl[] = "rtmp://192.0.2.1/live";
const char kDefaultRtmpUser[] = "qzmvt";
// Stand-in for user names and passwords in log lines.
const char kHidden[] = "******";

// Zeroes the whole field first, and snprintf keeps at most size - 1 characters. The field
// therefore always ends in a zero and every byte after the text is zero, which keeps the
// whole-field comparisons in the change test stable.
void putText(u8 *field, size_t size, const char *text)
{
    memset(field, 0, size);
    snprintf(reinterpret_cast<char *>(field), size, "%s", text);
}

// A text field as a printable string, even when the field holds no terminator.
struct FieldText {
    // One byte over the longest field (RTMP_URL_LEN), so a field of 1024 non-zero bytes still gets
    // its terminator; the 200-byte credential fields fit too.
    char text[RTMP_URL_LEN + 1];
    FieldText(const u8 *field, size_t size)
    {
        // strnlen stops at size, so the copy never reads past the field even without a terminator.
        size_t n = strnlen(reinterpret_cast<const char *>(field), size);
        memcpy(text, field, n);
        text[n] = '\0';
    }
};

// Compares the whole fixed-size field, bytes after the terminator included, so the same text with
// different trailing bytes counts as a change.
bool changed(const void *a, const void *b, size_t n) { return memcmp(a, b, n) != 0; }

// The two audio type codes the RTMP check accepts; its log calls the required format AAC.
bool audioIsAac(u32 type) { return type == 4 || type == 5; }

}  // namespace

TsipOutput_Params *Parameter_GetTsipParamsHandle() { return &s_stTsipParams; }
TsipOutput_Params *Parameter_GetTsipParamsHandle_Web() { return &s_stTsipParams_Web; }
EAS_Params *Parameter_GetEASparamsHandle() { return &s_stEASParams; }
EAS_Params *Parameter_GetEASparamsHandle_Web() { return &s_stEASParams_Web; }
Rtmp_Params *Parameter_GetRtmpParamsHandle() { return &s_stRtmpParams; }
Rtmp_Status *Parameter_GetRtmpStatusHandle() { return &s_stRtmpStatus; }
bool Parameter_GetRtmpOutputFlag() { return g_isStartRtmpOutput; }
void Parameter_SetRtmpOutputFlag(bool on) { g_isStartRtmpOutput = on; }

// Sets both channels to disabled, port 1935, no encryption, the default server URL, stream names
// live_stream0 and live_stream1, and the default user name as both user name and password. No
// change test runs, so nothing is reset until the record is applied.
void Parameter_DefaultRtmpParameter()
{
    Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    if (rtmp == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Parameter is ERROR\n");
        return;
    }
    for (u32 ch = 0; ch < 2; ++ch) {
        rtmp->u8Enable[ch] = 0;
        rtmp->u16Port[ch] = 1935;
        rtmp->u8Encryt[ch] = 0;
        putText(rtmp->u8FMSURL[ch], RTMP_URL_LEN, kDefaultRtmpUrl);
        char name[32];
        snprintf(name, sizeof name, "live_stream%u", ch);
        putText(rtmp->u8StreamName[ch], RTMP_URL_LEN, name);
        putText(rtmp->u8UserName[ch], RTMP_USER_LEN, kDefaultRtmpUser);
        putText(rtmp->u8Password[ch], RTMP_USER_LEN, kDefaultRtmpUser);
    }
}

int Parameter_InitRtmpParameter()
{
    g_isStartRtmpOutput = false;
    // Against the all-zero last-applied copy, e.g. a stored port of 1935 differs from 0, so each
    // channel with any non-zero setting is logged and reset here.
    Parameter_isModifyRtmpParames(0, &s_stRtmpParams);
    Parameter_isModifyRtmpParames(1, &s_stRtmpParams);
    return 0;
}

// Only index channel of each array is read. Each field that differs from the last-applied copy is
// logged and copied into it, and any difference asks the RTMP module to reset that channel. A
// second call with the same record therefore finds nothing and resets nothing.
zkErrCode Parameter_isModifyRtmpParames(u32 channel, const Rtmp_Params *record)
{
    if (record == nullptr || channel >= 2) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Parameter is ERROR\n");
        return ZK_ERR_FAILURE;
    }
    Rtmp_Params &last = s_stRtmpParams_Last;
    const u32 ch = channel;
    bool any = false;
    if (record->u8Enable[ch] != last.u8Enable[ch]) {
        ZK_LOG(LOG_INFO, "PARAM", "channel = %d u8Enable %d --> %d\n\n", (int)ch, last.u8Enable[ch],
               record->u8Enable[ch]);
        last.u8Enable[ch] = record->u8Enable[ch];
        any = true;
    }
    if (changed(record->u8FMSURL[ch], last.u8FMSURL[ch], RTMP_URL_LEN)) {
        ZK_LOG(LOG_INFO, "PARAM", "channel = %d u8FMSURL %s --> %s\n\n", (int)ch,
               FieldText(last.u8FMSURL[ch], RTMP_URL_LEN).text, FieldText(record->u8FMSURL[ch], RTMP_URL_LEN).text);
        memcpy(last.u8FMSURL[ch], record->u8FMSURL[ch], RTMP_URL_LEN);
        any = true;
    }
    if (changed(record->u8StreamName[ch], last.u8StreamName[ch], RTMP_URL_LEN)) {
        ZK_LOG(LOG_INFO, "PARAM", "channel = %d u8StreamName %s --> %s\n\n", (int)ch,
               FieldText(last.u8StreamName[ch], RTMP_URL_LEN).text,
               FieldText(record->u8StreamName[ch], RTMP_URL_LEN).text);
        memcpy(last.u8StreamName[ch], record->u8StreamName[ch], RTMP_URL_LEN);
        any = true;
    }
    if (record->u16Port[ch] != last.u16Port[ch]) {
        ZK_LOG(LOG_INFO, "PARAM", "channel = %d u16Port %d --> %d\n\n", (int)ch, last.u16Port[ch], record->u16Port[ch]);
        last.u16Port[ch] = record->u16Port[ch];
        any = true;
    }
    if (record->u8Encryt[ch] != last.u8Encryt[ch]) {
        ZK_LOG(LOG_INFO, "PARAM", "channel = %d u8Encryt %d --> %d\n\n", (int)ch, last.u8Encryt[ch],
               record->u8Encryt[ch]);
        last.u8Encryt[ch] = record->u8Encryt[ch];
        any = true;
    }
    // Credentials are never written to a log: the line says only that they changed.
    if (changed(record->u8UserName[ch], last.u8UserName[ch], RTMP_USER_LEN)) {
        ZK_LOG(LOG_INFO, "PARAM", "channel = %d u8UserName %s --> %s\n\n", (int)ch, kHidden, kHidden);
        memcpy(last.u8UserName[ch], record->u8UserName[ch], RTMP_USER_LEN);
        any = true;
    }
    if (changed(record->u8Password[ch], last.u8Password[ch], RTMP_USER_LEN)) {
        ZK_LOG(LOG_INFO, "PARAM", "channel = %d u8Password %s --> %s\n\n", (int)ch, kHidden, kHidden);
        memcpy(last.u8Password[ch], record->u8Password[ch], RTMP_USER_LEN);
        any = true;
    }
    if (any) zkRtmp_SetRtmpReset((int)ch, 1);
    return ZK_SUCCESS;
}

// Rejects an enabled channel whose web encoder settings are not video type 0 with audio type 4 or
// 5, or whose second audio is on with another type. Disabled channels are skipped and channel 0 is
// checked first, e.g. channel 1 enabled with audio type 3 returns ZK_ERR_RTMP_AUDIO_FORMAT even
// when channel 0 passes.
zkErrCode Parameter_AudioEncodeTypeWitchCheck(const Rtmp_Params *record)
{
    if (record == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Parameter is ERROR\n");
        return ZK_ERR_FAILURE;
    }
    const Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    for (u32 ch = 0; ch < 2; ++ch) {
        if (record->u8Enable[ch] == 0) continue;
        if (web->VID_EncoderType[ch].value != 0 || !audioIsAac(web->HW_AudioEncoderType[ch].value)) {
            ZK_LOG(LOG_ERROR, "PARAM", "channel:%d rtmp is enable but video or audio encode type is not support\n",
                   (int)ch);
            return ZK_ERR_RTMP_AUDIO_FORMAT;
        }
        if (Parameter_GetAudio2Enable(ch) && !audioIsAac(web->HW_Audio2EncoderType[ch].value)) {
            ZK_LOG(LOG_ERROR, "PARAM",
                   "channel:%d Audio2 Enable, rtmp is enable but audio encode type is not aac formate\n", (int)ch);
            return ZK_ERR_RTMP_AUDIO_FORMAT;
        }
    }
    return ZK_SUCCESS;
}

// A rejected record changes nothing. Otherwise the record becomes the live one, each channel is
// change-tested (only differing ones are reset), and it is stored to the image and mirrored to
// JSON.
zkErrCode Parameter_ApplayRtmpParames(const Rtmp_Params *record)
{
    if (record == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Parameter is ERROR\n");
        return ZK_ERR_FAILURE;
    }
    zkErrCode check = Parameter_AudioEncodeTypeWitchCheck(record);
    if (check != ZK_SUCCESS) return check;
    // The caller may pass the record itself.
    if (record != &s_stRtmpParams) s_stRtmpParams = *record;
    // Both channels are tested even if only one was edited; an unchanged channel is not reset.
    Parameter_isModifyRtmpParames(0, &s_stRtmpParams);
    Parameter_isModifyRtmpParames(1, &s_stRtmpParams);
    // The settings are in force either way; a failed store is reported.
    int saved = PARAMS_SaveRtmpParams(&s_stRtmpParams);
    // The mirror is written even when the image store failed; e.g. saved 1 and mirrored 0 still
    // returns ZK_ERR_FAILURE.
    int mirrored = DATA_Save();
    return saved == 0 && mirrored == 0 ? ZK_SUCCESS : ZK_ERR_FAILURE;
}
