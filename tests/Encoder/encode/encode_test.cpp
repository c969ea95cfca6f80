/*
 * Implements the shared helpers of the channel-control scenario tests: a scripted receiver whose
 * callbacks read and count per-port atomics, a manual millisecond clock handed to the encoder,
 * card start-up, and readers of the simulated GPIO journal. StartCard must run first: it reopens
 * the logic register file from scratch, reloads parameters, empties the receiver registry and
 * installs manualClock, after which SetClockMs and AdvanceClockMs drive the encoder's time.
 * UseScriptedReceiver then registers kScripted, whose callbacks answer from s_ports. PinLevels
 * builds on PinJournal to turn journal lines into a merged sequence of levels.
 */
#include "encode_test.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include "ADDecode/ad_decode_internal.h"
#include "Comm/parameter/parameter.h"
#include "CommonModules/Alarm/alarm.h"
#include "Driver/gpio.h"
#include "Driver/i2c.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "Encoder/encode/encode_internal.h"
#include "zk_test.h"

namespace encodetest {

namespace {

std::atomic<u64> s_nowMs{0};
u64 manualClock() { return s_nowMs.load(); }

ScriptedPort s_ports[2];

bool validPort(u32 port) { return port < 2; }

void scriptedReset(u32 port)
{
    if (validPort(port)) ++s_ports[port].resets;
}

int scriptedInit(u32 port)
{
    if (validPort(port)) ++s_ports[port].inits;
    return 0;
}

int scriptedConfig(u32 port, EN_INPUTSOURCE)
{
    if (validPort(port)) ++s_ports[port].configs;
    return 0;
}

int scriptedFormat(u32 port, ENCODER_HDHDMI_InputVideoResolution *format)
{
    if (!validPort(port) || format == nullptr) return -1;
    ScriptedPort &p = s_ports[port];
    // Every read is counted; with alternate set, odd-numbered reads answer `other`, so reads 0, 1,
    // 2 give format, other, format.
    const u32 n = p.formatReads++;
    const bool other = p.alternate.load() && (n % 2) == 1;
    *format = (ENCODER_HDHDMI_InputVideoResolution)(other ? p.other.load() : p.format.load());
    return 0;
}

int scriptedSample(u32 port, ENCODER_HDHDMI_Audio_Sample *rate)
{
    // An invalid port or null pointer returns 0 without writing, unlike scriptedFormat, which
    // returns -1.
    if (!validPort(port) || rate == nullptr) return 0;
    *rate = (ENCODER_HDHDMI_Audio_Sample)s_ports[port].audioSample.load();
    return 0;
}

bool scriptedEncrypt(u32 port) { return validPort(port) && s_ports[port].encrypted.load(); }
bool scriptedFatal(u32 port) { return validPort(port) && s_ports[port].fatal.load(); }

// Aggregate initialisation, so the callbacks must follow the order of AD_Decode's members.
const AD_Decode kScripted = {
    AD_ID_ADV7611,
    2,
    4,
    {PE_INPUT_HDMI, PE_INPUT_COMPONENT, PE_INPUT_AV, PE_INPUT_SDI, PE_INPUT_NULL},
    scriptedReset,
    scriptedInit,
    scriptedConfig,
    scriptedFormat,
    scriptedSample,
    scriptedEncrypt,
    scriptedFatal,
};

const char kGpioJournal[] = "/sim/gpio.journal";

}  // namespace

void SilenceEncoderAlarms()
{
    stAlarmConfig_t table[ZKALM_EVENT_NUM];
    ZKALM_GetConfig(table);
    for (stAlarmConfig_t &c : table)
        if (c.u32Id >= ZKALM_EVENT_HDCP && c.u32Id <= ZKALM_EVENT_NO_AUDIO_ENCODED) c.u32Enable = 0;
    ZKALM_SetConfig(table);
}

void StartCard(u32 boardType)
{
    logic_CloseDevice();
    // The stored registers are removed before reopening, so the board type poked next starts from
    // a fresh register file.
    unlink(zktest::RootPath("/sim/logic.regs").c_str());
    logic_OpenDevice();
    Logic_SimPoke(14, boardType);
    ZK_I2C_Init();
    Parameter_Init();
    const u32 source = boardType == kBoardHdmi ? PE_INPUT_HDMI : PE_INPUT_SDI;
    // Captions off: a started channel's stream goes straight out, without
    // the remux.
    for (Encoder_Parameter *p : {Parameter_GetParamsHandle(), Parameter_GetParamsHandle_Web()}) {
        for (u32 ch = 0; ch < 2; ++ch) {
            p->InputSourceType[ch].value = source;
            p->Status_HW_CCSwitch[ch].value = 0;
        }
    }
    PARAMS_Oxbin_Init_ENCODER();
    Encode_InitParams();
    Encode_InitVideoResInfo();
    ad_registry_clear();
    GPIO_SimSetJournal(true);
    // Set before Encode_SetClock, so the encoder's first reading is already 1000 s.
    SetClockMs(1000000);
    Encode_SetClock(manualClock);
}

void SetClockMs(u64 ms) { s_nowMs = ms; }
void AdvanceClockMs(u64 ms) { s_nowMs += ms; }

// Ports above 1 fall back to port 1 instead of indexing past s_ports.
ScriptedPort &Scripted(u32 port) { return s_ports[port < 2 ? port : 1]; }

void UseScriptedReceiver() { ad_register(&kScripted); }

std::vector<std::string> PinJournal(u32 pin)
{
    std::vector<std::string> lines;
    // The surrounding spaces keep gpio1 from matching gpio12; substr(at + 1) drops the leading
    // space.
    const std::string name = " gpio" + std::to_string(pin + GPIO_LINUX_BASE) + " ";
    for (const auto &line : zktest::ReadLines(zktest::RootPath(kGpioJournal))) {
        const size_t at = line.find(name);
        if (at != std::string::npos) lines.push_back(line.substr(at + 1));
    }
    return lines;
}

void ClearPinJournal() { zktest::WriteFile(zktest::RootPath(kGpioJournal), ""); }

std::vector<std::string> PinLevels(u32 pin)
{
    std::vector<std::string> levels;
    const std::string value = "gpio" + std::to_string(pin + GPIO_LINUX_BASE) + " value ";
    const std::string direction = "gpio" + std::to_string(pin + GPIO_LINUX_BASE) + " direction ";
    // "out" drives the pin low, as the kernel does; repeated levels are one.
    for (const auto &line : PinJournal(pin)) {
        std::string level;
        // rfind with position 0 is a prefix test.
        if (line.rfind(value, 0) == 0) level = line.substr(value.size());
        if (line == direction + "high") level = "1";
        if (line == direction + "low" || line == direction + "out") level = "0";
        if (!level.empty() && (levels.empty() || levels.back() != level)) levels.push_back(level);
    }
    return levels;
}

void FinishWithThreadsRunning()
{
    // Read before the tree is removed; _exit then skips destructors that would otherwise run while
    // threads still live.
    const bool failed = ::testing::Test::HasFailure();
    fflush(stdout);
    fflush(stderr);
    zktest::RemoveTree(zktest::Root());
    _exit(failed ? 1 : 0);
}

}  // namespace encodetest
