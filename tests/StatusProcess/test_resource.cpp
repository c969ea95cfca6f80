// Slot resource records: the card's own record as the chassis decodes it,
// the version files behind it, getters and the encoder-module versions.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// The comma expression calls setenv during static initialisation and then yields true, so
// ZK_TIME_SCALE is already 0.01 before any test runs. The ASSERT_TRUE on s_scaled in the first
// test keeps the variable referenced.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

// Builds a sysfs-style GPIO entry under the test root. The directory number is the pin plus
// GPIO_LINUX_BASE, and the entry holds an input direction, no edge and the given value, each in
// its own file ending in a newline.
void setPin(u32 pin, int value)
{
    std::string dir = zktest::RootPath("/sys/class/gpio/gpio" + std::to_string(pin + GPIO_LINUX_BASE));
    zktest::MakeDirs(dir);
    zktest::WriteFile(dir + "/direction", "in\n");
    zktest::WriteFile(dir + "/edge", "none\n");
    zktest::WriteFile(dir + "/value", std::to_string(value) + "\n");
}

// Encodes the record into a RESOURCE_RECORD_SIZE byte buffer and copies that buffer into a vector,
// the form that DecodeRecord and the offset checks take.
std::vector<u8> wireOf(const TResource_TS &record)
{
    u8 wire[RESOURCE_RECORD_SIZE];
    Resource_ToWire(record, wire);
    return std::vector<u8>(wire, wire + sizeof wire);
}

}  // namespace

// The SDI card in slot 4, hardware version 3: every field the card fills,
// at the offset the chassis reads it from.
TEST(Resource, OwnRecordAsTheChassisDecodesIt)
{
    ASSERT_TRUE(s_scaled);
    zktest::WriteFile(zktest::RootPath(RESOURCE_SHIPPED_VERSION_FILE),
                      "{\"BigVerNum\": 2, \"MidVerNum\": 3, \"MinVerNum\": 4, \"Tag\": \"build-tag\", \"BoardType\": 56}");
    setPin(16, 1);  // hardware version pins 16, 32, 24: bits 0, 1, 2
    setPin(32, 1);
    setPin(24, 0);
    // Called after the pins are written and before Resource_Init. With values 1, 1 and 0 on bits
    // 0, 1 and 2, the hardware version read is 1 + 2 = 3.
    PIN_ForgetHWVerSion();
    zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
    Status_SetSlotID(4);
    ASSERT_EQ(Resource_Init(), 0u);
    // The installed version file was made from the shipped one.
    EXPECT_TRUE(zktest::FileExists(zktest::RootPath(RESOURCE_INSTALLED_VERSION_FILE)));
    const u8 mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    Resource_SetSelfMac(mac);
    Resource_SetSelfIpAddr(kCardAddr);

    // The card's own record is fetched by its slot, 4, and then encoded and decoded the way the
    // chassis reads it.
    TResource_TS own;
    ASSERT_TRUE(Resource_CopyRecord(4, &own));
    cJSON *r = DecodeRecord(wireOf(own));
    ASSERT_NE(r, nullptr);
    const struct {
        const char *field;
        double value;
    } numbers[] = {
        {"u32Version", 0},         {"u8UserNum", 0},           {"u8SlotID", 4},
        {"u8BoardType", 56},       {"u32SoftVersion", 0x020304}, {"u32LogicVersion", 0},
        {"u32HardVersion", 3},     {"u32IPAddress", kCardAddr}, {"u8PortNum", 2},
        {"u8Res341", 0},           {"u8BoardFunctionType", 2}, {"u16InputChannelNum", 2},
        {"u16OutputChannelNum", 0}, {"u32UpgradeTime", 200},   {"u8FTPUpgrade", 2},
        {"u8RebootEnable", 1},     {"u8isProxy", 1},           {"u32SoftBuildVersion", 0x020304},
        {"u8isDelChannelProg", 1}, {"u8VlanEnable", 0},        {"u8DisableSSH", 0},
    };
    // Each expectation streams the field name, so a failure names the field that differs.
    // u32SoftVersion and u32SoftBuildVersion both expect 0x020304, which is BigVerNum 2, MidVerNum
    // 3 and MinVerNum 4 packed one byte each.
    for (const auto &n : numbers) EXPECT_EQ(NumberField(r, n.field), n.value) << n.field;
    // String fields come back as lowercase hex of the raw bytes, so the six MAC bytes give twelve
    // characters.
    EXPECT_EQ(StringField(r, "u8MACAddress"), "02005e102030");
    EXPECT_EQ(StringField(r, "u8BoardDescriptor"), "KV-QN-22");
    EXPECT_EQ(StringField(r, "u8SoftVersionTag"), "build-tag");
    EXPECT_EQ(StringField(r, "u8SoftBuildVersionTag"), "build-tag");
    // 512 hex zeros are 256 zero bytes of output-channel status, and 522 hex zeros are 261 zero
    // reserved bytes.
    EXPECT_EQ(StringField(r, "u8OutputChannelStatus"), std::string(512, '0'));
    EXPECT_EQ(StringField(r, "u8Res2"), std::string(522, '0'));
    cJSON_Delete(r);
}

TEST(Resource, WithoutVersionFiles)
{
    Status_SetSlotID(2);
    ASSERT_EQ(Resource_Init(), 0u);
    TResource_TS own;
    ASSERT_TRUE(Resource_CopyRecord(2, &own));
    // With no version file present, both version numbers fall back to
    // RESOURCE_DEFAULT_SOFT_VERSION, both tags stay empty and the firmware version reads 0.
    EXPECT_EQ(own.u32SoftVersion, RESOURCE_DEFAULT_SOFT_VERSION);
    EXPECT_EQ(own.u32SoftBuildVersion, RESOURCE_DEFAULT_SOFT_VERSION);
    EXPECT_EQ(own.u8SoftVersionTag[0], 0);
    EXPECT_EQ(own.u8SoftBuildVersionTag[0], 0);
    EXPECT_EQ(Resource_GetFWVersion(), 0u);
}

TEST(Resource, VersionFileReaders)
{
    struct Case {
        const char *shipped;
        u32 fw;
        u32 buildProduced;
        u32 build;
        u32 tagProduced;
        const char *tag;
    };
    // Only the first case yields a firmware version. With only BigVerNum given, the build version
    // still comes out as 0x010000 but no tag is produced. An over-long tag is cut to 19 characters
    // so it fits the 20-byte buffer with its terminator, and text that is not JSON produces
    // nothing.
    const Case cases[] = {
        {"{\"BigVerNum\": 1, \"MidVerNum\": 2, \"MinVerNum\": 3, \"Tag\": \"t\", \"BoardType\": 55}", 1, 1, 0x010203, 1, "t"},
        {"{\"BigVerNum\": 1, \"Tag\": \"t\", \"BoardType\": 56}", 0, 1, 0x010000, 0, ""},
        // No board type: the SDI/composite card.
        {"{\"BigVerNum\": 1, \"MidVerNum\": 2, \"MinVerNum\": 3, \"Tag\": \"a-tag-that-is-far-too-long\"}", 0, 1,
         0x010203, 1, "a-tag-that-is-far-t"},
        {"not json", 0, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        zktest::WriteFile(zktest::RootPath(RESOURCE_SHIPPED_VERSION_FILE), c.shipped);
        EXPECT_EQ(Resource_GetFWVersion(), c.fw) << c.shipped;
        u32 build = 0;
        EXPECT_EQ(Resource_GetSoftBuildVersion(&build), c.buildProduced) << c.shipped;
        if (c.buildProduced) {
            EXPECT_EQ(build, c.build) << c.shipped;
        }
        u8 tag[20];
        // The buffer is zeroed first so that, when no tag is produced, it still compares equal to
        // the empty string.
        memset(tag, 0, sizeof tag);
        EXPECT_EQ(Resource_GetSoftBuildVersionTag(tag), c.tagProduced) << c.shipped;
        EXPECT_STREQ((const char *)tag, c.tag) << c.shipped;
    }
}

TEST(Resource, WireImageRoundTrip)
{
    TResource_TS record;
    u8 *bytes = reinterpret_cast<u8 *>(&record);
    // The byte pattern is i*37+11 taken mod 256. Because 37 is odd, any 256 consecutive bytes are
    // all different, so a field copied from the wrong offset shows up as a mismatch.
    for (size_t i = 0; i < sizeof record; ++i) bytes[i] = (u8)(i * 37 + 11);
    std::vector<u8> wire = wireOf(record);
    // Little-endian fields at their offsets.
    EXPECT_EQ(wire[292], (u8)record.u32IPAddress);
    EXPECT_EQ(wire[295], (u8)(record.u32IPAddress >> 24));
    TResource_TS back;
    ASSERT_TRUE(Resource_FromWire(wire.data(), wire.size(), &back));
    // The decoded record must equal the original byte for byte, so the decoder has to fill every
    // byte of the structure.
    EXPECT_EQ(memcmp(&back, &record, sizeof record), 0);
    // A 1023-byte buffer is refused, so the decoder checks the length before it decodes.
    EXPECT_FALSE(Resource_FromWire(wire.data(), 1023, &back));
}

TEST(Resource, GettersRefuseSlotsAbove16)
{
    u8 buffer[20];
    EXPECT_EQ(Resource_getBoardType(17), (u32)ZK_ERR_PARAMS);
    EXPECT_EQ(Resource_getBoardIPAddress(17), (u32)ZK_ERR_PARAMS);
    EXPECT_EQ(Resource_getBoardPortNum(17), (u32)ZK_ERR_PARAMS);
    EXPECT_EQ(Resource_getOutputChannelStatus(17, 0), (u32)ZK_ERR_PARAMS);
    EXPECT_EQ(Resource_getMACAddress(17, buffer), (u32)ZK_ERR_PARAMS);
    // A valid slot with a null output buffer is refused as well.
    EXPECT_EQ(Resource_getMACAddress(3, nullptr), (u32)ZK_ERR_PARAMS);
    EXPECT_EQ(Resource_getBoardDescriptor(17, buffer), (u32)ZK_ERR_PARAMS);
    EXPECT_EQ(Resource_GetHandle(17), nullptr);
    EXPECT_NE(Resource_GetHandle(16), nullptr);
    LogRecorder log;
    // A length of 19 is refused, and the refusal is reported only through the log.
    Resource_getBoardName(buffer, 19);
    EXPECT_TRUE(log.Contains("Input Para Error"));
}

// Different module versions: the larger becomes the logic version, the
// "not same" message is logged, and the record goes out once per process.
TEST(Resource, ModuleVersionsGoOutOnce)
{
    LogRecorder log;
    Status_SetSlotID(6);
    Resource_Init();
    // The first version stored for a port is kept. Port 2 is outside the accepted ports, so it is
    // ignored and reads back as 0.
    Resource_SetOxbinVersion(0, 0x010203);
    Resource_SetOxbinVersion(1, 0x010205);
    Resource_SetOxbinVersion(1, 0x090909);  // a known version stays
    Resource_SetOxbinVersion(2, 0x010101);  // no such port
    EXPECT_EQ(Resource_GetOxbinVersion(1), 0x010205u);
    EXPECT_EQ(Resource_GetOxbinVersion(2), 0u);
    Status_SetIPReqflag(true);  // no back board: the send fails fast
    // The call is made twice, but the log counts below show the record is announced and sent only
    // once per process, even though both calls return 0.
    EXPECT_EQ(Resource_UpdateFWVersionToBackBoard(), 0u);
    EXPECT_EQ(Resource_UpdateFWVersionToBackBoard(), 0u);
    TResource_TS own;
    ASSERT_TRUE(Resource_CopyRecord(6, &own));
    // The logic version becomes the larger of the two port versions, 0x010205 over 0x010203.
    EXPECT_EQ(own.u32LogicVersion, 0x010205u);
    EXPECT_EQ(log.Count("firmware version not same, port0: 0x10203, port1: 0x10205"), 1u);
    EXPECT_EQ(log.Count("Resource firmware version: 0x10205"), 1u);
    EXPECT_EQ(log.Count("Start Send Resource To BackBoard"), 1u);
}
