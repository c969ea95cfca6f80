// The Q40 module driver against a scripted module on a pseudo-terminal,
// and the logic's SPI masters against the simulated logic.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Driver/logic_access.h"
#include "Driver/logic_spi.h"
#include "Encoder/Q40/q40.h"
#include "zk_test.h"

namespace {

// The card waits 2 s of card time for a register answer (0.4 s here): far
// longer than the scripted module's thread takes to answer on a busy machine.
const bool s_scaled = [] { return setenv("ZK_TIME_SCALE", "0.2", 1) == 0; }();

// A Q40 module as its register protocol describes it: reads answer 0x90 and
// the value, writes 0xC0, flash transfers 0xE0. The status register keeps
// "state change ready" (bit 2) up until the card acknowledges it, and the
// doorbell raises "command done" (bit 3) until the card clears it.
class ScriptedQ40 {
public:
    struct Op {
        char kind;  // 'R' read, 'W' write, 'S' flash transfer
        u32 addr;
        u32 value;  // written value; for 'S' the size
        u32 target;
    };

    explicit ScriptedQ40(int channel)
    {
        struct termios raw;
        cfmakeraw(&raw);
        EXPECT_EQ(openpty(&m_master, &m_slave, m_name, &raw, nullptr), 0);
        const std::string link = zktest::RootPath(channel == 0 ? "/dev/ttyUL2" : "/dev/ttyUL3");
        zktest::MakeDirs(zktest::RootPath("/dev"));
        unlink(link.c_str());
        EXPECT_EQ(symlink(m_name, link.c_str()), 0);
        m_regs[0x90074] = 0x0004;
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedQ40()
    {
        m_stop = true;
        m_thread.join();
        close(m_master);
        close(m_slave);
    }
    void setReg(u32 addr, u16 value)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_regs[addr] = value;
    }
    void setReadStatus(u8 status) { m_readStatus = status; }
    void setWriteAnswer(int answer) { m_writeAnswer = answer; }
    void setSpiAnswer(u8 answer) { m_spiAnswer = answer; }
    // The module keeps its answer to the next request until sendLateAnswer().
    void answerNextLate()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_holdNext = true;
    }
    // Sends the kept answer; false while the request has not come yet.
    bool sendLateAnswer()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_late.empty()) return false;
        if (write(m_master, m_late.data(), m_late.size()) != (ssize_t)m_late.size()) ADD_FAILURE() << "peer write";
        m_late.clear();
        return true;
    }
    // Bytes the card's side of the line holds unread.
    int unreadByCard()
    {
        int n = -1;
        return ioctl(m_slave, FIONREAD, &n) == 0 ? n : -1;
    }
    std::vector<Op> ops()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_ops;
    }
    // Values written to `addr`, in order.
    std::vector<u32> writes(u32 addr)
    {
        std::vector<u32> out;
        for (const Op &op : ops())
            if (op.kind == 'W' && op.addr == addr) out.push_back(op.value);
        return out;
    }
    u16 reg(u32 addr)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_regs[addr];
    }

private:
    // Called with m_mutex held.
    void reply(const std::vector<u8> &bytes)
    {
        if (m_holdNext) {
            m_late = bytes;
            m_holdNext = false;
            return;
        }
        if (!bytes.empty() && write(m_master, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "peer write";
    }
    void handle()
    {
        while (!m_in.empty()) {
            const u8 kind = m_in[0] >> 4;
            const size_t need = kind == 1 ? 3 : kind == 5 ? 5 : kind == 7 ? 9 : 1;
            if (m_in.size() < need) return;
            std::vector<u8> req(m_in.begin(), m_in.begin() + (long)need);
            m_in.erase(m_in.begin(), m_in.begin() + (long)need);
            const u32 addr = (u32)(req[0] & 0x0F) << 16 | (u32)req[1] << 8 | req[2];
            std::lock_guard<std::mutex> g(m_mutex);
            if (kind == 1) {
                const u16 v = m_regs[addr];
                m_ops.push_back({'R', addr, v, 0});
                reply({m_readStatus.load(), (u8)(v >> 8), (u8)v});
                // The card reads the status back after acknowledging a state
                // change, then polls it: once that poll has seen the bit
                // clear, the module is ready for the next change.
                if (addr == 0x90074) {
                    m_clearReads = (v & 0x0004) == 0 ? m_clearReads + 1 : 0;
                    if (m_clearReads >= 2) m_regs[0x90074] |= 0x0004, m_clearReads = 0;
                }
            } else if (kind == 5) {
                const u16 v = (u16)(req[3] << 8 | req[4]);
                m_ops.push_back({'W', addr, v, 0});
                if (addr == 0x90074)
                    m_regs[addr] &= (u16)~v;  // write one to clear
                else if (addr == 0x90070)
                    m_regs[0x90074] |= 0x0008;
                else
                    m_regs[addr] = v;
                if (m_writeAnswer >= 0) reply({(u8)m_writeAnswer.load()});
            } else if (kind == 7) {
                const u32 flash = (u32)(req[0] & 0x0F) << 24 | (u32)req[1] << 16 | (u32)req[2] << 8 | req[3];
                const u32 target = (u32)req[4] << 8 | req[5];
                const u32 size = (u32)req[6] << 16 | (u32)req[7] << 8 | req[8];
                m_ops.push_back({'S', flash, size, target});
                reply({m_spiAnswer.load()});
            } else {
                m_ops.push_back({'?', req[0], 0, 0});
            }
        }
    }
    void run()
    {
        while (!m_stop) {
            struct pollfd p = {m_master, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) continue;
            u8 buf[256];
            ssize_t n = read(m_master, buf, sizeof buf);
            if (n <= 0) continue;
            m_in.insert(m_in.end(), buf, buf + n);
            handle();
        }
    }

    int m_master = -1, m_slave = -1;
    char m_name[128] = {0};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<u8> m_readStatus{0x90};
    std::atomic<int> m_writeAnswer{0xC0};
    std::atomic<u8> m_spiAnswer{0xE0};
    bool m_holdNext = false;
    std::vector<u8> m_late;
    std::vector<u8> m_in;
    std::mutex m_mutex;
    std::map<u32, u16> m_regs;
    int m_clearReads = 0;
    std::vector<Op> m_ops;
};

int inputResolution = 12;
int readResolution(u32, u32 *r)
{
    *r = (u32)inputResolution;
    return 0;
}
int readSampleRate(u32, u32 *r)
{
    *r = 1;  // 44.1 kHz
    return 0;
}

}  // namespace

TEST(Q40, RegisterProtocolBytesAndAnswers)
{
    ASSERT_TRUE(s_scaled);
    ScriptedQ40 module(0);
    ASSERT_EQ(Uart_Init(), 0);
    module.setReg(0x80014, 0x1234);
    u16 value = 0;
    EXPECT_EQ(Q40_UART_ReadReg(0x80014, &value, 0), 0x90);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(Q40_UART_WriteReg(0x1526, 0x0128, 0), 0);
    EXPECT_EQ(module.reg(0x1526), 0x0128);
    const auto ops = module.ops();
    ASSERT_EQ(ops.size(), 3u);  // the write is read back
    EXPECT_EQ(ops[1].kind, 'W');
    EXPECT_EQ(ops[2].kind, 'R');
    EXPECT_EQ(ops[2].addr, 0x1526u);
    EXPECT_EQ(Q40_SPI_Data_Transfer(0x300000, 0xFFFF, 0x200000, 0), 0xE0);
    EXPECT_EQ(module.ops().back().kind, 'S');
    EXPECT_EQ(module.ops().back().addr, 0x300000u);
    EXPECT_EQ(module.ops().back().value, 0x200000u);
    EXPECT_EQ(module.ops().back().target, 0xFFFFu);

    module.setWriteAnswer(0x55);
    EXPECT_EQ(Q40_UART_WriteReg(0x1526, 1, 0), 0xFF);
    module.setWriteAnswer(-1);
    EXPECT_EQ(Q40_UART_WriteReg(0x1526, 1, 0), 0xFE);
    // The second line has no module: nothing answers there.
    EXPECT_NE(Q40_UART_ReadReg(0x14, &value, 1), 0x90);
}

TEST(Q40, TwentyOneFailedReadsMarkTheLineOnce)
{
    ScriptedQ40 module(0);
    ASSERT_EQ(Uart_Init(), 0);
    module.setReadStatus(0x10);
    u16 value;
    for (int i = 0; i < 20; ++i) Q40_UART_ReadReg(0x14, &value, 0);
    EXPECT_FALSE(Q40_IsUartErr(0));
    Q40_UART_ReadReg(0x14, &value, 0);
    EXPECT_TRUE(Q40_IsUartErr(0));
    EXPECT_FALSE(Q40_IsUartErr(0));
    // A good read starts the count again.
    for (int i = 0; i < 20; ++i) Q40_UART_ReadReg(0x14, &value, 0);
    module.setReadStatus(0x90);
    Q40_UART_ReadReg(0x14, &value, 0);
    module.setReadStatus(0x10);
    Q40_UART_ReadReg(0x14, &value, 0);
    EXPECT_FALSE(Q40_IsUartErr(0));
}

// A module that answers an exchange only after the card has given up on it
// leaves that answer on the line. The card's next exchange must take its own
// answer, not the late one, or every later answer is one behind. The module
// answers the first request of each kind late, with success, and refuses the
// second: the card must report the refusal.
TEST(Q40, AnAnswerAfterTheCardGaveUpIsNotTakenForTheNextOne)
{
    const struct {
        const char *name;
        std::function<u32(u32 address)> exchange;  // the card's reading of one exchange
        std::function<void(ScriptedQ40 &)> refuse;  // the module refuses from now on
        u32 first, second;                          // register or flash addresses
        u32 lateBytes;
        u32 silent, refused;  // the card's reading of no answer and of the refusal
    } kinds[] = {
        {"read",
         [](u32 address) {
             u16 value = 0;
             const u8 status = Q40_UART_ReadReg(address, &value, 0);
             return (u32)status << 16 | value;
         },
         [](ScriptedQ40 &m) { m.setReadStatus(0x10); }, 0x80014, 0x80016, 3, 0, 0x10u << 16 | 0x2222},
        {"write",
         [](u32 address) {
             const u8 value[2] = {0x01, 0x28};
             return (u32)Q40_UART_Write(address, value, 0);
         },
         [](ScriptedQ40 &m) { m.setWriteAnswer(0x55); }, 0x1526, 0x1528, 1, 0xFE, 0xFF},
        {"flash transfer", [](u32 address) { return (u32)Q40_SPI_Data_Transfer(address, 0xFFFF, 0x1000, 0); },
         [](ScriptedQ40 &m) { m.setSpiAnswer(0x0E); }, 0x80000, 0x300000, 1, 0, 0x0E},
    };
    // Long enough only for a hung peer to miss.
    constexpr int kPeerWaitMs = 30000;
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        // On a busy machine the module's own answer can miss the card's wait
        // as well. The card then reads silence, which is neither answer: that
        // try judges nothing and is made again on a fresh line.
        bool judged = false;
        for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
            ScriptedQ40 module(0);
            ASSERT_EQ(Uart_Init(), 0);
            module.setReg(0x80014, 0x1111);
            module.setReg(0x80016, 0x2222);
            module.answerNextLate();
            ASSERT_EQ(k.exchange(k.first), k.silent);
            // The card has given up. Only now does the module answer, and the
            // answer is on the card's side of the line before the next exchange.
            ASSERT_TRUE(zktest::WaitUntil(kPeerWaitMs, [&] { return module.sendLateAnswer(); }));
            ASSERT_TRUE(zktest::WaitUntil(kPeerWaitMs, [&] { return module.unreadByCard() == (int)k.lateBytes; }));
            k.refuse(module);
            const u32 got = k.exchange(k.second);
            if (got == k.silent) {
                printf("%s: the module's own answer came after the card's wait; trying again\n", k.name);
                continue;
            }
            judged = true;
            EXPECT_EQ(got, k.refused) << std::hex << "the card read 0x" << got << " where the module refused with 0x"
                                      << k.refused;
        }
        EXPECT_TRUE(judged) << "the module's own answer never came within the card's wait";
    }
}

TEST(Q40, ConfigurationProgramsTheModuleAndLoadsItsFirmware)
{
    struct Case {
        const char *name;
        u32 encoderType, audioType, fwType, input;
        u32 flash, size;
        u32 finalCommand;
        u32 videoEntry;
    };
    const Case cases[] = {
        {"H.264 with AC-3, 1080i60", 0, 1, 1, 1, 0x300000, 0x200000, 0x04A0, 0x1BE0 | (0x101 >> 8)},
        {"MPEG-2 without AC-3, 720p50", 1, 3, 0, 4, 0x100000, 0x100000, 0x04B0, 0x02E0 | (0x101 >> 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQ40 module(0);
        ASSERT_EQ(Uart_Init(), 0);
        Encoder_Parameter p;
        memset(&p, 0, sizeof p);
        p.VID_EncoderType[0].value = c.encoderType;
        p.VID_EncodeRate[0].value = 8000;
        p.VID_EncodeMaxRate[0].value = 9000;
        p.VID_EncodeMinRate[0].value = 3000;
        p.VID_H264_Profile[0].value = 0;
        p.VID_H264_LEVEL[0].value = 3;
        p.VID_GOP_Size[0].value = 30;
        p.VID_GOP_Struct[0].value = 2;
        p.HW_AudioEncoderType[0].value = c.audioType;
        p.HW_AudioEncoderRate[0].value = 9;
        p.AUD_FWType[0].value = c.fwType;
        p.TS_PMT_PID[0].value = 0x100;
        p.TS_Video_PID[0].value = 0x101;
        p.TS_PCR_PID[0].value = 0x102;
        p.TS_HW_Audio_PID[0].value = 0x103;
        ASSERT_EQ(Q40_SetParams(0, &p), 0);
        inputResolution = (int)c.input;
        Q40_SetInputReader({readResolution, readSampleRate});

        ASSERT_EQ(Q40_ConfigEncoder(0), 0);
        EXPECT_EQ(Q40_IsConfigure(0), 1);
        // Mailbox commands in order: enter programming, program, run, start.
        EXPECT_EQ(module.writes(0x80004), (std::vector<u32>{0x0100, 0x0400, c.finalCommand, 0x0500}));
        EXPECT_EQ(module.writes(0x80006).back(), 2u);
        std::vector<ScriptedQ40::Op> spi;
        for (const auto &op : module.ops())
            if (op.kind == 'S') spi.push_back(op);
        ASSERT_EQ(spi.size(), 2u);
        EXPECT_EQ(spi[0].addr, 0x80000u);
        EXPECT_EQ(spi[0].target, 0x1000u);
        EXPECT_EQ(spi[0].value, 0x1000u);
        EXPECT_EQ(spi[1].addr, c.flash);
        EXPECT_EQ(spi[1].value, c.size);
        EXPECT_EQ(spi[1].target, 0xFFFFu);
        // The stream's PIDs and its PMT entries.
        EXPECT_EQ(module.reg(0x1126), 0x101);
        EXPECT_EQ(module.reg(0x1128), 0x103);
        EXPECT_EQ(module.reg(0x112E), 0x102);
        EXPECT_EQ(module.reg(0x112C), 0x100);
        EXPECT_EQ(module.reg(0x114E), 0xE100);
        EXPECT_EQ(module.reg(0x1180), c.videoEntry);
        EXPECT_EQ(module.reg(0x1182), 0x01F0);
        EXPECT_EQ(module.reg(0x1186), 0xE103);
        EXPECT_EQ(module.reg(0x1A02), 1);           // 44.1 kHz from the receiver
        EXPECT_EQ(module.reg(0x1A04), 192);         // audio rate index 9
        EXPECT_EQ(module.reg(0x1104), 8000 + 2000 + 192);
        EXPECT_EQ(module.reg(0x1532), 8000);        // CBR
        EXPECT_EQ(module.reg(0x1534), 9000);
        EXPECT_EQ(module.reg(0x1538), 3000);
        if (c.encoderType == 0) {
            EXPECT_EQ(module.reg(0x1526), 0x0100 | 0x28);  // High, level 4
            EXPECT_EQ(module.reg(0x1518) & 0xFF0F, (30 << 8) | 3);
            EXPECT_EQ(module.reg(0x1A10), 0);
            // 1080i60 sets its timing block and is encoded as 30 frames.
            EXPECT_EQ(module.reg(0x1806), 2199);
            EXPECT_EQ(module.reg(0x1586), 60);
            EXPECT_EQ(module.reg(0x152C), 1920);
            EXPECT_EQ(module.reg(0x1512) & 0x0200, 0);
        } else {
            EXPECT_EQ(module.reg(0x1184), 0x03);  // MPEG-1 Layer II
            EXPECT_EQ(module.reg(0x1502), 3);
            EXPECT_EQ(module.reg(0x1586), 100);   // 720p50 keeps 50 frames
            EXPECT_EQ(module.reg(0x152E), 720);
            EXPECT_EQ(module.reg(0x1512) & 0x0200, 0x0200);
        }
    }
}

TEST(Q40, ConfigurationFailsWhenTheModuleStopsAnswering)
{
    ScriptedQ40 module(0);
    ASSERT_EQ(Uart_Init(), 0);
    module.setReadStatus(0x00);
    EXPECT_EQ(Q40_ConfigEncoder(0), -1);
    // Stopped before the channel was programmed and its firmware loaded.
    for (u32 command : module.writes(0x80004)) EXPECT_EQ(command, 0x0100u);
    EXPECT_TRUE(module.writes(0x1526).empty());
    for (const auto &op : module.ops()) {
        if (op.kind == 'S') {
            EXPECT_EQ(op.addr, 0x80000u);
        }
    }
    EXPECT_EQ(Q40_ConfigEncoder(2), -1);
}

TEST(Q40, OutputFormats)
{
    struct Case {
        u32 input, output, result;
    };
    const Case cases[] = {
        {7, 0, 7},   {1, 13, 56}, {11, 13, 56}, {2, 13, 54}, {9, 13, 54}, {5, 13, 5},
        {7, 47, 47}, {7, 55, 12}, {8, 55, 55},  {3, 57, 57}, {3, 55, 12}, {99, 47, 12}, {14, 47, 12},
    };
    for (const Case &c : cases) EXPECT_EQ(Q40_FindSupportRes(c.input, c.output), c.result) << c.input << "->" << c.output;
    u32 w, h, s;
    EXPECT_EQ(Q40_GetResolutionInfo(3, &w, &h, &s), 0);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(Q40_GetResolutionInfo(56, &w, &h, &s), 0);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(s, 0u);
    for (u32 r : {0u, 12u, 13u, 16u, 45u}) {
        EXPECT_EQ(Q40_GetResolutionInfo(r, &w, &h, &s), -1);
        EXPECT_EQ(w + h, 0u);
    }
}

// ---- the logic's SPI masters ----

namespace {
std::mutex s_spiMutex;
std::vector<std::pair<u32, u32>> s_spiWrites;
// The master's read memory as the logic would present it.
const u32 kWords[2] = {0x44332211, 0x88776655};
void spiLogic(u32 index, u32 value)
{
    {
        std::lock_guard<std::mutex> g(s_spiMutex);
        s_spiWrites.emplace_back(index, value);
    }
    if (index == 516 && value < 2) Logic_SimPoke(517, kWords[value]);
}
}  // namespace

TEST(LogicSpi, TransfersFollowTheMastersRegisterMap)
{
    ASSERT_EQ(logic_OpenDevice(), 0);
    Logic_SimSetWriteHook(spiLogic);
    ASSERT_EQ(SPI_Init(0), 0);

    ASSERT_EQ(SPIDataWrite(0x1234, 0xBEEF, 1), 0);
    const std::vector<std::pair<u32, u32>> write = {{1088, 0}, {518, 6}, {520, 0x1234BEEF}, {521, 1},
                                                    {519, 1},  {519, 0}, {1088, 1}};
    EXPECT_EQ(s_spiWrites, write);

    // The read fetches word 0 of the master's memory, keeping its low half.
    s_spiWrites.clear();
    EXPECT_EQ(SPIDataRead(0x0012, 0), 0x2211);
    const std::vector<std::pair<u32, u32>> read = {{1088, 0}, {512, 1}, {514, 0x80120000}, {515, 1},
                                                   {513, 1},  {513, 0}, {516, 0},          {1088, 1}};
    EXPECT_EQ(s_spiWrites, read);

    // Five bytes: two words are transferred, five bytes copied.
    s_spiWrites.clear();
    u8 buffer[8];
    memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(SPIDataReadTXT(0, 0x0040, 5, buffer), 0);
    const u8 want[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(buffer, want, 8), 0);
    bool length8 = false;
    int fetches = 0;
    for (const auto &w : s_spiWrites) {
        length8 |= w == std::make_pair(515u, 8u);
        fetches += w.first == 516;
    }
    EXPECT_TRUE(length8);
    EXPECT_EQ(fetches, 2);

    EXPECT_EQ(SPIDataReadTXT(0, 0, 801, buffer), -1);
    EXPECT_EQ(SPIDataReadTXT(2, 0, 4, buffer), -1);
    EXPECT_EQ(SPIDataWrite(1, 1, 2), -1);
    Logic_SimSetWriteHook(nullptr);
}

// The record the module is programmed from never holds a level too low for
// the picture.
TEST(Q40, RecordHoldsALevelThePictureNeeds)
{
    Encoder_Parameter p;
    memset(&p, 0, sizeof p);
    const struct {
        u32 input, level, kept;
    } cases[] = {{2, 6, 3}, {2, 4, 4}, {3, 0, 1}, {6, 6, 6}, {12, 6, 6}};
    for (const auto &c : cases) {
        p.VID_InputResolution[1].value = c.input;
        p.VID_H264_LEVEL[1].value = c.level;
        ASSERT_EQ(Q40_SetParams(1, &p), 0);
        EXPECT_EQ(Q40_GetParams(1)->VID_H264_LEVEL, c.kept) << c.input << "/" << c.level;
        // The parameters themselves are not the driver's to change.
        EXPECT_EQ(p.VID_H264_LEVEL[1].value, c.level);
    }
}
