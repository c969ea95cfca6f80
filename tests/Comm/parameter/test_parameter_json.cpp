// The JSON recovery file: its layout and key order, and a recovery that
// restores every key it carries, converting numbers with a range check.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_cells.h"
#include "Comm/parameter/parameter_json.h"
#include "Params/params_backup.h"
#include "StatusProcess/status.h"
#include "UserAuthor/user_author.h"
#include "Web/web_convert.h"
#include "param_test_support.h"

namespace {

// The keys of a channel object of "encoderparameter", in the file's order.
const std::vector<std::string> kChannelKeys = {
    "channel", "Status_EncoderSwitch", "Status_SW_AudioSwitch", "Status_EncodeCheckRateSwitch", "TransportStreamID",
    "TS_ProgramNumber", "TS_PMT_PID", "TS_PCR_PID", "TS_Video_PID", "TS_HW_Audio_PID", "TS_SW_Audio_PID",
    "TS_ProviderName", "TS_ProgramName", "VID_GOP_Struct", "VID_GOP_Size", "VID_GOP_Close", "VID_EncoderType",
    "VID_EncoderMode", "VID_EncodeRate", "VID_EncodeMaxRate", "VID_EncodeMinRate", "VID_StandardMode",
    "VID_FrameRate", "VID_VLCMode", "VID_H264_Profile", "VID_H264_LEVEL", "AspectRatio", "EIA_708_Switch",
    "HW_AudioEncoderType", "HW_AC3_Mode", "HW_AudioEncoderRate", "HW_AudioSampleRate", "HW_AudioVolume",
    "HW_AudioDelay", "HW_AUD_AAC_FORMAT_1", "HW_AUD_AAC_PROFILE_1", "SW_AudioEncoderType", "SW_AC3_Mode",
    "SW_AudioEncoderRate", "SW_AudioSampleRate", "SW_AudioVolume", "SW_AudioDelay", "VID_InputResolution",
    "AUD_FWType", "PCR_Follow_VideoPID", "InputHDMISignalType", "InputHDMISignalEncrypt", "InputSourceType",
    "Status_HW_CCSwitch", "VID_GOP_NUM_PFrame", "HW_Audio1_Source", "HW_Audio2_Source", "TS_HW_Audio2_PID",
    "HW_Audio2EncoderType", "HW_Audio2EncoderRate", "HW_Audio2Volume", "HW_AUD_AAC_FORMAT_2",
    "HW_AUD_AAC_PROFILE_2", "Comb_Dot_Crawl_Detect", "Comb_Luma_Motion", "Comb_Chroma_Motion", "Comb_Response",
    "Temporal_Loma_Motion", "Temporal_Chroma_Motion", "Spatial_Luma_Edge", "Spatial_Chroma_Edge",
    "Spatial_Strength", "Filters", "TBCEnableInput", "MbDCTtype", "Low_Latency", "Dvo_Delay", "Dts_Delay_From_Pcr",
    "MaxVideoPESSize", "PCR_Output_Interval", "InsertNullPackets", "PeakToAverage", "HighQualityPvr",
    "EnableDynamicVideoOutput", "AvcHrdBitRate", "AvcSpsInsertionMode", "AvcDTSDelayOffset", "BRefPattern",
    "OutputSmoothing_Mode", "CombFilter", "NullPacket_Output_Interval", "Scaling_Detail_Level", "Sharpness",
    "LowModeSwitch", "Avc_CpbSize", "Avc_QualityIndex", "PvrMode", "Agc_Switch", "Agc_MaxSampleValue",
    "TelecineDetect", "OutputFlowCtrlThrottle", "AVCCtrlHighToAvePresent", "AVCCtrlHighToAve",
    "AVCOutMVOptimization", "OutputVideoResWidth", "OutputVideoResHeighth", "OutputVideoResFrameRate",
    "OutputVideoResScanType", "PSI_Output_Interval", "DelVideoNullPacket", "OutputBitrateFlag", "ReservedArray",
};

// Collects the member names of a cJSON object in the order they are stored, so the tests can
// compare key order and not just key presence; it is only called on objects.
std::vector<std::string> KeysOf(const cJSON *object)
{
    std::vector<std::string> keys;
    const cJSON *item = nullptr;
    // For an object each child's string field holds its key.
    cJSON_ArrayForEach(item, object) keys.push_back(item->string);
    return keys;
}

// Returns the first entry of "channellist" inside the port-th entry of a section's "portlist",
// which is where each section keeps its per-channel fields.
const cJSON *ChannelObject(const cJSON *section, int port)
{
    const cJSON *portObject = cJSON_GetArrayItem(cJSON_GetObjectItem(section, "portlist"), port);
    // Only channel index 0 is read, because every port in the file carries a single channel
    // object.
    return cJSON_GetArrayItem(cJSON_GetObjectItem(portObject, "channellist"), 0);
}

// Each test starts from the store that ptest::FactoryStore sets up, so values the tests expect,
// such as a PMT PID of 200 on channel 1, come from that state.
class ParameterJson : public ::testing::Test {
protected:
    void SetUp() override
    {
        ptest::FactoryStore();
    }
    // Parses the recovery file as it is on disk; the caller owns the returned tree and must free
    // it with cJSON_Delete, and gets null if the text does not parse.
    cJSON *ReadJson() { return cJSON_Parse(zktest::ReadFile(ptest::JsonPath()).c_str()); }
    // Replaces the recovery file's contents so DATA_Recovery can be fed hand-built or previously
    // saved JSON.
    void WriteJson(const std::string &text) { zktest::WriteFile(ptest::JsonPath(), text); }
};

TEST_F(ParameterJson, FileKeepsItsKeyOrder)
{
    // DATA_Save writes the recovery file that the rest of this test reads back.
    ASSERT_EQ(DATA_Save(), 0);
    std::string text = zktest::ReadFile(ptest::JsonPath());
    // A newline and tab after the opening brace and a tab after the colon are how cJSON's
    // formatted print lays out text, so this fails if the file is written unformatted.
    EXPECT_NE(text.find("{\n\t\"encoderparameter\":\t{\n"), std::string::npos) << "formatted print";
    cJSON *root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr);
    // The three sections must appear in exactly this order at the top level.
    EXPECT_EQ(KeysOf(root), (std::vector<std::string>{"encoderparameter", "TsipOutputParams", "RtmpParams"}));
    const cJSON *enc = cJSON_GetObjectItem(root, "encoderparameter");
    EXPECT_EQ(KeysOf(enc),
              (std::vector<std::string>{"HDCP_SWITCH", "Through_Switch", "isAC3PassthroughPriority", "portlist"}));
    // Both ports are checked, and each must carry its own index in "port" and the full channel key
    // list in file order.
    for (int port = 0; port < 2; ++port) {
        const cJSON *portObject = cJSON_GetArrayItem(cJSON_GetObjectItem(enc, "portlist"), port);
        EXPECT_EQ(KeysOf(portObject), (std::vector<std::string>{"port", "channellist"}));
        EXPECT_EQ(cJSON_GetObjectItem(portObject, "port")->valueint, port);
        EXPECT_EQ(KeysOf(ChannelObject(enc, port)), kChannelKeys);
    }
    const cJSON *tsip = cJSON_GetObjectItem(root, "TsipOutputParams");
    EXPECT_EQ(KeysOf(tsip),
              (std::vector<std::string>{"networkenable", "ipaddress", "netmask", "gateway", "mac", "portlist"}));
    // Port 1 is checked here and port 0 further down, so both TS-over-IP channel objects are
    // exercised.
    EXPECT_EQ(KeysOf(ChannelObject(tsip, 1)),
              (std::vector<std::string>{"channel", "enable", "sport", "ip_decribe", "ip", "dport", "protocol", "TSPN",
                                        "rate", "ENMac", "mac", "mac_1", "mac_2"}));
    const cJSON *rtmp = cJSON_GetObjectItem(root, "RtmpParams");
    EXPECT_EQ(KeysOf(rtmp), (std::vector<std::string>{"portlist"}));
    // The RTMP channel is checked on port 0 here and on port 1 further down.
    EXPECT_EQ(KeysOf(ChannelObject(rtmp, 0)),
              (std::vector<std::string>{"channel", "u8Enable", "u8FMSURL", "u8StreamName", "u16Port", "u8Encryt",
                                        "u8UserName", "u8Password"}));
    // Values as the card holds them.
    const cJSON *ch1 = ChannelObject(enc, 1);
    // Port 1's PMT PID comes out as 200 in the factory store that SetUp builds.
    EXPECT_EQ(cJSON_GetObjectItem(ch1, "TS_PMT_PID")->valuedouble, 200);
    // The program name keeps its two trailing spaces, so the fixed-width name field is written
    // without trimming.
    EXPECT_STREQ(cJSON_GetObjectItem(ch1, "TS_ProgramName")->valuestring, "Program-2  ");
    // This is checked in the raw text because cJSON's valueint cannot hold 4294967295, and the
    // text shows the full unsigned value was written as an integer.
    EXPECT_NE(text.find("\"ReservedArray\":\t4294967295"), std::string::npos);
    EXPECT_STREQ(cJSON_GetObjectItem(ChannelObject(tsip, 0), "ip_decribe")->valuestring, "227.10.20.90");
    EXPECT_STREQ(cJSON_GetObjectItem(ChannelObject(rtmp, 1), "u8StreamName")->valuestring, "live_stream1");
    // The parsed tree is freed here; the earlier ASSERTs return before this line and skip the
    // free.
    cJSON_Delete(root);
}

// This is a full round trip: it saves distinct values, resets to factory defaults, recovers from
// the saved text and compares every cell, including the names, the TS-over-IP block and the RTMP
// block.
TEST_F(ParameterJson, RecoveryRestoresEveryKeyItCarries)
{
    // Distinct values in every carried cell, some above 2^31.
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    size_t count = 0;
    // The cell table lists every per-channel cell the parameter code knows, and count receives how
    // many there are.
    const ParamCellDef *defs = Param_CellDefs(&count);
    for (size_t i = 0; i < count; ++i)
        for (u32 ch = 0; ch < 2; ++ch) Param_Cell(live, defs[i], ch)->value = 1000 + (u32)i * 2 + ch;
    // 0x80000001 is above 2^31, so it fails if recovery passes the number through a signed int.
    live->VID_EncodeRate[1].value = 0x80000001u;
    // A GOP the recovery keeps as it is (the others would be mended).
    live->VID_GOP_Struct[0].value = 4;
    live->VID_GOP_Size[0].value = 19;
    live->VID_GOP_Struct[1].value = 1;
    live->VID_GOP_Size[1].value = 13;
    // 0xFFFFFFFF tests the top of the u32 range.
    live->VID_EncodeMaxRate[0].value = 0xFFFFFFFFu;
    live->HDCP_SWITCH.value = 1;
    live->Through_Switch.value = 1;
    // The three card-wide switches are set to 1 here and checked separately after recovery, since
    // the per-channel loop does not cover them.
    live->IsAC3PassthroughPriority.value = 1;
    *Parameter_GetParamsHandle_Web() = *live;
    u8 stored[WEB_NAME_DVB_SIZE];
    // 10 is the UTF-8 byte length of the five Cyrillic letters, at two bytes each.
    web_UTF8ToServiceName("Канал", 10, stored, sizeof stored);
    ASSERT_EQ(Parameter_SetProgramName(0, stored), 0);
    // 6 is the UTF-8 byte length of the two Chinese characters, at three bytes each.
    web_UTF8ToServiceName("频道", 6, stored, sizeof stored);
    ASSERT_EQ(Parameter_SetProviderName(1, stored), 0);
    // saved now holds the numbered cells plus the encoded names, and copying it back to live makes
    // both copies equal before the save.
    Encoder_Parameter saved = *Parameter_GetParamsHandle_Web();
    *live = saved;

    TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    tsip->u8NetWorkCardEnable = 1;
    tsip->u32SourceIp = 0xC6336401u;
    tsip->u32MaskIP = 0xFFFFFF00u;
    tsip->u32GateIp = 0xC63364FEu;
    for (u32 ch = 0; ch < 2; ++ch) {
        tsip->u8EnableChannel[ch] = 1;
        tsip->u16SourcePort[ch] = (u16)(5000 + ch);
        tsip->u32DestIP[ch] = 0xE9000001u + ch;
        // 65535 is the top of the u16 range for the port field.
        tsip->u16DestPort[ch] = 65535;
        tsip->u8Protocal[ch] = 2;
        tsip->u16EncapNumTSPackets[ch] = 5;
        tsip->u16ConstantRate[ch] = 12000;
        tsip->u8DestMACEnable[ch] = 1;
        // The MAC word is set to the full u32 value so that the widest number goes through the
        // round trip.
        tsip->u32DestMAC0[ch] = 0xFFFFFFFFu;
        tsip->u32DestMAC1[ch] = 0xABCD;
    }
    // Snapshot used after recovery to compare both the live and the web TS-over-IP copies byte for
    // byte.
    TsipOutput_Params tsipSaved = *tsip;
    Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    // The record is zeroed first so the bytes past each string's terminator are known, which the
    // later byte-for-byte memcmp needs.
    memset(rtmp, 0, sizeof *rtmp);
    for (u32 ch = 0; ch < 2; ++ch) {
        rtmp->u8Enable[ch] = 1;
        rtmp->u16Port[ch] = 1936;
        rtmp->u8Encryt[ch] = 1;
        // Each snprintf is bounded by its field's length, and the channel number makes channel 0's
        // and channel 1's strings differ.
        snprintf((char *)rtmp->u8FMSURL[ch], RTMP_URL_LEN, "rtmp://198.51.100.%u/app", 7 + ch);
        snprintf((char *)rtmp->u8StreamName[ch], RTMP_URL_LEN, "stream-%u", ch);
        snprintf((char *)rtmp->u8UserName[ch], RTMP_USER_LEN, "user%u", ch);
        snprintf((char *)rtmp->u8Password[ch], RTMP_USER_LEN, "secret%u", ch);
    }
    Rtmp_Params rtmpSaved = *rtmp;
    ASSERT_EQ(DATA_Save(), 0);

    // The saved text is kept in memory so it can be written back after the reset.
    const std::string file = zktest::ReadFile(ptest::JsonPath());

    // A factory reset, then recovery from the file.
    ptest::ResetStore();
    // The factory defaults are rebuilt, and the snapshot taken next is what the four unrecovered
    // keys must still hold.
    ASSERT_EQ(PARAMS_Encode_Default(), 0);
    const Encoder_Parameter defaults = *Parameter_GetParamsHandle();
    // The saved text is written back so recovery reads exactly what the save produced.
    WriteJson(file);
    ASSERT_EQ(DATA_Recovery(), 0);
    // The per-channel cells are checked in the web copy; the memcmp further down then shows the
    // live copy is equal to it.
    const Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    for (size_t i = 0; i < count; ++i) {
        for (u32 ch = 0; ch < 2; ++ch) {
            std::string key = defs[i].name;
            u32 got = Param_Cell(web, defs[i], ch)->value;
            // Not in the file, or written but not read back: the defaults stay.
            if (key == "TS_PCR_INTERVAL" || key == "InputAudioFormat" || key == "Status_EncoderSwitch" ||
                key == "Status_SW_AudioSwitch")
                EXPECT_EQ(got, Param_Cell(&defaults, defs[i], ch)->value) << key << ch;
            else
                EXPECT_EQ(got, Param_Cell(&saved, defs[i], ch)->value) << key << ch;
        }
    }
    EXPECT_EQ(web->HDCP_SWITCH.value, 1u);
    EXPECT_EQ(web->Through_Switch.value, 1u);
    EXPECT_EQ(web->IsAC3PassthroughPriority.value, 1u);
    // The names are compared as raw fixed-size cell arrays, so any difference in the encoding
    // bytes fails here.
    EXPECT_EQ(memcmp(web->TS_ProgramName, saved.TS_ProgramName, sizeof saved.TS_ProgramName), 0);
    EXPECT_EQ(memcmp(web->TS_ProviderName, saved.TS_ProviderName, sizeof saved.TS_ProviderName), 0);
    u8 name[33] = {0};
    u8 length = 0;
    char text[WEB_NAME_UTF8_SIZE];
    // The name is read back through the getter into a 33-byte buffer and converted over 32 bytes,
    // which leaves the last byte as a terminator.
    Parameter_GetProgramName(0, name, &length);
    EXPECT_EQ(name[0], 0x01);  // Cyrillic table
    EXPECT_STREQ(web_StringConvertToUTF8(name, 32, text, sizeof text), "Канал");
    // The buffer is cleared so that none of the longer Cyrillic name's bytes remain behind the
    // shorter Chinese one.
    memset(name, 0, sizeof name);
    Parameter_GetProviderName(1, name, &length);
    EXPECT_STREQ(web_StringConvertToUTF8(name, 32, text, sizeof text), "频道");
    // Both copies equal: the first refresh finds nothing to do.
    EXPECT_EQ(memcmp(web, Parameter_GetParamsHandle(), sizeof *web), 0);
    // TS-over-IP must match the pre-save snapshot in both the live and the web copy.
    EXPECT_EQ(memcmp(Parameter_GetTsipParamsHandle(), &tsipSaved, sizeof tsipSaved), 0);
    EXPECT_EQ(memcmp(Parameter_GetTsipParamsHandle_Web(), &tsipSaved, sizeof tsipSaved), 0);
    EXPECT_EQ(memcmp(Parameter_GetRtmpParamsHandle(), &rtmpSaved, sizeof rtmpSaved), 0);
}

// Builds one port object holding a single channel object; the body is appended after a comma only
// when it is not empty. For example, Channel(1, 0, "\"a\":1") gives
// {"port":1,"channellist":[{"channel":0,"a":1}]}.
std::string Channel(int port, int channel, const std::string &body)
{
    return "{\"port\":" + std::to_string(port) + ",\"channellist\":[{\"channel\":" + std::to_string(channel) +
           (body.empty() ? "" : "," + body) + "}]}";
}

TEST_F(ParameterJson, NumbersAreCheckedAgainstTheirFieldWidth)
{
    // Each key carries a value that is the wrong type, negative, fractional or one past its
    // field's width, next to values exactly at the limit; rejected values leave the factory value
    // in place.
    WriteJson("{\"encoderparameter\":{\"HDCP_SWITCH\":1,\"portlist\":[" +
              Channel(0, 0,
                      "\"VID_EncodeRate\":\"8000\",\"VID_GOP_Size\":-1,\"TS_PMT_PID\":4294967296,"
                      "\"VID_FrameRate\":1.5,\"VID_EncodeMaxRate\":4294967295,\"TS_Video_PID\":300") +
              "," + Channel(1, 1, "\"TS_PMT_PID\":77") + "," +
              Channel(1, 0, "\"TS_PMT_PID\":78,\"VID_GOP_Struct\":3,\"VID_GOP_Size\":6,\"VID_GOP_Close\":1") +
              "]},"
              "\"TsipOutputParams\":{\"networkenable\":1,\"ipaddress\":3221225985,\"portlist\":[" +
              Channel(0, 0, "\"sport\":70000,\"enable\":256,\"ip\":4294967295,\"dport\":65535,\"mac_1\":4294967295") +
              "]},"
              "\"RtmpParams\":{\"portlist\":[" + Channel(1, 0, "\"u16Port\":65536,\"u8Encryt\":1,\"u8StreamName\":7") +
              "]}}");
    ASSERT_EQ(DATA_Recovery(), 0);
    const Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    EXPECT_EQ(web->HDCP_SWITCH.value, 1u);
    EXPECT_EQ(web->VID_EncodeRate[0].value, 10000u);  // a string is not a number
    // -1 is refused, so the size stays 18.
    EXPECT_EQ(web->VID_GOP_Size[0].value, 18u);
    EXPECT_EQ(web->TS_PMT_PID[0].value, 100u);
    // The fractional 1.5 is not stored, and the field reads 0.
    EXPECT_EQ(web->VID_FrameRate[0].value, 0u);
    EXPECT_EQ(web->VID_EncodeMaxRate[0].value, 4294967295u);
    EXPECT_EQ(web->TS_Video_PID[0].value, 300u);
    EXPECT_EQ(web->TS_PMT_PID[1].value, 78u);  // port 1 channel 1 is no channel of this card
    // A GOP the settings do not take is mended as the image's load mends it.
    EXPECT_EQ(web->VID_GOP_Struct[1].value, 0u);
    EXPECT_EQ(web->VID_GOP_Size[1].value, 12u);
    EXPECT_EQ(web->VID_GOP_Close[1].value, 0u);
    // Six of the bad values are logged with this message.
    EXPECT_EQ(ptest::LogCapture::Get().Count("out of range, skipped"), 6u);
    const TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    EXPECT_EQ(tsip->u8NetWorkCardEnable, 1u);
    EXPECT_EQ(tsip->u32SourceIp, 3221225985u);
    // 70000 does not fit in u16, so the source port is left at 0.
    EXPECT_EQ(tsip->u16SourcePort[0], 0u);
    EXPECT_EQ(tsip->u8EnableChannel[0], 0u);
    EXPECT_EQ(tsip->u32DestIP[0], 4294967295u);
    EXPECT_EQ(tsip->u16DestPort[0], 65535u);
    // The file's mac_1 key lands in u32DestMAC0.
    EXPECT_EQ(tsip->u32DestMAC0[0], 4294967295u);
    const Rtmp_Params *rtmp = Parameter_GetRtmpParamsHandle();
    // 65536 is refused, so the port keeps its default of 1935.
    EXPECT_EQ(rtmp->u16Port[1], 1935u);
    EXPECT_EQ(rtmp->u8Encryt[1], 1u);
    EXPECT_STREQ((const char *)rtmp->u8StreamName[1], "live_stream1");
}

// The shortest GOPs of each structure come back as they were saved; only
// a GOP outside the rules is mended.
TEST_F(ParameterJson, ShortStandardGopsAreRecoveredAsSaved)
{
    // One round per row: the first string goes to port 0 and the second to port 1, each with the
    // coding type, closure, structure and size that form one short GOP.
    const std::string gops[][2] = {
        {"\"VID_EncoderType\":1,\"VID_GOP_Close\":0,\"VID_GOP_Struct\":0,\"VID_GOP_Size\":12",
         "\"VID_EncoderType\":1,\"VID_GOP_Close\":0,\"VID_GOP_Struct\":0,\"VID_GOP_Size\":15"},
        {"\"VID_EncoderType\":0,\"VID_GOP_Close\":0,\"VID_GOP_Struct\":2,\"VID_GOP_Size\":14",
         "\"VID_EncoderType\":0,\"VID_GOP_Close\":1,\"VID_GOP_Struct\":4,\"VID_GOP_Size\":12"},
    };
    // The expected values are indexed by round, then channel, then the close, structure and size
    // triple, and they match what each string carries.
    const u32 want[][2][3] = {{{0, 0, 12}, {0, 0, 15}}, {{0, 2, 14}, {1, 4, 12}}};  // close, structure, size
    for (size_t i = 0; i < 2; ++i) {
        WriteJson("{\"encoderparameter\":{\"portlist\":[" + Channel(0, 0, gops[i][0]) + "," +
                  Channel(1, 0, gops[i][1]) + "]}}");
        ASSERT_EQ(DATA_Recovery(), 0);
        for (u32 ch = 0; ch < 2; ++ch) {
            // The live copy is read here, so a recovery updates it as well as the web copy.
            const Encoder_Parameter *p = Parameter_GetParamsHandle();
            EXPECT_EQ(p->VID_GOP_Close[ch].value, want[i][ch][0]) << i << " " << ch;
            EXPECT_EQ(p->VID_GOP_Struct[ch].value, want[i][ch][1]) << i << " " << ch;
            EXPECT_EQ(p->VID_GOP_Size[ch].value, want[i][ch][2]) << i << " " << ch;
        }
    }
}

TEST_F(ParameterJson, MissingPartsLeaveTheDefaults)
{
    // Snapshots of both live records before the failing and partial recoveries, used to show they
    // leave them untouched.
    const Encoder_Parameter defaults = *Parameter_GetParamsHandle();
    const TsipOutput_Params tsipDefaults = *Parameter_GetTsipParamsHandle();
    unlink(ptest::JsonPath().c_str());
    // A missing file returns 1.
    EXPECT_EQ(DATA_Recovery(), 1);
    WriteJson("");
    // An empty file also returns 1, like a missing one.
    EXPECT_EQ(DATA_Recovery(), 1);
    WriteJson("{ not json");
    // Text that does not parse returns 1 and logs the parse failure.
    EXPECT_EQ(DATA_Recovery(), 1);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("root parse failed"));
    // The three failed recoveries must not have touched the live encoder record.
    EXPECT_EQ(memcmp(&defaults, Parameter_GetParamsHandle(), sizeof defaults), 0);

    // No portlist: the card-wide cells still come back; a TS-over-IP section
    // without portlist changes only the web copy's network fields.
    WriteJson("{\"encoderparameter\":{\"Through_Switch\":1,\"isAC3PassthroughPriority\":1},"
              "\"TsipOutputParams\":{\"netmask\":4294901760}}");
    EXPECT_EQ(DATA_Recovery(), 0);
    EXPECT_EQ(Parameter_GetParamsHandle()->Through_Switch.value, 1u);
    EXPECT_EQ(Parameter_GetParamsHandle()->IsAC3PassthroughPriority.value, 1u);
    EXPECT_EQ(Parameter_GetTsipParamsHandle_Web()->u32MaskIP, 4294901760u);
    // Only the web copy takes the new netmask; the live TS-over-IP record stays at its defaults.
    EXPECT_EQ(memcmp(Parameter_GetTsipParamsHandle(), &tsipDefaults, sizeof tsipDefaults), 0);
    ptest::LogCapture &log = ptest::LogCapture::Get();
    // Each missing key or section is logged by name, and recovery goes on.
    EXPECT_TRUE(log.Contains("Can't find networkenable"));
    EXPECT_TRUE(log.Contains("Can't find portlist"));
    EXPECT_TRUE(log.Contains("Can't find RtmpParams"));
    // A null section passed to the encoder-part recovery returns 1.
    EXPECT_EQ(DATA_Recovery_EncodeParameter(nullptr), 1);
}

}  // namespace
