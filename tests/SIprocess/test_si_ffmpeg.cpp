// Against Debian's ffmpeg: for the same transport stream id, network id,
// version, services and names, the PAT and the SDT the card builds are
// byte for byte those ffmpeg's MPEG-TS muxer writes.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "SIprocess/sip_construct.h"
#include "si_test_util.h"
#include "zk_test.h"

namespace {

// Describes one service as both ffmpeg and the card's constructors are given it; number serves as
// the service id and as the program number.
struct Service {
    u16 number;
    std::string provider;
    std::string name;
};

// Holds one parameter set. label names both the test and the output file, version goes into both
// the PAT and the SDT, serviceType applies to every service, and pmtStart is the first PMT PID.
struct Stream {
    const char *label;
    u16 tsid;
    u16 onid;
    u8 version;
    u8 serviceType;
    u16 pmtStart;
    std::vector<Service> services;
};

// Lets googletest print a failing parameter by its label.
std::ostream &operator<<(std::ostream &os, const Stream &s) { return os << s.label; }

// Runs ffmpeg with one video stream per service and returns the file.
std::string ffmpegStream(const Stream &s)
{
    std::string dir = zktest::Root() + "/ffmpeg";
    zktest::MakeDirs(dir);
    std::string out = dir + "/" + s.label + ".ts";
    // A 0.08 s source at 25 frames per second gives two frames, enough for the muxer to write its
    // tables. Each service adds its own -map of the one video input, so stream i exists for
    // service i.
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=32x32:rate=25:duration=0.08";
    for (size_t i = 0; i < s.services.size(); ++i) cmd += " -map 0:v";
    cmd += " -c:v mpeg2video -f mpegts";
    cmd += " -mpegts_transport_stream_id " + std::to_string(s.tsid);
    cmd += " -mpegts_original_network_id " + std::to_string(s.onid);
    cmd += " -tables_version " + std::to_string(s.version);
    cmd += " -mpegts_service_type " + std::to_string(s.serviceType);
    cmd += " -mpegts_pmt_start_pid " + std::to_string(s.pmtStart) + " -mpegts_start_pid 2048";
    // A single service is set through the muxer's service options; several services each get one
    // -program that ties stream i to its number and title, plus program metadata for the provider.
    if (s.services.size() == 1) {
        cmd += " -mpegts_service_id " + std::to_string(s.services[0].number);
        cmd += " -metadata service_provider='" + s.services[0].provider + "'";
        cmd += " -metadata service_name='" + s.services[0].name + "'";
    } else {
        for (size_t i = 0; i < s.services.size(); ++i) {
            cmd += " -program program_num=" + std::to_string(s.services[i].number) + ":title='" + s.services[i].name +
                   "':st=" + std::to_string(i);
            cmd += " -metadata:p:" + std::to_string(i) + " service_provider='" + s.services[i].provider + "'";
        }
    }
    // The file is overwritten because of -y, and ffmpeg's output is kept only for the failure
    // message.
    cmd += " " + out + " 2>&1";
    std::string log;
    int rc = zktest::Run(cmd, &log);
    EXPECT_EQ(rc, 0) << cmd << "\n" << log;
    return out;
}

// Builds the PAT with the card's constructor, expecting PMT PIDs pmtStart, pmtStart + 1 and so on,
// in service order.
std::vector<u8> ourPat(const Stream &s)
{
    std::unique_ptr<PATTable_t> t(new PATTable_t());
    t->u16TransportStreamID = s.tsid;
    t->u8VersionNum = s.version;
    t->u16ProgramCount = (u16)s.services.size();
    for (size_t i = 0; i < s.services.size(); ++i)
        t->arstProgramInfo[i] = {s.services[i].number, (u16)(s.pmtStart + i), 0, 0};
    // If the build fails, the expectation records it and length stays 0, so the returned section
    // is empty and the hex comparison fails as well.
    std::vector<u8> buffer(1024);
    u16 length = 0;
    EXPECT_EQ(SIP_ConstructPAT(t.get(), (u16)buffer.size(), buffer.data(), &length), 0u);
    buffer.resize(length);
    return buffer;
}

std::vector<u8> ourSdt(const Stream &s)
{
    std::unique_ptr<SDTTable_t> t(new SDTTable_t());
    t->u16TransportStreamID = s.tsid;
    t->u16OriginalNetworkId = s.onid;
    t->u8VersionNum = s.version;
    t->u16ServiceNum = (u16)s.services.size();
    for (size_t i = 0; i < s.services.size(); ++i) {
        SDTProgramInfo_t &p = t->arstProgInfo[i];
        p.u16ServiceID = s.services[i].number;
        p.u8ServiceType = s.serviceType;
        p.u8RunningStatus = 4;  // running, as ffmpeg announces
        p.u8ProviderNameLen = (u8)s.services[i].provider.size();
        memcpy(p.aru8ProviderName, s.services[i].provider.data(), p.u8ProviderNameLen);
        p.u8ServiceNameLen = (u8)s.services[i].name.size();
        memcpy(p.aru8ServiceName, s.services[i].name.data(), p.u8ServiceNameLen);
    }
    std::vector<u8> buffer(10240);
    u16 length = 0;
    EXPECT_EQ(SIP_ConstructSDT(t.get(), (u16)buffer.size(), buffer.data(), &length), 0u);
    buffer.resize(length);
    return buffer;
}

class AgainstFfmpeg : public ::testing::TestWithParam<Stream> {};

TEST_P(AgainstFfmpeg, PatAndSdtAreByteIdentical)
{
    const Stream &s = GetParam();
    std::string file = ffmpegStream(s);
    // Only the first complete section on each PID is compared.
    std::vector<u8> pat = sitest::FirstSectionOnPid(file, 0x0000);
    std::vector<u8> sdt = sitest::FirstSectionOnPid(file, 0x0011);
    ASSERT_FALSE(pat.empty()) << "no PAT in " << file;
    ASSERT_FALSE(sdt.empty()) << "no SDT in " << file;
    // Comparing hex strings makes a mismatch show up as readable text.
    EXPECT_EQ(sitest::Hex(ourPat(s)), sitest::Hex(pat));
    EXPECT_EQ(sitest::Hex(ourSdt(s)), sitest::Hex(sdt));
}

// Provides 32-character provider and service names, the longest used, for the first service of
// ThreeServices.
const std::string k32(32, 'Z');

// The cases cover versions 0, 5, 17 and 31, where 31 is the top of the 5-bit field, the top
// transport stream id and service id, a PMT PID near the top of the range, and three services in
// one table. The name generator turns each label into the test name, so every label must be a
// unique identifier.
INSTANTIATE_TEST_SUITE_P(
    Streams, AgainstFfmpeg,
    ::testing::Values(Stream{"OneService", 1, 0xFF01, 0, 1, 0x1000, {{1, "FFmpeg", "Service01"}}},
                      Stream{"Version31", 0x1234, 0x2345, 31, 1, 0x0100, {{0x77, "Zelkor", "Channel One"}}},
                      Stream{"RadioVersion17", 0xFFFF, 0x0001, 17, 2, 0x1FF0, {{65535, "P", "R"}}},
                      Stream{"ThreeServices", 0x0042, 0x20FA, 5, 0x19, 0x0500,
                             {{300, k32, k32}, {2, "Prov", "B"}, {9, "Other provider", "Third"}}}),
    [](const ::testing::TestParamInfo<Stream> &info) { return std::string(info.param.label); });

}  // namespace
