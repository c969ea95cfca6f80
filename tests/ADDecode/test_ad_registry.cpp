// The receiver registry: which chip serves which source on which card, what
// registration does to the chips, and the registry's own edge cases.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ADDecode/ad_decode.h"
#include "ADDecode/ad_decode_internal.h"
#include "ADDecode/adv7180.h"
#include "ADDecode/adv7842.h"
#include "ADDecode/gs2971.h"
#include "ADDecode/sim_adv7180.h"
#include "ADDecode/sim_adv7842.h"
#include "Comm/parameter/parameter.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "addecode_test.h"
#include "zk_test.h"

using namespace adtest;

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

void selectSource(u32 channel, u32 source) { Parameter_GetParamsHandle_Web()->InputSourceType[channel].value = source; }

std::vector<std::string> gpioJournal() { return zktest::ReadLines(zktest::RootPath("/sim/gpio.journal")); }

// The pins driven, in order, by the journal's value writes and level
// writes to direction ("gpio950 value 1" and the like).
std::vector<std::string> pinWrites()
{
    std::vector<std::string> out;
    for (const std::string &line : gpioJournal()) {
        size_t at = line.find(" gpio");
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + 5);
        unsigned linuxNum = 0;
        char attribute[16] = {0}, word[16] = {0};
        if (sscanf(rest.c_str(), "%u %15s %15s", &linuxNum, attribute, word) != 3) continue;
        std::string a = attribute, w = word;
        std::string level;
        if (a == "value") level = w.substr(0, 1);
        if (a == "direction" && (w == "high" || w == "low")) level = w == "high" ? "1" : "0";
        if (!level.empty()) out.push_back(std::to_string(linuxNum - GPIO_LINUX_BASE) + "=" + level);
    }
    return out;
}

}  // namespace

// Board type 1, 0, another and none at all, against every source on both
// channels: the object each look-up gives.
TEST(AdRegistry, LookUpTable)
{
    ASSERT_TRUE(s_scaled);
    struct Card {
        u32 boardType;
        const AD_Decode *bySource[PE_INPUT_END];
    };
    const Card cards[] = {
        {kBoardHdmi, {nullptr, &AD_ADV7842, &AD_ADV7842, nullptr, nullptr}},
        {kBoardSdi, {nullptr, nullptr, nullptr, &AD_ADV7180, &AD_GS2971}},
        {5, {nullptr, nullptr, nullptr, nullptr, nullptr}},
        {kBoardAbsent, {nullptr, nullptr, nullptr, nullptr, nullptr}},
    };
    for (const Card &card : cards) {
        StartBoard(card.boardType);
        ad_register_all();
        for (u32 channel = 0; channel < 2; ++channel) {
            for (u32 source = 0; source < PE_INPUT_END; ++source) {
                selectSource(channel, source);
                EXPECT_EQ(ad_get_object(channel), card.bySource[source])
                    << "board " << card.boardType << " channel " << channel << " source " << source;
            }
            // Values outside the sources find nothing either.
            for (u32 source : {5u, 0xFFFFFFFFu}) {
                selectSource(channel, source);
                EXPECT_EQ(ad_get_object(channel), nullptr);
            }
        }
        EXPECT_EQ(ad_get_object(2), nullptr);
    }
}

// A source no chip serves is logged; a source outside the table is not.
TEST(AdRegistry, MissingChipIsLogged)
{
    StartBoard(kBoardHdmi);
    ad_register_all();
    LogCapture::Get().Clear();
    selectSource(0, PE_INPUT_NULL);
    EXPECT_EQ(ad_get_object(0), nullptr);
    EXPECT_EQ(LogCapture::Get().Count("[ERROR][PARAM][ad_get_ad_object:"), 1u);
    EXPECT_EQ(LogCapture::Get().Count("] no find valid devicd Id"), 1u);
    selectSource(0, PE_INPUT_AV);
    EXPECT_EQ(ad_get_object(0), nullptr);
    EXPECT_EQ(LogCapture::Get().Count("no find valid devicd Id"), 2u);
}

// An unknown card touches no chip.
TEST(AdRegistry, UnknownCardResetsNothing)
{
    StartBoard(5);
    GPIO_SimSetJournal(true);
    ad_register_all();
    EXPECT_TRUE(pinWrites().empty());
    EXPECT_TRUE(I2cJournal().empty());
}

// The HDMI card: each port's receiver gets its reset pulse, then its
// address maps, and leaves registration without a fatal flag.
TEST(AdRegistry, HdmiCardResetsAndInitialisesBothReceivers)
{
    StartBoard(kBoardHdmi);
    SimAdv7842_Create(0);
    SimAdv7842_Create(1);
    GPIO_SimSetJournal(true);
    ad_register_all();
    EXPECT_EQ(pinWrites(), (std::vector<std::string>{"44=1", "44=0", "44=1", "45=1", "45=0", "45=1"}));
    for (u32 port = 0; port < 2; ++port) {
        EXPECT_EQ(SimAdv7842_Reg(port, ADV7842_MAP_IO, 0xFF), 0x80);
        EXPECT_EQ(SimAdv7842_Reg(port, ADV7842_MAP_IO, 0xFA), ADV7842_MAP_EDID);
        EXPECT_EQ(SimAdv7842_Reg(port, ADV7842_MAP_IO, 0xFD), ADV7842_MAP_CP);
        EXPECT_FALSE(ADV7842_GetFatalError(port));
    }
}

// The SDI card: decoder port 0, port 1, then SDI receiver port 0, port 1.
// The receivers' settings stay in force: SDI clock and buffer for both
// channels, decoders held in reset, receivers running.
TEST(AdRegistry, SdiCardRegistersDecoderThenReceiver)
{
    StartBoard(kBoardSdi);
    SimAdv7180_Create(0);
    SimAdv7180_Create(1);
    GPIO_SimSetJournal(true);
    ad_register_all();
    std::vector<std::string> pins = pinWrites();
    // Where each chip's reset sequence starts.
    auto firstOf = [&](const std::string &write, size_t from) {
        for (size_t i = from; i < pins.size(); ++i)
            if (pins[i] == write) return i;
        return pins.size();
    };
    size_t decoder0 = firstOf("52=1", 0);
    size_t decoder1 = firstOf("53=1", decoder0);
    size_t receiver0 = firstOf("52=0", decoder1);
    size_t receiver1 = firstOf("53=0", receiver0);
    EXPECT_LT(decoder0, decoder1);
    EXPECT_LT(decoder1, receiver0);
    EXPECT_LT(receiver0, receiver1);
    EXPECT_LT(receiver1, pins.size());
    EXPECT_EQ(Logic_SimPeek(23) & 3u, 3u);  // video buffers: SDI
    EXPECT_EQ(Logic_SimPeek(32) & 3u, 0u);  // DV clocks: SDI
    for (u32 pin : {52u, 53u}) {
        u32 level = 9;
        GPIO_GetGpio(pin, &level);
        EXPECT_EQ(level, 0u) << pin;
    }
    for (u32 pin : {44u, 45u}) {
        u32 level = 9;
        GPIO_GetGpio(pin, &level);
        EXPECT_EQ(level, 1u) << pin;
    }
}

namespace {
int s_inits = 0;
int countInit(u32)
{
    ++s_inits;
    return 0;
}
}  // namespace

// An object without a reset operation is registered and found, but none
// of its ports is initialised; a later registration for the same source
// takes the source over; a null object is refused.
TEST(AdRegistry, RegisterWithoutResetAndOverwrite)
{
    StartBoard(kBoardHdmi);
    const AD_Decode quiet = {AD_ID_ADV7611, 2, 1, {PE_INPUT_AV}, nullptr, countInit, nullptr, nullptr, nullptr,
                             nullptr,       nullptr};
    s_inits = 0;
    EXPECT_EQ(ad_register(&quiet), ZK_SUCCESS);
    EXPECT_EQ(s_inits, 0);
    selectSource(1, PE_INPUT_AV);
    EXPECT_EQ(ad_get_object(1), &quiet);

    const AD_Decode other = {AD_ID_GS2971, 2, 1, {PE_INPUT_AV}, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr,      nullptr};
    EXPECT_EQ(ad_register(&other), ZK_SUCCESS);
    EXPECT_EQ(ad_get_object(1), &other);

    LogCapture::Get().Clear();
    EXPECT_EQ(ad_register(nullptr), ZK_ERR_PARAMS);
    EXPECT_TRUE(LogCapture::Get().Contains("[ERROR][PARAM][ad_register:"));
    EXPECT_TRUE(LogCapture::Get().Contains("] [ad_register]Error: Param = NULL"));
    EXPECT_EQ(ad_get_object(1), &other);
}
