// The parameter image file: agreement with an independent reader and writer
// (sim/tools/param_image.py), verification and recovery of damaged files,
// repairs of old images, power cuts during a save, concurrent savers and a
// full file system.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_json.h"
#include "Common/common.h"
#include "Params/params.h"
#include "Params/params_backup.h"
#include "Tsip/tsip.h"
#include "UserAuthor/user_author.h"
#include "param_test_support.h"

namespace {

std::string ImageFile() { return zktest::ReadFile(ptest::ImagePath()); }
// ASSERT_TRUE works here only because the helper returns void. A failed write aborts only this
// helper, so callers keep running.
void PutImage(const std::string &bytes) { ASSERT_TRUE(zktest::WriteFile(ptest::ImagePath(), bytes)); }

u32 Le32(const std::string &b, size_t at)
{
    // Reads a little-endian word; bytes 01 02 03 04 at `at` give 0x04030201.
    return (u32)(u8)b[at] | (u32)(u8)b[at + 1] << 8 | (u32)(u8)b[at + 2] << 16 | (u32)(u8)b[at + 3] << 24;
}

void SetLe32(std::string &b, size_t at, u32 v)
{
    // Writes v as four little-endian bytes at `at`, the inverse of Le32.
    for (int i = 0; i < 4; ++i) b[at + i] = (char)(v >> (8 * i));
}

u32 Crc(const std::string &b, size_t length)
{
    // CRC over the first `length` bytes, seeded with PARAMS_CRC_INITIAL as the card's own check
    // is.
    return Common_CRCCalculate(reinterpret_cast<const u8 *>(b.data()), (u32)length, PARAMS_CRC_INITIAL);
}

// Whether bytes are a whole image with both CRCs right (read-only check).
bool ImageIsSound(const std::string &b)
{
    // The size test comes first, so substr and Le32 never read past a short buffer. The outer CRC
    // covers everything before PARAMS_CRC_OFFSET. The inner CRC covers the QV4 section except its
    // last 8 bytes.
    return b.size() == PARAMS_IMAGE_SIZE && Crc(b, PARAMS_CRC_OFFSET) == Le32(b, PARAMS_CRC_OFFSET) &&
           Crc(b.substr(PARAMS_QV4_OFFSET), PARAMS_QV4_SIZE - 8) == Le32(b, PARAMS_QV4_CRC_OFFSET);
}

std::string Hex(const u8 *p, size_t n)
{
    // Lower-case hex, two digits per byte with no separator, matching the strings the image tool
    // emits; bytes 0x6f 0x70 give "6f70".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Two complete and different sets of settings, carried by all three records
// (and by the JSON file, so that any of them can come back from there).
void ApplySettings(int variant)
{
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    for (u32 ch = 0; ch < 2; ++ch) {
        // Values differ per channel and per variant, so a swapped channel or a record from the
        // other variant fails SettingsVariant.
        live->VID_EncodeRate[ch].value = variant ? 6000 + ch : 7000 + ch;
        live->TS_PMT_PID[ch].value = variant ? 500 + ch : 600 + ch;
        // Variant 0 stores a negative volume as its unsigned 32-bit pattern, checking that such
        // values survive every path.
        live->HW_AudioVolume[ch].value = variant ? 2000u : (u32)-3000;
        live->PeakToAverage[ch].value = variant ? 111 : 222;
        tsip->u32DestIP[ch] = variant ? 0xE9000101u + ch : 0xEF010203u + ch;
        tsip->u16DestPort[ch] = (u16)(variant ? 4000 + ch : 5000 + ch);
        // Stream names come out as "alpha-0", "alpha-1", "beta-0" or "beta-1".
        snprintf((char *)rtmp->u8StreamName[ch], RTMP_URL_LEN, "%s-%u", variant ? "beta" : "alpha", ch);
        rtmp->u16Port[ch] = (u16)(variant ? 1940 : 1950);
    }
    live->HDCP_SWITCH.value = variant ? 1 : 0;
    tsip->u32SourceIp = variant ? 0xC0000201u : 0xC6336401u;
    *Parameter_GetParamsHandle_Web() = *live;
    *Parameter_GetTsipParamsHandle_Web() = *tsip;
}

// 0 or 1 when the copies hold exactly that set, -1 for anything else.
int SettingsVariant()
{
    // A variant matches only if the live and web encoder copies are byte-identical and every field
    // written by ApplySettings holds that variant's value. A mix of both variants therefore gives
    // -1.
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    const Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    const TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    const Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    for (int variant = 0; variant < 2; ++variant) {
        bool all = memcmp(live, web, sizeof *live) == 0 && live->HDCP_SWITCH.value == (variant ? 1u : 0u) &&
                   tsip->u32SourceIp == (variant ? 0xC0000201u : 0xC6336401u);
        for (u32 ch = 0; ch < 2 && all; ++ch) {
            char name[32];
            snprintf(name, sizeof name, "%s-%u", variant ? "beta" : "alpha", ch);
            all = live->VID_EncodeRate[ch].value == (variant ? 6000 + ch : 7000 + ch) &&
                  live->TS_PMT_PID[ch].value == (variant ? 500 + ch : 600 + ch) &&
                  live->HW_AudioVolume[ch].value == (variant ? 2000u : (u32)-3000) &&
                  live->PeakToAverage[ch].value == (variant ? 111u : 222u) &&
                  tsip->u32DestIP[ch] == (variant ? 0xE9000101u + ch : 0xEF010203u + ch) &&
                  tsip->u16DestPort[ch] == (variant ? 4000 + ch : 5000 + ch) &&
                  strcmp((const char *)rtmp->u8StreamName[ch], name) == 0 &&
                  rtmp->u16Port[ch] == (variant ? 1940 : 1950);
        }
        if (all) return variant;
    }
    return -1;
}

// A process start over the files as they are.
void Restart()
{
    ptest::ResetStore(true);
    ZKUser_SetAverageUser();
    // PARAMS_Init runs as an average user, the way the card starts. It must succeed even when it
    // has to fall back to the JSON file or to factory settings.
    ASSERT_EQ(PARAMS_Init(), 0);
}

class ParamsImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ptest::LogCapture::Get().Clear();
        ptest::ResetStore();
        ZKUser_SetSuperUser();
        ptest::SetBoardType(1);
        ptest::SetHWVersion(0);
    }
    // Image of settings `variant` on disk, and (optionally) the JSON file of `jsonVariant`.
    std::string StoreSettings(int variant, int jsonVariant = -1)
    {
        // Starts from factory settings so fields that ApplySettings does not set are the same in
        // both the image and the JSON file.
        PARAMS_Encode_Default();
        if (jsonVariant >= 0) {
            // The JSON file is saved before the image. When jsonVariant differs from variant, the
            // two files disagree, and a test can tell which one a start read from.
            ApplySettings(jsonVariant);
            EXPECT_EQ(DATA_Save(), 0);
        }
        ApplySettings(variant);
        EXPECT_EQ(PARAMS_RebuildAndSave(), 0);
        return ImageFile();
    }
};

// ---- agreement with the independent reader and writer ----

TEST_F(ParamsImage, FactoryImageEqualsTheIndependentWritersByteForByte)
{
    // The cases cover two board types, an all-ones board value and several hardware versions. The
    // user level decides whether the tool is asked for coded or zeroed advanced cells.
    const struct {
        u32 board, version;
        bool super;
    } cases[] = {{1, 0, true}, {0, 2, true}, {0, 7, true}, {0xFFFFFFFFu, 5, true}, {1, 0, false}, {0, 4, false}};
    for (const auto &c : cases) {
        ptest::ResetStore();
        ptest::SetBoardType(c.board);
        ptest::SetHWVersion(c.version);
        if (c.super)
            ZKUser_SetSuperUser();
        else
            ZKUser_SetAverageUser();
        ASSERT_EQ(PARAMS_Encode_Default(), 0);
        std::string tool = zktest::RootPath("/tool.img");
        ASSERT_EQ(ptest::RunImageTool("defaults --board-type " + std::to_string(c.board) + " --hw-version " +
                                      std::to_string(c.version) + " --advanced " + (c.super ? "coded" : "zero") +
                                      " '" + tool + "'"),
                  0);
        std::string ours = ImageFile();
        std::string theirs = zktest::ReadFile(tool);
        ASSERT_EQ(ours.size(), theirs.size());
        // Comparing byte by byte makes a failure report the first differing offset, not just an
        // inequality.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ((u8)ours[i], (u8)theirs[i]) << "board " << c.board << " version " << c.version << " byte " << i;
        // The factory image must also pass the card's own verification.
        EXPECT_EQ(PARAMS_VerifyConfigFiles(), 0);
    }
}

TEST_F(ParamsImage, IndependentReaderReadsWhatTheCardWrites)
{
    PARAMS_Encode_Default();
    ApplySettings(1);
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    // Reserved and padding fields get distinctive values, so the dump is shown to carry fields the
    // card itself never interprets.
    web->Reserved3 = {0x1F00, 0xCAFEBABE};
    TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle_Web();
    tsip->u8NetWorkCardEnable = 1;
    tsip->u16PSIInterval = 0xBEEF;
    tsip->U8UniCastFlag[1] = 1;
    tsip->u8Res[80] = 0x5A;
    Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    memset(rtmp->u8Password[1], 'p', RTMP_USER_LEN);  // a full field without terminator
    rtmp->u8Res[99] = 0x77;
    ASSERT_EQ(PARAMS_RebuildAndSave(), 0);

    std::string out;
    ASSERT_EQ(ptest::RunImageTool("dump '" + ptest::ImagePath() + "'", &out), 0);
    cJSON *root = cJSON_Parse(out.c_str());
    ASSERT_NE(root, nullptr) << out;
    // Numbers come back as doubles. Any u32 value is exact in a double, so the cast back loses
    // nothing.
    auto num = [](const cJSON *o, const char *k) { return (u32)cJSON_GetObjectItem(o, k)->valuedouble; };
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(root, "crc_ok")));
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(root, "qv4_crc_ok")));
    EXPECT_EQ(num(root, "start_tag"), PARAMS_START_TAG);
    EXPECT_EQ(num(root, "version"), PARAMS_VERSION);
    EXPECT_EQ(num(root, "qv4_start_tag"), PARAMS_QV4_START_TAG);
    EXPECT_EQ(num(root, "qv4_end_tag"), PARAMS_END_TAG);
    EXPECT_EQ(num(root, "end_tag"), PARAMS_END_TAG);
    // The encoder record is read as a flat array of address/value cells. The dump lists them as
    // [address, value] pairs in the same order.
    const Parameter_Common *cells = Param_Cells(web);
    const cJSON *list = cJSON_GetObjectItem(root, "cells");
    ASSERT_EQ(cJSON_GetArraySize(list), (int)ENCODER_PARAM_CELLS);
    for (u32 i = 0; i < ENCODER_PARAM_CELLS; ++i) {
        const cJSON *pair = cJSON_GetArrayItem(list, (int)i);
        EXPECT_EQ((u32)cJSON_GetArrayItem(pair, 0)->valuedouble, cells[i].address) << i;
        EXPECT_EQ((u32)cJSON_GetArrayItem(pair, 1)->valuedouble, cells[i].value) << i;
    }
    const cJSON *t = cJSON_GetObjectItem(root, "tsip");
    EXPECT_EQ(num(t, "u8NetWorkCardEnable"), 1u);
    EXPECT_EQ(num(t, "u16PSIInterval"), 0xBEEFu);
    EXPECT_EQ(num(t, "u32SourceIp"), tsip->u32SourceIp);
    EXPECT_EQ((u32)cJSON_GetArrayItem(cJSON_GetObjectItem(t, "u32DestIP"), 1)->valuedouble, tsip->u32DestIP[1]);
    EXPECT_EQ((u32)cJSON_GetArrayItem(cJSON_GetObjectItem(t, "u16DestPort"), 0)->valuedouble, tsip->u16DestPort[0]);
    EXPECT_EQ((u32)cJSON_GetArrayItem(cJSON_GetObjectItem(t, "U8UniCastFlag"), 1)->valuedouble, 1u);
    // Byte arrays are compared as the hex strings the dump uses, including the password field that
    // fills its whole length with no terminator.
    EXPECT_EQ(std::string(cJSON_GetObjectItem(t, "u8Res")->valuestring), Hex(tsip->u8Res, sizeof tsip->u8Res));
    const cJSON *r = cJSON_GetObjectItem(root, "rtmp");
    EXPECT_EQ(std::string(cJSON_GetArrayItem(cJSON_GetObjectItem(r, "u8StreamName"), 1)->valuestring),
              Hex(rtmp->u8StreamName[1], RTMP_URL_LEN));
    EXPECT_EQ(std::string(cJSON_GetArrayItem(cJSON_GetObjectItem(r, "u8Password"), 1)->valuestring),
              Hex(rtmp->u8Password[1], RTMP_USER_LEN));
    EXPECT_EQ((u32)cJSON_GetArrayItem(cJSON_GetObjectItem(r, "u16Port"), 0)->valuedouble, 1940u);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(r, "u8Res")->valuestring), Hex(rtmp->u8Res, sizeof rtmp->u8Res));
    cJSON_Delete(root);
}

TEST_F(ParamsImage, CardLoadsWhatTheIndependentWriterWrites)
{
    // Start from the tool's factory image and change every kind of field.
    std::string base = zktest::RootPath("/base.img");
    ASSERT_EQ(ptest::RunImageTool("defaults --board-type 1 '" + base + "'"), 0);
    std::string out;
    ASSERT_EQ(ptest::RunImageTool("dump '" + base + "'", &out), 0);
    cJSON *desc = cJSON_Parse(out.c_str());
    ASSERT_NE(desc, nullptr);
    // Cell 6 is the record's Reserved0, checked after the restart. Setting its value to 0xFFFFFFFF
    // checks that a full 32-bit value survives the tool and the load.
    cJSON *cells = cJSON_GetObjectItem(desc, "cells");
    // VID_EncodeRate of channel 1 (cell 68) and an address-sized value in a reserved cell.
    cJSON_ReplaceItemInArray(cJSON_GetArrayItem(cells, 68), 1, cJSON_CreateNumber(4321));
    cJSON *reserved = cJSON_GetArrayItem(cells, 6);
    cJSON_ReplaceItemInArray(reserved, 0, cJSON_CreateNumber(0x1234));
    cJSON_ReplaceItemInArray(reserved, 1, cJSON_CreateNumber(4294967295.0));
    cJSON *tsip = cJSON_GetObjectItem(desc, "tsip");
    // The value is above 2^31, so the gateway field must load as unsigned.
    cJSON_ReplaceItemInObject(tsip, "u32GateIp", cJSON_CreateNumber(3325256958.0));
    cJSON_ReplaceItemInObject(tsip, "u8NetWorkCardEnable", cJSON_CreateNumber(1));
    cJSON_ReplaceItemInArray(cJSON_GetObjectItem(tsip, "u16ConstantRate"), 1, cJSON_CreateNumber(65535));
    cJSON *rtmp = cJSON_GetObjectItem(desc, "rtmp");
    cJSON_ReplaceItemInArray(cJSON_GetObjectItem(rtmp, "u8UserName"), 0,
                             cJSON_CreateString("6f70657261746f72"));  // "operator"
    cJSON_ReplaceItemInArray(cJSON_GetObjectItem(rtmp, "u8Enable"), 1, cJSON_CreateNumber(1));
    // Tags, CRCs and the version are removed, so `build` has to produce them itself. The card
    // accepting the file then proves both sides compute them alike.
    for (const char *drop : {"start_tag", "qv4_start_tag", "qv4_crc", "qv4_crc_ok", "qv4_end_tag", "crc", "crc_ok",
                             "end_tag", "version"})
        cJSON_DeleteItemFromObject(desc, drop);
    char *text = cJSON_Print(desc);
    cJSON_Delete(desc);
    zktest::WriteFile(zktest::RootPath("/desc.json"), text);
    cJSON_free(text);
    ASSERT_EQ(ptest::RunImageTool("build '" + zktest::RootPath("/desc.json") + "' '" + ptest::ImagePath() + "'"), 0);

    Restart();
    // The image loads directly, with no fallback to factory parameters.
    EXPECT_FALSE(ptest::LogCapture::Get().Contains("Factory parameters"));
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    EXPECT_EQ(live->VID_EncodeRate[1].value, 4321u);
    EXPECT_EQ(live->Reserved0.address, 0x1234u);
    EXPECT_EQ(live->Reserved0.value, 0xFFFFFFFFu);
    // A cell left untouched keeps the tool's default value.
    EXPECT_EQ(live->TS_PMT_PID[1].value, 200u);
    EXPECT_EQ(memcmp(live, Parameter_GetParamsHandle_Web(), sizeof *live), 0);
    EXPECT_EQ(Parameter_GetTsipParamsHandle()->u32GateIp, 3325256958u);
    EXPECT_EQ(Parameter_GetTsipParamsHandle()->u16ConstantRate[1], 65535u);
    EXPECT_EQ(Parameter_GetTsipParamsHandle()->u8NetWorkCardEnable, 0u);  // every start clears it
    EXPECT_STREQ((const char *)Parameter_GetRtmpParamsHandle()->u8UserName[0], "operator");
    EXPECT_EQ(Parameter_GetRtmpParamsHandle()->u8Enable[1], 1u);
}

// ---- verification and recovery ----

TEST_F(ParamsImage, DamagedFilesGiveTheirResultAndRecoverFromTheJsonFile)
{
    // Image: settings 0. JSON file: settings 1.
    const std::string good = StoreSettings(0, 1);
    // The JSON file holds settings 1 and the good image settings 0. Which variant loads shows
    // which source the start used.
    const std::string json = zktest::ReadFile(ptest::JsonPath());
    ASSERT_TRUE(ImageIsSound(good));

    auto flip = [](size_t at) {
        return [at](std::string b) {
            // Flipping a single bit in one byte is enough to break that byte's tag, CRC or checked
            // contents.
            b[at] ^= 0x10;
            return b;
        };
    };
    // A file of `size` bytes whose CRC word, 8 bytes before its end, is right.
    auto crcRight = [](size_t size, u32 version) {
        return [size, version](std::string b) {
            // The buffer is padded with zeros or cut to `size`, the version is written at byte 4
            // when it fits, and a correct CRC goes 8 bytes before the end. For size 100, the CRC
            // sits at offset 92 over bytes 0–91.
            b.resize(size, '\0');
            if (size >= 8) SetLe32(b, 4, version);
            SetLe32(b, size - 8, Crc(b, size - 8));
            return b;
        };
    };
    struct Case {
        const char *what;
        std::function<std::string(std::string)> mutate;  // null: no file
        // `verify` is the expected PARAMS_VerifyConfigFiles result. `kept` tells whether the image
        // file is still there after verification.
        int verify;
        // The channel-cell offset is 12 + 8*68 + 4 = 560, the value word of cell 68, since cells
        // are 8 bytes from byte 12 on.
        bool kept;
    } cases[] = {
        {"missing", nullptr, 1, false},
        {"empty", [](std::string) { return std::string(); }, 1, false},
        {"11 bytes", [](std::string b) { return b.substr(0, 11); }, 1, false},
        {"12 bytes", [](std::string b) { return b.substr(0, 12); }, 1, false},
        {"cut short by one", [](std::string b) { return b.substr(0, b.size() - 1); }, 1, false},
        {"one byte too many", [](std::string b) { return b + "x"; }, 1, false},
        {"start tag", flip(0), 1, false},
        {"version word", flip(5), 1, false},
        {"inner start tag", flip(8), 1, false},
        {"a channel cell", flip(12 + 8 * 68 + 4), 1, false},
        {"end marker cell", flip(12 + 8 * 251 + 1), 1, false},
        {"TS-over-IP record", flip(PARAMS_TSIP_OFFSET + 9), 1, false},
        {"RTMP record", flip(PARAMS_RTMP_OFFSET + 2060), 1, false},
        {"inner CRC", flip(PARAMS_QV4_CRC_OFFSET), 1, false},
        {"inner end tag", flip(PARAMS_QV4_END_OFFSET + 3), 1, false},
        {"outer CRC", flip(PARAMS_CRC_OFFSET + 2), 1, false},
        // The last word is outside the CRC: the settings are intact and load.
        {"outer end tag", flip(PARAMS_END_OFFSET), 0, true},
        {"other version, CRC right", crcRight(PARAMS_IMAGE_SIZE, PARAMS_VERSION + 1), 15, false},
        {"one byte short, CRC right", crcRight(PARAMS_IMAGE_SIZE - 1, PARAMS_VERSION), 15, false},
        {"one byte long, CRC right", crcRight(PARAMS_IMAGE_SIZE + 1, PARAMS_VERSION), 15, false},
        {"100 bytes, CRC right", crcRight(100, PARAMS_VERSION), 15, false},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty store holding the JSON file and the damaged image.
        // Verification may delete the image.
        ptest::ResetStore();
        zktest::WriteFile(ptest::JsonPath(), json);
        if (c.mutate) PutImage(c.mutate(good));
        EXPECT_EQ(PARAMS_VerifyConfigFiles(), c.verify) << c.what;
        EXPECT_EQ(zktest::FileExists(ptest::ImagePath()), c.kept) << c.what;

        // A start over the same damage: the image's settings, or the JSON file's.
        if (c.mutate) PutImage(c.mutate(good));
        Restart();
        // A kept image gives its own settings 0. A rejected one gives the JSON file's settings 1.
        EXPECT_EQ(SettingsVariant(), c.kept ? 0 : 1) << c.what;
        // The factory-parameters log line is expected for exactly the cases where verification
        // returns 1. The cases returning 15 and 0 must not log it.
        EXPECT_EQ(ptest::LogCapture::Get().Contains("Factory parameters"), c.verify == 1) << c.what;
        ptest::LogCapture::Get().Clear();
        // What was recovered is in the image at once: a second start keeps it.
        EXPECT_EQ(PARAMS_VerifyConfigFiles(), 0) << c.what;
        Restart();
        EXPECT_EQ(SettingsVariant(), c.kept ? 0 : 1) << c.what << " (second start)";
    }
}

TEST_F(ParamsImage, FileThatCannotBeOpenedNowIsKept)
{
    const std::string good = StoreSettings(0);
    // No descriptor left: the open fails for a reason that passes.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor. Capping the limit at that number makes the next open
    // fail with a resource error.
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    struct rlimit tight = saved;
    tight.rlim_cur = (rlim_t)probe;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int verify = PARAMS_VerifyConfigFiles();
    // The limit is restored before any assertion, so a failure cannot leave later tests without
    // descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(verify, 1);
    // A file that merely could not be opened is reported as 1 but not deleted as if it were
    // damaged.
    EXPECT_EQ(ImageFile(), good);
}

TEST_F(ParamsImage, FailedLoadNeverReachesTheParameters)
{
    const std::string good = StoreSettings(0);
    ptest::ResetStore(true);
    PutImage(good.substr(0, 7000));  // as if the file shrank after its check
    EXPECT_EQ(PARAMS_Load(), 1);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Read config files failure"));
    ST_ZK_PARAMS zero;
    memset(&zero, 0, sizeof zero);
    // A failed read leaves the current image all zero. Nothing from the truncated file is copied
    // into it.
    EXPECT_EQ(memcmp(PARAMS_GetCurParamsHandler(), &zero, sizeof zero), 0);

    // An image whose inner CRC is wrong is refused and copies nothing.
    PARAMS_GetCurParamsHandler()->stQV_4_Params.stEncoderParams.VID_EncodeRate[0].value = 1;
    EXPECT_EQ(PARAMS_Update_EncodePara(), ZK_ERR_PARAMS);
    EXPECT_EQ(Parameter_GetParamsHandle()->VID_EncodeRate[0].value, 0u);
}

TEST_F(ParamsImage, LoadRepairsImagesOfOlderBuilds)
{
    PARAMS_Encode_Default();
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    // Each value set below is one a load repairs. The expectations after the restart list the
    // address and value each repaired cell must end with.
    web->VID_GOP_Struct[0].value = 3;  // IBBBP: not a structure the modules take
    web->VID_GOP_Close[0].value = 1;
    web->VID_EncoderType[0].value = 0;
    web->VID_GOP_Size[0].value = 6;
    web->VID_GOP_Struct[1].value = 1;  // IPPP closed, H.264
    web->VID_GOP_Close[1].value = 1;
    web->VID_EncoderType[1].value = 0;
    web->VID_GOP_Size[1].value = 60;
    web->OutputBitrateFlag[0] = {0, 0};
    web->OutputBitrateFlag[1] = {0, 0};
    web->DelVideoNullPacket[1] = {0xFFFFFFFFu, 7};
    web->IsAC3PassthroughPriority = {0, 9};
    web->InputAudioFormat[1] = {0x2999, 1};
    // Because the save goes through the image, the repairs happen on load, not when saving.
    ASSERT_EQ(PARAMS_RebuildAndSave(), 0);
    Restart();
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    EXPECT_EQ(live->VID_GOP_Struct[0].value, 0u);
    EXPECT_EQ(live->VID_GOP_Size[0].value, 12u);
    EXPECT_EQ(live->VID_GOP_Struct[1].value, 1u);
    // Channel 1's closed IPPP H.264 GOP keeps its structure, but its size of 60 comes back as 48.
    EXPECT_EQ(live->VID_GOP_Size[1].value, 48u);
    EXPECT_EQ(live->OutputBitrateFlag[0].address, 0x2064u);
    EXPECT_EQ(live->OutputBitrateFlag[0].value, 1u);
    EXPECT_EQ(live->OutputBitrateFlag[1].address, 0x2164u);
    EXPECT_EQ(live->DelVideoNullPacket[1].address, 0x21C3u);
    EXPECT_EQ(live->DelVideoNullPacket[1].value, 0u);
    EXPECT_EQ(live->IsAC3PassthroughPriority.address, 0x2087u);
    EXPECT_EQ(live->IsAC3PassthroughPriority.value, 0u);
    EXPECT_EQ(live->InputAudioFormat[1].address, 0x2195u);
    EXPECT_EQ(live->InputAudioFormat[1].value, 1u);

    // MPEG-2 runs open GOPs: a closed one opens, and then IPPP falls back to IBBP.
    PARAMS_Encode_Default();
    // Encoder type 1 with a closed IPPP GOP is expected to come back open and with structure 0.
    Parameter_GetParamsHandle_Web()->VID_EncoderType[0].value = 1;
    Parameter_GetParamsHandle_Web()->VID_GOP_Close[0].value = 1;
    Parameter_GetParamsHandle_Web()->VID_GOP_Struct[0].value = 1;
    ASSERT_EQ(PARAMS_RebuildAndSave(), 0);
    Restart();
    EXPECT_EQ(Parameter_GetParamsHandle()->VID_GOP_Close[0].value, 0u);
    EXPECT_EQ(Parameter_GetParamsHandle()->VID_GOP_Struct[0].value, 0u);
}

// The broadcast GOPs of 12 and 15 frames, and the shortest IBP and I-only
// GOPs, load as they were stored.
TEST_F(ParamsImage, ShortStandardGopsLoadUnchanged)
{
    struct Gop {
        u32 type, profile, close, structure, size;
    };
    const Gop pairs[][2] = {
        {{1, 0, 0, 0, 12}, {1, 0, 0, 0, 15}},  // MPEG-2 IBBP
        {{0, 0, 1, 0, 12}, {0, 1, 0, 2, 14}},  // H.264 IBBP closed, IBP open
        {{0, 0, 0, 2, 12}, {0, 0, 1, 4, 12}},  // H.264 IBP, I only
        {{0, 2, 1, 4, 12}, {0, 2, 1, 1, 12}},  // baseline I only, IPPP
    };
    for (const auto &pair : pairs) {
        PARAMS_Encode_Default();
        Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
        for (u32 ch = 0; ch < 2; ++ch) {
            web->VID_EncoderType[ch].value = pair[ch].type;
            web->VID_H264_Profile[ch].value = pair[ch].profile;
            web->VID_GOP_Close[ch].value = pair[ch].close;
            web->VID_GOP_Struct[ch].value = pair[ch].structure;
            web->VID_GOP_Size[ch].value = pair[ch].size;
        }
        // The stored copy is taken before the save, so both live and web records must match it
        // exactly after the restart. None of these GOPs may be touched by a repair.
        const Encoder_Parameter stored = *web;
        ASSERT_EQ(PARAMS_RebuildAndSave(), 0);
        Restart();
        EXPECT_EQ(memcmp(Parameter_GetParamsHandle(), &stored, sizeof stored), 0)
            << pair[0].structure << "/" << pair[0].size << ", " << pair[1].structure << "/" << pair[1].size;
        EXPECT_EQ(memcmp(Parameter_GetParamsHandle_Web(), &stored, sizeof stored), 0);
    }
}

// ---- power cuts, concurrent savers, a full file system ----

TEST_F(ParamsImage, PowerCutDuringASaveNeverMixesSettings)
{
    // fsync on a tmpfs costs nothing, so every prefix can be tried; without
    // root, only every 61st on the disk.
    zktest::TmpfsMount fast(zktest::RootPath("/zelkor_data"), "4m");
    // When tmpfs can be mounted, the mount must work. Without it, the test runs on the disk with a
    // coarser cut step.
    if (zktest::TmpfsMount::Available()) {
        ASSERT_TRUE(fast.Ok()) << fast.Failure();
    }
    // The old image and the JSON file both hold settings 0, so every fallback path must give 0.
    const std::string oldImage = StoreSettings(0, 0);
    const std::string oldJson = zktest::ReadFile(ptest::JsonPath());
    ApplySettings(1);
    ASSERT_EQ(PARAMS_RebuildAndSave(), 0);
    const std::string newImage = ImageFile();
    ASSERT_EQ(newImage.size(), oldImage.size());

    // A save writes a temporary file and renames it: a cut leaves the old
    // image and a partial temporary file, which start-up ignores.
    PutImage(oldImage);
    // A partial temporary file next to the old image must be ignored at start and then removed.
    zktest::WriteFile(ptest::ImagePath() + ".tmp", newImage.substr(0, 3000));
    Restart();
    EXPECT_EQ(SettingsVariant(), 0);
    EXPECT_FALSE(zktest::FileExists(ptest::ImagePath() + ".tmp"));

    // An image written in place (an older build, another tool) cut at every byte.
    std::vector<size_t> cuts;
    // The cuts run from 0, which is the old image unchanged, and the full length is added so the
    // complete new image is always tried.
    for (size_t cut = 0; cut < newImage.size(); cut += fast.Ok() ? 1 : 61) cuts.push_back(cut);
    cuts.push_back(newImage.size());
    for (size_t cut : cuts) {
        // The first `cut` bytes are new and the rest old, as an in-place write stopped at that
        // byte would leave them. For a cut at 3000, bytes 0–2999 come from the new image.
        const std::string onDisk = newImage.substr(0, cut) + oldImage.substr(cut);
        PutImage(onDisk);
        // The JSON file is rewritten each round because the previous start may have rewritten it.
        zktest::WriteFile(ptest::JsonPath(), oldJson);
        Restart();
        int variant = SettingsVariant();
        ASSERT_NE(variant, -1) << "mixed settings after a cut at byte " << cut;
        // Only a complete new image (the end tag is the same in both) gives
        // the new settings; anything else is the old image or its JSON copy.
        ASSERT_EQ(variant, onDisk == newImage ? 1 : 0) << "cut at byte " << cut;
        ptest::LogCapture::Get().Clear();
    }
}

TEST_F(ParamsImage, ConcurrentSaversAlwaysLeaveASoundFile)
{
    zktest::TmpfsMount fast(zktest::RootPath("/zelkor_data"), "4m");
    StoreSettings(0);
    std::atomic<bool> stop{false};
    std::atomic<int> unsound{0};
    std::atomic<int> failures{0};
    // The reader checks each read while the savers run. An empty read is not counted, and any
    // non-empty read must be a whole image with both CRCs right.
    std::thread reader([&] {
        while (!stop) {
            std::string b = ImageFile();
            if (!b.empty() && !ImageIsSound(b)) ++unsound;
        }
    });
    const int kRounds = 150;
    std::vector<std::thread> savers;
    // Four savers each rewrite a different record 150 times, with one of them saving the current
    // image as it is.
    savers.emplace_back([&] {
        Encoder_Parameter record = *Parameter_GetParamsHandle_Web();
        for (int i = 0; i < kRounds; ++i) {
            record.VID_EncodeRate[0].value = 1000 + i;
            // Each nonzero return counts as a failure.
            failures += PARAMS_SaveEncodeParams(record) != 0;
        }
    });
    savers.emplace_back([&] {
        Rtmp_Params record = *Parameter_GetRtmpParamsHandle();
        for (int i = 0; i < kRounds; ++i) {
            record.u16Port[1] = (u16)(2000 + i);
            failures += PARAMS_SaveRtmpParams(&record) != 0;
        }
    });
    savers.emplace_back([&] {
        TsipOutput_Params record = *Parameter_GetTsipParamsHandle_Web();
        for (int i = 0; i < kRounds; ++i) {
            record.u16DestPort[0] = (u16)(3000 + i);
            failures += PARAMS_SaveTsipParams(&record) != 0;
        }
    });
    savers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) failures += PARAMS_SaveCurParam() != 0;
    });
    for (auto &t : savers) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(unsound.load(), 0);
    EXPECT_EQ(PARAMS_VerifyConfigFiles(), 0);
    // The file holds the last of every part.
    Restart();
    // Each record holds its saver's last value: 1149, 2149 and 3149. Concurrent saves must not put
    // back a stale copy of another saver's record.
    EXPECT_EQ(Parameter_GetParamsHandle()->VID_EncodeRate[0].value, (u32)(1000 + kRounds - 1));
    EXPECT_EQ(Parameter_GetRtmpParamsHandle()->u16Port[1], 2000 + kRounds - 1);
    EXPECT_EQ(Parameter_GetTsipParamsHandle()->u16DestPort[0], 3000 + kRounds - 1);
}

TEST_F(ParamsImage, FullFileSystemFailsTheSaveAndKeepsTheOldFile)
{
    if (!zktest::TmpfsMount::Available()) GTEST_SKIP() << "mounting a tmpfs takes root";
    zktest::TmpfsMount small(zktest::RootPath("/zelkor_data"), "64k");
    ASSERT_TRUE(small.Ok()) << small.Failure();
    const std::string old = StoreSettings(0);
    // Fill what is left.
    std::string filler = zktest::RootPath("/zelkor_data/filler");
    // With no count given, dd writes until the file system is full.
    zktest::Run("dd if=/dev/zero of='" + filler + "' bs=4k 2>/dev/null");
    ApplySettings(1);
    // Every save path must report the full disk. These are the image rebuild, the encoder save,
    // the JSON save and a plain file write.
    EXPECT_EQ(PARAMS_RebuildAndSave(), 1);
    EXPECT_EQ(PARAMS_SaveEncodeParams(*Parameter_GetParamsHandle_Web()), 1);
    EXPECT_EQ(DATA_Save(), 1);
    const u8 bytes[16] = {1};
    EXPECT_EQ(PARAMS_WriteFile("/zelkor_data/EAS.config", bytes, 16), ZK_ERR_FAILURE);
    EXPECT_EQ(ImageFile(), old);
    // A failed save leaves the old image byte for byte and no temporary file, and the log names
    // the image file.
    EXPECT_FALSE(zktest::FileExists(ptest::ImagePath() + ".tmp"));
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("KV_QV_4.conf] failed"));
    // With room again the same save goes through.
    unlink(filler.c_str());
    EXPECT_EQ(PARAMS_RebuildAndSave(), 0);
    Restart();
    EXPECT_EQ(SettingsVariant(), 1);
}

TEST_F(ParamsImage, FileSizeLimitFailsTheSaveAndKeepsTheOldFile)
{
    const std::string old = StoreSettings(0);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    limit.rlim_cur = 4096;
    // SIGXFSZ is ignored so that passing the size limit makes the write fail with an error instead
    // of ending the process.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ApplySettings(1);
    int rc = PARAMS_RebuildAndSave();
    // The limit and the signal handler are restored before the checks, so a failing assertion
    // cannot leave them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(ImageFile(), old);
}

// ---- small file operations ----

TEST_F(ParamsImage, TsAndEasFileOperations)
{
    const char *name = "/zelkor_data/EAS.config";
    // A null name is a parameter error, and a missing file has its own result code.
    EXPECT_EQ(PARAMS_VerifyTSConfigFiles(nullptr, 4), ZK_ERR_PARAMS);
    EXPECT_EQ(PARAMS_VerifyTSConfigFiles(name, 4), ZK_ERR_FILE_NOT_EXISTING);
    u8 data[40];
    for (int i = 0; i < 40; ++i) data[i] = (u8)i;
    EXPECT_EQ(PARAMS_WriteFile(name, data, 40), ZK_SUCCESS);
    EXPECT_EQ(PARAMS_VerifyTSConfigFiles(name, 40), ZK_SUCCESS);
    // A size different from the file's own gives ZK_ERR_PARAMS_MIGRATION.
    EXPECT_EQ(PARAMS_VerifyTSConfigFiles(name, 41), ZK_ERR_PARAMS_MIGRATION);
    // A shorter write replaces the whole file.
    EXPECT_EQ(PARAMS_WriteFile(name, data + 10, 8), ZK_SUCCESS);
    // Names are resolved under the test root, as RootPath does for the read-back.
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath(name)), std::string((const char *)data + 10, 8));
    u8 in[64];
    memset(in, 0xEE, sizeof in);
    EXPECT_EQ(PARAMS_ReadFile(name, in, 64), ZK_SUCCESS);
    EXPECT_EQ(in[0], 10);
    // The read copies min(file size, length) bytes, here 8, and leaves the rest of the buffer
    // untouched.
    EXPECT_EQ(in[8], 0xEE);  // min(file size, length)
    EXPECT_EQ(PARAMS_ReadFile(name, nullptr, 4), ZK_ERR_PARAMS);
    EXPECT_EQ(PARAMS_ReadFile("/zelkor_data/none", in, 4), ZK_ERR_FILE_NOT_EXISTING);
    EXPECT_EQ(PARAMS_WriteFile(nullptr, data, 4), ZK_ERR_PARAMS);
    // Null arguments are refused with ZK_ERR_PARAMS before any file is touched.
    EXPECT_EQ(PARAMS_ParametersSave(nullptr), ZK_ERR_PARAMS);
    EXPECT_EQ(PARAMS_GetEncodeParams(nullptr), ZK_ERR_PARAMS);
}

}  // namespace
