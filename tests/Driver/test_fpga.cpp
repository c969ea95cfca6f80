// Named logic register operations against the simulated logic.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace {

// The comma expression calls setenv during static initialisation, before any test body runs, so
// ZK_TIME_SCALE is already set to 0.01 whenever the code under test reads it. The timeline tests
// still scale their expected delays by ZK_TimeScale() rather than assuming that value.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

// Each pair is one register write as (register index, value), in the order the tap saw them.
typedef std::vector<std::pair<u32, u32>> Writes;

// Guards s_writes and s_times together, since the tap fires from whichever thread writes a
// register, including the worker threads that several tests start.
std::mutex s_tapMutex;
Writes s_writes;
// Monotonic timestamp of each write, kept index for index with s_writes so PhyResetTimeline can
// measure the gaps between writes.
std::vector<u64> s_times;

// Installed as the simulated logic's write tap in SetUp. It appends one entry to both vectors per
// register write, under the lock, so concurrent writers neither lose entries nor let the two
// vectors drift apart.
void tap(u32 index, u32 value)
{
    std::lock_guard<std::mutex> lock(s_tapMutex);
    s_writes.emplace_back(index, value);
    s_times.push_back(OS_MonotonicUs());
}

// Drains the log: the swap returns everything recorded so far and leaves s_writes empty, and
// s_times is cleared at the same time so the two stay aligned. Tests call it once to discard
// earlier writes and again to collect only the writes of the call under test.
Writes takeWrites()
{
    std::lock_guard<std::mutex> lock(s_tapMutex);
    Writes w;
    w.swap(s_writes);
    s_times.clear();
    return w;
}

// Reads a register's current value straight from the simulation, so a test can check the state a
// sequence left behind rather than the writes it made.
u32 reg(u32 index) { return Logic_SimPeek(index); }

// A fresh board for every test: an empty register file and empty tables.
class Fpga : public ::testing::Test {
protected:
    // Order matters here. The device is closed first so the register file can be deleted, and
    // FPGA_Init then starts from an empty one. The logic's tables are reset next, and only then is
    // the tap installed. The final takeWrites discards anything logged before the test body
    // starts.
    void SetUp() override
    {
        logic_CloseDevice();
        unlink(zktest::RootPath("/sim/logic.regs").c_str());
        ASSERT_EQ(FPGA_Init(), 0);
        SimLogic_ResetTables();
        SimLogic_SetTap(tap);
        takeWrites();
    }
    // Removes the tap so nothing logs into the shared vectors once the fixture is gone.
    void TearDown() override { SimLogic_SetTap(nullptr); }
};

// The 0, 1, 0 pulse on a strobe register. The simulated logic latches on the 0-to-1 edge, and the
// trailing 0 re-arms it for the next sequence.
Writes strobeOf(u32 index) { return {{index, 0}, {index, 1}, {index, 0}}; }

// Takes the left side by value so it can append to it and return it, letting an expected sequence
// be written as data writes plus a strobe.
Writes operator+(Writes a, const Writes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Every write operation: the exact register sequence, data before strobe.
TEST_F(Fpga, WriteSequences)
{
    // In the SetMacAddr cases, bytes 0 to 2 and bytes 3 to 5 of this address are each packed into
    // one register, giving 0x000A35 and 0x010203.
    const u8 mac[6] = {0x00, 0x0A, 0x35, 0x01, 0x02, 0x03};
    // One named operation, the call that performs it, and the exact write list it must produce; an
    // empty list means the call must write nothing.
    struct Case {
        const char *name;
        std::function<void()> run;
        Writes expected;
    } cases[] = {
        {"SetIP0Recv", [] { FPGA_SetIP0Recv(5, 0xC0000201u, 1234); },
         Writes{{289, 5}, {290, 1234}, {291, 0xC0000201u}} + strobeOf(288)},
        {"SetIP1Recv", [] { FPGA_SetIP1Recv(252, 0xE30A1442u, 6666); },
         Writes{{545, 252}, {546, 6666}, {547, 0xE30A1442u}} + strobeOf(544)},
        {"SetDDRRate bypass", [] { FPGA_SetDDRRate(3, true); },
         Writes{{774, 0xF8003784u}, {773, 3}} + strobeOf(772)},
        {"SetDDRRate mux", [] { FPGA_SetDDRRate(9, false); }, Writes{{774, 0xB8003784u}, {773, 9}} + strobeOf(772)},
        // 40608 / 10 x 35 = 142128
        {"SetDDRRate_ByUDPOut", [] { EXPECT_EQ(FPGA_SetDDRRate_ByUDPOut(8, 10000000), 0); },
         Writes{{773, 8}, {774, 0xF8000000u | 142128u}} + strobeOf(772)},
        {"SetDDRRate_VIXS", [] { FPGA_SetDDRRate_VIXS(1); }, Writes{{773, 1}, {774, 0xFE000000u}} + strobeOf(772)},
        {"EmptyPacketReplace", [] { FPGA_EmptyPacketReplaceByVidPacket(254, 0x100, 1); },
         Writes{{80, 1}, {82, 254}, {83, 0x2100}} + strobeOf(81) + Writes{{80, 0}}},
        {"EmptyPacketReplace off", [] { FPGA_EmptyPacketReplaceByVidPacket(255, 0x1FFF, 0); },
         Writes{{80, 1}, {82, 255}, {83, 0x1FFF}} + strobeOf(81) + Writes{{80, 0}}},
        {"Set_IP0", [] { FPGA_Set_IP0(0xC0000214u); }, Writes{{267, 0xC0000214u}, {269, 0xC0000214u}}},
        {"Set_IP1", [] { FPGA_Set_IP1(0xC0000215u); }, Writes{{523, 0xC0000215u}}},
        {"SetMacAddr", [&] { FPGA_SetMacAddr(mac); }, Writes{{265, 0x000A35u}, {266, 0x010203u}}},
        {"SetMacAddr1", [&] { FPGA_SetMacAddr1(mac); }, Writes{{521, 0x000A35u}, {522, 0x010203u}}},
        {"SetMacAddr null", [] { FPGA_SetMacAddr(nullptr); }, Writes{}},
        {"setIP0Filter", [] { FPGA_setIP0Filter(0xC6336401u); }, Writes{{269, 0xC6336401u}}},
        {"SetCCInterval", [] { FPGA_SetCCInterval(8); }, Writes{{1072, 1080000}}},
        {"AutoAdjustPacketNum", [] { FPGA_SetLogicAutoAdjustPacketNum(); }, Writes{{308, 0}}},
        {"EnableSoftEncodeOutput", [] { FPGA_EnableSoftEncodeOutput(3); }, Writes{{1074, 3}}},
        {"InitAudioConfig", [] { FPGA_InitAudioConfig(); },
         Writes{{1024, 0}, {1076, 0}, {1025, 1}, {1077, 1}, {1026, 16}, {1027, 16}, {1031, 0}}},
        {"InitLogicHWVer_HDMI", [] { FPGA_InitLogicHWVer_HDMI(); }, Writes{{14, 1}}},
        {"InitLogicHWVer_SDI", [] { FPGA_InitLogicHWVer_SDI(); }, Writes{{14, 0}}},
        {"GetPIDBitInfo selects", [] {
             // The read functions also write selector registers before reading, so these cases
             // check only those selecting writes, not the values read.
             u32 rate = 0;
             FPGA_GetPIDBitInfo(1, 0x100, &rate, 1);
         },
         Writes{{832, 0}, {833, 255}, {836, 0x100}}},
        {"GetChannelBiteRate selects", [] {
             u32 t = 0, e = 0;
             FPGA_GetChannelBiteRate(0, &t, &e);
         },
         Writes{{839, 254}}},
        {"GetPIDBitRate selects", [] { FPGA_GetPIDBitRate(0x1FFE); }, Writes{{836, 0x1FFE}}},
    };
    // Draining before and after each run isolates that case's writes. Enabling the empty-packet
    // replacement ORs 0x2000 into the PID, so 0x100 becomes 0x2100, and register 80 is raised
    // before the sequence and dropped after it. The two SetDDRRate cases differ only in bit 30
    // (0xF8003784 against 0xB8003784). Set_IP0 writes the address to both 267 and 269, while
    // setIP0Filter writes only 269.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        takeWrites();
        c.run();
        // Writes compares as a vector of pairs, so order, count and values must all match.
        EXPECT_EQ(takeWrites(), c.expected);
    }
}

// What the strobes latched, as the logic keeps it.
TEST_F(Fpga, StrobedValuesReachTheLogicsTables)
{
    // Each call runs a full data-then-strobe sequence; the checks below read the tables the
    // strobes filled, keyed by entry index.
    FPGA_SetIP0Recv(5, 0xC0000201u, 1234);
    FPGA_SetIP1Recv(252, 0xE30A1442u, 6666);
    FPGA_SetIP1Recv(253, 0xE30A144Du, 7777);
    FPGA_SetDDRRate(3, true);
    FPGA_SetDDRRate_VIXS(1);
    FPGA_EmptyPacketReplaceByVidPacket(254, 0x100, 1);
    // The CPU window row stores the port, 1234, as its high word and the address as its low word.
    EXPECT_EQ(SimLogic_TsipCpuEntries().at(5), (SimLogicRow{1234, 0xC0000201u}));
    EXPECT_EQ(SimLogic_RecvEntries().at(252), (SimLogicRow{6666, 0xE30A1442u}));
    EXPECT_EQ(SimLogic_RecvEntries().at(253), (SimLogicRow{7777, 0xE30A144Du}));
    // Rate 3 was written before rate 1, yet ddr_rate.txt below lists rate 1 first, so the dump is
    // ordered by index and not by write order.
    EXPECT_EQ(SimLogic_DDRRates().at(3), 0xF8003784u);
    EXPECT_EQ(SimLogic_DDRRates().at(1), 0xFE000000u);
    EXPECT_EQ(SimLogic_EmptyPacketEntries().at(254), 0x2100u);
    // The same tables as files beside the register file.
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/sim/logic/ddr_rate.txt")), "1 0xfe000000\n3 0xf8003784\n");
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/sim/logic/ip1_recv.txt")),
              "252 port=6666 ip=0xe30a1442\n253 port=7777 ip=0xe30a144d\n");
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/sim/logic/tsip_cpu.txt")), "0x005 high=0x000004d2 low=0xc0000201\n");

    // The empty-packet entry latches only while access is enabled.
    FPGA_REG_Write(82, 255);
    // Register 80 is never raised here, unlike in EmptyPacketReplaceByVidPacket, so even a full 0,
    // 1, 0 strobe on 81 must leave row 255 out of the table.
    FPGA_REG_Write(83, 0x2200);
    FPGA_REG_Write(81, 0);
    FPGA_REG_Write(81, 1);
    FPGA_REG_Write(81, 0);
    EXPECT_EQ(SimLogic_EmptyPacketEntries().count(255), 0u);
}

// A strobe latches on its rising edge only: a second 1 without a 0 between
// latches nothing.
TEST_F(Fpga, StrobeLatchesOnRisingEdgeOnly)
{
    // Trace: the first 1 on 772 latches 0x11 into rate 2. The data then changes to 0x22, but the
    // repeated 1 is no edge, so rate 2 still holds 0x11. Only after the 0 does the next 1 latch
    // 0x22.
    FPGA_REG_Write(773, 2);
    FPGA_REG_Write(774, 0x11);
    FPGA_REG_Write(772, 1);
    FPGA_REG_Write(774, 0x22);
    FPGA_REG_Write(772, 1);
    EXPECT_EQ(SimLogic_DDRRates().at(2), 0x11u);
    FPGA_REG_Write(772, 0);
    FPGA_REG_Write(772, 1);
    EXPECT_EQ(SimLogic_DDRRates().at(2), 0x22u);
}

// The CPU window's read-back follows the entry address; the input look-up
// table keeps PID rows pending until the commit strobe, flag rows act at
// once; the output table's bypass rows take the 1, 0 strobe.
TEST_F(Fpga, LookUpTablesAndReadBacks)
{
    // Both CPU window entries are written data first, then strobed 0, 1, 0 on 288, all under the
    // window's lock. Registers 292 and 293 then read back the high and low words of whichever
    // entry 289 currently addresses, with no strobe needed to switch entries.
    FPGA_TSIP_CPU_MutexLock();
    FPGA_REG_Write(289, 0x200 + 4);
    FPGA_REG_Write(290, 0);
    FPGA_REG_Write(291, 0xC0000202u);
    FPGA_REG_Write(288, 0);
    FPGA_REG_Write(288, 1);
    FPGA_REG_Write(288, 0);
    FPGA_REG_Write(289, 0x300 + 4);
    FPGA_REG_Write(290, 0x01005E0Au);
    FPGA_REG_Write(291, 0x14420000u | 1234);
    FPGA_REG_Write(288, 0);
    FPGA_REG_Write(288, 1);
    FPGA_REG_Write(288, 0);
    FPGA_REG_Write(289, 0x204);
    u32 low = 0;
    FPGA_REG_Read(293, &low);
    // Entry 0x204 was written with high word 0 and low word 0xC0000202, so selecting it again must
    // return that low word.
    EXPECT_EQ(low, 0xC0000202u);
    FPGA_REG_Write(289, 0x304);
    u32 high = 0;
    FPGA_REG_Read(292, &high);
    FPGA_REG_Read(293, &low);
    FPGA_TSIP_CPU_MutexUnlock();
    EXPECT_EQ(high, 0x01005E0Au);
    EXPECT_EQ(low, 0x14420000u | 1234);

    // One input look-up table row: the entry address goes into 578, the high word into 579 and the
    // low word into 581, then comes a strobe on 577.
    auto row = [](u32 address, u32 h, u32 l) {
        FPGA_REG_Write(578, address);
        FPGA_REG_Write(579, h);
        FPGA_REG_Write(581, l);
        FPGA_REG_Write(577, 0);
        FPGA_REG_Write(577, 1);
        FPGA_REG_Write(577, 0);
    };
    // Worked value: 1 << 31 is 0x80000000, 254 << 21 is 0x1FC00000 and 0x100 << 8 is 0x10000, so
    // word is 0x9FC10003. The row stores word >> 8, which is 0x9FC100, as its high part and the
    // low byte, 3, as its low part, matching the dump checked below.
    const u32 word = 1u << 31 | 254u << 21 | 0x100u << 8 | 0x3;
    FPGA_TSIP_InputLUT_MutexLock();
    row(254, 3, 0x11);
    row(0x100, word >> 8, word & 0xFF);
    FPGA_TSIP_InputLUT_MutexUnlock();
    // Row 254 is a flag row and is committed as soon as its strobe lands, while PID row 0x100
    // waits in the pending table.
    EXPECT_EQ(SimLogic_InputLut(SIM_LUT_COMMITTED).at(254), (SimLogicRow{3, 0x11}));
    EXPECT_EQ(SimLogic_InputLut(SIM_LUT_COMMITTED).count(0x100), 0u);
    EXPECT_EQ(SimLogic_InputLut(SIM_LUT_PENDING).at(0x100), (SimLogicRow{word >> 8, word & 0xFF}));
    FPGA_TSIP_InputLUT_MutexLock();
    // The commit strobe on 576 moves pending PID rows into the committed table. Register 580 then
    // reads back the committed high word of the entry selected by 578.
    FPGA_REG_Write(576, 0);
    FPGA_REG_Write(576, 1);
    FPGA_REG_Write(576, 0);
    FPGA_REG_Write(578, 0x100);
    u32 readBack = 0;
    FPGA_REG_Read(580, &readBack);
    FPGA_TSIP_InputLUT_MutexUnlock();
    EXPECT_EQ(readBack, word >> 8);
    EXPECT_EQ(SimLogic_InputLut(SIM_LUT_COMMITTED).at(0x100), (SimLogicRow{word >> 8, word & 0xFF}));
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/sim/logic/input_lut.txt")),
              "flag 254 high=0x00000003 low=0x00000011\npid 0 high=0x009fc100 low=0x00000003 word=0x9fc10003\n");

    // Clearing a row (all zero) empties it at the next commit.
    FPGA_TSIP_InputLUT_MutexLock();
    // An all-zero row counts as a clear, so after this commit row 0x100 must be absent rather than
    // present with zeros.
    row(0x100, 0, 0);
    FPGA_REG_Write(576, 0);
    FPGA_REG_Write(576, 1);
    FPGA_REG_Write(576, 0);
    FPGA_TSIP_InputLUT_MutexUnlock();
    EXPECT_EQ(SimLogic_InputLut(SIM_LUT_COMMITTED).count(0x100), 0u);

    FPGA_TSIP_OutputLUT_MutexLock();
    // The first output row gets only 1 then 0 on 593, and the second the full 0, 1, 0 pulse. Both
    // are still accepted, but neither reaches the committed table until the strobe on 592.
    FPGA_REG_Write(594, 0);
    FPGA_REG_Write(595, 0x4);
    FPGA_REG_Write(596, 0x0FEFE);
    FPGA_REG_Write(593, 1);
    FPGA_REG_Write(593, 0);
    FPGA_REG_Write(594, 0x100 | 2);
    FPGA_REG_Write(595, 0x123);
    FPGA_REG_Write(596, 0x456);
    FPGA_REG_Write(593, 0);
    FPGA_REG_Write(593, 1);
    FPGA_REG_Write(593, 0);
    EXPECT_EQ(SimLogic_OutputLut(SIM_LUT_COMMITTED).size(), 0u);
    FPGA_REG_Write(592, 0);
    FPGA_REG_Write(592, 1);
    FPGA_REG_Write(592, 0);
    FPGA_TSIP_OutputLUT_MutexUnlock();
    auto committed = SimLogic_OutputLut(SIM_LUT_COMMITTED);
    EXPECT_EQ(committed.at(0), (SimLogicRow{0x4, 0x0FEFE}));
    // The entry written with address 0x100 | 2 is keyed 0x102 in the committed table.
    EXPECT_EQ(committed.at(0x102), (SimLogicRow{0x123, 0x456}));

    // The VLAN entry follows the same pattern: the index goes into 355, the value into 356, and
    // the strobe is on 353.
    FPGA_REG_Write(355, 1);
    FPGA_REG_Write(356, 0x81000002u);
    FPGA_REG_Write(353, 0);
    FPGA_REG_Write(353, 1);
    FPGA_REG_Write(353, 0);
    EXPECT_EQ(SimLogic_VlanEntries().at(1), 0x81000002u);
}

TEST_F(Fpga, AudioGains)
{
    // One gain request: which stereo pair, which channel within it, the gain asked for, the
    // register it must land in and the single value written there.
    struct Case {
        u32 audio;
        u32 index;
        s32 volume;
        u32 reg;
        u32 expected;
    } cases[] = {
        {1, 0, 0, 1026, 16},   {1, 0, -6020, 1026, 8}, {1, 1, 6020, 1027, 31}, {1, 1, -20000, 1027, 1},
        {2, 0, 0, 1028, 16},   {2, 1, -6020, 1029, 8}, {2, 0, -200000, 1028, 0},
    };
    // Traced from the cases: a gain of 0 gives 16, -6020 gives 8, 6020 gives 31, -20000 gives 1
    // and -200000 gives 0. Pair 1 uses registers 1026 and 1027 and pair 2 uses 1028 and 1029,
    // chosen by channel index.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.audio) + "/" + std::to_string(c.index) + "/" + std::to_string(c.volume));
        takeWrites();
        if (c.audio == 1)
            FPGA_SetHW_Audio1Volume(c.index, c.volume);
        else
            FPGA_SetHW_Audio2Volume(c.index, c.volume);
        EXPECT_EQ(takeWrites(), (Writes{{c.reg, c.expected}}));
    }
    // Another index, or a gain too large for a register, writes nothing.
    FPGA_SetHW_Audio1Volume(2, 0);
    FPGA_SetHW_Audio2Volume(7, 0);
    FPGA_SetHW_Audio1Volume(0, 400000);
    FPGA_SetHW_Audio2Volume(1, 0x7FFFFFFF);
    EXPECT_TRUE(takeWrites().empty());
}

TEST_F(Fpga, PerChannelBits)
{
    // Each case seeds the register with before, then expects the operation to read it and write it
    // back exactly once as after.
    struct Case {
        const char *name;
        u32 reg;
        u32 before;
        std::function<void()> run;
        u32 after;
    } cases[] = {
        {"Buffer(1,0) of 3", 23, 3, [] { FPGA_Buffer(1, 0); }, 1},
        {"Buffer(0,1) of 2", 23, 2, [] { FPGA_Buffer(0, 1); }, 3},
        {"Buffer(0,0) keeps only channel 1's bit", 23, 0xFF, [] { FPGA_Buffer(0, 0); }, 2},
        {"Buffer(5,1) is channel 1's bit", 23, 0, [] { FPGA_Buffer(5, 1); }, 2},
        {"Buffer(0,2) sets", 23, 0, [] { FPGA_Buffer(0, 2); }, 1},
        {"10_20_bitMode(0,1)", 25, 2, [] { FPGA_10_20_bitMode(0, 1); }, 3},
        {"10_20_bitMode(1,2) clears", 25, 3, [] { FPGA_10_20_bitMode(1, 2); }, 1},
        {"DVClock SDI clears", 32, 3, [] { FPGA_DVClock(0, 1); }, 2},
        {"DVClock composite sets", 32, 0, [] { FPGA_DVClock(1, 0); }, 2},
        {"Enable_SoftEncode(1,1)", 1074, 1, [] { FPGA_Enable_SoftEncode(1, 1); }, 3},
        {"Enable_SoftEncode(0,2) clears", 1074, 3, [] { FPGA_Enable_SoftEncode(0, 2); }, 2},
        {"SetOutAudioFormat(0,0) sets", 1094, 0, [] { FPGA_SetOutAudioFormat(0, 0); }, 1},
        {"SetOutAudioFormat(1,1) clears", 1094, 3, [] { FPGA_SetOutAudioFormat(1, 1); }, 1},
    };
    // Bit 0 belongs to channel 0 and bit 1 to channel 1, and each operation must change only its
    // own channel's bit. For example, Buffer(1, 0) turns 3 into 1, and Buffer(0, 0) on 0xFF writes
    // 2. The value argument is not read the same way everywhere: Buffer(0, 2) sets the bit, while
    // 10_20_bitMode(1, 2) clears it.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding goes through the normal write path, so the drain that follows is needed to keep
        // the seed out of the comparison.
        FPGA_REG_Write(c.reg, c.before);
        takeWrites();
        c.run();
        EXPECT_EQ(takeWrites(), (Writes{{c.reg, c.after}}));
    }
}

// Concurrent set and clear of the two channels' bits lose neither.
TEST_F(Fpga, PerChannelBitsSurviveConcurrentUpdates)
{
    // The other thread only sets channel 1's bit while this one toggles channel 0's. An
    // unsynchronised read-modify-write could write back a stale value and drop bit 1. The end
    // state must therefore be exactly 2: bit 1 set, and bit 0 cleared by the last FPGA_Buffer(0,
    // 0).
    FPGA_REG_Write(23, 0);
    std::thread other([] {
        for (int i = 0; i < 300; ++i) FPGA_Buffer(1, 1);
    });
    for (int i = 0; i < 300; ++i) {
        FPGA_Buffer(0, 1);
        FPGA_Buffer(0, 0);
    }
    other.join();
    EXPECT_EQ(reg(23), 2u);
}

TEST_F(Fpga, ReadsAndTheirLogs)
{
    // Logic_SimPoke sets a register directly, so the reads below see these values without any
    // write sequence.
    Logic_SimPoke(14, 1);
    EXPECT_EQ(FPGA_GetBoardType(), 1u);
    Logic_SimPoke(0, 0x20240601u);
    u32 version = 0;
    // Status 0 means the value was stored; a null output pointer returns 1.
    EXPECT_EQ(FPGA_GetLOGVerSion(&version), 0u);
    EXPECT_EQ(version, 0x20240601u);
    EXPECT_EQ(FPGA_GetLOGVerSion(nullptr), 1u);

    Logic_SimPoke(16, 7);
    EXPECT_EQ(FPGA_GetSlotID(), 7u);
    // Stdout is captured only around the slot 16 read, and the message is expected there.
    testing::internal::CaptureStdout();
    Logic_SimPoke(16, 16);
    EXPECT_EQ(FPGA_GetSlotID(), 16u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FPGA Get Slot 16"), std::string::npos);

    // Only bit 31 is expected to matter. Register 1092 has just that bit, so channel 0 reports 1;
    // 1093 has every other bit, so channel 1 reports 0. Channel 4 also reports 0.
    Logic_SimPoke(1092, 0x80000000u);
    Logic_SimPoke(1093, 0x7FFFFFFFu);
    EXPECT_EQ(FPGA_GetInputAudioFormat(0), 1u);
    EXPECT_EQ(FPGA_GetInputAudioFormat(1), 0u);
    EXPECT_EQ(FPGA_GetInputAudioFormat(4), 0u);

    // Audio power: HDMI card registers on board type 1, else the SDI card's.
    struct Case {
        // The board type poked into register 14, the channel asked for, and the register that must
        // supply the power.
        u32 board;
        u32 channel;
        u32 reg;
    } cases[] = {{1, 0, 1216}, {1, 1, 1217}, {0, 0, 1222}, {0, 1, 1223}, {7, 3, 1223}};
    // Each case pokes a value unique to its register, 1000 plus the index, so reading the wrong
    // register shows up as a mismatch. Board 7 with channel 3 falls to the SDI card's register
    // 1223.
    for (const auto &c : cases) {
        Logic_SimPoke(14, c.board);
        Logic_SimPoke(c.reg, 1000 + c.reg);
        u32 power = 0;
        EXPECT_EQ(FPGA_GetAudioPower(c.channel, &power), 0u);
        EXPECT_EQ(power, 1000 + c.reg) << c.board << "/" << c.channel;
    }
    EXPECT_EQ(FPGA_GetAudioPower(0, nullptr), 1u);
}

// Meter reads follow the channel and PID selected.
TEST_F(Fpga, MetersFollowTheSelection)
{
    // Meters are keyed by logic channels 254 and 255, while the API takes channels 0 and 1; the
    // checks below show channel 0 reading 254 and channel 1 reading 255.
    SimLogic_SetChannelMeter(254, 1000, 500);
    SimLogic_SetChannelMeter(255, 3000, 2000);
    SimLogic_SetPidMeter(255, 0x100, 2000);
    SimLogic_SetPidMeter(254, 0x100, 10);
    u32 total = 0, effective = 0;
    EXPECT_EQ(FPGA_GetChannelBiteRate(0, &total, &effective), 0u);
    // The expected figures scale each meter count by 1504/1000: 1000 gives 1504, 500 gives 752,
    // 3000 gives 4512 and 2000 gives 3008.
    EXPECT_EQ(total, 1504u);
    EXPECT_EQ(effective, 752u);
    EXPECT_EQ(FPGA_GetChannelBiteRate(1, &total, &effective), 0u);
    EXPECT_EQ(total, 4512u);
    EXPECT_EQ(effective, 3008u);
    u32 rate = 0;
    EXPECT_EQ(FPGA_GetPIDBitInfo(1, 0x100, &rate, 0), 0u);
    EXPECT_EQ(rate, 3008u);
    // The PID meter keeps the channel selected last.
    EXPECT_EQ(FPGA_GetPIDBitRate(0x100), 2000u * 1504u);
    // With channel 254 selected, the count 10 scales to 15; the fraction of 15.04 is dropped.
    EXPECT_EQ(FPGA_GetPIDBitInfo(0, 0x100, &rate, 1), 0u);
    EXPECT_EQ(rate, 15u);
    EXPECT_EQ(FPGA_GetChannelBiteRate(0, nullptr, &effective), 1u);
    EXPECT_EQ(FPGA_GetPIDBitInfo(0, 0x100, nullptr, 1), 1u);
    // A count that would wrap 32 bits gives the largest rate, not a small one.
    SimLogic_SetPidMeter(254, 0x101, 3000000);
    // 3000000 x 1504 is 4512000000, which is above 2^32 (4294967296). The scaled rate, 4512000,
    // still fits, while the unscaled GetPIDBitRate saturates to 0xFFFFFFFF.
    EXPECT_EQ(FPGA_GetPIDBitInfo(0, 0x101, &rate, 1), 0u);
    EXPECT_EQ(rate, 4512000u);
    EXPECT_EQ(FPGA_GetPIDBitRate(0x101), 0xFFFFFFFFu);
}

TEST_F(Fpga, DDRRateThatCannotBeExpressedIsRefused)
{
    // Zero and 1000 bit/s are refused with -1 before any write. At 1000 bit/s the value would be
    // 40608 / 0.001 x 35 = 1421280000, which cannot fit in the 27 bits left under the 0xF8000000
    // flags (at most 134217727). The 71064000 below does fit.
    EXPECT_EQ(FPGA_SetDDRRate_ByUDPOut(8, 0), -1);
    EXPECT_EQ(FPGA_SetDDRRate_ByUDPOut(8, 1000), -1);
    EXPECT_TRUE(takeWrites().empty());
    EXPECT_TRUE(SimLogic_DDRRates().empty());
    // 20 kbit/s still fits below the flag bits: 40608 / 0.02 x 35 = 71064000.
    EXPECT_EQ(FPGA_SetDDRRate_ByUDPOut(9, 20000), 0);
    EXPECT_EQ(SimLogic_DDRRates().at(9), 0xF8000000u | 71064000u);
}

// One SI packet: 49 words, each behind its index and word strobe, then the
// packet strobe; the logic keeps the 196 bytes and captures the TS packet.
TEST_F(Fpga, SIPacketsAndTheirCapture)
{
    // The 196 bytes make 49 words. Byte 1 names the logic channel, and the 188 bytes from offset 8
    // onwards form the TS packet that starts with 0x47 and ends up in si_255.ts.
    std::vector<u8> bytes(196, 0xFF);
    bytes[0] = 3 * 4;
    bytes[1] = 0xFF;  // logic channel 255
    bytes[2] = 1;
    bytes[6] = 0;
    bytes[7] = 0;
    bytes[8] = 0x47;
    bytes[9] = 0x40;
    bytes[10] = 0x11;
    bytes[11] = 0x10;
    for (int i = 12; i < 40; ++i) bytes[i] = (u8)i;
    u32 words[49];
    // Packs four bytes per word, most significant first, so words[0] is 0x0CFF01FF, built from
    // bytes 12, 0xFF, 1 and 0xFF.
    for (int i = 0; i < 49; ++i)
        words[i] = (u32)bytes[4 * i] << 24 | (u32)bytes[4 * i + 1] << 16 | (u32)bytes[4 * i + 2] << 8 | bytes[4 * i + 3];

    testing::internal::CaptureStdout();
    EXPECT_EQ(FPGA_Comm_SendData(words, 49), 0u);
    std::string first = testing::internal::GetCapturedStdout();
    Writes w = takeWrites();
    // Each word takes 5 writes: the index into 643, the data into 644 and a 0, 1, 0 strobe on 642.
    // So 49 words give 245 writes, plus the closing strobe on 641 for 248.
    ASSERT_EQ(w.size(), 49u * 5 + 3);
    EXPECT_EQ((Writes(w.begin(), w.begin() + 5)), (Writes{{643, 0}, {644, words[0]}} + strobeOf(642)));
    EXPECT_EQ((Writes(w.end() - 3, w.end())), strobeOf(641));
    ASSERT_EQ(SimLogic_SIPackets().size(), 1u);
    EXPECT_EQ(SimLogic_SIPackets()[0], bytes);
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/sim/logic/si_255.ts")), std::string(bytes.begin() + 8, bytes.end()));

    // Only the very first packet is dumped word by word.
    EXPECT_NE(first.find("SI packet:"), std::string::npos);
    // The dump prints words in hex without leading zeros, so words[0], 0x0CFF01FF, appears as
    // 0xcff01ff.
    EXPECT_NE(first.find("0xcff01ff"), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FPGA_Comm_SendData(words, 49), 0u);
    std::string second = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second.find("SI packet:"), std::string::npos);
    EXPECT_EQ(second.find("0xcff01ff"), std::string::npos);
    EXPECT_EQ(*GetNumber(), 1);
    // The capture file grows by one 188-byte packet per send, so two sends give 376 bytes.
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/sim/logic/si_255.ts")).size(), 376u);

    // A null buffer, or a count of 256 words, is refused with status 1.
    EXPECT_EQ(FPGA_Comm_SendData(nullptr, 49), 1u);
    EXPECT_EQ(FPGA_Comm_SendData(words, 256), 1u);
}

// Without the logic device every read is all ones and no write reaches the
// registers.
TEST_F(Fpga, DeviceAbsent)
{
    // Registers 14 and 16 are poked while the device is still open, so when FPGA_Init later
    // reopens it, register 14 must still read 1.
    Logic_SimPoke(14, 1);
    Logic_SimPoke(16, 3);
    logic_CloseDevice();
    EXPECT_EQ(FPGA_GetBoardType(), 0xFFFFFFFFu);
    EXPECT_EQ(FPGA_GetSlotID(), 0xFFFFFFFFu);
    // All ones includes bit 31, so the input audio format reads as 1 for channel 0.
    EXPECT_EQ(FPGA_GetInputAudioFormat(0), 1u);
    EXPECT_EQ(FPGA_REG_Write(14, 0), -1);
    FPGA_SetDDRRate(3, true);
    FPGA_InitLogicHWVer_SDI();
    FPGA_Buffer(0, 1);
    u32 total = 0, effective = 0;
    EXPECT_EQ(FPGA_GetChannelBiteRate(0, &total, &effective), 0u);
    EXPECT_EQ(total, 0xFFFFFFFFu);
    EXPECT_TRUE(takeWrites().empty());
    // Reopening shows that the writes made while the device was closed were dropped: register 23
    // is still 0 despite FPGA_Buffer(0, 1), and no DDR rate was latched.
    ASSERT_EQ(FPGA_Init(), 0);
    EXPECT_EQ(reg(14), 1u);
    EXPECT_EQ(reg(23), 0u);
    EXPECT_TRUE(SimLogic_DDRRates().empty());
}

// The window check catches two threads mixing one window's data and
// strobe, and the real operations never do.
TEST_F(Fpga, WindowCheck)
{
    // With the check on, the simulation counts a violation whenever one window's data writes and
    // strobe come from interleaved sequences. The count is compared against its earlier value, not
    // against zero.
    SimLogic_SetWindowCheck(true);
    u32 before = SimLogic_WindowViolations();
    // Thread A starts a DDR-rate sequence without a lock; thread B runs a
    // whole sequence in the middle of it.
    FPGA_REG_Write(773, 1);
    // Thread B's whole sequence lands between A's index write and A's data and strobe, and the
    // join makes that ordering certain.
    std::thread b([] {
        FPGA_REG_Write(773, 2);
        FPGA_REG_Write(774, 0x22);
        FPGA_REG_Write(772, 0);
        FPGA_REG_Write(772, 1);
        FPGA_REG_Write(772, 0);
    });
    b.join();
    FPGA_REG_Write(774, 0x11);
    FPGA_REG_Write(772, 0);
    FPGA_REG_Write(772, 1);
    FPGA_REG_Write(772, 0);
    EXPECT_GT(SimLogic_WindowViolations(), before);
    EXPECT_NE(zktest::ReadFile(zktest::RootPath("/sim/logic/window_violations.txt")).find("ddr_rate"),
              std::string::npos);

    // The operations, hammered from four threads at once.
    u32 afterFault = SimLogic_WindowViolations();
    u32 words[49] = {0};
    // Each worker uses its own rows (id, id + 8 and 250 + id), so the final values can be traced
    // to a thread; sched_yield encourages the four to interleave.
    auto worker = [&words](u32 id) {
        for (u32 i = 0; i < 40; ++i) {
            FPGA_SetDDRRate(id, (i & 1) != 0);
            FPGA_SetDDRRate_ByUDPOut(id + 8, 10000000 + i);
            FPGA_SetDDRRate_VIXS(id);
            FPGA_EmptyPacketReplaceByVidPacket(250 + id, i, 1);
            FPGA_SetIP0Recv((u8)id, i, (u16)i);
            FPGA_SetIP1Recv(id, i, (u16)i);
            if (i % 8 == 0) FPGA_Comm_SendData(words, 49);
            sched_yield();
        }
    };
    std::vector<std::thread> threads;
    for (u32 id = 0; id < 4; ++id) threads.emplace_back(worker, id);
    for (auto &t : threads) t.join();
    // An unchanged count means no real operation let another thread's writes into its window.
    EXPECT_EQ(SimLogic_WindowViolations(), afterFault);
    // And the last values of every worker arrived whole.
    for (u32 id = 0; id < 4; ++id) {
        // The last iteration is i = 39, so SetIP1Recv(id, 39, 39) leaves port 39 and address 39,
        // and the enabled empty-packet entry holds 0x2000 | 39.
        EXPECT_EQ(SimLogic_RecvEntries().at(id), (SimLogicRow{39, 39}));
        EXPECT_EQ(SimLogic_EmptyPacketEntries().at(250 + id), 0x2000u | 39u);
    }
}

// PHY reset in scaled time: 1, 200 ms, 0, 1 s, 1, 200 ms.
TEST_F(Fpga, PhyResetTimeline)
{
    // Copies the log under the lock without draining it, so both the writes and their times can be
    // checked.
    const double scale = ZK_TimeScale();
    u64 start = OS_MonotonicUs();
    FPGA_PhyReset();
    u64 end = OS_MonotonicUs();
    std::vector<u64> times;
    Writes w;
    {
        std::lock_guard<std::mutex> lock(s_tapMutex);
        w = s_writes;
        times = s_times;
    }
    ASSERT_EQ(w, (Writes{{256, 1}, {256, 0}, {256, 1}}));
    // These are lower bounds only, since sleeps may overrun. If ZK_TimeScale() gives 0.01, the
    // bounds are 2 ms, 10 ms and 2 ms after the last write, with 14 ms in total.
    EXPECT_GE(times[1] - times[0], (u64)(200000 * scale));
    EXPECT_GE(times[2] - times[1], (u64)(1000000 * scale));
    EXPECT_GE(end - times[2], (u64)(200000 * scale));
    EXPECT_GE(end - start, (u64)(1400000 * scale));
}

namespace {

// One level change on a pin, with the journal time at which it happened.
struct PinStep {
    u64 time;
    std::string pin;
    int level;
};

// The levels driven onto pins, from the simulated tree's journal.
std::vector<PinStep> pinSteps()
{
    // Journal lines hold a time, a pin, an attribute and a word. Lines that do not parse into all
    // four are skipped, and the %31s widths keep each field inside its 32-byte buffer.
    std::vector<PinStep> steps;
    for (const auto &line : zktest::ReadLines(zktest::RootPath("/sim/gpio.journal"))) {
        char pin[32], attribute[32], word[32];
        unsigned long long time = 0;
        if (sscanf(line.c_str(), "%llu %31s %31s %31s", &time, pin, attribute, word) != 4) continue;
        std::string a(attribute), v(word);
        int level = -1;
        if (a == "value") level = v == "1" ? 1 : 0;
        // Setting direction to high, low or out also drives the pin, with out counting as level 0.
        // Any other attribute or direction leaves level at -1, and the line is dropped.
        if (a == "direction" && (v == "high" || v == "out" || v == "low")) level = v == "high" ? 1 : 0;
        if (level >= 0) steps.push_back({time, pin, level});
    }
    return steps;
}

}  // namespace

// Encoder-module reset on request: 200 ms, then pin 39 and pin 27 each
// 1, 0, 1 with 20 ms steps; nothing without a request.
TEST_F(Fpga, ModuleResetTimeline)
{
    const double scale = ZK_TimeScale();
    // The journal records pin writes. The first FPGA_VIXTask runs while register 19 is still 0 and
    // must drive no pin.
    GPIO_SimSetJournal(true);
    FPGA_VIXTask();
    EXPECT_TRUE(pinSteps().empty());

    // Register 19 at 1 is the request. The six expected steps then follow in order on gpio945 and
    // gpio933, each at least 20 ms (scaled) after the previous one. The first comes at least 200
    // ms (scaled) after the request.
    Logic_SimPoke(19, 1);
    u64 start = OS_MonotonicUs();
    FPGA_VIXTask();
    std::vector<PinStep> steps = pinSteps();
    ASSERT_EQ(steps.size(), 6u);
    const char *pins[] = {"gpio945", "gpio945", "gpio945", "gpio933", "gpio933", "gpio933"};
    const int levels[] = {1, 0, 1, 1, 0, 1};
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].pin, pins[i]) << i;
        EXPECT_EQ(steps[i].level, levels[i]) << i;
        if (i > 0) {
            EXPECT_GE(steps[i].time - steps[i - 1].time, (u64)(20000 * scale)) << i;
        }
    }
    EXPECT_GE(steps[0].time - start, (u64)(200000 * scale));
    GPIO_SimSetJournal(false);
}

// The hardware-type strap is read until two reads agree.
TEST_F(Fpga, HardwareTypeStrap)
{
    // Builds a fake sysfs entry under the test root, an input pin reading 1, so any two reads
    // agree on 1.
    zktest::MakeDirs(zktest::RootPath("/sys/class/gpio/gpio907"));
    zktest::WriteFile(zktest::RootPath("/sys/class/gpio/gpio907/direction"), "in\n");
    zktest::WriteFile(zktest::RootPath("/sys/class/gpio/gpio907/value"), "1\n");
    u32 value = 0;
    EXPECT_EQ(FPGA_GetHWType_ByMIO1(&value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(FPGA_GetHWType_ByMIO1(nullptr), 1u);
}

namespace {

// Runs `body` with the calling thread inside network namespace `ns`.
void inNamespace(const zktest::NetNs &ns, const std::function<void()> &body)
{
    // setns changes only the calling thread's namespace, so the body runs in a fresh thread and
    // the test thread keeps its own. A failed ASSERT returns from that thread's lambda before body
    // runs.
    std::thread t([&] {
        int fd = open(("/var/run/netns/" + ns.Name()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
        // Membership outlives the descriptor, so it is closed straight after setns.
        close(fd);
        body();
    });
    t.join();
}

}  // namespace

// IP engine 1 takes eth1's address + 20 in the last octet (wrapping), once
// more when that is eth0's address; without eth1 the fixed default.
TEST_F(Fpga, ConfigIPFromTheInterfaces)
{
    // Skips rather than fails where network namespaces cannot be made.
    if (!zktest::NetNs::Available()) GTEST_SKIP() << "no network namespaces here";
    zktest::NetNs card("fpgaip");
    ASSERT_TRUE(card.Ok());
    ASSERT_EQ(card.Exec("ip link add eth1 type veth peer name peer1 && ip link set eth1 address 02:00:00:00:00:aa && "
                        "ip addr add 192.0.2.250/24 dev eth1 && ip link set eth1 up && "
                        "ip link add eth0 type veth peer name peer0 && ip addr add 192.0.2.14/24 dev eth0 && "
                        "ip link set eth0 up"),
              0);
    inNamespace(card, [] { FPGA_ConfigIP(); });
    EXPECT_EQ(reg(268), 1234u);
    // Worked case: 250 + 20 is 270, which wraps to 14. That is eth0's own last octet, so 20 is
    // added once more, giving 34.
    EXPECT_EQ(reg(523), 0xC0000222u);  // 192.0.2.34
    EXPECT_EQ(reg(525), 0xC0000222u);
    EXPECT_EQ(reg(524), 1234u);
    // eth1's MAC splits into its top three bytes, 0x020000, and its bottom three, 0x0000AA.
    EXPECT_EQ(reg(521), 0x020000u);
    EXPECT_EQ(reg(522), 0x0000AAu);

    // A namespace with no eth1, where ConfigIP1 must fall back to the fixed address and MAC
    // asserted below.
    zktest::NetNs bare("fpgaip0");
    ASSERT_TRUE(bare.Ok());
    inNamespace(bare, [] { FPGA_ConfigIP1(); });
    EXPECT_EQ(reg(523), 0xC0A88341u);
    EXPECT_EQ(reg(521), 0x000A35u);
    EXPECT_EQ(reg(522), 0x000002u);
}
