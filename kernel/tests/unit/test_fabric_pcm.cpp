// PCM capture engine and message interrupt of the core, started over
// memory: a DMA area the test fills and registers the test sets.
#include "fabric_fixture.h"

#include <atomic>
#include <thread>
#include <tuple>

namespace {

// Fixture that starts the PCM engine on a zeroed DMA area of PCM_DMA_BYTES; tests then fill halves
// of that area, set status and PTS registers, and run the interrupt service directly on the test
// thread.
class PcmEngine : public FabricCore {
protected:
    void SetUp() override
    {
        FabricCore::SetUp();
        dma_.assign(PCM_DMA_BYTES, 0);
        // The enable mask 0xFFFF passed here is what StartProgramsTheCaptureRegisters reads back
        // from PCM_REG_IRQ_ENABLE; fab_test_reset runs after init so hooks, countdowns, events and
        // the log start empty in every test.
        ASSERT_EQ(pcm_Init(&core_, dma_.data(), 0xFFFF), 0);
        fab_test_reset();
    }

    // Fills a half of a PCM channel so that frame j starts with bytes
    // (tag, j) and sets that half's PTS registers.
    void FillHalf(uint32_t pcm, bool pong, uint8_t tag, uint64_t pts)
    {
        // Channel pcm owns PCM_CHANNEL_AREA bytes, ping at its start and pong PCM_PONG_OFFSET into
        // it; byte 1 holds the frame index truncated to uint8_t, so order checks compare modulo
        // 256.
        size_t base = size_t{pcm} * PCM_CHANNEL_AREA + (pong ? PCM_PONG_OFFSET : 0);
        for (uint32_t j = 0; j < PCM_BLOCK_BYTES / PCM_FRAME_BYTES; j++) {
            uint8_t *f = &dma_[base + size_t{j} * PCM_FRAME_BYTES];
            std::memset(f, tag, PCM_FRAME_BYTES);
            f[1] = static_cast<uint8_t>(j);
        }
        SetReg(pong ? PCM_REG_PTS_PONG_LO(pcm) : PCM_REG_PTS_PING_LO(pcm), static_cast<uint32_t>(pts));
        // The upper 31 bits of the high word are forced to ones so a test fails unless the engine
        // keeps only PTS bit 32 from this word.
        SetReg(pong ? PCM_REG_PTS_PONG_HI(pcm) : PCM_REG_PTS_PING_HI(pcm),
               static_cast<uint32_t>(pts >> 32) | 0xFFFFFFFEu);  // only bit 0 counts
    }

    // The service runs synchronously, so the queues already reflect this status when Interrupt
    // returns.
    void Interrupt(uint32_t status)
    {
        SetReg(PCM_REG_STATUS, status);
        pcm_INTService(&core_);
    }

    struct Frame {
        long ret;
        uint32_t len;
        uint64_t pts;
        std::vector<uint8_t> data;
    };

    Frame Read(uint32_t audio, uint32_t wantlen, const void *owner = &fileA_)
    {
        Frame f{};
        // The 0xEE fill shows any byte the engine did not write, and at least one byte is
        // allocated so data() stays usable for a zero-length read.
        f.data.assign(wantlen ? wantlen : 1, 0xEE);
        u32 pts[2] = {0, 0};
        logic_pcm_data req{audio, wantlen, &f.len, f.data.data(), pts};
        f.ret = Cmd(LOGIC_API_GET_PCM, &req, owner);
        // The two PTS words come back low word first and are joined into one 64-bit value.
        f.pts = (uint64_t{pts[1]} << 32) | pts[0];
        return f;
    }

    uint32_t Waiting(uint32_t audio) { return pcm_GetFrameNum(&core_, audio); }

    // The command must return 0 even for arguments the engine refuses; refusals show only in the
    // log, as SettersRefuseOutOfRangeArguments relies on.
    void Set(uint32_t index, uint32_t type, uint32_t value)
    {
        logic_pcm_info info{index, type, value};
        ASSERT_EQ(Cmd(LOGIC_API_SET_PCM, &info), 0);
    }

    std::vector<uint8_t> dma_;
};

TEST_F(PcmEngine, StartProgramsTheCaptureRegisters)
{
    EXPECT_EQ(Reg(PCM_REG_MODE), 1u);
    EXPECT_EQ(Reg(PCM_REG_WIDTH), 0u);
    EXPECT_EQ(Reg(PCM_REG_IRQ_ENABLE), 0xFFFFu);
    for (uint32_t i = 0; i < PCM_CHANNELS; i++)
        EXPECT_EQ(Reg(PCM_REG_BURST(i)), 127u) << i;
}

// Status bits 2i and 2i+1 belong to PCM channel i; bit 2i picks pong.
TEST_F(PcmEngine, StatusBitsChooseTheHalf)
{
    // Both halves are filled with different tags and PTS, so the frame read shows which half was
    // taken; e.g. pcm 5 with bits 0b10 gives status 0b10 << 10 = 0x800, the higher bit only, so
    // ping (0xA0, PTS 1000) is expected.
    const std::vector<std::tuple<uint32_t, uint32_t, bool>> cases = {
        // pcm channel, its two status bits, pong expected
        {0, 0b01, true}, {0, 0b10, false}, {0, 0b11, true}, {5, 0b10, false}, {15, 0b11, true},
    };
    for (const auto &[pcm, bits, pong] : cases) {
        SCOPED_TRACE(testing::Message() << "pcm " << pcm << " bits " << bits);
        // Every queue is emptied first so each case starts from zero waiting frames.
        for (uint32_t k = 0; k < PCM_CHANNELS; k++)
            pcm_ClearBuffer(&core_, k);
        FillHalf(pcm, false, 0xA0, 1000);
        FillHalf(pcm, true, 0xB0, 2000);
        Interrupt(bits << (2 * pcm));
        ASSERT_EQ(Waiting(pcm), 128u);
        Frame f = Read(pcm, PCM_FRAME_BYTES);
        ASSERT_EQ(f.ret, 0);
        ASSERT_EQ(f.len, PCM_FRAME_BYTES);
        EXPECT_EQ(f.data[0], pong ? 0xB0 : 0xA0);
        EXPECT_EQ(f.pts, pong ? 2000u : 1000u);
        for (uint32_t other = 0; other < PCM_CHANNELS; other++)
            if (other != pcm) {
                EXPECT_EQ(Waiting(other), 0u) << other;
            }
    }
    // Index 0 counts only the three channel-0 cases: 0b01 and 0b11 chose pong, 0b10 chose ping.
    EXPECT_EQ(stats_.int_count[0], 3);
    EXPECT_EQ(stats_.pong_count[0], 2);
    EXPECT_EQ(stats_.ping_count[0], 1);
}

TEST_F(PcmEngine, InterruptAcknowledgesWithTheStatusThenZero)
{
    // Static locals let capture-less lambdas, which convert to the plain hook pointer type, keep
    // state; ackAddr is the byte address of the ack word in the logic window.
    static std::vector<uint32_t> acks;
    static void *ackAddr;
    acks.clear();
    ackAddr = &logic_[size_t{PCM_REG_ACK} * LOGIC_REG_STRIDE];
    fab_test_set_hooks(nullptr, [](void *addr, u32 v) {
        if (addr == ackAddr)
            acks.push_back(v);
        // Returning true lets every write reach memory, so this hook only observes.
        return true;
    });
    Interrupt(0x00030004u);
    EXPECT_EQ(acks, (std::vector<uint32_t>{0x00030004u, 0u}));
}

TEST_F(PcmEngine, BlockBecomesFramesInOrderWithRisingPtsThatWrapAt33Bits)
{
    Set(0, PCM_CMD_SAMPLERATE, 0);
    Set(0, PCM_CMD_CHANNEL, 0);
    Set(0, PCM_CMD_LEN, 4608);  // step 120
    // start = 2^33 - 360 + 7 with step 120, so frames 0 to 2 stay below 2^33 and frame 3 lands on
    // 2^33 + 7, which must read back as 7 after masking.
    const uint64_t start = (uint64_t{1} << 33) - 3 * 120 + 7;
    FillHalf(0, false, 0x11, start);
    Interrupt(0b10);
    ASSERT_EQ(Waiting(0), 128u);
    for (uint32_t j = 0; j < 128; j++) {
        Frame f = Read(0, PCM_FRAME_BYTES);
        ASSERT_EQ(f.len, PCM_FRAME_BYTES);
        ASSERT_EQ(f.data[1], static_cast<uint8_t>(j)) << "frame order";
        ASSERT_EQ(f.pts, (start + uint64_t{j} * 120) & PCM_PTS_MASK) << j;
        ASSERT_EQ(f.pts >> 33, 0u);
    }
    EXPECT_EQ(Waiting(0), 0u);
    EXPECT_EQ(stats_.app_read_count[0], 128);
    // An empty queue is not an error here; only the length 0 marks it.
    EXPECT_EQ(Read(0, PCM_FRAME_BYTES).len, 0u) << "empty queue answers length 0";
}

TEST_F(PcmEngine, FullQueueDropsTheWholeBlockAndKeepsWhatItHas)
{
    FillHalf(0, false, 0x22, 0);
    Interrupt(0b10);
    Interrupt(0b10);
    ASSERT_EQ(Waiting(0), 256u);
    // 172 + 128 = 300 fits exactly; 173 + 128 does not.
    for (int i = 0; i < 84; i++)
        Read(0, PCM_FRAME_BYTES);
    // 256 - 84 reads leaves 172.
    ASSERT_EQ(Waiting(0), 172u);
    Interrupt(0b10);
    EXPECT_EQ(Waiting(0), 300u);

    // 300 - 127 reads leaves 173, one more than the largest count that still takes a whole block.
    for (int i = 0; i < 127; i++)
        Read(0, PCM_FRAME_BYTES);
    ASSERT_EQ(Waiting(0), 173u);
    // The log is emptied so the search below matches only the refused block's message.
    fab_test_reset();
    Interrupt(0b10);
    // The block is refused whole rather than appended in part, so the count stays at 173.
    EXPECT_EQ(Waiting(0), 173u);
    EXPECT_NE(Log().find("Audio [0] source [0] save failed"), std::string::npos);
}

TEST_F(PcmEngine, SourceMappingCopiesOneBlockToEveryAudioChannelOfIt)
{
    // Audio 1 reads PCM 0 and audio 2 reads PCM 7, while audio 7 keeps PCM 7 as asserted below.
    Set(1, PCM_CMD_SOURCE, 0);
    Set(2, PCM_CMD_SOURCE, 7);
    EXPECT_EQ(pcm_GetChannelSource(&core_, 1), 0);
    EXPECT_EQ(pcm_GetChannelSource(&core_, 2), 7);
    EXPECT_EQ(pcm_GetChannelSource(&core_, 7), 7);

    FillHalf(0, false, 0x33, 10);
    FillHalf(7, false, 0x77, 70);
    // PCM 7's status bits start at bit 14 (2 * 7), so this status selects ping on channels 0 and 7
    // in one interrupt.
    Interrupt((0b10u << 0) | (0b10u << 14));

    EXPECT_EQ(Waiting(0), 128u);
    EXPECT_EQ(Waiting(1), 128u);
    EXPECT_EQ(Waiting(2), 128u);
    EXPECT_EQ(Waiting(7), 128u);
    EXPECT_EQ(Read(1, 4).data[0], 0x33);
    EXPECT_EQ(Read(0, 4).data[0], 0x33);
    EXPECT_EQ(Read(2, 4).data[0], 0x77);
    // A 4-byte read still takes a whole frame off the queue of the audio channel read, here 128 to
    // 127, and leaves the other copies alone.
    EXPECT_EQ(Waiting(0), 127u) << "each audio channel reads its own copy";
    EXPECT_EQ(Waiting(1), 127u);
}

TEST_F(PcmEngine, DisabledChannelCapturesNothingAndEnablingClearsTheQueue)
{
    FillHalf(3, false, 0x44, 0);
    Interrupt(0b10u << 6);
    ASSERT_EQ(Waiting(3), 128u);
    Set(3, PCM_CMD_ENABLE, 0);
    // Disabling drops the frames already queued, and later interrupts add none until the channel
    // is enabled again.
    EXPECT_EQ(Waiting(3), 0u);
    Interrupt(0b10u << 6);
    EXPECT_EQ(Waiting(3), 0u);
    Set(3, PCM_CMD_ENABLE, 1);
    Interrupt(0b10u << 6);
    EXPECT_EQ(Waiting(3), 128u);
}

TEST_F(PcmEngine, AllocationFailureKeepsTheFramesAlreadyQueued)
{
    FillHalf(0, false, 0x55, 0);
    // Each frame needs two allocations, its node and then its data area; with countdown 21, calls
    // 1 to 20 succeed and call 21, the eleventh frame's node, fails.
    fab_test_fail_alloc_after(2 * 10 + 1);  // ten whole frames, then the node fails
    Interrupt(0b10);
    EXPECT_EQ(Waiting(0), 10u);
    EXPECT_NE(Log().find("Audio [0] malloc buffer node failed!"), std::string::npos);
    EXPECT_NE(Log().find("Audio [0] source [0] save failed"), std::string::npos);

    pcm_ClearBuffer(&core_, 0);
    fab_test_reset();
    // With countdown 2 the node succeeds and its data area fails; no frame is queued from a node
    // without data.
    fab_test_fail_alloc_after(2);  // the node, then its data area fails
    Interrupt(0b10);
    EXPECT_EQ(Waiting(0), 0u);
    EXPECT_NE(Log().find("Audio [0] malloc buffer data area failed!"), std::string::npos);
}

TEST_F(PcmEngine, PtsStepFollowsRateChannelsAndWidth)
{
    // sample-rate code, channel count code, width, step
    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint64_t>> cases = {
        {0, 0, 0, 120}, {0, 1, 0, 40},  {0, 2, 0, 240}, {1, 0, 0, 130}, {1, 1, 0, 43},
        {1, 2, 0, 261}, {2, 0, 0, 180}, {9, 1, 0, 60},  {2, 2, 0, 360}, {1, 1, 1, 21},
        {0, 2, 1, 120},
    };
    // The table shows width 1 halving the width-0 step with integer division: 43 becomes 21 and
    // 240 becomes 120.
    for (const auto &[rate, num, width, step] : cases)
        EXPECT_EQ(pcm_PtsStep(rate, num, width), step) << rate << "/" << num << "/" << width;

    // Audio 4 starts at PCM_DEFAULT_PTS_STEP; the length command recomputes the step from the
    // stored rate code 1 and channel code 2, giving 261 as in the table.
    EXPECT_EQ(core_.g_pstPcmThreadCtrl->audio[4].pts_step, uint64_t{PCM_DEFAULT_PTS_STEP});
    Set(4, PCM_CMD_SAMPLERATE, 1);
    Set(4, PCM_CMD_CHANNEL, 2);
    EXPECT_EQ(core_.g_pstPcmThreadCtrl->audio[4].pts_step, uint64_t{PCM_DEFAULT_PTS_STEP})
        << "the step changes only with a new length";
    Set(4, PCM_CMD_LEN, 1024);
    EXPECT_EQ(core_.g_pstPcmThreadCtrl->audio[4].pts_step, 261u);
}

TEST_F(PcmEngine, WidthSetsOnlyItsChannelsBitOfTheWidthRegister)
{
    // Bits 31 and 0 are preset to show that bits of other channels survive: setting channel 3 to
    // width 1 gives 0x80000001 | 0x8 = 0x80000009, and channel 0 at width 0 then clears bit 0.
    SetReg(PCM_REG_WIDTH, 0x80000001u);
    Set(3, PCM_CMD_WIDTH, 1);
    EXPECT_EQ(Reg(PCM_REG_WIDTH), 0x80000009u);
    Set(0, PCM_CMD_WIDTH, 0);
    EXPECT_EQ(Reg(PCM_REG_WIDTH), 0x80000008u);
    Set(5, PCM_CMD_WIDTH, 2);
    // A width above the maximum is logged and leaves the register unchanged.
    EXPECT_EQ(Reg(PCM_REG_WIDTH), 0x80000008u);
    EXPECT_NE(Log().find("Audio width [2] > max-width [1]!"), std::string::npos);

    Set(0, PCM_CMD_MODE, 6);
    EXPECT_EQ(Reg(PCM_REG_MODE), 6u);
}

TEST_F(PcmEngine, SettersRefuseOutOfRangeArguments)
{
    struct Case {
        uint32_t index, type, value;
        const char *message;
    };
    const Case cases[] = {
        {16, PCM_CMD_CHANNEL, 0, "Wrong input parameters: channel [16] channelnum [0]!"},
        {0, PCM_CMD_CHANNEL, 3, "Wrong input parameters: channel [0] channelnum [3]!"},
        {16, PCM_CMD_SOURCE, 0, "Wrong input parameters: audio channel [16] pcm channel [0]!"},
        {0, PCM_CMD_SOURCE, 16, "Wrong input parameters: audio channel [0] pcm channel [16]!"},
        {0, PCM_CMD_LAYOUT, 2, "Wrong input parameters: audio channel [0] layout [2]!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        fab_test_reset();
        Set(c.index, c.type, c.value);
        EXPECT_NE(Log().find(c.message), std::string::npos);
    }
    // The refused source command leaves audio 0 mapped to PCM 0.
    EXPECT_EQ(pcm_GetChannelSource(&core_, 0), 0);
    for (uint32_t type : {PCM_CMD_ENABLE, PCM_CMD_LEN, PCM_CMD_WIDTH, PCM_CMD_SAMPLERATE})
        Set(16, type, 1);  // ignored without harm
    // The direct setter reports -1 for index 16, although the command path returned 0.
    EXPECT_EQ(pcm_SetChannelLen(&core_, 16, 1), -1);
}

TEST_F(PcmEngine, ReadsAreBoundedByTheCallersLength)
{
    FillHalf(0, false, 0x66, 0);
    Interrupt(0b10);

    // Frames taken here: the partial read and the oversized read each take one, 128 - 2 = 126, and
    // the zero-length read takes none.
    Frame part = Read(0, 100);
    ASSERT_EQ(part.ret, 0);
    EXPECT_EQ(part.len, 100u);
    EXPECT_EQ(part.data[99], 0x66);

    Frame big = Read(0, 70000);
    ASSERT_EQ(big.ret, 0);
    EXPECT_EQ(big.len, PCM_FRAME_BYTES);
    // The byte just past the frame keeps the 0xEE fill.
    EXPECT_EQ(big.data[PCM_FRAME_BYTES], 0xEE) << "nothing past the frame";

    Frame none = Read(0, 0);
    EXPECT_EQ(none.ret, 0);
    EXPECT_EQ(none.len, 0u);
    EXPECT_EQ(Waiting(0), 126u) << "a zero-length read takes no frame";

    Frame badIndex = Read(16, 256);
    EXPECT_EQ(badIndex.len, 0u);
    EXPECT_NE(Log().find("Audio [16] invalid parameters!"), std::string::npos);

    u32 packets = 0;
    logic_pcm_number num{0, &packets};
    ASSERT_EQ(Cmd(LOGIC_API_GET_PCM_PACKETNUM, &num), 0);
    EXPECT_EQ(packets, 126u);
    // An out-of-range index still returns 0 and reports 0 packets.
    num.index = 17;
    ASSERT_EQ(Cmd(LOGIC_API_GET_PCM_PACKETNUM, &num), 0);
    EXPECT_EQ(packets, 0u);
}

TEST_F(PcmEngine, ReadCopyFailuresAreEfault)
{
    FillHalf(0, false, 0x66, 0);
    Interrupt(0b10);
    uint8_t data[256];
    u32 len = 0, pts[2];
    // Address 16 lies below 4096, where the user layer's copies fail; the data, PTS and length
    // pointers are made bad one at a time.
    logic_pcm_data badData{0, sizeof(data), &len, reinterpret_cast<u8 *>(16), pts};
    EXPECT_EQ(Cmd(LOGIC_API_GET_PCM, &badData), -EFAULT);
    EXPECT_NE(Log().find("PCM data [0x100] failed in a copy to user's area."), std::string::npos);
    logic_pcm_data badPts{0, sizeof(data), &len, data, reinterpret_cast<u32 *>(16)};
    EXPECT_EQ(Cmd(LOGIC_API_GET_PCM, &badPts), -EFAULT);
    EXPECT_NE(Log().find("PCM pts  failed in a copy to user's area."), std::string::npos);
    logic_pcm_data badLen{0, sizeof(data), reinterpret_cast<u32 *>(16), data, pts};
    EXPECT_EQ(Cmd(LOGIC_API_GET_PCM, &badLen), -EFAULT);
}

TEST_F(PcmEngine, ReaderIsWokenFromThe19thWaitingFrameAtEveryRun)
{
    // Only registered descriptors are found by fab_event_get, so fd 42 is registered before
    // binding.
    fab_test_event_register(42);
    logic_pcm_capture_event ev{0, 42};
    ASSERT_EQ(Cmd(LOGIC_OPEN_PCM_CAPTURE, &ev), 0);
    FillHalf(0, false, 0x77, 0);
    Interrupt(0b10);
    // 128 - 110 reads leaves 18, not above the threshold of 4608 / 256 = 18.
    for (int i = 0; i < 128 - 18; i++)
        Read(0, PCM_FRAME_BYTES);
    ASSERT_EQ(Waiting(0), 18u);
    pcm_SignalWaiting(&core_);
    EXPECT_EQ(fab_test_event_count(42), 0u) << "18 frames are not more than 4608 / 256";

    pcm_ClearBuffer(&core_, 0);
    Interrupt(0b10);
    for (int i = 0; i < 128 - 19; i++)
        Read(0, PCM_FRAME_BYTES);
    // After a refill, 109 reads leave 19, above the threshold, so each of the two calls signals.
    pcm_SignalWaiting(&core_);
    pcm_SignalWaiting(&core_);
    EXPECT_EQ(fab_test_event_count(42), 2u) << "signalled again while not drained";
    EXPECT_EQ(stats_.event_count[0], 2);
    EXPECT_EQ(Waiting(0), 19u) << "signalling takes no frame";

    // The notify command signals the bound event without looking at the queue.
    ASSERT_EQ(Cmd(LOGIC_SEND_NOTIFY, &ev), 0);
    EXPECT_EQ(fab_test_event_count(42), 3u);
    // Closing puts back the reference taken at open; afterwards signalling does nothing and notify
    // finds no event.
    ASSERT_EQ(Cmd(LOGIC_CLOSE_PCM_CAPTURE, &ev), 0);
    EXPECT_EQ(fab_test_event_refs(42), 0);
    pcm_SignalWaiting(&core_);
    EXPECT_EQ(fab_test_event_count(42), 3u);
    EXPECT_EQ(Cmd(LOGIC_SEND_NOTIFY, &ev), -EINVAL) << "nothing bound";
}

TEST_F(PcmEngine, EventBindingRefusesBadDescriptorsAndReleasesTheOldOne)
{
    fab_test_event_register(40);
    fab_test_event_register(41);
    // With the first field 2: fd 0 gets the parameter message, unregistered fd 7 gets the
    // descriptor message, and registered fds bind.
    logic_pcm_capture_event ev{2, 0};
    EXPECT_EQ(Cmd(LOGIC_OPEN_PCM_CAPTURE, &ev), -EINVAL);
    EXPECT_NE(Log().find("PCM [2] Wrong parameters!"), std::string::npos);
    ev.event_fd = 7;
    EXPECT_EQ(Cmd(LOGIC_OPEN_PCM_CAPTURE, &ev), -EINVAL);
    EXPECT_NE(Log().find("Invalid event fd : 7"), std::string::npos);

    ev.event_fd = 40;
    ASSERT_EQ(Cmd(LOGIC_OPEN_PCM_CAPTURE, &ev), 0);
    // Rebinding puts back 40's reference, leaving 40 at 0 and 41 at 1.
    ev.event_fd = 41;
    ASSERT_EQ(Cmd(LOGIC_OPEN_PCM_CAPTURE, &ev), 0);
    EXPECT_EQ(fab_test_event_refs(40), 0);
    EXPECT_EQ(fab_test_event_refs(41), 1);
    pcm_Exit(&core_);
    EXPECT_EQ(fab_test_event_refs(41), 0) << "stopping the engine releases its bindings";
}

// The interrupt side appends while a reader takes frames: every frame
// arrives once, whole and in order.
TEST_F(PcmEngine, CaptureAndReaderShareTheQueueWithoutLosingFrames)
{
    const int blocks = 200;
    // Capacity is raised to 25600 frames so no block is refused while the reader lags.
    core_.g_pstPcmThreadCtrl->audio[0].capacity = blocks * 128;  // no drops here
    FillHalf(0, false, 0x5C, 0);
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (int b = 0; b < blocks; b++) {
            SetReg(PCM_REG_STATUS, 0b10);
            pcm_INTService(&core_);
        }
        done = true;
    });
    int got = 0;
    bool inOrder = true;
    pcm_frame_out f;
    // done is read before the count, and it is set only after the last append, so a zero count
    // seen after done means the reader has taken every frame.
    while (!done || pcm_GetFrameNum(&core_, 0) > 0) {
        // A non-zero return or a length of 0 means nothing was taken; the loop retries.
        if (pcm_GetOneFrame(&core_, 0, &f, PCM_FRAME_BYTES) != 0 || f.len == 0)
            continue;
        // Byte 1 runs 0 to 127 in each block, so got % 128 matches only if no frame is lost,
        // duplicated or reordered.
        inOrder = inOrder && f.data[0] == 0x5C && f.data[1] == static_cast<uint8_t>(got % 128);
        got++;
    }
    capture.join();
    EXPECT_EQ(got, blocks * 128);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(pcm_GetFrameNum(&core_, 0), 0u);
}

TEST_F(PcmEngine, BusyFlagKeepsTheServiceFromRunningTwice)
{
    // A preset g_IsCapture makes the service log "irq busy" and capture nothing; once cleared, the
    // same status captures and the flag is 0 again on return.
    core_.g_IsCapture = 1;
    FillHalf(0, false, 0x12, 0);
    msg_lvl = FAB_MSG_INFO;
    Interrupt(0b10);
    EXPECT_EQ(Waiting(0), 0u);
    EXPECT_NE(Log().find("irq busy"), std::string::npos);
    core_.g_IsCapture = 0;
    Interrupt(0b10);
    EXPECT_EQ(Waiting(0), 128u);
    EXPECT_EQ(core_.g_IsCapture, 0u);
}

TEST_F(FabricCore, WriteWithReadBackRetriesUntilTheLogicTakesTheValue)
{
    static int refusals;
    refusals = 2;
    // The hook drops the store while refusals-- > 0: with 2, two writes are refused and the third
    // is stored; with 100, five attempts leave 95 and the call gives -EIO.
    fab_test_set_hooks(nullptr, [](void *, u32) { return refusals-- <= 0; });
    EXPECT_EQ(REG_WriteWithReadBack(&core_, 10, 0x1234), 0);
    EXPECT_EQ(Reg(10), 0x1234u);
    refusals = 100;
    EXPECT_EQ(REG_WriteWithReadBack(&core_, 11, 0x99), -EIO);
    EXPECT_EQ(refusals, 100 - 5) << "five tries and no more";
    fab_test_set_hooks(nullptr, nullptr);
}

// The message interrupt: byte k of a message is read from register 301
// after k is written to the selector register 299.
TEST_F(FabricCore, MessagesAreReadByteBySelectorAndCappedAt49)
{
    // selector follows writes to the select register, and serial counts messages ended by a zero
    // ack; the read hook returns selector * 3 + serial in the low byte with the upper bits set, so
    // only the low byte must be used.
    static uint32_t selector;
    static uint32_t serial;
    static uint8_t *base;
    static std::vector<uint32_t> acks;
    selector = 0;
    serial = 0;
    base = logic_.data();
    acks.clear();
    fab_test_set_hooks(
        [](const void *addr, u32 stored) -> u32 {
            if (addr == base + COMM_REG_DATA * LOGIC_REG_STRIDE)
                return (selector * 3 + serial) | 0xFFFFFF00u;
            return stored;
        },
        [](void *addr, u32 v) {
            if (addr == base + COMM_REG_SELECT * LOGIC_REG_STRIDE)
                selector = v;
            if (addr == base + COMM_REG_ACK * LOGIC_REG_STRIDE) {
                acks.push_back(v);
                if (v == 0)
                    serial++;
            }
            return true;
        });

    ASSERT_EQ(comm_ReadMessage(&core_), 0);
    ASSERT_NE(core_.s_CommInfo.head, nullptr);
    for (uint32_t k = 1; k <= COMM_MSG_BYTES; k++)
        ASSERT_EQ(core_.s_CommInfo.head->data[k - 1], static_cast<uint8_t>(k * 3)) << k;
    // Each message ends with an ack of 1 and then 0.
    EXPECT_EQ(acks, (std::vector<uint32_t>{1, 0}));

    for (int i = 1; i < 50; i++)
        ASSERT_EQ(comm_ReadMessage(&core_), 0);
    EXPECT_EQ(core_.s_CommInfo.count, COMM_MSG_MAX);
    size_t held = 0;
    const comm_msg *last = nullptr;
    for (const comm_msg *m = core_.s_CommInfo.head; m; m = m->next, held++)
        last = m;
    EXPECT_EQ(held, COMM_MSG_MAX);
    // After 50 reads the newest message, serial 49, has first byte 3 * 1 + 49 = 52; the oldest
    // kept is serial 1 with 4, so serial 0 was dropped.
    EXPECT_EQ(core_.s_CommInfo.head->data[0], static_cast<uint8_t>(3 + 49)) << "newest first";
    EXPECT_EQ(last->data[0], static_cast<uint8_t>(3 + 1)) << "the very first message was dropped";
    fab_test_set_hooks(nullptr, nullptr);
}

}  // namespace
