// The input TS built from the encoder parameters: the default layout as the
// independent reader sees it in the stored file, stream types and
// descriptors, refreshes that change the shape of a stream, and random
// sequences of builds, refreshes and parameter changes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Encoder/encode/encode.h"
#include "tsp_test_support.h"

namespace {

using tsptest::Model;
using tsptest::Num;
using tsptest::Str;

// Checks how the input TS model is built and refreshed from the encoder parameters that Web()
// returns. BuildDefault builds all four streams, with TS 2 and TS 3 taking the parameters of
// channels 0 and 1. TSP_FleshEncodeToInputTS refreshes one stream, keeping its indexes and
// routing, and stores the model. Results are read from the model and, through DumpConfig, from the
// stored file, and each change is followed by TSP_CheckTSInfo for the model's invariants.
// ExpectShape is the shape a stream's programs must have, and both the fixed steps and the seeded
// random sequence compare against it.
Encoder_Parameter *Web() { return Parameter_GetParamsHandle_Web(); }

class TspConstruct : public ::testing::Test {
protected:
    void SetUp() override
    {
        tsptest::FreshCard();
        tsptest::SetStandard(0);
    }
};

// The name is read into a zeroed 32-byte buffer and all 32 bytes go to hex, so the compare with
// the dump also covers the zero padding, as the 64 zero digits of the alert streams show.
std::string NameHex(u32 ts, bool provider)
{
    u8 text[32] = {0};
    u8 len = 0;
    if (provider)
        Parameter_GetProviderName(ts, text, &len);
    else
        Parameter_GetProgramName(ts, text, &len);
    return tsptest::Hex(text, 32);
}

const cJSON *Item(const cJSON *dump, const char *pool, int i) { return cJSON_GetArrayItem(cJSON_GetObjectItem(dump, pool), i); }

TEST_F(TspConstruct, DefaultLayoutInTheStoredFileMatchesRecordByRecord)
{
    tsptest::BuildDefault();
    ASSERT_EQ(TSP_StoreTSConfiguration(), 0u);
    cJSON *dump = tsptest::DumpConfig();
    ASSERT_NE(dump, nullptr);

    // The default shape has four TS records, 50 programs, 100 PIDs, 50 tables and 50 descriptors,
    // which is 222108 bytes.
    const double size = 260 + 712 * 4 + 1044 * 50 + 492 * 100 + 1184 * 50 + 1168 * 50;
    EXPECT_EQ(Num(dump, "size"), size);
    EXPECT_EQ(Num(dump, "expected_size"), size);
    EXPECT_TRUE(tsptest::True(dump, "crc_ok"));
    EXPECT_TRUE(tsptest::True(dump, "header_reserved_zero"));
    const cJSON *header = cJSON_GetObjectItem(dump, "header");
    EXPECT_EQ(Num(header, "u32StructVersion"), 0);
    EXPECT_EQ(Num(header, "u32PIDNumber"), 100);
    EXPECT_EQ(Num(header, "u32PIDBaseAddress"), 0);
    for (const char *pool : {"ts", "programs", "pids", "tables", "descriptors"})
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetObjectItem(dump, "free_not_zero"), pool)), 0)
            << pool;
    ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "ts")), 4);
    ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "programs")), 4);
    // Each stream holds one program with a PCR, a video and an audio record, so 12 of the 100 PID
    // records are in use.
    ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "pids")), 12);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "tables")), 0);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "descriptors")), 0);

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("TS " + std::to_string(i));
        // c is the parameter channel: TS 2 and TS 3 repeat the values of channels 0 and 1, while
        // u16ChannelID still counts from 0 to 3.
        const int c = i & 1;
        const cJSON *ts = Item(dump, "ts", i);
        EXPECT_EQ(Num(ts, "index"), i);
        EXPECT_EQ(Num(ts, "u16Index"), i);
        EXPECT_EQ(Num(ts, "u16ChannelID"), i);
        EXPECT_EQ(Num(ts, "u8SlotID"), 5);
        EXPECT_EQ(Num(ts, "u16TransportStreamID"), c);
        EXPECT_EQ(Num(ts, "u16ProgramNum"), 1);
        EXPECT_EQ(Num(ts, "u16ProgramIndex"), i);
        for (const char *none : {"u16OtherPIDIndex", "u16EMMPIDIndex", "u16NITIndex", "u16BATIndex", "u16TDTIndex",
                                 "u16TOTIndex", "u16OtherNITIndex", "u16OtherSDTIndex", "u16BackupTSIndex"})
            EXPECT_EQ(Num(ts, none), 0xFFFF) << none;
        EXPECT_EQ(Num(ts, "u16OtherPIDNum"), 0);
        EXPECT_EQ(Str(ts, "aru8DestSlot"), "ffffffff");

        const cJSON *prog = Item(dump, "programs", i);
        EXPECT_EQ(Num(prog, "index"), i);
        EXPECT_EQ(Num(prog, "u16TSIndex"), i);
        EXPECT_EQ(Num(prog, "u16ChannelID"), i);
        EXPECT_EQ(Num(prog, "u16NextIndex"), 0xFFFF);
        EXPECT_EQ(Num(prog, "u16ServiceID"), 1);
        // The PIDs of channel c start at 100 + 100 * c. For channel 0 that is PMT 100, the PCR on
        // the video PID 101, and audio 103.
        EXPECT_EQ(Num(prog, "u16PMTPID"), 100 + 100 * c);
        EXPECT_EQ(Num(prog, "u16PCRPID"), 101 + 100 * c);
        // Records follow build order. Program i has its PCR record at 3 * i and its ES chain at 3
        // * i + 1 and 3 * i + 2, so TS 2 uses records 6, 7 and 8.
        EXPECT_EQ(Num(prog, "u16PCRIndex"), 3 * i);
        EXPECT_EQ(Num(prog, "u16PIDIndex"), 3 * i + 1);
        EXPECT_EQ(Num(prog, "u16ESNumber"), 2);
        EXPECT_EQ(Num(prog, "u16PSECMPIDIndex"), 0xFFFF);
        EXPECT_EQ(Num(prog, "u16ProgramInfoDescriptorIndex"), 0xFFFF);
        EXPECT_EQ(Num(prog, "u16BackupProgramIndex"), 0xFFFF);
        EXPECT_EQ(Num(prog, "u8CAMIndex"), 0xFF);
        EXPECT_EQ(Num(prog, "u8RunningStatus"), 4);
        EXPECT_EQ(Num(prog, "u8ServiceType"), 1);
        EXPECT_EQ(Str(prog, "aru8DestSlot"), "ffffffff");
        if (i < 2) {
            EXPECT_EQ(Str(prog, "aru8ServiceName"), NameHex(i, false));
            EXPECT_EQ(Str(prog, "aru8ServiceProvider"), NameHex(i, true));
            EXPECT_GT(Num(prog, "u8ServiceNameLen"), 0);
        } else {
            // The alert streams carry no names.
            EXPECT_EQ(Str(prog, "aru8ServiceName"), std::string(64, '0'));
            EXPECT_EQ(Num(prog, "u8ServiceNameLen"), 0);
            EXPECT_EQ(Num(prog, "u8ServiceProviderLen"), 0);
        }

        const cJSON *pcr = Item(dump, "pids", 3 * i);
        const cJSON *video = Item(dump, "pids", 3 * i + 1);
        const cJSON *audio = Item(dump, "pids", 3 * i + 2);
        EXPECT_EQ(Num(pcr, "index"), 3 * i);
        EXPECT_EQ(Num(pcr, "u8PIDType"), PID_TYPE_PCRPID);
        EXPECT_EQ(Num(pcr, "u16PID"), 101 + 100 * c);
        EXPECT_EQ(Num(pcr, "u16NextIndex"), 0xFFFF);
        for (const cJSON *pid : {pcr, video, audio}) {
            EXPECT_EQ(Num(pid, "u16TSIndex"), i);
            EXPECT_EQ(Num(pid, "u16ProgramIndex"), i);
            EXPECT_EQ(Num(pid, "u16PIDIndex"), 0xFFFF);
            EXPECT_EQ(Num(pid, "u16ESECMPIDIndex"), 0xFFFF);
            EXPECT_EQ(Num(pid, "u16ChannelID"), i);
            EXPECT_EQ(Str(pid, "aru8DestSlot"), "ffffffff");
        }
        EXPECT_EQ(Num(video, "u8PIDType"), PID_TYPE_ESPID);
        EXPECT_EQ(Num(video, "u16PID"), 101 + 100 * c);
        EXPECT_EQ(Num(video, "u8StreamType"), 2);  // MPEG-2 video by default
        EXPECT_EQ(Num(video, "u16NextIndex"), 3 * i + 2);
        EXPECT_EQ(Num(audio, "u8PIDType"), PID_TYPE_ESPID);
        EXPECT_EQ(Num(audio, "u16PID"), 103 + 100 * c);
        EXPECT_EQ(Num(audio, "u8StreamType"), 3);  // MPEG-1 Layer II by default
        EXPECT_EQ(Num(audio, "u16ESInfoLength"), 0);
        EXPECT_EQ(Num(audio, "u16NextIndex"), 0xFFFF);
    }
    cJSON_Delete(dump);
}

TEST_F(TspConstruct, BuildShapesFollowTheParameters)
{
    // 9000 lies outside the 13-bit PID range, so channel 1 gets no PCR record. With no program on
    // channel 0, TS 0 and TS 2 stay valid but empty.
    Web()->TS_PCR_PID[1].value = 9000;  // no PCR on channel 1
    Web()->TS_ProgramNumber[0].value = 0;
    tsptest::BuildDefault();
    ASSERT_EQ(TSP_CheckTSInfo(Model()), 0u);
    EXPECT_EQ(Model()->pInputTS[0].u16ProgramNum, 0);
    EXPECT_EQ(Model()->pInputTS[0].u16ProgramIndex, TSP_INDEX_NONE);
    EXPECT_EQ(Model()->pInputTS[0].u8ValidFlag, 1);
    // TS 1: program 0, video 0, audio 1, no PCR record.
    const Input_TSProgram &p1 = Model()->pInputProgram[0];
    EXPECT_EQ(p1.u16TSIndex, 1);
    EXPECT_EQ(p1.u16PCRPID, TSP_PCR_PID_NONE);
    EXPECT_EQ(p1.u16PCRIndex, TSP_INDEX_NONE);
    EXPECT_EQ(p1.u16PIDIndex, 0);
    // TS 2 (channel 0 again) has no program; TS 3 mirrors TS 1.
    EXPECT_EQ(Model()->pInputTS[2].u16ProgramNum, 0);
    // TS 3 takes program 1 and PID records 2 and 3, which leaves record 4 unused.
    EXPECT_EQ(Model()->pInputProgram[1].u16TSIndex, 3);
    EXPECT_EQ(Model()->pInputProgram[1].u16PIDIndex, 2);
    EXPECT_EQ(Model()->pInputPID[4].u8ValidFlag, 0);
}

// ---- stream types ----

TEST_F(TspConstruct, StreamTypesOfTheEncodings)
{
    // Each case sets the encoding type, AAC format and standard of channel 1 and gives the
    // expected stream type for audio 1 and audio 2.
    struct Case {
        u32 audio;
        u32 format;
        u8 standard;
        u32 want1;  // audio 1
        u32 want2;  // audio 2, same cells
    };
    // Encoding 5 gives 15 or 17 depending on its AAC format, and 6 gives 15 even with format 1.
    // Encodings 1 and 2 give 6 on standard 0 and 129 on standards 1 and 2, and encoding 9 falls
    // back to 3.
    const Case cases[] = {
        {0, 0, 0, 3, 3},   {3, 0, 0, 3, 3},    {4, 0, 0, 15, 15}, {6, 1, 0, 15, 15}, {5, 0, 0, 15, 15},
        {5, 1, 0, 17, 17}, {7, 1, 0, 17, 17},  {1, 0, 0, 6, 6},   {2, 0, 0, 6, 6},   {1, 0, 1, 129, 129},
        {2, 0, 2, 129, 129}, {9, 0, 0, 3, 3},
    };
    // The cases work on a copy of the parameters, so Web() is not touched.
    Encoder_Parameter p = *Web();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.audio) + "/" + std::to_string(c.format) + "/" + std::to_string(c.standard));
        tsptest::SetStandard(c.standard);
        p.HW_AudioEncoderType[1].value = c.audio;
        p.HW_AUD_AAC_FORMAT_1[1].value = c.format;
        p.HW_Audio2EncoderType[1].value = c.audio;
        p.HW_AUD_AAC_FORMAT_2[1].value = c.format;
        // TS 3 maps to channel 1, the same cells that TS 1 reads for the second audio.
        EXPECT_EQ(TSP_GetHWAudioEncodeType(3, &p), c.want1);
        EXPECT_EQ(TSP_GetHWAudio2EncodeType(1, &p), c.want2);
    }
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("[INFO][TSP][TSP_GetHWAudioEncodeType:"));
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Output format is lLATM"));
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Output format is ADTS"));
    // AC-3 passed through by preference on the HDMI card, with AC-3 coming in.
    tsptest::SetStandard(0);
    p.HW_AudioEncoderType[1].value = 3;
    Parameter_GetParamsHandle()->IsAC3PassthroughPriority.value = 1;
    Encode_GetEncodeParams(0)->stEncodeStatus.u8InputAudioFormat = 0;
    Encode_GetEncodeParams(1)->stEncodeStatus.u8InputAudioFormat = 1;
    // With pass-through preferred, the type follows the input format that the channel's encoder
    // reports: channel 1 reporting format 1 gives 6 instead of 3.
    EXPECT_EQ(TSP_GetHWAudioEncodeType(1, &p), 6u);
    EXPECT_EQ(TSP_GetHWAudioEncodeType(2, &p), 3u);  // channel 0 has no AC-3 input
    Encode_GetEncodeParams(1)->stEncodeStatus.u8InputAudioFormat = 0;
    // Once channel 1 also reports format 0, TS 3 gets 3 again.
    EXPECT_EQ(TSP_GetHWAudioEncodeType(3, &p), 3u);

    p.VID_EncoderType[0].value = 0;
    // VID_EncoderType[0] serves TS 0 and TS 2: the value 0 gives 27 and the value 1 gives 2.
    EXPECT_EQ(TSP_GetVedioEncodeType(2, &p), 27u);
    p.VID_EncoderType[0].value = 1;
    EXPECT_EQ(TSP_GetVedioEncodeType(0, &p), 2u);
    EXPECT_EQ(TSP_GetVedioEncodeType(4, &p), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(TSP_GetHWAudioEncodeType(0, nullptr), ZK_ERR_TSP_INPUT_PARAM);
    // The software path accepts TS 1 but refuses TS 2.
    EXPECT_EQ(TSP_GetSWAudioEncodeType(2, &p), ZK_ERR_TSP_INPUT_PARAM);
    p.SW_AudioEncoderType[1].value = 2;  // AC-3 pass-through is no software encoding
    EXPECT_EQ(TSP_GetSWAudioEncodeType(1, &p), 3u);
}

TEST_F(TspConstruct, StandardChangeRefreshesAudioTypeDescriptorAndServiceType)
{
    // Encoding 1 on channel 0 gives the audio of TS 0 stream type 6 and a 3-byte ES descriptor.
    Web()->HW_AudioEncoderType[0].value = 1;  // AC-3
    tsptest::BuildDefault();
    const Input_TSPID *audio = &Model()->pInputPID[2];
    EXPECT_EQ(audio->u8StreamType, 6);
    EXPECT_EQ(tsptest::Hex(audio->aru8ESInfo, 4), "6a010000");
    EXPECT_EQ(audio->u16ESInfoLength, 3);

    // The chassis link refreshes both encoder streams on a standard change.
    tsptest::SetStandard(1);
    audio = &Model()->pInputPID[2];
    EXPECT_EQ(audio->u8StreamType, 129);
    EXPECT_EQ(tsptest::Hex(audio->aru8ESInfo, 4), "81010000");
    EXPECT_EQ(Model()->pInputProgram[0].u8ServiceType, 1);
    tsptest::SetStandard(2);
    // Standard 2 changes the service type of programs 0 and 1, the programs of both channel
    // streams.
    EXPECT_EQ(Model()->pInputProgram[0].u8ServiceType, 2);
    EXPECT_EQ(Model()->pInputProgram[1].u8ServiceType, 2);
    // Back to MPEG audio: the descriptor goes.
    Web()->HW_AudioEncoderType[0].value = 3;
    // A refresh with MPEG audio again clears the whole 188-byte ES info area, not only its length.
    ASSERT_EQ(TSP_FleshEncodeToInputTS(0, Web()), 0u);
    audio = &Model()->pInputPID[2];
    EXPECT_EQ(audio->u16ESInfoLength, 0);
    EXPECT_EQ(tsptest::Hex(audio->aru8ESInfo, 188), std::string(376, '0'));
}

TEST_F(TspConstruct, StreamTypeClassesAndDescriptorProbes)
{
    tsptest::BuildDefault();
    Model()->pInputPID[2].u8StreamType = 6;
    // TSP_GetPIDType classes a record by its stream type, and index 100, past the 100-record pool,
    // comes back as private data.
    EXPECT_EQ(TSP_GetPIDType(2, Model()), (u32)AUDIO_PID);
    Model()->pInputPID[2].u8StreamType = 27;
    EXPECT_EQ(TSP_GetPIDType(2, Model()), (u32)VIDEO_PID);
    Model()->pInputPID[2].u8StreamType = 0x86;
    EXPECT_EQ(TSP_GetPIDType(2, Model()), (u32)PRIVATE_DATA_PID);
    EXPECT_EQ(TSP_GetPIDType(100, Model()), (u32)PRIVATE_DATA_PID);
    for (u8 t : {1, 2, 16, 27, 30, 36, 66, 128}) EXPECT_TRUE(TSP_IsVideoStreamType(t)) << (int)t;
    for (u8 t : {3, 4, 6, 15, 17, 129, 131, 132, 161}) EXPECT_TRUE(TSP_IsAudioStreamType(t)) << (int)t;
    EXPECT_FALSE(TSP_IsAudioStreamType(27));

    // The AC-3 descriptor here comes second, behind a descriptor of length 4.
    const u8 ac3Second[] = {0x0A, 0x04, 'e', 'n', 'g', 0, 0x7A, 0x00};
    EXPECT_TRUE(TSP_CheckAC3Desc(ac3Second, sizeof ac3Second));
    const u8 afterFourEmpty[] = {0x01, 0, 0x02, 0, 0x03, 0, 0x04, 0, 0x6A, 0};
    EXPECT_FALSE(TSP_CheckAC3Desc(afterFourEmpty, sizeof afterFourEmpty));
    // A length that runs past the end stops the walk without reading beyond.
    const u8 overlong[] = {0x0A, 0xFF, 0x6A};
    EXPECT_FALSE(TSP_CheckAC3Desc(overlong, sizeof overlong));
    const u8 dra[] = {0x52, 0x01, 0x00, 0xA0, 0x00};
    EXPECT_TRUE(TSP_CheckDRADesc(dra, sizeof dra));
    // A length of 0 or a null buffer finds nothing.
    EXPECT_FALSE(TSP_CheckDRADesc(dra, 0));
    EXPECT_FALSE(TSP_CheckAC3Desc(nullptr, 3));
}

// ---- refreshes ----

struct Shape {
    // Number of programs the stream's chain must hold.
    u32 programs;
    // Whether each program carries a second audio record, making three ES records instead of two.
    bool audio2;
    // Whether each program has its own PCR record.
    bool pcr;
};

// Every program of the stream has exactly the records the parameters ask for.
void ExpectShape(u16 ts, const Shape &want)
{
    const TSInfo *m = Model();
    IndexInfoList progs;
    // Programs come in chain order, which the check of service IDs 1, 2, 3 and so on relies on.
    ASSERT_EQ(TSP_GetInTSProgIndexList(ts, m, &progs), 0u);
    ASSERT_EQ(progs.u16IndexListNum, want.programs);
    for (u32 i = 0; i < progs.u16IndexListNum; ++i) {
        const Input_TSProgram &p = m->pInputProgram[progs.aru16IndexList[i]];
        EXPECT_EQ(p.u16ServiceID, i + 1);
        EXPECT_EQ(p.u16ESNumber, want.audio2 ? 3 : 2);
        if (want.pcr) {
            // A PCR index must fall inside the pool and point at a record that carries the
            // program's PCR PID.
            ASSERT_LT(p.u16PCRIndex, m->u32InputPIDNumber);
            EXPECT_EQ(m->pInputPID[p.u16PCRIndex].u16PID, p.u16PCRPID);
        } else {
            EXPECT_EQ(p.u16PCRIndex, TSP_INDEX_NONE);
            EXPECT_EQ(p.u16PCRPID, TSP_PCR_PID_NONE);
        }
    }
}

TEST_F(TspConstruct, RefreshBringsChainsToWhatTheParametersAsk)
{
    struct Step {
        const char *name;
        void (*edit)(Encoder_Parameter *);
        Shape want;
    };
    // The steps build on each other on channel 0 and are refreshed into TS 0 only. At 400 programs
    // the program list holds TSP_MAX_CHAIN_LEN entries, and with no program the PCR flag has
    // nothing to check.
    const Step steps[] = {
        {"second audio on", [](Encoder_Parameter *p) { p->HW_Audio2_Source[0].value = 1; }, {1, true, true}},
        {"three programs", [](Encoder_Parameter *p) { p->TS_ProgramNumber[0].value = 3; }, {3, true, true}},
        {"PCR none", [](Encoder_Parameter *p) { p->TS_PCR_PID[0].value = 8191; }, {3, true, false}},
        {"second audio off", [](Encoder_Parameter *p) { p->HW_Audio2_Source[0].value = 0; }, {3, false, false}},
        {"PCR on a PID of its own", [](Encoder_Parameter *p) { p->TS_PCR_PID[0].value = 300; }, {3, false, true}},
        {"one program", [](Encoder_Parameter *p) { p->TS_ProgramNumber[0].value = 1; }, {1, false, true}},
        {"no program", [](Encoder_Parameter *p) { p->TS_ProgramNumber[0].value = 0; }, {0, false, true}},
        {"two programs again", [](Encoder_Parameter *p) { p->TS_ProgramNumber[0].value = 2; }, {2, false, true}},
        {"beyond the walkable chain", [](Encoder_Parameter *p) { p->TS_ProgramNumber[0].value = 400; },
         {TSP_MAX_CHAIN_LEN, false, true}},
        {"back to one", [](Encoder_Parameter *p) { p->TS_ProgramNumber[0].value = 1; }, {1, false, true}},
    };
    tsptest::BuildDefault();
    // Raw bytes of TS records 1 to 3, which no step may change.
    const std::string others = tsptest::Hex(&Model()->pInputTS[1], sizeof(Input_TSStream) * 3);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.edit(Web());
        ASSERT_EQ(TSP_FleshEncodeToInputTS(0, Web()), 0u);
        ASSERT_EQ(TSP_CheckTSInfo(Model()), 0u);
        ExpectShape(0, s.want);
        // Only the refreshed stream changes.
        EXPECT_EQ(tsptest::Hex(&Model()->pInputTS[1], sizeof(Input_TSStream) * 3), others);
        // TS 2 shares channel 0's parameters but is not refreshed, so it keeps the shape of the
        // default build.
        ExpectShape(2, {1, false, true});
    }
}

TEST_F(TspConstruct, SecondAudioOffFreesTheThirdRecordAndEndsTheChain)
{
    // A second audio on channel 1 adds a fourth PID record to the program of TS 1.
    Web()->HW_Audio2_Source[1].value = 1;
    tsptest::BuildDefault();
    // TS 1: PCR 3, video 4, audio 5, audio 2 at 6.
    EXPECT_EQ(Model()->pInputPID[5].u16NextIndex, 6);
    EXPECT_EQ(Model()->pInputPID[6].u16PID, 204);
    EXPECT_EQ(Model()->pInputPID[6].u8StreamType, 6);  // AC-3 by default
    Web()->HW_Audio2_Source[1].value = 0;
    ASSERT_EQ(TSP_FleshEncodeToInputTS(1, Web()), 0u);
    EXPECT_EQ(Model()->pInputPID[5].u16NextIndex, TSP_INDEX_NONE);
    // The freed record is zeroed entirely, as free records must be.
    EXPECT_EQ(tsptest::Hex(&Model()->pInputPID[6], sizeof(Input_TSPID)), std::string(2 * sizeof(Input_TSPID), '0'));
    Web()->HW_Audio2_Source[1].value = 1;
    Web()->TS_HW_Audio2_PID[1].value = 250;
    ASSERT_EQ(TSP_FleshEncodeToInputTS(1, Web()), 0u);
    EXPECT_EQ(Model()->pInputPID[5].u16NextIndex, 6);  // the lowest free entry again
    EXPECT_EQ(Model()->pInputPID[6].u16PID, 250);
    EXPECT_EQ(TSP_CheckTSInfo(Model()), 0u);
}

TEST_F(TspConstruct, RefreshKeepsIndexesAndRoutingAndStoresTheModel)
{
    tsptest::BuildDefault();
    Model()->pInputProgram[1].aru8DestSlot[0] = 3;
    Model()->pInputProgram[1].aru32DestChannel[0][0] = 0x6;
    Model()->pInputPID[5].aru8DestSlot[2] = 7;
    const std::string before = tsptest::ModelImage();
    ASSERT_EQ(TSP_FleshEncodeToInputTS(1, Web()), 0u);
    EXPECT_EQ(tsptest::ModelImage(), before);  // nothing asked for, nothing changed

    Web()->TS_HW_Audio_PID[1].value = 333;
    Web()->TS_PMT_PID[1].value = 400;
    Web()->TransportStreamID[1].value = 77;
    ASSERT_EQ(TSP_FleshEncodeToInputTS(1, Web()), 0u);
    EXPECT_EQ(Model()->pInputPID[5].u16PID, 333);
    EXPECT_EQ(Model()->pInputPID[5].aru8DestSlot[2], 7);
    EXPECT_EQ(Model()->pInputProgram[1].u16PMTPID, 400);
    // Routing survives the changes to the PID, the PMT and the stream ID.
    EXPECT_EQ(Model()->pInputProgram[1].aru32DestChannel[0][0], 0x6u);
    EXPECT_EQ(Model()->pInputTS[1].u16TransportStreamID, 77);
    EXPECT_EQ(Model()->pInputTS[3].u16TransportStreamID, 1);  // the alert stream is not refreshed

    cJSON *dump = tsptest::DumpConfig();
    ASSERT_NE(dump, nullptr);
    // The refresh stored the model: the file holds the new PID and program 1's routing, 03 in slot
    // 0 and ff in the other slots.
    EXPECT_TRUE(tsptest::True(dump, "crc_ok"));
    EXPECT_EQ(Num(Item(dump, "pids", 5), "u16PID"), 333);
    EXPECT_EQ(Str(Item(dump, "programs", 1), "aru8DestSlot"), "03ffffff");
    cJSON_Delete(dump);
}

TEST_F(TspConstruct, RefreshOfAStreamNotInUseBuildsIt)
{
    tsptest::BuildDefault();
    ASSERT_EQ(TSP_DelInputTS(1, Model()), 0u);
    // A refresh rebuilds a deleted stream, giving it the default shape.
    ASSERT_EQ(TSP_FleshEncodeToInputTS(1, Web()), 0u);
    EXPECT_EQ(Model()->pInputTS[1].u8ValidFlag, 1);
    EXPECT_EQ(TSP_CheckTSInfo(Model()), 0u);
    ExpectShape(1, {1, false, true});
    // TS 4 is past the four streams, and null parameters are refused.
    EXPECT_EQ(TSP_FleshEncodeToInputTS(4, Web()), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(TSP_FleshEncodeToInputTS(0, nullptr), ZK_ERR_TSP_INPUT_PARAM);
}

// ---- random sequences ----

TEST_F(TspConstruct, RandomBuildsRefreshesAndChangesKeepTheInvariants)
{
    // A fixed seed, printed and recorded as a test property, makes a failing sequence repeatable.
    const u32 seed = 20240611;
    std::printf("random sequence seed %u\n", seed);
    RecordProperty("seed", (int)seed);
    std::mt19937 rng(seed);
    auto pick = [&rng](u32 n) { return (u32)(rng() % n); };

    tsptest::BuildDefault();
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Only channels 0 and 1 are changed and refreshed, so only TS 0 and TS 1.
        const u32 c = pick(2);
        Encoder_Parameter *p = Web();
        switch (pick(7)) {
        case 0:
            p->TS_ProgramNumber[c].value = pick(5);
            break;
        case 1: {
            // The PCR PID is one of two values that expect no PCR record, the video PID itself, or
            // a PID from 32 to 8031.
            const u32 pcr[] = {8191, 9000, p->TS_Video_PID[c].value, 32 + pick(8000)};
            p->TS_PCR_PID[c].value = pcr[pick(4)];
            break;
        }
        case 2:
            p->HW_Audio2_Source[c].value = pick(2);
            break;
        case 3:
            p->TS_Video_PID[c].value = 32 + pick(8000);
            p->HW_AudioEncoderType[c].value = pick(8);
            p->VID_EncoderType[c].value = pick(2);
            break;
        case 4: {
            // Routing that a refresh must keep.
            const TSInfo *m = Model();
            // Routing is set on a random valid program, and later refreshes must keep it.
            const u32 prog = pick(m->u32InputProgramNumber);
            if (m->pInputProgram[prog].u8ValidFlag == 1)
                Model()->pInputProgram[prog].aru8DestSlot[pick(4)] = (u8)pick(17);
            break;
        }
        case 5:
            // One in four of these steps clears the whole configuration first.
            if (pick(4) == 0) {
                ASSERT_EQ(TSP_ClearTSConfiguration(Model()), 0u);
            }
            break;
        default:
            break;
        }
        ASSERT_EQ(TSP_FleshEncodeToInputTS((u16)c, p), 0u);
        ASSERT_EQ(TSP_CheckTSInfo(Model()), 0u);
        // A PCR record is expected only for PIDs up to TSP_MAX_PID, so both 8191 and 9000 expect
        // none, as the fixed "PCR none" step does.
        const bool pcr = p->TS_PCR_PID[c].value <= TSP_MAX_PID;
        ExpectShape((u16)c, {p->TS_ProgramNumber[c].value, p->HW_Audio2_Source[c].value != 0, pcr});
        // The loop stops at the first failed step, so one fault is not reported again through
        // every later step.
        if (HasFatalFailure() || HasNonfatalFailure()) return;
        const std::string image = tsptest::ModelImage();
        // A second refresh with the same parameters must leave the model byte for byte as it was.
        ASSERT_EQ(TSP_FleshEncodeToInputTS((u16)c, p), 0u);
        ASSERT_EQ(tsptest::ModelImage(), image) << "a refresh with unchanged parameters changed the model";
        // In one step in ten, the model is restored from the file that the refresh stored, and it
        // must come back unchanged.
        if (pick(10) == 0) {
            ASSERT_EQ(TSP_RestoreTSConfiguration(), 0u);
            ASSERT_EQ(tsptest::ModelImage(), image) << "store and restore changed the model";
        }
    }
}

}  // namespace
