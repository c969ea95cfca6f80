// The EDID the HDMI card offers: the built-in images as Debian's
// edid-decode reads them, the stored file's rules when a receiver loads it,
// and the web's export and import with their result codes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ADDecode/adv7842.h"
#include "ADDecode/edid.h"
#include "ADDecode/sim_adv7842.h"
#include "Comm/parameter/parameter.h"
#include "addecode_test.h"
#include "zk_test.h"

using namespace adtest;

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.02", 1), true);

std::string bytes(const u8 *data, size_t length) { return std::string((const char *)data, length); }
std::string pcmImage() { return bytes(u8EDIDTable_PcmDef, EDID_SIZE); }
std::string ac3Image() { return bytes(u8EDIDTable, EDID_SIZE); }

// Sets the checksum byte of each 128-byte block.
std::string withChecksums(std::string edid)
{
    for (size_t block = 0; block + EDID_BLOCK_SIZE <= edid.size(); block += EDID_BLOCK_SIZE) {
        unsigned sum = 0;
        for (size_t i = block; i < block + EDID_BLOCK_SIZE - 1; ++i) sum += (u8)edid[i];
        edid[block + EDID_BLOCK_SIZE - 1] = (char)(u8)(0x100 - (sum & 0xFF));
    }
    return edid;
}

const std::string kStored = zktest::RootPath(EDID_FILE);
const std::string kCopy = zktest::RootPath(EDID_DOWNLOAD_FILE);
const char *const kUpload = "/tmp/upload_edid";

class Edid : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        StartBoard(kBoardHdmi);
        SimAdv7842_Create(0);
        SimAdv7842_Create(1);
        zktest::RemoveTree(zktest::RootPath("/zelkor_data"));
        zktest::RemoveTree(zktest::RootPath("/zelkor_app"));
        zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
        zktest::MakeDirs(zktest::RootPath("/zelkor_app/web"));
        zktest::MakeDirs(zktest::RootPath("/tmp"));
        LogCapture::Get().Clear();
    }

    // An HDMI configuration of the port with the card's AC-3 preference.
    void configureHdmi(u32 port, u32 ac3Priority)
    {
        Parameter_GetParamsHandle()->IsAC3PassthroughPriority.value = ac3Priority;
        Parameter_GetParamsHandle()->VID_InputResolution[port].value = ENCODER_HDHDMI_RES1920x1080_60p;
        ASSERT_EQ(ADV7842_Work(port, PE_INPUT_HDMI), 1);
    }
    std::string edidRam(u32 port)
    {
        std::vector<u8> ram = SimAdv7842_EdidRam(port);
        return std::string(ram.begin(), ram.end());
    }
    zkErrCode import(const std::string &content)
    {
        zktest::WriteFile(zktest::RootPath(kUpload), content);
        return ADV7611_ImportEDID(kUpload);
    }
    void expectConforms(const std::string &path)
    {
        std::string report;
        EXPECT_EQ(EdidDecode(path, &report), 0) << report;
        EXPECT_NE(report.find("EDID conformity: PASS"), std::string::npos) << report;
        EXPECT_EQ(report.find("Failures:"), std::string::npos) << report;
    }
};

}  // namespace

// Both built-in images as an independent decoder reads them: conforming,
// with the capabilities the card promises, and apart only in the audio
// descriptor (AC-3 at up to 640 kbit/s, or linear PCM) and its checksum.
TEST_F(Edid, BuiltInImagesConform)
{
    struct Image {
        const u8 *data;
        const char *audio;
    };
    const Image images[] = {{u8EDIDTable, "Maximum bit rate: 640 kb/s"},
                            {u8EDIDTable_PcmDef, "Supported sample sizes (bits): 24 20 16"}};
    for (const Image &image : images) {
        const std::string path = zktest::RootPath("/tmp/builtin.bin");
        zktest::WriteFile(path, bytes(image.data, EDID_SIZE));
        expectConforms(path);
        std::string report;
        EdidDecode(path, &report);
        for (const char *promise :
             {"EDID Structure Version & Revision: 1.3", "Digital display", "Revision: 3",
              "Underscans IT Video Formats by default", "Basic audio support", "Supports YCbCr 4:4:4",
              "Supports YCbCr 4:2:2", "Native detailed modes: 1", "VIC  16:  1920x1080   60.000000 Hz",
              "(native)", "VIC   4:", "VIC   5:", "VIC   3:", "VIC  32:", "VIC  34:", "Max channels: 2",
              "Supported sample rates (kHz): 48 44.1 32", "FL/FR - Front Left/Right", "Video Capability Data Block",
              "Colorimetry Data Block", "Source physical address: 1.0.0.0", "Maximum TMDS clock: 225 MHz",
              "DTD 1:  1920x1080   60.000000 Hz", "148.500000 MHz", "Display Range Limits",
              "Display Product Name", "1280x720    60.000000 Hz", "1920x1080i  60.000000 Hz",
              "720x480    59.940060 Hz", "Extension blocks: 1", image.audio})
            EXPECT_NE(report.find(promise), std::string::npos) << promise << "\n" << report;
        EXPECT_FALSE(EDID_IsOldImage(image.data));
    }
    std::vector<size_t> differences;
    for (size_t i = 0; i < EDID_SIZE; ++i)
        if (u8EDIDTable[i] != u8EDIDTable_PcmDef[i]) differences.push_back(i);
    EXPECT_EQ(differences, (std::vector<size_t>{140, 142, 255}));
    EXPECT_EQ(u8EDIDTable[140], 0x11);
    EXPECT_EQ(u8EDIDTable_PcmDef[140], 0x09);
    EXPECT_EQ(u8EDIDTable_PcmDef[255], 0xF4);
}

// No stored file: the first HDMI configuration makes it from the image of
// the AC-3 preference and loads it; the other channel then loads the same
// file. Stored file and EDID RAM both conform.
TEST_F(Edid, MissingFileIsMadeFromThePreference)
{
    configureHdmi(0, 1);
    EXPECT_EQ(zktest::ReadFile(kStored), ac3Image());
    EXPECT_EQ(edidRam(0), ac3Image());
    EXPECT_TRUE(LogCapture::Get().Contains("EDID file is not existing"));
    EXPECT_TRUE(LogCapture::Get().Contains("write EDID file to registers 256"));
    configureHdmi(1, 0);
    EXPECT_EQ(edidRam(1), ac3Image());
    expectConforms(kStored);
    const std::string ram = zktest::RootPath("/tmp/ram.bin");
    zktest::WriteFile(ram, edidRam(1));
    expectConforms(ram);

    // The preference command removes the file; the next configuration
    // makes it from the other image.
    unlink(kStored.c_str());
    configureHdmi(1, 0);
    EXPECT_EQ(zktest::ReadFile(kStored), pcmImage());
    EXPECT_EQ(edidRam(1), pcmImage());
    EXPECT_FALSE(zktest::FileExists(kStored + ".tmp"));
}

// A file with the older image's signature is deleted and made again from
// the current image in the same load.
TEST_F(Edid, OldImageIsReplacedInTheSameLoad)
{
    for (size_t size : {256u, 300u}) {
        std::string old(size, '\x11');
        old[127] = (char)0x85;
        old[255] = (char)0x6A;
        zktest::WriteFile(kStored, old);
        LogCapture::Get().Clear();
        configureHdmi(0, 0);
        EXPECT_TRUE(LogCapture::Get().Contains("EDID bin file deleted")) << size;
        EXPECT_EQ(zktest::ReadFile(kStored), pcmImage()) << size;
        EXPECT_EQ(edidRam(0), pcmImage()) << size;
    }
    // Only both bytes together are the signature.
    std::string almost = withChecksums(pcmImage());
    almost[255] = (char)0x6A;
    zktest::WriteFile(kStored, almost);
    configureHdmi(0, 0);
    EXPECT_EQ(zktest::ReadFile(kStored), almost);
}

// A file shorter than an EDID stays on flash and is not loaded; of a longer
// file only the first 256 bytes are loaded.
TEST_F(Edid, ShortFileIsKeptButNotLoaded)
{
    zktest::WriteFile(kStored, std::string(200, '\x22'));
    configureHdmi(0, 1);
    EXPECT_EQ(zktest::ReadFile(kStored), std::string(200, '\x22'));
    EXPECT_EQ(edidRam(0), std::string(EDID_SIZE, '\0'));
    EXPECT_TRUE(LogCapture::Get().Contains("EDID file size is invalid 200 request 256"));
    // The channel configuration went on all the same.
    EXPECT_EQ(SimAdv7842_Reg(0, ADV7842_MAP_KSV, 0x76), 0x9E);

    zktest::WriteFile(kStored, pcmImage() + std::string(44, '\x33'));
    configureHdmi(0, 1);
    EXPECT_EQ(edidRam(0), pcmImage());
}

// Export: the codes for a null buffer, a missing file and a present one;
// the copy and its link; an old copy is replaced; the download directory
// made when missing, 780 when it cannot be.
TEST_F(Edid, ExportCodes)
{
    char link[EDID_LINK_MAX];
    EXPECT_EQ(ADV7611_ExportEDID(nullptr), ZK_ERR_PARAMS);
    strcpy(link, "untouched");
    EXPECT_EQ(ADV7611_ExportEDID(link), ZK_ERR_FILE_NOT_EXISTING);
    EXPECT_STREQ(link, "untouched");
    // (The log writes the card's name of the data directory its own way.)
    EXPECT_TRUE(LogCapture::Get().Contains("[ERROR][SYS][ADV7611_ExportEDID:"));
    EXPECT_TRUE(LogCapture::Get().Contains("_data/edid.bin] failed"));

    zktest::WriteFile(kStored, ac3Image());
    EXPECT_EQ(ADV7611_ExportEDID(link), ZK_SUCCESS);
    EXPECT_STREQ(link, "download/edid.bin");
    EXPECT_EQ(zktest::ReadFile(kCopy), ac3Image());
    expectConforms(kCopy);
    EXPECT_TRUE(LogCapture::Get().Contains("_data/edid.bin /"));
    EXPECT_TRUE(LogCapture::Get().Contains("] Command : cp -f /"));

    zktest::WriteFile(kStored, pcmImage());
    EXPECT_EQ(ADV7611_ExportEDID(link), ZK_SUCCESS);
    EXPECT_EQ(zktest::ReadFile(kCopy), pcmImage());

    // Whatever is stored is exported as it is: an old image, a short file.
    for (const std::string &content : {std::string(200, '\x22'), std::string(256, '\x44')}) {
        zktest::WriteFile(kStored, content);
        EXPECT_EQ(ADV7611_ExportEDID(link), ZK_SUCCESS);
        EXPECT_EQ(zktest::ReadFile(kCopy), content);
    }

    zktest::RemoveTree(zktest::RootPath("/zelkor_app/web/download"));
    zktest::WriteFile(kStored, pcmImage());
    EXPECT_EQ(ADV7611_ExportEDID(link), ZK_SUCCESS);
    EXPECT_EQ(zktest::ReadFile(kCopy), pcmImage());

    zktest::RemoveTree(zktest::RootPath("/zelkor_app/web/download"));
    zktest::WriteFile(zktest::RootPath("/zelkor_app/web/download"), "not a directory");
    EXPECT_EQ(ADV7611_ExportEDID(link), ZK_ERR_WEB_DIRCREATFAIL);
    EXPECT_TRUE(LogCapture::Get().Contains("[INFO][WEB][ADV7611_ExportEDID:"));
}

// A copy that fails is reported, and no copy of an earlier export is left
// to be offered in its place.
TEST_F(Edid, ExportReportsAFailedCopy)
{
    char link[EDID_LINK_MAX];
    zktest::WriteFile(kStored, pcmImage());
    ASSERT_EQ(ADV7611_ExportEDID(link), ZK_SUCCESS);
    unlink(kStored.c_str());
    zktest::MakeDirs(kStored);  // a stored "file" cp cannot copy
    strcpy(link, "untouched");
    EXPECT_EQ(ADV7611_ExportEDID(link), ZK_ERR_FILE_NOT_EXISTING);
    EXPECT_STREQ(link, "untouched");
    EXPECT_FALSE(zktest::FileExists(kCopy));
    EXPECT_TRUE(LogCapture::Get().Contains("cp edid file error"));
}

// Import: the codes for every kind of upload; a refused upload leaves the
// stored file as it was.
TEST_F(Edid, ImportCodes)
{
    const std::string good = withChecksums(pcmImage());
    std::string badBase = good;
    badBase[20] = (char)0x81;
    std::string badExtension = good;
    badExtension[200] = (char)0x01;
    // The older image's signature with both checksums right: a proper EDID,
    // taken (the next load replaces it).
    std::string oldSignature = pcmImage();
    oldSignature[127] = (char)0x85;
    oldSignature[255] = (char)0x6A;
    unsigned base = 0, extension = 0;
    for (size_t i = 0; i < 128; ++i) base += (u8)oldSignature[i];
    for (size_t i = 128; i < 256; ++i) extension += (u8)oldSignature[i];
    oldSignature[12] = (char)(u8)((u8)oldSignature[12] - (base & 0xFF));     // serial number byte
    oldSignature[250] = (char)(u8)((u8)oldSignature[250] - (extension & 0xFF));  // padding byte
    ASSERT_TRUE(EDID_BlockChecksumOk((const u8 *)oldSignature.data()));
    ASSERT_TRUE(EDID_BlockChecksumOk((const u8 *)oldSignature.data() + 128));

    struct Case {
        const char *what;
        bool present;
        std::string upload;
        zkErrCode expected;
    };
    const Case cases[] = {
        {"missing", false, "", ZK_ERR_PARAMS},
        {"without wrapper", true, good, ZK_ERR_PARAMS},
        {"127 bytes", true, Multipart(good.substr(0, 127)), ZK_ERR_PARAMS},
        {"128 bytes", true, Multipart(good.substr(0, 128)), ZK_ERR_PARAMS},
        {"255 bytes", true, Multipart(good.substr(0, 255)), ZK_ERR_PARAMS},
        {"bad base checksum", true, Multipart(badBase), ZK_ERR_PARAMS},
        {"bad extension checksum", true, Multipart(badExtension), ZK_ERR_PARAMS},
        {"257 bytes", true, Multipart(good + "\n"), ZK_ERR_PARAMS},
        {"384 bytes", true, Multipart(withChecksums(good + std::string(128, '\x02'))), ZK_ERR_PARAMS},
        {"exact", true, Multipart(good), ZK_SUCCESS},
        {"old signature", true, Multipart(oldSignature), ZK_SUCCESS},
    };
    const std::string before = ac3Image();
    for (const Case &c : cases) {
        zktest::WriteFile(kStored, before);
        unlink(zktest::RootPath(kUpload).c_str());
        zkErrCode result = c.present ? import(c.upload) : ADV7611_ImportEDID(kUpload);
        EXPECT_EQ(result, c.expected) << c.what;
        if (c.expected == ZK_SUCCESS)
            EXPECT_EQ(zktest::ReadFile(kStored), zktest::ReadFile(zktest::RootPath(kUpload))) << c.what;
        else
            EXPECT_EQ(zktest::ReadFile(kStored), before) << c.what;
        EXPECT_FALSE(zktest::FileExists(kStored + ".tmp")) << c.what;
    }
    EXPECT_EQ(ADV7611_ImportEDID(nullptr), ZK_ERR_PARAMS);
}

// An imported EDID is what the next HDMI configuration offers, on both
// channels; the file it was stored as conforms.
TEST_F(Edid, ImportedEdidIsLoadedNextTime)
{
    std::string mine = pcmImage();
    mine[8] = 0x10;  // another manufacturer: "DEC"
    mine[9] = (char)0xA3;
    mine = withChecksums(mine);
    zktest::WriteFile(kStored, ac3Image());
    ASSERT_EQ(import(Multipart(mine)), ZK_SUCCESS);
    EXPECT_TRUE(LogCapture::Get().Contains("Del net-header success"));
    EXPECT_EQ(zktest::ReadFile(kStored), mine);
    // Nothing is reprogrammed by the import itself.
    EXPECT_EQ(edidRam(0), std::string(EDID_SIZE, '\0'));
    configureHdmi(0, 1);
    configureHdmi(1, 1);
    EXPECT_EQ(edidRam(0), mine);
    EXPECT_EQ(edidRam(1), mine);
    expectConforms(kStored);
}

// The stored file cannot be replaced: reported, and nothing half-written.
TEST_F(Edid, ImportReportsAStoreFailure)
{
    zktest::MakeDirs(kStored);  // something rename cannot replace
    EXPECT_EQ(import(Multipart(withChecksums(pcmImage()))), ZK_ERR_FILE_NOT_EXISTING);
    struct stat st;
    ASSERT_EQ(stat(kStored.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(zktest::FileExists(kStored + ".tmp"));
}
