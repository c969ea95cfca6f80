// The section builders and the SI store's packets: one table of cases over
// their limits (program and service counts, versions, empty services, SDT
// and VCT splitting and numbering, section, buffer and packet sizes), each
// built section checked for its length field, numbering and CRC; cases that
// go on to the store are queued and sent for some rounds, and the packets
// the logic gets are checked for their continuity counters and sections.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/common.h"
#include "SIprocess/sip.h"
#include "SIprocess/sip_construct.h"
#include "si_fixture.h"
#include "si_test_util.h"

namespace {

constexpr u16 kBuffer = 10240;

struct Built {
    u32 rc = 0;
    u16 length = 0xFFFF;
    std::vector<u8> bytes;  // the bytes written, `length` of them
};

template <typename T>
std::unique_ptr<T> zeroed()
{
    return std::unique_ptr<T>(new T());
}

template <typename T, typename F>
Built run(const T &table, F builder, u16 bufLen = kBuffer)
{
    // The buffer is always kBuffer bytes and pre-filled with 0xEE, whatever `bufLen` the builder
    // is told. A case that passes a smaller `bufLen` therefore tests the builder's own limit
    // without writing outside real memory.
    std::vector<u8> buffer(kBuffer, 0xEE);
    Built b;
    b.rc = builder(&table, bufLen, buffer.data(), &b.length);
    // Bytes are copied only on success, and exactly `length` of them from the buffer start. A
    // refused build keeps an empty byte vector, and `length` is left as the builder set it.
    if (b.rc == 0) b.bytes.assign(buffer.begin(), buffer.begin() + b.length);
    return b;
}

// ---- descriptions ----

Built pat(u16 programs, u8 version, u16 bufLen = kBuffer)
{
    // The fill loop stops at SIP_PAT_MAX_PROGRAMS, but the count field keeps the requested number.
    // So Pat201Programs hands the builder a count of 201 without overrunning the array. Program i
    // gets number i+1 and PID 0x100+i.
    auto t = zeroed<PATTable_t>();
    t->u16TransportStreamID = 0x1234;
    t->u16ProgramCount = programs;
    t->u8VersionNum = version;
    for (u16 i = 0; i < programs && i < SIP_PAT_MAX_PROGRAMS; ++i)
        t->arstProgramInfo[i] = {(u16)(i + 1), (u16)(0x100 + i), 0, 0};
    return run(*t, SIP_ConstructPAT, bufLen);
}

Built pmt(u16 es, u16 progInfo, u16 esInfo, u16 bufLen = kBuffer)
{
    // Only descriptor lengths are set; descriptor bytes stay zero from zeroed(). `es` is cast to
    // u8, and 201 and 200 both fit, so the over-limit case reaches the builder unchanged.
    auto t = zeroed<PMTTable_t>();
    t->u16ServiceId = 7;
    t->u16PCRPID = 0x101;
    t->u8VersionNum = 3;
    t->u16ProgInfoLen = progInfo;
    t->u8EsNum = (u8)es;
    for (u16 i = 0; i < es && i < SIP_PMT_MAX_ES; ++i) {
        t->arstPMTESInfo[i].u8Type = 0x1B;
        t->arstPMTESInfo[i].u16Pid = (u16)(0x200 + i);
        t->arstPMTESInfo[i].u16ESInfoLen = esInfo;
    }
    return run(*t, SIP_ConstructPMT, bufLen);
}

void name(SDTProgramInfo_t &s, u8 providerLen, u8 serviceLen, u16 other = 0)
{
    // Names are letters cycling from a/A. At most SIP_SDT_NAME_BYTES are written, so a length of
    // 33 is still reported to the builder while the array is not overrun.
    s.u8ProviderNameLen = providerLen;
    s.u8ServiceNameLen = serviceLen;
    for (u8 i = 0; i < providerLen && i < SIP_SDT_NAME_BYTES; ++i) s.aru8ProviderName[i] = (u8)('a' + i % 26);
    for (u8 i = 0; i < serviceLen && i < SIP_SDT_NAME_BYTES; ++i) s.aru8ServiceName[i] = (u8)('A' + i % 26);
    s.u16OtherInfoLen = other;
}

// `count` services, each filled by `fill(index, service)`.
Built sdt(u16 count, const std::function<void(u16, SDTProgramInfo_t &)> &fill, u16 bufLen = kBuffer)
{
    // Each service gets ID i+1 and fixed type and running status before `fill` runs, so `fill`
    // decides only names and other-info length. Services past SIP_SDT_MAX_SERVICES are counted but
    // not filled.
    auto t = zeroed<SDTTable_t>();
    t->u16OriginalNetworkId = 0x2345;
    t->u16TransportStreamID = 0x1234;
    t->u8VersionNum = 9;
    t->u16ServiceNum = count;
    for (u16 i = 0; i < count && i < SIP_SDT_MAX_SERVICES; ++i) {
        t->arstProgInfo[i].u16ServiceID = (u16)(i + 1);
        t->arstProgInfo[i].u8ServiceType = 1;
        t->arstProgInfo[i].u8RunningStatus = 4;
        fill(i, t->arstProgInfo[i]);
    }
    return run(*t, SIP_ConstructSDT, bufLen);
}

Built cat(u16 systems)
{
    // CA system i gets ID 0x0B00+i and PID 0x300+i; the loop stops at SIP_CAT_MAX_CA while the
    // count may exceed it.
    auto t = zeroed<CATTable_t>();
    t->u16CaSysNum = systems;
    for (u16 i = 0; i < systems && i < SIP_CAT_MAX_CA; ++i) t->arstCaInfo[i] = {(u16)(0x0B00 + i), (u16)(0x300 + i)};
    return run(*t, SIP_ConstructCAT);
}

Built mgt(u16 tables, u16 tableDescriptors, u16 descriptors, u16 bufLen = kBuffer)
{
    // All tables share PID 0x1FFB and table type equals the index; only lengths of descriptors are
    // given, their bytes stay zero.
    auto t = zeroed<MGTTable_t>();
    t->u16TablesDefined = tables;
    t->u16DescriptorLength = descriptors;
    for (u16 i = 0; i < tables && i < SIP_MGT_MAX_TABLES; ++i) {
        t->arstMGTTablesInfo[i].u16TableType = i;
        t->arstMGTTablesInfo[i].u16TableTypePid = 0x1FFB;
        t->arstMGTTablesInfo[i].u16TableDescriptorLen = tableDescriptors;
    }
    return run(*t, SIP_ConstructMGT, bufLen);
}

Built vct(u8 tid, u16 channels, u16 channelDescriptors, u16 additional, u16 bufLen = kBuffer)
{
    // `channels` is cast to u8; 101 fits, so Vct101Channels reaches the builder's range check.
    // Every channel is major 1000 with minor i+1.
    auto t = zeroed<VCTTable_t>();
    t->u16TransportStreamId = 0x1234;
    t->u8ChannelsNum = (u8)channels;
    t->u16AddDescriptorLen = additional;
    for (u16 i = 0; i < channels && i < SIP_VCT_MAX_CHANNELS; ++i) {
        VCTChannelInfo_t &c = t->arstVCTChannelInfo[i];
        c.u16MajorChannelNum = 1000;
        c.u16MinorChannelNum = (u16)(i + 1);
        c.u8ETMLocation = 1;
        c.u8Hidden = 1;
        c.u8PathSelect = 1;
        c.u8ServiceType = 2;
        c.u16DescriptorLength = channelDescriptors;
    }
    // SIP_ConstructVCT takes the table ID as an extra argument, so this lambda binds `tid` to give
    // run() the same four-argument shape as the other builders.
    auto builder = [tid](const VCTTable_t *table, u16 len, u8 *buf, u16 *out) {
        return SIP_ConstructVCT(table, tid, len, buf, out);
    };
    return run(*t, builder, bufLen);
}

// ---- the table ----

// Raw sections for the store: table 0x42, the given numbering, `total`
// bytes each, a correct CRC.
Built raw(const std::vector<std::pair<u8, u16>> &sections, u8 last)
{
    // Each section is `total` bytes of 0x5A with a hand-written header. Byte 5 carries the bits
    // the test checks with mask 0xC1, and bytes 6 and 7 carry section_number and `last`.
    Built b;
    for (const auto &sec : sections) {
        std::vector<u8> s(sec.second, 0x5A);
        s[0] = 0x42;
        // The 12-bit section_length is total minus the three bytes before it. For 200 bytes that
        // is 197, giving byte 1 = 0xF0 and byte 2 = 0xC5.
        s[1] = (u8)(0xF0 | ((sec.second - 3) >> 8 & 0x0F));
        s[2] = (u8)(sec.second - 3);
        s[3] = 0x00;
        s[4] = 0x01;
        s[5] = 0xC1;
        s[6] = sec.first;
        s[7] = last;
        // The CRC covers everything but the last four bytes and is stored most significant byte
        // first. The main test then expects a CRC over the whole section, stored CRC included, to
        // come out 0.
        u32 crc = Common_CRC_Calculate(s.data(), (u32)s.size() - 4, 0);
        for (int i = 0; i < 4; ++i) s[s.size() - 4 + i] = (u8)(crc >> (24 - 8 * i));
        b.bytes.insert(b.bytes.end(), s.begin(), s.end());
    }
    // `length` is the sum of all sections, e.g. 300 for sections of 200 and 100.
    b.length = (u16)b.bytes.size();
    return b;
}

// What the store is to make of a case's bytes.
struct StoreExpect {
    // `queue` sends the case on to the store; `rc` is what SSD_AddBroadcastSI must return;
    // `packets` is the expected TS packet count; `rounds` is how many times SSD_SendBroadcastSI is
    // called.
    bool queue = false;
    u32 rc = 0;
    int packets = 0;
    int rounds = 0;
    // Counters of the packets sent over the rounds, "sN" marking the packet
    // that opens section N (see sitest::CounterTrace).
    std::string trace;
};

struct Case {
    Case(const char *n, std::function<Built()> b, u32 r, int len, std::vector<int> s,
         std::function<void(const Built &)> c, StoreExpect st = StoreExpect())
        : name(n), build(std::move(b)), rc(r), length(len), sizes(std::move(s)), check(std::move(c)), store(st)
    {
    }
    const char *name;
    std::function<Built()> build;
    u32 rc;
    int length;               // total bytes, -1 = not checked
    std::vector<int> sizes;   // size of each section, in order
    std::function<void(const Built &)> check;  // further checks, may be empty
    StoreExpect store;
    u16 pid = 0;  // the case's own PID in the store, set by cases()
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

StoreExpect queued(int packets, int rounds, const std::string &trace) { return {true, 0, packets, rounds, trace}; }
// A refused entry expects no packets and no rounds, so its expected trace is empty.
StoreExpect refused(u32 rc) { return {true, rc, 0, 0, ""}; }

// The counters of an entry of `packets` packets whose sections (of the
// given packet counts) go out one per round, cycling: one continuous run
// on the PID starting at `packets`.
std::string cyclingTrace(int packets, const std::vector<int> &sections, int rounds)
{
    // The counter starts at `packets`, as in the literal store traces, and wraps at 16. For
    // example, packets 3, sections {2, 1} and 3 rounds give "3s0 4 5s1 6s0 7".
    std::string out;
    int counter = packets;
    for (int r = 0; r < rounds; ++r) {
        const int sec = r % (int)sections.size();
        for (int p = 0; p < sections[sec]; ++p, ++counter) {
            if (!out.empty()) out += ' ';
            out += std::to_string(counter % 16);
            if (p == 0) out += "s" + std::to_string(sec);
        }
    }
    return out;
}

class Builders : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // Each case starts from a fresh board with one TS added, so store entries and sent packets
        // from earlier cases do not carry over.
        sitest::FreshBoard();
        sitest::AddTS(0, 0, 0x0001, 0x0001);
    }
};

// 74 bytes, the same per-service pattern as SdtOneNamedService's 5 + 6 + 11 + 5. Thirteen such
// services plus 15 bytes make 977; a fourteenth would reach 1051, past 1024. That is why 100
// services split 13 per section into seven sections plus one of 9.
const u16 kNamed = 5 + 32 + 32 + 5;  // a service with both names at 32 bytes

std::vector<Case> cases()
{
    auto byte = [](size_t at, u8 value) {
        return [at, value](const Built &b) {
            // ASSERT inside the lambda returns only from the check, so a too-short output stops
            // this check without reading past the bytes.
            ASSERT_GT(b.bytes.size(), at);
            EXPECT_EQ(b.bytes[at], value) << "byte " << at;
        };
    };
    // Expected sizes follow fixed per-item steps. A PAT is 12 bytes plus 4 per program (200 gives
    // 812). Version 32 is expected to give the same byte 5 as version 0, and 31 sets all its bits.
    // A two-program PAT needs exactly 20 bytes, so a buffer of 19 is refused.
    std::vector<Case> c = {
        {"PatNoProgram", [] { return pat(0, 0); }, 0, 12, {12},
         [](const Built &b) {
             EXPECT_EQ(sitest::Hex(std::vector<u8>(b.bytes.begin(), b.bytes.begin() + 8)), "00b0091234c10000");
         }},
        {"PatOneProgram", [] { return pat(1, 0); }, 0, 16, {16},
         [](const Built &b) { EXPECT_EQ(sitest::Hex(std::vector<u8>(b.bytes.begin() + 8, b.bytes.begin() + 12)), "0001e100"); }},
        {"Pat200Programs", [] { return pat(200, 0); }, 0, 812, {812}, nullptr},
        {"Pat201Programs", [] { return pat(201, 0); }, SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"PatVersion0", [] { return pat(1, 0); }, 0, 16, {16}, byte(5, 0xC1)},
        {"PatVersion31", [] { return pat(1, 31); }, 0, 16, {16}, byte(5, 0xFF)},
        {"PatVersion32", [] { return pat(1, 32); }, 0, 16, {16}, byte(5, 0xC1)},
        {"PatBufferExact", [] { return pat(2, 0, 20); }, 0, 20, {20}, nullptr},
        {"PatBufferShort", [] { return pat(2, 0, 19); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},

        {"PmtOneBareEs", [] { return pmt(1, 0, 0); }, 0, 21, {21},
         [](const Built &b) {
             // section_length counts the bytes after it: 21 - 3 = 18.
             EXPECT_EQ(sitest::SectionLength(b.bytes.data()), 18);
             EXPECT_EQ(sitest::Hex(std::vector<u8>(b.bytes.begin(), b.bytes.begin() + 17)),
                       "02b0120007c70000e101f0001be200f000");
         }},
        {"PmtNoEs", [] { return pmt(0, 0, 0); }, 0, 16, {16}, nullptr},
        {"Pmt200Es", [] { return pmt(200, 0, 0); }, 0, 1016, {1016}, nullptr},
        {"Pmt201Es", [] { return pmt(201, 0, 0); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},
        {"PmtFillsASection", [] { return pmt(1, 1024 - 21, 0); }, 0, 1024, {1024}, nullptr},
        {"PmtOverASection", [] { return pmt(1, 1024 - 20, 0); }, SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"PmtProgramInfoOver1024", [] { return pmt(0, 1025, 0); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},
        {"PmtEsInfoOver1024", [] { return pmt(1, 0, 1025); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},
        // 200 ES with 1024 bytes each: the length would wrap a 16-bit count.
        {"PmtLengthBeyond16Bits", [] { return pmt(200, 1024, 1024); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},
        {"PmtBufferShort", [] { return pmt(1, 0, 0, 20); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},

        {"SdtNoService", [] { return sdt(0, [](u16, SDTProgramInfo_t &) {}); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},
        {"SdtEmptyServices", [] { return sdt(3, [](u16, SDTProgramInfo_t &) {}); }, 0, 15, {15},
         [](const Built &b) {
             // Services with no names and no other info are dropped, so three of them leave only
             // the 15 bytes of header and CRC.
             EXPECT_EQ(sitest::Hex(std::vector<u8>(b.bytes.begin(), b.bytes.begin() + 11)), "42f00c1234d300002345ff");
         }},
        {"SdtEmptyServiceSkipped",
         [] { return sdt(3, [](u16 i, SDTProgramInfo_t &s) { if (i != 1) { name(s, 2, 3); } }); }, 0,
         15 + 2 * (5 + 10), {15 + 2 * (5 + 10)},
         [](const Built &b) {
             // Bytes 11 and 12 hold the first service's ID. Each named service here takes 5 + (5 +
             // 2 + 3) = 15 bytes, so the next entry starts at 26. The ID 3 there shows the empty
             // service 2 was left out.
             EXPECT_EQ(b.bytes[11], 0x00);  // service 1 ...
             EXPECT_EQ(b.bytes[12], 0x01);
             EXPECT_EQ(b.bytes[11 + 15], 0x00);  // ... then service 3
             EXPECT_EQ(b.bytes[12 + 15], 0x03);
         }},
        {"SdtOtherInfoOnly", [] { return sdt(1, [](u16, SDTProgramInfo_t &s) { s.u16OtherInfoLen = 4; }); }, 0,
         15 + 5 + 4, {24}, byte(15, 0x04)},
        {"SdtOneNamedService", [] { return sdt(1, [](u16, SDTProgramInfo_t &s) { name(s, 6, 11); }); }, 0,
         15 + 5 + 6 + 11 + 5, {42},
         [](const Built &b) {
             EXPECT_EQ(sitest::Hex(std::vector<u8>(b.bytes.begin() + 11, b.bytes.begin() + 20)), "0001fc801648140106");
         }},
        {"SdtSplit100Services", [] { return sdt(100, [](u16, SDTProgramInfo_t &s) { name(s, 32, 32); }); }, 0,
         7 * (15 + 13 * kNamed) + 15 + 9 * kNamed,
         {977, 977, 977, 977, 977, 977, 977, 15 + 9 * kNamed}, nullptr},
        {"Sdt101Services", [] { return sdt(101, [](u16, SDTProgramInfo_t &s) { name(s, 1, 1); }); }, SIP_CONSTRUCT_ERR,
         0, {}, nullptr},
        {"SdtServiceFillsASection",
         [] { return sdt(2, [](u16, SDTProgramInfo_t &s) { name(s, 0, 0, 1024 - 15 - 5); }); }, 0, 2048,
         {1024, 1024}, nullptr},
        {"SdtServiceOverASection",
         [] { return sdt(1, [](u16, SDTProgramInfo_t &s) { name(s, 32, 32, 1024 - 15 - kNamed + 1); }); },
         SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"SdtProviderName33", [] { return sdt(1, [](u16, SDTProgramInfo_t &s) { name(s, 33, 1); }); },
         SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"SdtServiceName33", [] { return sdt(1, [](u16, SDTProgramInfo_t &s) { name(s, 1, 33); }); },
         SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"SdtOtherInfo1025", [] { return sdt(1, [](u16, SDTProgramInfo_t &s) { name(s, 1, 1, 1025); }); },
         SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"SdtBufferShort", [] { return sdt(2, [](u16, SDTProgramInfo_t &s) { name(s, 1, 1); }, 15 + 2 * 12 - 1); },
         SIP_CONSTRUCT_ERR, 0, {}, nullptr},

        {"CatNoSystem", [] { return cat(0); }, 0, 12, {12}, byte(3, 0xFF)},
        {"Cat32Systems", [] { return cat(32); }, 0, 12 + 6 * 32, {12 + 6 * 32},
         [](const Built &b) { EXPECT_EQ(sitest::Hex(std::vector<u8>(b.bytes.begin() + 8, b.bytes.begin() + 14)), "09040b00e300"); }},
        {"Cat33Systems", [] { return cat(33); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},

        {"MgtTwoTables", [] { return mgt(2, 3, 4); }, 0, 11 + 2 * 14 + 4 + 6, {49}, byte(10, 2)},
        {"MgtOverASection", [] { return mgt(90, 0, 100); }, SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"Mgt301Tables", [] { return mgt(301, 0, 0); }, SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"MgtBufferShort", [] { return mgt(1, 0, 0, 27); }, SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},

        {"VctNoChannel", [] { return vct(SIP_VCT_TERRESTRIAL, 0, 0, 10); }, 0, 0, {}, nullptr},
        {"VctTerrestrialFlags", [] { return vct(SIP_VCT_TERRESTRIAL, 1, 0, 0); }, 0, 48, {48},
         [](const Built &b) {
             // major 1000, minor 1; flags: ETM 1, hidden, reserved 11, reserved bit.
             EXPECT_EQ(sitest::Hex(std::vector<u8>(b.bytes.begin() + 24, b.bytes.begin() + 27)), "ffa001");
             EXPECT_EQ(b.bytes[10 + 26], 0x5D);
             EXPECT_EQ(b.bytes[10 + 27], 0xC2);
         }},
        {"VctCableFlags", [] { return vct(SIP_VCT_CABLE, 1, 0, 0); }, 0, 48, {48}, byte(10 + 26, 0x59)},
        {"VctWrongTableId", [] { return vct(0xC7, 1, 0, 0); }, SIP_CONSTRUCT_ERR, 0, {}, nullptr},
        {"Vct101Channels", [] { return vct(SIP_VCT_TERRESTRIAL, 101, 0, 0); }, SIP_CONSTRUCT_OUT_OF_RANGE, 0, {}, nullptr},
        {"VctSplit100Channels", [] { return vct(SIP_VCT_TERRESTRIAL, 100, 0, 0); }, 0, 4 * 16 + 100 * 32,
         {16 + 31 * 32, 16 + 31 * 32, 16 + 31 * 32, 16 + 7 * 32}, nullptr},
        // The table's own descriptors go into the last section, which gets
        // one more section of their own when they no longer fit.
        {"VctAdditionalDescriptorsOwnSection", [] { return vct(SIP_VCT_TERRESTRIAL, 31, 0, 500); }, 0,
         16 + 31 * 32 + 16 + 500, {16 + 31 * 32, 16 + 500}, nullptr},
        {"VctChannelDescriptors301", [] { return vct(SIP_VCT_TERRESTRIAL, 1, 301, 0); }, SIP_CONSTRUCT_OUT_OF_RANGE, 0,
         {}, nullptr},
        {"VctBufferShort", [] { return vct(SIP_VCT_TERRESTRIAL, 1, 0, 0, 47); }, SIP_CONSTRUCT_OUT_OF_RANGE, 0, {},
         nullptr},

        // ---- on to the store ----
        {"StorePatOnePacket", [] { return pat(0, 0); }, 0, 12, {12}, nullptr, queued(1, 3, "1s0 2s0 3s0")},
        {"StoreSection183OnePacket", [] { return pmt(0, 183 - 16, 0); }, 0, 183, {183}, nullptr,
         queued(1, 2, "1s0 2s0")},
        {"StoreSection184TwoPackets", [] { return pmt(0, 184 - 16, 0); }, 0, 184, {184}, nullptr,
         queued(2, 2, "2s0 3 4s0 5")},
        {"StoreThreePacketsFourRounds", [] { return pmt(0, 400 - 16, 0); }, 0, 400, {400}, nullptr,
         queued(3, 4, "3s0 4 5 6s0 7 8 9s0 10 11 12s0 13 14")},
        {"StoreTwoSectionsAlternate", [] { return raw({{0, 200}, {1, 100}}, 1); }, 0, 300, {200, 100}, nullptr,
         queued(3, 4, "3s0 4 5s1 6s0 7 8s1")},
        {"Store30Packets",
         [] { return sdt(5, [](u16, SDTProgramInfo_t &s) { name(s, 0, 0, 1024 - 15 - 5); }); }, 0, 5 * 1024,
         {1024, 1024, 1024, 1024, 1024}, nullptr, queued(30, 6, cyclingTrace(30, {6, 6, 6, 6, 6}, 6))},
        {"Store31PacketsRefused",
         [] {
             // Five services fill a 1024-byte section each, and the sixth adds a 21-byte section
             // (15 + 5 + 1). That is expected to exceed the store's packet limit by one packet, 31
             // against the 30 of Store30Packets.
             return sdt(6, [](u16 i, SDTProgramInfo_t &s) { name(s, 0, 0, i < 5 ? 1024 - 15 - 5 : 1); });
         },
         0, 5 * 1024 + 21, {1024, 1024, 1024, 1024, 1024, 21}, nullptr, refused(SSD_ERR_FULL)},
        {"StoreSectionPastTheEnd",
         [] {
             // Cutting the bytes to 99 while the length field still says 100 leaves a section
             // running past the end. The expected sizes {0} mark it as one incomplete entry.
             Built b = raw({{0, 100}}, 0);
             b.bytes.resize(99);
             b.length = 99;
             return b;
         },
         0, -1, {0}, nullptr, refused(SSD_ERR_SECTION_DATA)},
        {"StoreTrailingBytes",
         [] {
             // Two extra bytes that look like the start of another section follow a complete one.
             // They are too short to be a section, hence the expected sizes {100, 0} and the store
             // refusal.
             Built b = raw({{0, 100}}, 0);
             b.bytes.push_back(0x42);
             b.bytes.push_back(0xF0);
             b.length = 102;
             return b;
         },
         0, -1, {100, 0}, nullptr, refused(SSD_ERR_SECTION_DATA)},
    };
    // Each case gets its own PID, 0x100 plus its index, and CounterTrace filters the sent packets
    // by it.
    for (size_t i = 0; i < c.size(); ++i) c[i].pid = (u16)(0x100 + i);
    return c;
}

TEST_P(Builders, BuildsTheExpectedSections)
{
    const Case &c = GetParam();
    Built b = c.build();
    // A wrong return code stops the case, since the later checks depend on it.
    ASSERT_EQ(b.rc, c.rc);
    if (c.rc != 0) {
        // 0xFFFF from Built would show a builder that left the length untouched on refusal.
        EXPECT_EQ(b.length, 0) << "a refused table reports no bytes";
        return;
    }
    if (c.length >= 0) {
        EXPECT_EQ(b.length, c.length);
    }
    auto sections = sitest::SplitSections(b.bytes.data(), b.bytes.size());
    ASSERT_EQ(sections.size(), c.sizes.size());
    // Only complete sections count toward last_section_number, so a trailing fragment in a store
    // case does not raise the expected value.
    size_t complete = 0;
    for (const auto &s : sections) complete += s.empty() ? 0 : 1;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto &s = sections[i];
        if (c.sizes[i] == 0) {
            // A tail that is no complete section (store cases only).
            EXPECT_TRUE(s.empty());
            continue;
        }
        ASSERT_FALSE(s.empty()) << "section " << i << " runs past the bytes written";
        EXPECT_EQ((int)s.size(), c.sizes[i]) << "section " << i;
        // No section may exceed 1024 bytes; this is the limit the splitting cases are sized
        // around.
        EXPECT_LE(s.size(), 1024u);
        EXPECT_EQ(Common_CRC_Calculate(s.data(), (u32)s.size(), 0), 0u) << "CRC of section " << i;
        // section_number must equal the section's position in the output, starting at 0.
        EXPECT_EQ(s[6], i) << "section_number";
        EXPECT_EQ(s[7], complete - 1) << "last_section_number";
        EXPECT_EQ(s[5] & 0xC1, 0xC1) << "reserved bits and current_next_indicator";
    }
    if (c.check) c.check(b);

    if (!c.store.queue) return;
    // The whole byte run, possibly several sections, is added as one entry on the case's PID. The
    // entry's TS packet count is then read back from the store's parameters.
    ASSERT_EQ(SSD_AddBroadcastSI(b.bytes.data(), b.length, 0, c.pid), c.store.rc);
    const SIPacket_t *store = SSD_GetSIPacketParam();
    EXPECT_EQ(store->u16TSPacketNum, c.store.packets);
    // A successful add leaves exactly one entry; a refused one leaves none.
    EXPECT_EQ(store->u16SIInfoNum, c.store.rc == 0 ? 1 : 0);
    // The reset comes after queuing and before the rounds, so the packets checked below are those
    // of these rounds.
    SimLogic_ResetTables();
    // Each call is one round. In the store cases' traces each round carries one section of the
    // entry, taken in turn.
    for (int r = 0; r < c.store.rounds; ++r) SSD_SendBroadcastSI();
    const auto sent = sitest::SentPackets();
    EXPECT_EQ(sitest::CounterTrace(sent, c.pid), c.store.trace);
    for (const auto &p : sent) {
        EXPECT_EQ(p.slotByte, sitest::kSlot * 4);
        EXPECT_EQ(p.entryPackets, c.store.packets);
        // Every sent packet reports how many sections follow the first, i.e. complete sections
        // minus one.
        EXPECT_EQ(p.furtherSections, (int)complete - 1);
        // A packet that opens a section has pointer_field 0, so the section starts right after it.
        // Its ordinal must match the section_number it carries.
        if (p.unitStart()) {
            EXPECT_EQ(p.ts[4], 0x00) << "pointer_field";
            EXPECT_EQ(p.ordinal, p.sectionNumber());
        }
    }
}

// Test names come from the case names, so each name must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Table, Builders, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Null arguments: refused before anything is touched, the length left alone.
TEST(BuildersNull, NullArgumentsAreRefused)
{
    auto p = zeroed<PATTable_t>();
    auto m = zeroed<PMTTable_t>();
    auto s = zeroed<SDTTable_t>();
    u8 buffer[64];
    // Each call has one null argument. The length starts at 77 and must still be 77 afterwards, so
    // no refused call wrote it.
    u16 length = 77;
    EXPECT_EQ(SIP_ConstructPAT(nullptr, 64, buffer, &length), SIP_CONSTRUCT_ERR);
    EXPECT_EQ(SIP_ConstructPAT(p.get(), 64, nullptr, &length), SIP_CONSTRUCT_ERR);
    EXPECT_EQ(SIP_ConstructPAT(p.get(), 64, buffer, nullptr), SIP_CONSTRUCT_ERR);
    EXPECT_EQ(SIP_ConstructPMT(m.get(), 64, nullptr, &length), SIP_CONSTRUCT_ERR);
    EXPECT_EQ(SIP_ConstructSDT(s.get(), 64, nullptr, &length), SIP_CONSTRUCT_ERR);
    EXPECT_EQ(SIP_ConstructCAT(nullptr, 64, buffer, &length), SIP_CONSTRUCT_ERR);
    EXPECT_EQ(SIP_ConstructMGT(nullptr, 64, buffer, &length), SIP_CONSTRUCT_ERR);
    EXPECT_EQ(SIP_ConstructVCT(nullptr, SIP_VCT_CABLE, 64, buffer, &length), SIP_CONSTRUCT_ERR);
    EXPECT_EQ(length, 77);
}

// The length functions agree with what the builders write.
TEST(BuildersLength, LengthFunctionsMatchTheBuilders)
{
    // Forty services with 20- and 30-byte names take 60 bytes each, enough to need more than one
    // section.
    auto s = zeroed<SDTTable_t>();
    s->u16ServiceNum = 40;
    for (u16 i = 0; i < 40; ++i) name(s->arstProgInfo[i], 20, 30);
    u8 count = 0;
    u16 need = 0;
    ASSERT_EQ(SIP_GetSDTSectionInfo(s.get(), &count, &need), 0u);
    Built b = run(*s, SIP_ConstructSDT);
    ASSERT_EQ(b.rc, 0u);
    // The reported byte need must equal what the builder writes, and the section count must equal
    // how many sections the output splits into.
    EXPECT_EQ(b.length, need);
    EXPECT_EQ(sitest::SplitSections(b.bytes.data(), b.bytes.size()).size(), count);
    // A buffer one byte below the reported need is refused, so the need is the exact minimum.
    EXPECT_EQ(run(*s, SIP_ConstructSDT, need - 1).rc, SIP_CONSTRUCT_ERR);

    auto m = zeroed<PMTTable_t>();
    m->u8EsNum = 3;
    m->u16ProgInfoLen = 6;
    // Only ES 1 carries info bytes. The expected length is 16 fixed bytes, plus 6 of program info,
    // plus 5 per ES, plus 9: 46 in all.
    m->arstPMTESInfo[1].u16ESInfoLen = 9;
    u16 pmtLen = 0;
    ASSERT_EQ(SIP_GETPMTTableLen(m.get(), &pmtLen), 0u);
    EXPECT_EQ(pmtLen, 16 + 6 + 3 * 5 + 9);
    EXPECT_EQ(run(*m, SIP_ConstructPMT).length, pmtLen);

    auto v = zeroed<VCTTable_t>();
    // No channels yield no sections and no bytes, matching VctNoChannel's empty output.
    v->u8ChannelsNum = 0;
    EXPECT_EQ(SIP_GetVCTSectionInfo(v.get(), &count, &need), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(need, 0);
}

}  // namespace
