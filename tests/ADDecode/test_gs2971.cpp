// The GS2971 SDI receivers behind the encoder-module simulators: standard
// detection and bus width, the zero word read again, a module that does not
// answer, the audio and output configuration, the path bits in the logic,
// and every access on the port's own module.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ADDecode/gs2971.h"
#include "ADDecode/sim_gs2971.h"
#include "Comm/parameter/parameter.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "Encoder/encode/encode.h"
#include "addecode_test.h"
#include "oxbin_sim.h"
#include "zk_test.h"

using namespace adtest;
using oxbintest::ModuleSim;
using oxbintest::RxFrame;

namespace {

// A module's reply budget is 5 s of card time: half a second here.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.1", 1), true);

constexpr int kReadCmd = 13;
constexpr int kWriteCmd = 12;

Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }
Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }

int countLines(const ModuleSim &m, const std::string &text)
{
    int n = 0;
    for (const std::string &line : m.Transcript()) n += line.find(text) != std::string::npos;
    return n;
}

size_t framesOf(const ModuleSim &m, int cmd, unsigned addr)
{
    size_t n = 0;
    for (const RxFrame &f : m.Received()) n += f.cmd == cmd && f.addr == addr && !f.retx;
    return n;
}

bool tenBit(u32 port) { return (Logic_SimPeek(25) & (port == 0 ? 1u : 2u)) == 0; }

class Gs2971 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        StartBoard(kBoardSdi);
        // Modules start without the faults and registers of a test before.
        zktest::RemoveTree(zktest::RootPath("/sim/oxbin"));
        m_modules[0] = std::make_unique<ModuleSim>(0);
        m_modules[1] = std::make_unique<ModuleSim>(1);
        ASSERT_TRUE(m_modules[0]->Ready());
        ASSERT_TRUE(m_modules[1]->Ready());
        oxbin_UART_Open();
        LogCapture::Get().Clear();
    }
    void TearDown() override
    {
        oxbin_UART_close();
        m_modules[0].reset();
        m_modules[1].reset();
    }
    ModuleSim &module(u32 port) { return *m_modules[port]; }

    // Sets receiver registers and waits until the module has taken them.
    void setRegisters(u32 port, const std::map<u16, u16> &registers)
    {
        int before = countLines(module(port), " regs read");
        SimGs2971_SetRegisters(port, registers);
        for (int waited = 0; waited < 5000 && countLines(module(port), " regs read") <= before; waited += 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void setInput(u32 port, const SimSdiInput &input)
    {
        int before = countLines(module(port), " regs read");
        SimGs2971_SetInput(port, input);
        for (int waited = 0; waited < 5000 && countLines(module(port), " regs read") <= before; waited += 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ENCODER_HDHDMI_InputVideoResolution detect(u32 port)
    {
        ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_Auto;
        EXPECT_EQ(GS2971_GetSDIInputResolution(port, &result), 0);
        EXPECT_EQ(Encode_GetEncodeParams(port)->stEncodeStatus.u32VideoInputResolution, (u32)result);
        EXPECT_EQ(web().VID_InputResolution[port].value, (u32)result);
        EXPECT_EQ(web().InputHDMISignalType[port].value, live().InputHDMISignalType[port].value);
        u32 type = result == ENCODER_HDHDMI_No_Video ? AD_SIGNAL_NONE : AD_SIGNAL_SDI;
        EXPECT_EQ(web().InputHDMISignalType[port].value, type);
        return result;
    }

    std::unique_ptr<ModuleSim> m_modules[2];
};

}  // namespace

// Standard code and rate to format and bus width, on each port while the
// other port's receiver reports something else.
TEST_F(Gs2971, DetectionTable)
{
    struct Case {
        u16 word;
        u16 rate;
        ENCODER_HDHDMI_InputVideoResolution expected;
    };
    const u16 r3g = 2 << 14, rHd = 1 << 14;
    const Case cases[] = {
        {0x1800, 0, ENCODER_HDHDMI_RES720x576_50i},    {0x1A00, 0, ENCODER_HDHDMI_RES720x576_50i},
        {0x1600, 0, ENCODER_HDHDMI_RES720x480_60i},    {0x1700, 0, ENCODER_HDHDMI_RES720x480_60i},
        {0x1900, 0, ENCODER_HDHDMI_RES720x480_60i},    {0x1B00, 0, ENCODER_HDHDMI_RES720x480_60i},
        {0x0400, rHd, ENCODER_HDHDMI_RES1280x720_50p}, {0x2400, rHd, ENCODER_HDHDMI_RES1280x720_50p},
        {0x2000, rHd, ENCODER_HDHDMI_RES1280x720_60p}, {0x0C00, r3g, ENCODER_HDHDMI_RES1920x1080_50p},
        {0x0C00, 0, ENCODER_HDHDMI_RES1920x1080_50i},  {0x2C00, rHd, ENCODER_HDHDMI_RES1920x1080_50i},
        {0x0A00, r3g, ENCODER_HDHDMI_RES1920x1080_60p}, {0x2A00, rHd, ENCODER_HDHDMI_RES1920x1080_60i},
        {0x2B00, rHd, ENCODER_HDHDMI_RES1920x1080_60p}, {0x2D00, rHd, ENCODER_HDHDMI_RES1920x1080_50p},
        {0x0B00, rHd, ENCODER_HDHDMI_RES1920x1080_30p}, {0x0D00, rHd, ENCODER_HDHDMI_RES1920x1080_25p},
        {0x3000, rHd, ENCODER_HDHDMI_RES1920x1080_24p}, {0x1000, rHd, ENCODER_HDHDMI_RES1920x1080_24p},
        // only bits 13..8 name the standard
        {0xD8FF, 0, ENCODER_HDHDMI_RES720x576_50i},    {0x0CFF, (u16)(r3g | 0x3FFF), ENCODER_HDHDMI_RES1920x1080_50p},
        {0x1DFF, 0, ENCODER_HDHDMI_No_Video},           {0x3F00, rHd, ENCODER_HDHDMI_No_Video},
    };
    for (u32 port = 0; port < 2; ++port) {
        setRegisters(1 - port, {{GS2971_DATA_FORMAT_DS1, 0x2B00}, {GS2971_REG_RATE, rHd}});
        for (const Case &c : cases) {
            setRegisters(port, {{GS2971_DATA_FORMAT_DS1, c.word}, {GS2971_REG_RATE, c.rate}});
            EXPECT_EQ(detect(port), c.expected) << "port " << port << " word 0x" << std::hex << c.word;
            bool sd = c.expected == ENCODER_HDHDMI_RES720x480_60i || c.expected == ENCODER_HDHDMI_RES720x576_50i;
            EXPECT_EQ(tenBit(port), sd) << "port " << port << " word 0x" << std::hex << c.word;
        }
    }
}

// No signal: four passes, each with the module's records, then no video
// on a 20-bit bus.
TEST_F(Gs2971, NoSignalTakesFourPasses)
{
    setInput(0, {ENCODER_HDHDMI_RES720x576_50i, true, 0});
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_RES720x576_50i);
    ASSERT_TRUE(tenBit(0));
    SimSdiInput none;
    none.format = ENCODER_HDHDMI_No_Video;
    none.locked = false;
    setInput(0, none);
    size_t before = framesOf(module(0), kReadCmd, GS2971_DATA_FORMAT_DS1);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(framesOf(module(0), kReadCmd, GS2971_DATA_FORMAT_DS1) - before, 4u);
    EXPECT_FALSE(tenBit(0));
    u32 level = 9;
    GPIO_GetGpio(29, &level);
    EXPECT_EQ(level, 0u);
}

// A zero word is read again after a pause and the second reading decides.
TEST_F(Gs2971, ZeroWordIsReadAgain)
{
    setRegisters(1, {{GS2971_DATA_FORMAT_DS1, 0x0000}, {GS2971_REG_RATE, 0}});
    // The first read of the word is answered late; meanwhile the receiver
    // locks to 576i.
    module(1).SetFaults(R"([{"cmd": 13, "skip": 3, "count": 1, "fault": "late", "delay_ms": 200}])");
    std::thread input([&] {
        while (countLines(module(1), "addr=0x6 ") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SimGs2971_SetRegisters(1, {{GS2971_DATA_FORMAT_DS1, 0x1800}});
    });
    ENCODER_HDHDMI_InputVideoResolution result = detect(1);
    input.join();
    EXPECT_EQ(result, ENCODER_HDHDMI_RES720x576_50i);
    EXPECT_EQ(framesOf(module(1), kReadCmd, GS2971_DATA_FORMAT_DS1), 2u);

    // A word that stays zero: read twice, and its code (720p60) stands.
    setRegisters(1, {{GS2971_DATA_FORMAT_DS1, 0x0000}});
    size_t before = framesOf(module(1), kReadCmd, GS2971_DATA_FORMAT_DS1);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES1280x720_60p);
    EXPECT_EQ(framesOf(module(1), kReadCmd, GS2971_DATA_FORMAT_DS1) - before, 2u);
}

// A module that does not answer: no video after its first failed command,
// not after four passes of failed commands; the other port is not touched.
TEST_F(Gs2971, SilentModuleIsNoVideoAtOnce)
{
    setInput(0, {ENCODER_HDHDMI_RES1920x1080_60i, true, 0});
    setInput(1, {ENCODER_HDHDMI_RES720x480_60i, true, 0});
    FPGA_10_20_bitMode(1, 0);
    module(1).SetFaults(R"([{"cmd": null, "fault": "silence", "count": 1000}])");
    size_t before = module(1).Received().size();
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_No_Video);
    // The tries of one command, nothing after it.
    EXPECT_EQ(module(1).Received().size() - before, 5u);
    EXPECT_FALSE(tenBit(1));
    EXPECT_EQ(LogCapture::Get().Count("[ERROR][HW][GS2971_GetRes:"), 1u);
    EXPECT_EQ(LogCapture::Get().Count("port1, SDI receiver's module does not answer"), 1u);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_RES1920x1080_60i);

    // The configuration gives up the same way, and says so.
    before = module(1).Received().size();
    EXPECT_EQ(GS2971_Config(1, PE_INPUT_SDI), -1);
    EXPECT_EQ(module(1).Received().size() - before, 10u);  // its first command, then the detection's
}

// The configuration: bit 8 of register 0x001 cleared, the audio and output
// words for the channel's audio, the ancillary delay; each write checked by
// a read-back; each module gets its own channel's words.
TEST_F(Gs2971, ConfigurationWords)
{
    live().HW_AudioEncoderType[0].value = 0;
    live().HW_AudioEncoderType[1].value = 2;  // AC-3 passed through
    for (u32 port = 0; port < 2; ++port) {
        setRegisters(port, {{GS2971_REG_1, 0x0F01}, {GS2971_DATA_FORMAT_DS1, 0x1800}});
        EXPECT_EQ(GS2971_Work(port), 0);
    }
    const u16 aud[2] = {0x0FF4, 0x0504};
    const u16 out[2] = {0x00FF, 0x5500};
    for (u32 port = 0; port < 2; ++port) {
        std::map<u16, u16> regs = SimGs2971_Registers(port);
        EXPECT_EQ(regs[GS2971_REG_1], 0x0E01) << port;
        EXPECT_EQ(regs[GS2971_CFG_AUD], aud[port]) << port;
        EXPECT_EQ(regs[GS2971_CFG_OUTPUT], out[port]) << port;
        EXPECT_EQ(regs[GS2971_ANC_DATA_DEL], 7) << port;
        for (u16 reg : {GS2971_REG_1, GS2971_CFG_AUD, GS2971_CFG_OUTPUT, GS2971_ANC_DATA_DEL})
            EXPECT_EQ(framesOf(module(port), kWriteCmd, reg), 1u) << port << " " << reg;
        EXPECT_TRUE(tenBit(port));
    }
    EXPECT_TRUE(LogCapture::Get().Contains("port1, u16CfgAud = 0x504 u16CfgOutput = 0x5500"));
    EXPECT_TRUE(LogCapture::Get().Contains("port0, u16CfgAud = 0xff4 u16CfgOutput = 0xff"));
    EXPECT_TRUE(LogCapture::Get().Contains("port0, SDI res = [6]"));
}

// Every access reaches the port's own module, whichever line was selected
// last.
TEST_F(Gs2971, EachPortUsesItsOwnModule)
{
    setInput(0, {ENCODER_HDHDMI_RES1280x720_50p, true, 0});
    setInput(1, {ENCODER_HDHDMI_RES720x576_50i, true, 0});
    size_t before0 = module(0).Received().size();
    size_t before1 = module(1).Received().size();
    oxbin_UART_switch(1);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_RES1280x720_50p);
    EXPECT_EQ(module(1).Received().size(), before1);
    EXPECT_GT(module(0).Received().size(), before0);
    oxbin_UART_switch(0);
    before0 = module(0).Received().size();
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES720x576_50i);
    EXPECT_EQ(module(0).Received().size(), before0);
}

// Reset and init select the SDI path of their own channel only; the
// channel's decoder is held in reset.
TEST_F(Gs2971, PathBitsOfItsOwnChannel)
{
    // Channel 0 runs on its decoder.
    FPGA_Buffer(0, 0);
    FPGA_DVClock(0, 0);
    GS2971_Reset(1);
    GS2971_Init(1);
    EXPECT_EQ(Logic_SimPeek(23) & 3u, 2u);
    EXPECT_EQ(Logic_SimPeek(32) & 3u, 1u);
    u32 level = 9;
    GPIO_GetGpio(53, &level);
    EXPECT_EQ(level, 0u);
    GPIO_GetGpio(45, &level);
    EXPECT_EQ(level, 1u);
    EXPECT_TRUE(LogCapture::Get().Contains("] Reset success"));
    EXPECT_TRUE(LogCapture::Get().Contains("] Init success"));
}

// The input of a channel in one step: standard, lock pin, audio power.
TEST_F(Gs2971, InputInOneStep)
{
    setInput(1, {ENCODER_HDHDMI_RES1920x1080_50p, true, 4321});
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES1920x1080_50p);
    u32 level = 9, power = 0;
    GPIO_GetGpio(35, &level);
    FPGA_GetAudioPower(1, &power);
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(power, 4321u);
    ENCODER_HDHDMI_Audio_Sample rate = ENCODER_HDMI_Sample_32KHZ;
    EXPECT_EQ(GS2971_GetAudioSampleRate(1, &rate), 0);
    EXPECT_EQ(rate, ENCODER_HDMI_Sample_32KHZ);
    ENCODER_HDHDMI_InputVideoResolution *none = nullptr;
    EXPECT_EQ(GS2971_GetSDIInputResolution(1, none), -1);
}

// The SDI input as the run command's tool sets it from outside the process.
TEST_F(Gs2971, DrivenByTheReceiversTool)
{
    const std::string tool =
        std::string("/usr/bin/python3 ") + ZK_SOURCE_DIR + "/sim/peers/receivers.py --root '" + zktest::Root() + "' ";
    for (const auto &step : {std::make_pair("576i", ENCODER_HDHDMI_RES720x576_50i),
                             std::make_pair("1080p50", ENCODER_HDHDMI_RES1920x1080_50p),
                             std::make_pair("none", ENCODER_HDHDMI_No_Video)}) {
        int before = countLines(module(0), " regs read");
        ASSERT_EQ(zktest::Run(tool + "sdi --port 0 --format " + step.first), 0);
        for (int waited = 0; waited < 5000 && countLines(module(0), " regs read") <= before; waited += 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(detect(0), step.second) << step.first;
    }
}
