// A logic core over memory windows of the card's sizes, for the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "fabric_core.h"
#include "fabric_pcm.h"
}

// Each test gets zeroed logic and GPIO windows of the card's sizes, fresh statistics, and a core
// bound to them.
class FabricCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the test layer's captured log and any copy-failure setting left by an earlier
        // test.
        fab_test_reset();
        // This is the default filter under which MessageFilterFollowsMsgLvl expects information
        // messages to stay silent.
        msg_lvl = 0xFFF9;
        logic_.assign(FAB_LOGIC_WINDOW_BYTES, 0);
        gpio_.assign(FAB_GPIO_WINDOW_BYTES, 0);
        stats_ = pcm_stats{};
        fab_core_init(&core_, logic_.data(), gpio_.data(), &stats_);
    }

    void TearDown() override
    {
        fab_core_destroy(&core_);
        fab_test_reset();
    }

    // The owner pointer stands for the open file; tests pass &fileB_ to act as a second opener,
    // since the two statics have distinct addresses.
    long Cmd(unsigned int cmd, const void *arg, const void *owner = &fileA_)
    {
        return logic_api_command(&core_, owner, cmd, reinterpret_cast<unsigned long>(arg));
    }

    uint32_t Logic(size_t byteOffset) const { return Word(logic_, byteOffset); }
    uint32_t Gpio(size_t byteOffset) const { return Word(gpio_, byteOffset); }
    void SetLogic(size_t byteOffset, uint32_t v) { std::memcpy(&logic_[byteOffset], &v, 4); }
    void SetGpio(size_t byteOffset, uint32_t v) { std::memcpy(&gpio_[byteOffset], &v, 4); }
    // A register index becomes a byte offset by multiplying by LOGIC_REG_STRIDE; for example, 288
    // lands at byte 4608.
    uint32_t Reg(uint32_t index) const { return Logic(size_t{index} * LOGIC_REG_STRIDE); }
    void SetReg(uint32_t index, uint32_t v) { SetLogic(size_t{index} * LOGIC_REG_STRIDE, v); }

    bool WindowIsZero() const
    {
        for (uint8_t b : logic_)
            if (b)
                return false;
        return true;
    }

    static std::string Log() { return fab_test_log(); }

    // memcpy reads the word without relying on the byte vector's alignment.
    static uint32_t Word(const std::vector<uint8_t> &w, size_t off)
    {
        uint32_t v;
        std::memcpy(&v, &w[off], 4);
        return v;
    }

    std::vector<uint8_t> logic_;
    std::vector<uint8_t> gpio_;
    pcm_stats stats_{};
    fab_core core_{};
    static inline int fileA_ = 0;
    static inline int fileB_ = 0;
};
