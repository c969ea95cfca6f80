// What a receiver downstream makes of the card's SI: the simulated logic's
// capture of each logic channel, through rebuilds, an alert and its end,
// a renamed service and a two-section SDT, decoded by Debian's libdvbpsi
// (tests/SIprocess/si_dvbpsi_check.c) without a CRC, continuity or
// duplicate message, and with the tables the card meant to send.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SIprocess/sip.h"
#include "TSProcess/tsp.h"
#include "si_fixture.h"
#include "zk_test.h"

// The encoder control's answer to "does the card build this stream's
// tables", played by the test (the link wraps the call).
namespace {
std::mutex s_needMutex;
std::map<u32, bool> s_need;
}  // namespace

extern "C" u32 __wrap__Z27Encode_NeedToConstructTablej(u32 channel)
{
    std::lock_guard<std::mutex> lock(s_needMutex);
    auto it = s_need.find(channel);
    return it != s_need.end() && it->second ? 1 : 0;
}

namespace {

void need(std::map<u32, bool> n)
{
    std::lock_guard<std::mutex> lock(s_needMutex);
    s_need = std::move(n);
}

std::string decode(const std::string &capture, int *status)
{
    std::string out;
    *status = zktest::Run(std::string(ZK_BINARY_DIR) + "/tests/SIprocess/si_dvbpsi_check " + capture + " 2>&1", &out);
    return out;
}

// Every table line of the decoder's output, in order.
std::vector<std::string> lines(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        at = end + 1;
    }
    return out;
}

TEST(Capture, BothLogicChannelsDecodeCleanlyWithLibdvbpsi)
{
    sitest::FreshBoard();
    // Channel 0 with one service; channel 1 with fourteen long-named ones,
    // whose SDT takes two sections; the alert stream of channel 0.
    sitest::AddTS(0, 0, 0x0100, 0x2000);
    u16 p = sitest::AddProgram(0, 1, 0x1000, 0x100, "Zelkor", "Channel 0");
    sitest::AddES(p, 0x1B, 0x100);
    sitest::AddES(p, 0x0F, 0x101);
    sitest::AddTS(1, 1, 0x0101, 0x2000);
    u16 first = 0;
    for (u16 s = 0; s < 14; ++s) {
        std::string provider(32, (char)('A' + s));
        std::string name = "Service " + std::to_string(s) + std::string(32 - 8 - (s < 10 ? 1 : 2), '.');
        u16 q = sitest::AddProgram(1, (u16)(10 + s), (u16)(0x1010 + s), 0x200, provider, name);
        if (s == 0) first = q;
    }
    sitest::AddTS(2, 2, 0x0102, 0x2000);
    p = sitest::AddProgram(2, 1, 0x1000, 0x100, "Alert", "Emergency");
    sitest::AddES(p, 0x02, 0x100);
    sitest::AddES(p, 0x03, 0x101);

    auto run = [](int rounds) {
        ASSERT_EQ(TSP_MuxOutputBypassSI(sitest::Model()), ZK_SUCCESS);
        for (int r = 0; r < rounds; ++r) SSD_SendBroadcastSI();
    };
    // Normal operation, then an alert on channel 0, a renamed service on
    // channel 1 during the alert, and the end of the alert. Rounds are even
    // so that each two-section SDT ends its cycle before the next rebuild.
    need({{0, true}, {1, true}});
    run(10);
    need({{0, false}, {1, true}, {2, true}});
    run(10);
    Input_TSProgram &renamed = sitest::Model()->pInputProgram[first];
    memcpy(renamed.aru8ServiceName, "Renamed", 7);
    renamed.u8ServiceNameLen = 7;
    run(10);
    need({{0, true}, {1, true}});
    run(10);

    int status = -1;
    const std::string ch0 = decode(zktest::RootPath("/sim/logic/si_254.ts"), &status);
    EXPECT_EQ(status, 0) << ch0;
    EXPECT_EQ(ch0.find("MSG"), std::string::npos) << ch0;
    EXPECT_NE(ch0.find("PACKETS "), std::string::npos) << ch0;
    // The alert's PAT and PMT; the SDT of the channel, then the alert's
    // (the channel's, back after the alert, is the table the receiver
    // already holds).
    EXPECT_EQ(lines(ch0, "PAT"), (std::vector<std::string>{"PAT ts=258 version=0 programs=1 1:4096"})) << ch0;
    EXPECT_EQ(lines(ch0, "PMT"), (std::vector<std::string>{"PMT program=1 version=0 pcr=256 es=2 2:256 3:257"}))
        << ch0;
    EXPECT_EQ(lines(ch0, "SDT"),
              (std::vector<std::string>{"SDT ts=256 version=0 onid=8192 services=1 1:1:Zelkor/Channel 0",
                                        "SDT ts=258 version=1 onid=8192 services=1 1:1:Alert/Emergency"}))
        << ch0;

    const std::string ch1 = decode(zktest::RootPath("/sim/logic/si_255.ts"), &status);
    EXPECT_EQ(status, 0) << ch1;
    EXPECT_EQ(ch1.find("MSG"), std::string::npos) << ch1;
    const auto sdt = lines(ch1, "SDT");
    ASSERT_EQ(sdt.size(), 2u) << ch1;
    EXPECT_EQ(sdt[0].substr(0, 42), "SDT ts=257 version=0 onid=8192 services=14") << ch1;
    EXPECT_EQ(sdt[1].substr(0, 42), "SDT ts=257 version=1 onid=8192 services=14") << ch1;
    EXPECT_NE(sdt[1].find(" 10:1:" + std::string(32, 'A') + "/Renamed "), std::string::npos) << sdt[1];
    EXPECT_NE(sdt[1].find(" 23:1:" + std::string(32, 'N') + "/Service 13"), std::string::npos) << sdt[1];
    EXPECT_TRUE(lines(ch1, "PAT").empty());
}

}  // namespace
