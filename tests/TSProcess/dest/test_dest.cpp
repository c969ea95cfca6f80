// Destinations against simulated output boards in slots 2, 3 and 9, each in
// its own network namespace (sim/peers/chassis_slot.py), with the card in
// slot 5. The boards' own decoder (sim/peers/slot_mirror.py) reads what
// they received and rebuilds their mirror of the card's routing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "Common/bytes.h"
#include "TSProcess/tsp_dest.h"
#include "chassis_sim.h"
#include "tsp_test_support.h"

using namespace chassistest;
using namespace tsptest;

namespace {

// The boards are Python programs under a sanitizer build: a receive
// deadline of a tenth of the card's leaves them room, and a board that
// hangs still costs well under a second per attempt.
const bool s_destScaled = (setenv("ZK_TIME_SCALE", "0.1", 1), true);

// The card's own slot. It can be named as a destination but has no simulated board, unlike the
// three slots in kSlots.
constexpr u8 kOwnSlot = 5;
const int kSlots[] = {2, 3, 9};

// Command prefix for the boards' decoder, which takes a subcommand and its arguments after it.
std::string peerTool() { return "/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) + "/sim/peers/slot_mirror.py "; }

struct Msg {
    int cmd;
    std::vector<u8> data;
};

// The accepted messages a board received, packets joined.
std::vector<Msg> messagesOf(const std::vector<PeerFrame> &frames)
{
    std::vector<Msg> out;
    std::vector<u8> joined;
    for (const PeerFrame &f : frames) {
        if (!f.ok || f.action != "ack") continue;
        if (f.total <= 1) {
            out.push_back({f.cmd, f.data});
            continue;
        }
        if (f.cur == 0) joined.clear();
        joined.insert(joined.end(), f.data.begin(), f.data.end());
        if (f.cur + 1 == f.total) out.push_back({f.cmd, joined});
    }
    return out;
}

std::vector<int> cmdsOf(const std::vector<Msg> &msgs)
{
    std::vector<int> out;
    for (const Msg &m : msgs) out.push_back(m.cmd);
    return out;
}

// The board's decoder on one payload: an array of records (null on error).
cJSON *decode(const Msg &m)
{
    // The payload is passed as hex on the command line with its command number. Output that does
    // not parse yields null, and output that parses to something other than an array is reported
    // as a failure.
    std::string out;
    zktest::Run(peerTool() + "decode " + std::to_string(m.cmd) + " " + ToHex(m.data.data(), m.data.size()), &out);
    cJSON *j = cJSON_Parse(out.c_str());
    if (j != nullptr && !cJSON_IsArray(j)) {
        ADD_FAILURE() << "decoder: " << out;
        cJSON_Delete(j);
        return nullptr;
    }
    return j;
}

double num(const cJSON *o, const char *name) { return NumberField(o, name); }

struct Entry {
    u8 slot;
    std::vector<u16> channels;
    std::vector<u16> bypass;
};

Dest makeDest(const std::vector<Entry> &entries)
{
    // Zeroing leaves u8DestSlotNum at 0 and clears every bit. Entries are appended in order.
    // Channel c sets bit c % 32 of word c / 32, so channel 37 sets bit 5 of word 1, and bypass
    // bits use the same layout.
    Dest d;
    memset(&d, 0, sizeof d);
    for (const Entry &e : entries) {
        DEST_INFO &i = d.arstDestSlotInfo[d.u8DestSlotNum++];
        i.u8Slot = e.slot;
        for (u16 c : e.channels) i.aru32Channel[c / 32] |= 1u << (c % 32);
        for (u16 c : e.bypass) i.aru32BypassFlag[c / 32] |= 1u << (c % 32);
    }
    return d;
}

void setSlotRecord(u8 slot, u32 ip, u8 channel = 0, u8 status = 0)
{
    // Installs a zeroed resource record for a slot, carrying its IP and one output-channel status
    // byte, through the same wire encoding the chassis uses. The destination code reads the
    // board's address and channel status from this record.
    TResource_TS record;
    memset(&record, 0, sizeof record);
    record.u8SlotID = slot;
    record.u32IPAddress = ip;
    record.u8OutputChannelStatus[channel] = status;
    u8 wire[RESOURCE_RECORD_SIZE];
    Resource_ToWire(record, wire);
    Resource_SetSlotResource(slot, wire);
}

u16 tsOf(u16 channel)
{
    // Returns TSP_INDEX_NONE, and records a failure, when channel has no input stream.
    u16 ts = TSP_INDEX_NONE;
    EXPECT_EQ(TSP_GetInputTSIndex(channel, Model(), &ts), ZK_SUCCESS);
    return ts;
}

u16 progOf(u16 channel)
{
    IndexInfoList list;
    EXPECT_EQ(TSP_GetInTSProgIndexList(tsOf(channel), Model(), &list), ZK_SUCCESS);
    // Returns the first program of the channel's stream, or TSP_INDEX_NONE when the stream has
    // none.
    return list.u16IndexListNum ? list.aru16IndexList[0] : TSP_INDEX_NONE;
}

// The model restricted to one slot, in the mirror's lines.
std::vector<std::string> expectedMirror(u8 slot)
{
    // Builds, from the card's model, the lines a board in the given slot should hold, restricted
    // to input channels 0 and 1. The std::set sorts the lines and removes duplicates, so a PID
    // reached through both a stream route and a program route on the same output channel appears
    // once.
    const TSInfo *m = Model();
    std::set<std::string> lines;
    auto addPids = [&](u16 prog, u16 c) {
        const Input_TSProgram &p = m->pInputProgram[prog];
        auto pid = [&](u16 i) {
            const Input_TSPID &r = m->pInputPID[i];
            lines.insert("PID " + std::to_string(c) + " " + std::to_string(prog) + " " + std::to_string(i) + " " +
                         std::to_string(r.u8PIDType) + " " + std::to_string(r.u16PID));
        };
        // The PCR PID is included only when its index is inside the PID table.
        if (p.u16PCRIndex < m->u32InputPIDNumber) pid(p.u16PCRIndex);
        IndexInfoList es;
        TSP_GetInProgESPIDIndexList(prog, m, &es);
        for (u32 i = 0; i < es.u16IndexListNum; ++i) pid(es.aru16IndexList[i]);
    };
    for (u16 ch = 0; ch < 2; ++ch) {
        const u16 ts = tsOf(ch);
        const Input_TSStream &t = m->pInputTS[ts];
        IndexInfoList progs;
        TSP_GetInTSProgIndexList(ts, m, &progs);
        // Each stream has four destination entries. Every output channel set for this slot yields
        // a TS line with its bypass bit, plus the PID lines of all the stream's programs.
        for (int e = 0; e < 4; ++e) {
            if (t.aru8DestSlot[e] != slot) continue;
            for (u16 c = 0; c < 256; ++c) {
                if (!(t.aru32DestChannel[e][c / 32] >> (c % 32) & 1)) continue;
                lines.insert("TS " + std::to_string(t.u16ChannelID) + " " + std::to_string(c) + " " +
                             std::to_string(t.aru32BypassFlag[e][c / 32] >> (c % 32) & 1));
                for (u32 i = 0; i < progs.u16IndexListNum; ++i) addPids(progs.aru16IndexList[i], c);
            }
        }
        for (u32 i = 0; i < progs.u16IndexListNum; ++i) {
            const u16 prog = progs.aru16IndexList[i];
            const Input_TSProgram &p = m->pInputProgram[prog];
            // Program routes add a PROG line and that program's PID lines for each output channel
            // set.
            for (int e = 0; e < 4; ++e) {
                if (p.aru8DestSlot[e] != slot) continue;
                for (u16 c = 0; c < 256; ++c)
                    if (p.aru32DestChannel[e][c / 32] >> (c % 32) & 1) {
                        lines.insert("PROG " + std::to_string(prog) + " " + std::to_string(c));
                        addPids(prog, c);
                    }
            }
        }
    }
    return std::vector<std::string>(lines.begin(), lines.end());
}

class Destinations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both time-scale flags must already have been applied before the boards start.
        ASSERT_TRUE(s_scaled && s_destScaled);
        // The test is skipped, not failed, when the host cannot create network namespaces.
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        // The card is rebuilt from scratch for each test. The default model and an empty
        // destination state are set before any board is started.
        FreshCard();
        Status_SetSlotID(kOwnSlot);
        Resource_SetSelfIpAddr(kCardAddr);
        BuildDefault();
        TSP_ResetDestState();
        for (int s : kSlots) {
            const std::string ip = "198.51.100." + std::to_string(30 + s);
            setSlotRecord((u8)s, IpValue(ip));
            m_peers[s].reset(new SlotPeer(*m_net, s, ip));
            ASSERT_TRUE(m_peers[s]->Ready());
        }
    }

    std::vector<Msg> Messages(int slot) const { return messagesOf(m_peers.at(slot)->Frames()); }
    // Messages received since the last call.
    std::vector<Msg> New(int slot)
    {
        std::vector<Msg> all = Messages(slot);
        std::vector<Msg> out(all.begin() + std::min(all.size(), m_seen[slot]), all.end());
        m_seen[slot] = all.size();
        return out;
    }
    void Forget()
    {
        // Marks everything received so far as seen, so the next New call returns only what later
        // steps send.
        for (int s : kSlots) New(s);
    }
    std::vector<std::string> Mirror(int slot) const
    {
        std::string out;
        // Runs the boards' decoder over the board's directory and splits its output into lines.
        // Empty lines and lines starting with COUNT are dropped, so the result compares directly
        // with expectedMirror.
        zktest::Run(peerTool() + "mirror --dir " + m_peers.at(slot)->Dir(), &out);
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(at, end - at);
            if (!line.empty() && line.compare(0, 5, "COUNT") != 0) lines.push_back(line);
            at = end + 1;
        }
        return lines;
    }
    // The board's note of a clear it asked for, in its frame log.
    void NoteClear(int slot, u32 type, u32 keep, const u32 words[8])
    {
        // The card answers a clear with nothing, so the board's log would not otherwise show one.
        // This appends a JSON note in the frame log's line format, so the mirror tool can apply
        // the clear at its place among the received frames.
        std::string line = "{\"note\": \"clear\", \"type\": " + std::to_string(type) +
                           ", \"keep\": " + std::to_string(keep) + ", \"words\": [";
        for (int w = 0; w < 8; ++w) line += (w ? ", " : "") + std::to_string(words[w]);
        line += "]}\n";
        int fd = open((m_peers.at(slot)->Dir() + "/frames.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
        close(fd);
    }

    std::unique_ptr<ChassisNet> m_net;
    std::map<int, std::unique_ptr<SlotPeer>> m_peers;
    std::map<int, size_t> m_seen;
};

u32 clearData(u32 keep, const u32 words[8], u8 out[TSP_CLEAR_DATA_LEN])
{
    // Packs the clear request as the keep flag followed by eight 32-bit channel words, each
    // little-endian. The channel bits use the same layout as makeDest.
    zk::ByteWriter w(out, TSP_CLEAR_DATA_LEN);
    w.le32(keep);
    for (int i = 0; i < 8; ++i) w.le32(words[i]);
    return TSP_CLEAR_DATA_LEN;
}

}  // namespace

// Every record type as the board's own decoder reads it.
TEST_F(Destinations, RecordsDecodeAtTheBoardFieldByField)
{
    const TSInfo *m = Model();
    const u16 ts = tsOf(0), prog = progOf(0);
    // One destination: slot 2, output channels 3 and 7, with bypass on channel 7 only.
    Dest d = makeDest({{2, {3, 7}, {7}}});
    ASSERT_EQ(TSP_ProcessTSDest(ts, &d, Model()), ZK_SUCCESS);
    std::vector<Msg> msgs = New(2);
    // 259, then per channel 260 and the program's 261, then 264.
    EXPECT_EQ(cmdsOf(msgs), (std::vector<int>{259, 260, 261, 260, 261, 264}));
    ASSERT_EQ(msgs.size(), 6u);

    // The stream records come in the 259 message, one per output channel in channel order.
    cJSON *tsr = decode(msgs[0]);
    ASSERT_NE(tsr, nullptr);
    ASSERT_EQ(cJSON_GetArraySize(tsr), 2);
    for (int i = 0; i < 2; ++i) {
        const cJSON *r = cJSON_GetArrayItem(tsr, i);
        EXPECT_EQ(num(r, "u16ChannelID"), i == 0 ? 3 : 7);
        EXPECT_EQ(num(r, "u8BypassFlag"), i == 0 ? 0 : 1);
        EXPECT_EQ(num(r, "u8ValidFlag"), 1);
        EXPECT_EQ(num(r, "u8SlotID"), 2);
        EXPECT_EQ(num(r, "u8SrcSlotID"), kOwnSlot);
        EXPECT_EQ(num(r, "u16SrcChannelID"), 0);
        EXPECT_EQ(num(r, "u16SrcStreamID"), 254);
        EXPECT_EQ(num(r, "u16TransportStreamID"), m->pInputTS[ts].u16TransportStreamID);
        EXPECT_EQ(num(r, "u16ProgramNum"), 0);
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(r, "reserved_zero")));
    }
    cJSON_Delete(tsr);

    const Input_TSProgram &p = m->pInputProgram[prog];
    cJSON *pr = decode(msgs[1]);
    ASSERT_NE(pr, nullptr);
    ASSERT_EQ(cJSON_GetArraySize(pr), 1);
    const cJSON *r = cJSON_GetArrayItem(pr, 0);
    EXPECT_EQ(num(r, "u16ChannelID"), 3);
    EXPECT_EQ(num(r, "u8SlotID"), 2);
    EXPECT_EQ(num(r, "u8SourceSlotID"), kOwnSlot);
    EXPECT_EQ(num(r, "u16ProgramID"), prog);
    EXPECT_EQ(num(r, "u16OldServiceID"), p.u16ServiceID);
    EXPECT_EQ(num(r, "u16OldPMTPID"), p.u16PMTPID);
    EXPECT_EQ(num(r, "u16OldPCRPID"), p.u16PCRPID);
    EXPECT_EQ(num(r, "u16ServiceID"), 0);
    EXPECT_EQ(num(r, "u8ServiceNameLen"), p.u8ServiceNameLen);
    EXPECT_EQ(StringField(r, "aru8ServiceName"), ToHex(p.aru8ServiceName, 32));
    EXPECT_EQ(num(r, "u16SDTInfoLength"), p.u16SDTInfoLength);
    EXPECT_EQ(num(r, "u8SrcPort"), 0);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(r, "reserved_zero")));
    cJSON_Delete(pr);

    // The PID records list the PCR first, when the program has one, followed by the ES PIDs in
    // their index-list order.
    cJSON *pids = decode(msgs[2]);
    ASSERT_NE(pids, nullptr);
    IndexInfoList es;
    ASSERT_EQ(TSP_GetInProgESPIDIndexList(prog, m, &es), ZK_SUCCESS);
    const bool pcr = p.u16PCRIndex < m->u32InputPIDNumber;
    ASSERT_EQ(cJSON_GetArraySize(pids), (int)es.u16IndexListNum + (pcr ? 1 : 0));
    for (int i = 0; i < cJSON_GetArraySize(pids); ++i) {
        const cJSON *q = cJSON_GetArrayItem(pids, i);
        // With a PCR, record 0 is the PCR and record i is ES entry i - 1. Without one, record i is
        // ES entry i.
        const u16 index = pcr && i == 0 ? p.u16PCRIndex : es.aru16IndexList[i - (pcr ? 1 : 0)];
        const Input_TSPID &pid = m->pInputPID[index];
        EXPECT_EQ(num(q, "u16PIDID"), index);
        EXPECT_EQ(num(q, "u16PID"), pid.u16PID);
        EXPECT_EQ(num(q, "u16OldPID"), pid.u16PID);
        EXPECT_EQ(num(q, "u8PIDType"), pid.u8PIDType);
        EXPECT_EQ(num(q, "u8StreamType"), pid.u8StreamType);
        EXPECT_EQ(num(q, "u16ProgramID"), prog);
        EXPECT_EQ(num(q, "u8SlotID"), 2);
        EXPECT_EQ(num(q, "u16ChannelID"), 3);
        EXPECT_EQ(num(q, "u16SrcStreamID"), 254);
        EXPECT_EQ(StringField(q, "aru8ESInfo"), ToHex(pid.aru8ESInfo, 188));
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(q, "reserved_zero")));
    }
    cJSON_Delete(pids);

    // Removing channels 3 and 7: one 262 whose records differ only in the
    // output channel, then 264.
    Dest none = makeDest({});
    ASSERT_EQ(TSP_ProcessTSDest(ts, &none, Model()), ZK_SUCCESS);
    msgs = New(2);
    ASSERT_EQ(cmdsOf(msgs), (std::vector<int>{262, 264}));
    // The payload is a count byte of 2 followed by two 8-byte records, the first for channel 3 and
    // the second for channel 7.
    EXPECT_EQ(ToHex(msgs[0].data.data(), msgs[0].data.size()), "02" "05000000" "00000300" "05000000" "00000700");
    cJSON *del = decode(msgs[0]);
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(num(cJSON_GetArrayItem(del, 1), "u16ChannelID"), 7);
    cJSON_Delete(del);

    // A program's deletion and a PID's deletion.
    Dest one = makeDest({{3, {1}, {}}});
    // The program is routed to slot 3, channel 1, and then removed, producing 260, 261 and 264
    // followed by 263 and 264.
    ASSERT_EQ(TSP_ProcessProgDest(prog, &one, Model()), ZK_SUCCESS);
    ASSERT_EQ(TSP_ProcessProgDest(prog, &none, Model()), ZK_SUCCESS);
    msgs = New(3);
    ASSERT_EQ(cmdsOf(msgs), (std::vector<int>{260, 261, 264, 263, 264}));
    char want[40];
    // The expected 263 payload is built from a count of 1, the own slot, a zero byte, the stream's
    // channel ID low byte first, output channel 1 as 0100, and the program index low byte first.
    snprintf(want, sizeof want, "01%02x00%02x%02x0100%02x%02x", kOwnSlot, p.u16ChannelID & 0xFF, p.u16ChannelID >> 8,
             prog & 0xFF, prog >> 8);
    EXPECT_EQ(ToHex(msgs[3].data.data(), msgs[3].data.size()), want);
    const u16 pidIndex = es.aru16IndexList[0];
    ASSERT_EQ(TSP_ProcessPIDDest(pidIndex, &one, Model()), ZK_SUCCESS);
    ASSERT_EQ(TSP_ProcessPIDDest(pidIndex, &none, Model()), ZK_SUCCESS);
    msgs = New(3);
    ASSERT_EQ(cmdsOf(msgs), (std::vector<int>{261, 264, 274, 264}));
    cJSON *dp = decode(msgs[2]);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(num(cJSON_GetArrayItem(dp, 0), "u16PIDID"), pidIndex);
    // A plain PID deletion carries filter flag 0. Turning the second audio off later in the file
    // gives flag 2.
    EXPECT_EQ(num(cJSON_GetArrayItem(dp, 0), "u8PIDFilterFlag"), 0);
    EXPECT_EQ(num(cJSON_GetArrayItem(dp, 0), "u16ChannelID"), 1);
    cJSON_Delete(dp);
}

// The wire-order cases of destination changes, each from a clean routing.
TEST_F(Destinations, ChangesGoOnTheWireInOrder)
{
    struct Case {
        const char *name;
        std::vector<Entry> before, after;
        zkErrCode result;
        std::vector<int> wire;  // at slot 2
    };
    const Case cases[] = {
        {"channel 1 leaves, channel 3 comes", {{2, {1, 2}, {}}}, {{2, {2, 3}, {}}}, ZK_SUCCESS,
         {262, 264, 259, 260, 261, 264}},
        {"the last channel leaves", {{2, {1}, {}}}, {}, ZK_SUCCESS, {262, 264}},
        {"only the bypass bit changes", {{2, {4}, {}}}, {{2, {4}, {4}}}, ZK_SUCCESS, {}},
        {"a slot outside 0..16", {}, {{17, {1}, {}}}, ZK_ERR_TSP_INPUT_PARAM, {}},
        {"a slot named twice", {}, {{2, {1}, {}}, {2, {2}, {}}}, ZK_ERR_TSP_INPUT_PARAM, {}},
        {"bypass without its channel", {}, {{2, {1}, {2}}}, ZK_ERR_TSP_INPUT_PARAM, {}},
        {"all 256 channels", {}, {{2, {}, {}}}, ZK_SUCCESS, {}},
    };
    // Each case first clears channel 1's stream, applies before, and then discards the resulting
    // messages, so only the messages for after are compared.
    const u16 ts = tsOf(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dest none = makeDest({});
        ASSERT_EQ(TSP_ProcessTSDest(ts, &none, Model()), ZK_SUCCESS);
        Dest before = makeDest(c.before);
        ASSERT_EQ(TSP_ProcessTSDest(ts, &before, Model()), ZK_SUCCESS);
        Forget();
        Dest after = makeDest(c.after);
        if (std::string(c.name) == "all 256 channels")
            for (u32 &w : after.arstDestSlotInfo[0].aru32Channel) w = 0xFFFFFFFF;
        EXPECT_EQ(TSP_CheckTSDestParam(ts, &after, Model()), c.result == ZK_SUCCESS ? ZK_SUCCESS : c.result);
        EXPECT_EQ(TSP_ProcessTSDest(ts, &after, Model()), c.result);
        std::vector<Msg> msgs = New(2);
        if (std::string(c.name) == "all 256 channels") {
            // No count byte wraps: 255 records, then 1.
            ASSERT_GE(msgs.size(), 3u);
            EXPECT_EQ(msgs[0].cmd, 259);
            EXPECT_EQ(msgs[0].data[0], 255);
            EXPECT_EQ(msgs[1].cmd, 259);
            EXPECT_EQ(msgs[1].data[0], 1);
            EXPECT_EQ(msgs.back().cmd, 264);
            EXPECT_EQ(Mirror(2), expectedMirror(2));
            ASSERT_EQ(TSP_ProcessTSDest(ts, &none, Model()), ZK_SUCCESS);
            msgs = New(2);
            ASSERT_EQ(cmdsOf(msgs), (std::vector<int>{262, 262, 264}));
            EXPECT_EQ(msgs[0].data[0], 255);
            EXPECT_EQ(msgs[1].data[0], 1);
            continue;
        }
        EXPECT_EQ(cmdsOf(msgs), c.wire);
    }
    // The last channel gone, nothing names slot 2: its record entry is 17.
    Dest none = makeDest({});
    ASSERT_EQ(TSP_ProcessTSDest(ts, &none, Model()), ZK_SUCCESS);
    u8 record[4];
    // The destination-slot record has four entries, and any value above 16 marks an entry as
    // unused.
    TSP_GetDestSlotRecord(record);
    for (u8 s : record) EXPECT_TRUE(s > 16) << (int)s;
}

TEST_F(Destinations, ChecksRefuseCollisionsAndAFifthSlot)
{
    const u16 ts = tsOf(0), prog = progOf(0);
    // The program is routed to slot 2 channel 4, so routing its whole stream to the same channel
    // is refused. The reverse case follows with channel 6.
    Dest progAt4 = makeDest({{2, {4}, {}}});
    ASSERT_EQ(TSP_ProcessProgDest(prog, &progAt4, Model()), ZK_SUCCESS);
    EXPECT_EQ(TSP_CheckTSDestParam(ts, &progAt4, Model()), ZK_ERR_TSP_PROG_ALREADY_EXIST);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("in TS already output to Channel[4] of Slot[2]"));
    Dest tsAt6 = makeDest({{2, {6}, {}}});
    ASSERT_EQ(TSP_ProcessTSDest(ts, &tsAt6, Model()), ZK_SUCCESS);
    EXPECT_EQ(TSP_CheckProgDestParam(prog, &tsAt6, Model()), ZK_ERR_TSP_PROG_ALREADY_EXIST);

    // Bypass on a channel whose status is 2 in the board's record.
    setSlotRecord(3, IpValue("198.51.100.33"), 8, 2);
    Dest bypass = makeDest({{3, {8}, {8}}});
    EXPECT_EQ(TSP_CheckTSDestParam(ts, &bypass, Model()), ZK_ERR_TSP_PROG_ALREADY_EXIST);

    // Four slots fill the record (the card's own slot takes no messages);
    // a fifth is refused and nothing changes.
    Dest four = makeDest({{2, {6}, {}}, {3, {1}, {}}, {9, {1}, {}}, {kOwnSlot, {1}, {}}});
    ASSERT_EQ(TSP_ProcessTSDest(ts, &four, Model()), ZK_SUCCESS);
    const std::string image = ModelImage();
    u8 before[4], after[4];
    TSP_GetDestSlotRecord(before);
    Forget();
    Dest fifth = makeDest({{11, {1}, {}}});
    // The fifth slot is refused for lack of room. The record, the model image and every board are
    // left untouched.
    EXPECT_EQ(TSP_ProcessProgDest(progOf(1), &fifth, Model()), ZK_ERR_TSP_RESOURCE_NOT_ENOUGH);
    TSP_GetDestSlotRecord(after);
    EXPECT_EQ(memcmp(before, after, 4), 0);
    EXPECT_TRUE(ModelImage() == image);
    for (int s : kSlots) EXPECT_TRUE(New(s).empty());
}

// Apply: 271 to each touched slot in order; a slot that does not answer
// keeps its bit for the next apply, and the logic and the store go on.
TEST_F(Destinations, ApplyCarriesOnPastAHungSlot)
{
    const u16 ts = tsOf(0);
    Dest d = makeDest({{3, {1}, {}}, {9, {2}, {}}, {2, {3}, {}}});
    ASSERT_EQ(TSP_ProcessTSDest(ts, &d, Model()), ZK_SUCCESS);
    TSP_SetApplyFlag(1);
    Forget();
    // Slot 3 is told to ignore the apply, 271. The config file is deleted so the test can show
    // that the apply stores it again.
    m_peers[3]->SetPolicies("[{\"cmd\": 271, \"action\": \"silent\"}]");
    unlink(ConfigPath().c_str());
    // The apply fails overall, but slots 2 and 9 still receive their 271 and the configuration is
    // written.
    EXPECT_NE(TSP_InputApply(), ZK_SUCCESS);
    EXPECT_EQ(cmdsOf(New(2)), (std::vector<int>{271}));
    EXPECT_EQ(cmdsOf(New(9)), (std::vector<int>{271}));
    struct stat st;
    EXPECT_EQ(stat(ConfigPath().c_str(), &st), 0) << "the configuration is stored all the same";
    // Only slot 3's bit, 1 << 3 = 8, stays set, and the apply flag remains 1 for the next apply.
    EXPECT_EQ(TSP_GetDestSlotChangeFlag(), 1u << 3);
    EXPECT_EQ(TSP_GetApplyFlag(), 1);

    m_peers[3]->SetPolicies("[]");
    Forget();
    EXPECT_EQ(TSP_InputApply(), ZK_SUCCESS);
    // The second apply sends 271 only to the slot whose bit was left, then clears both flags.
    EXPECT_EQ(cmdsOf(New(3)), (std::vector<int>{271}));
    EXPECT_TRUE(New(2).empty());
    EXPECT_EQ(TSP_GetDestSlotChangeFlag(), 0u);
    EXPECT_EQ(TSP_GetApplyFlag(), 0);
}

// A board that hangs in the middle of a change: the send times out, the
// record goes back, and the other boards keep being served.
TEST_F(Destinations, HungBoardTimesOutAndTheChangeRollsBack)
{
    const u16 ts = tsOf(0);
    // Slot 9 does not answer 259, so routing a stream there times out.
    m_peers[9]->SetPolicies("[{\"cmd\": 259, \"action\": \"silent\"}]");
    const std::string image = ModelImage();
    Dest d = makeDest({{9, {1}, {}}});
    EXPECT_NE(TSP_ProcessTSDest(ts, &d, Model()), ZK_SUCCESS);
    // The failed change leaves the model image exactly as it was before.
    EXPECT_TRUE(ModelImage() == image);
    Dest ok = makeDest({{2, {1}, {}}});
    // Other boards are still served after the timeout, and slot 2's mirror matches the model.
    EXPECT_EQ(TSP_ProcessTSDest(ts, &ok, Model()), ZK_SUCCESS);
    EXPECT_EQ(Mirror(2), expectedMirror(2));
}

// A change whose send fails is refused whole: the record stays as it was,
// boards that took their part of it are put back (their mirrors match the
// record again), and no slot is marked, so the next apply answers 0, clears
// the apply flag, stores and sends no 271.
TEST_F(Destinations, RefusedChangeLeavesNothingForTheApply)
{
    enum Kind { TS, Program, PID };
    struct Case {
        const char *name;
        Kind kind;
        std::vector<Entry> before, after;
        int refused;  // the command slot 9 refuses during the change, or 0
    };
    const Case cases[] = {
        {"no board in the slot", TS, {}, {{11, {1}, {}}}, 0},
        {"stream records refused", TS, {}, {{9, {1}, {}}}, 259},
        {"program records of a stream refused", TS, {}, {{9, {1}, {}}}, 260},
        {"end of the stream's batch refused", TS, {}, {{9, {1}, {}}}, 264},
        {"program records refused", Program, {}, {{9, {1}, {}}}, 260},
        {"PID records refused", PID, {}, {{9, {1}, {}}}, 261},
        {"stream deletion refused", TS, {{9, {1}, {}}}, {}, 262},
        {"program deletion refused", Program, {{9, {1}, {}}}, {}, 263},
        {"end of the program deletion refused", Program, {{9, {1}, {}}}, {}, 264},
        {"PID deletion refused", PID, {{9, {1}, {}}}, {}, 274},
        {"a stream moved to a board that refuses it", TS, {{2, {1, 4}, {4}}}, {{9, {1}, {}}}, 259},
        {"a stream sent to a second board that refuses it", TS, {}, {{2, {1}, {}}, {9, {1}, {}}}, 259},
        {"a program moved to a board that refuses it", Program, {{2, {1}, {}}}, {{9, {1}, {}}}, 260},
    };
    IndexInfoList es;
    ASSERT_EQ(TSP_GetInProgESPIDIndexList(progOf(0), Model(), &es), ZK_SUCCESS);
    const u16 pid = es.aru16IndexList[0];
    // Applies a destination list to the stream of channel 0, to its first program, or to that
    // program's first ES PID, depending on kind.
    auto change = [&](Kind kind, const std::vector<Entry> &entries) {
        Dest d = makeDest(entries);
        return kind == TS ? TSP_ProcessTSDest(tsOf(0), &d, Model())
               : kind == Program ? TSP_ProcessProgDest(progOf(0), &d, Model())
                                 : TSP_ProcessPIDDest(pid, &d, Model());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_peers[9]->SetPolicies("[]");
        // Each case starts from no routes of any kind, applies before and runs an apply, so no
        // slot is marked when the refused change begins.
        for (Kind k : {TS, Program, PID}) ASSERT_EQ(change(k, {}), ZK_SUCCESS);
        ASSERT_EQ(change(c.kind, c.before), ZK_SUCCESS);
        ASSERT_EQ(TSP_InputApply(), ZK_SUCCESS);
        if (c.refused != 0)
            m_peers[9]->SetPolicies("[{\"cmd\": " + std::to_string(c.refused) + ", \"action\": \"data_error\"}]");
        Forget();
        const std::string image = ModelImage();
        u8 before[4], after[4];
        TSP_GetDestSlotRecord(before);

        EXPECT_NE(change(c.kind, c.after), ZK_SUCCESS);
        // The apply flag is set so the apply below can be checked to clear it even when no slot is
        // marked.
        TSP_SetApplyFlag(1);  // as the web sets it for a change it runs
        EXPECT_TRUE(ModelImage() == image);
        TSP_GetDestSlotRecord(after);
        EXPECT_EQ(memcmp(before, after, 4), 0);
        EXPECT_EQ(TSP_GetDestSlotChangeFlag(), 0u);
        // Slot 9's board may hold the part it took before it refused.
        for (int s : {2, 3}) EXPECT_EQ(Mirror(s), expectedMirror((u8)s)) << "slot " << s;

        m_peers[9]->SetPolicies("[]");
        Forget();
        unlink(ConfigPath().c_str());
        // With nothing marked, the apply succeeds, stores the configuration and sends no 271 to
        // any board.
        EXPECT_EQ(TSP_InputApply(), ZK_SUCCESS);
        EXPECT_EQ(TSP_GetApplyFlag(), 0);
        struct stat st;
        EXPECT_EQ(stat(ConfigPath().c_str(), &st), 0);
        for (int s : kSlots) EXPECT_TRUE(New(s).empty()) << "slot " << s;
    }
}

TEST_F(Destinations, ClearsFollowTheBoardsRequest)
{
    struct Case {
        const char *name;
        u32 type, keep;
        std::vector<u16> keepChannels;
        std::vector<u16> tsLeft, tsBypassLeft, progLeft;
    };
    // TS at slot 2 channels 0 (bypass) and 7; program at slot 2 channels 0, 7, 9.
    const Case cases[] = {
        {"IP outputs", CLEAR_OUT_IP, 0, {}, {0}, {0}, {0}},
        {"ASI output", CLEAR_OUT_ASI, 0, {}, {7}, {}, {7, 9}},
        {"IP outputs, keeping 0 and 7", CLEAR_OUT_IP, 1, {0, 7}, {0, 7}, {0}, {0, 7}},
        {"everything", CLEAR_OUT_ALL, 0, {}, {}, {}, {}},
    };
    // Each case rebuilds the same starting routes, listed in the comment above. The request is
    // noted in slot 2's frame log before the clear runs, so the board's mirror follows it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dest none = makeDest({});
        ASSERT_EQ(TSP_ProcessTSDest(tsOf(0), &none, Model()), ZK_SUCCESS);
        ASSERT_EQ(TSP_ProcessProgDest(progOf(1), &none, Model()), ZK_SUCCESS);
        Dest t = makeDest({{2, {0, 7}, {0}}});
        ASSERT_EQ(TSP_ProcessTSDest(tsOf(0), &t, Model()), ZK_SUCCESS);
        Dest p = makeDest({{2, {0, 7, 9}, {}}});
        ASSERT_EQ(TSP_ProcessProgDest(progOf(1), &p, Model()), ZK_SUCCESS);
        Forget();
        u32 words[8] = {};
        // Channels to keep are set in the same bit layout as makeDest. Whether they count depends
        // on the keep flag.
        for (u16 ch : c.keepChannels) words[ch / 32] |= 1u << (ch % 32);
        u8 data[TSP_CLEAR_DATA_LEN];
        clearData(c.keep, words, data);
        NoteClear(2, c.type, c.keep, words);
        EXPECT_EQ(TSP_ClearDest(2, c.type, data), ZK_SUCCESS);
        EXPECT_TRUE(New(2).empty()) << "a clear sends nothing back";
        Dest got;
        ASSERT_EQ(TSP_GetTSDestInfo(tsOf(0), Model(), &got), ZK_SUCCESS);
        Dest want = makeDest(c.tsLeft.empty() ? std::vector<Entry>{} : std::vector<Entry>{{2, c.tsLeft, c.tsBypassLeft}});
        ASSERT_EQ(got.u8DestSlotNum, want.u8DestSlotNum);
        if (want.u8DestSlotNum) {
            EXPECT_EQ(memcmp(got.arstDestSlotInfo[0].aru32Channel, want.arstDestSlotInfo[0].aru32Channel, 32), 0);
            EXPECT_EQ(memcmp(got.arstDestSlotInfo[0].aru32BypassFlag, want.arstDestSlotInfo[0].aru32BypassFlag, 32), 0);
        }
        ASSERT_EQ(TSP_GetProgDestInfo(progOf(1), Model(), &got), ZK_SUCCESS);
        want = makeDest(c.progLeft.empty() ? std::vector<Entry>{} : std::vector<Entry>{{2, c.progLeft, {}}});
        ASSERT_EQ(got.u8DestSlotNum, want.u8DestSlotNum);
        if (want.u8DestSlotNum) {
            EXPECT_EQ(memcmp(got.arstDestSlotInfo[0].aru32Channel, want.arstDestSlotInfo[0].aru32Channel, 32), 0);
        }
        u8 record[4];
        TSP_GetDestSlotRecord(record);
        // Slot 2 must appear in exactly one record entry while any stream or program route to it
        // is left, and in none once both are gone.
        const bool named = std::count(record, record + 4, 2) == 1;
        EXPECT_EQ(named, !(c.tsLeft.empty() && c.progLeft.empty()));
        EXPECT_EQ(Mirror(2), expectedMirror(2));
    }
    // A slot nothing names: nothing changes and 0 comes back.
    const std::string image = ModelImage();
    // A slot that no route names accepts a clear even with null data, and the model does not
    // change.
    EXPECT_EQ(TSP_ClearDest(9, CLEAR_OUT_ALL, nullptr), ZK_SUCCESS);
    EXPECT_TRUE(ModelImage() == image);
}

// A deletion another slot asks for: delete lists without 264, then 271.
TEST_F(Destinations, DeletionOfOneChannelEndsWithTheApply)
{
    // The stream goes to slot 2 channels 4 and 5. The program goes to channel 4 of both slot 2 and
    // slot 3. The apply clears the change flags before the deletion.
    Dest t = makeDest({{2, {4, 5}, {}}});
    ASSERT_EQ(TSP_ProcessTSDest(tsOf(0), &t, Model()), ZK_SUCCESS);
    Dest p = makeDest({{2, {4}, {}}, {3, {4}, {}}});
    ASSERT_EQ(TSP_ProcessProgDest(progOf(1), &p, Model()), ZK_SUCCESS);
    ASSERT_EQ(TSP_InputApply(), ZK_SUCCESS);
    Forget();
    EXPECT_EQ(TSP_ProcessDelDestChannel(2, 4), ZK_SUCCESS);
    // Only slot 2 is told. It receives the stream and program deletions without a 264, then the
    // apply, 271. Slot 3 keeps its program route.
    EXPECT_EQ(cmdsOf(New(2)), (std::vector<int>{262, 263, 271}));
    EXPECT_TRUE(New(3).empty());
    EXPECT_EQ(Mirror(2), expectedMirror(2));
    EXPECT_EQ(Mirror(3), expectedMirror(3));
    // A channel no board has is ignored.
    const std::string image = ModelImage();
    // Channel 256 is outside the 0 to 255 range and is refused without any change.
    EXPECT_EQ(TSP_ProcessDelDestChannel(2, 256), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_TRUE(ModelImage() == image);
    EXPECT_TRUE(New(2).empty());
}

// Rebuilds of a routed channel: the PID updates the boards need.
TEST_F(Destinations, RebuildSendsThePIDUpdates)
{
    // The web parameter block is edited directly, and each rebuild compares the stream against it.
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    const u16 prog = progOf(1);
    Dest p = makeDest({{3, {1, 2}, {}}});
    ASSERT_EQ(TSP_ProcessProgDest(prog, &p, Model()), ZK_SUCCESS);
    Forget();

    // Nothing changed: nothing but 271.
    ASSERT_EQ(TSP_FleshEncodeToInputTS(tsOf(1), web), ZK_SUCCESS);
    EXPECT_EQ(cmdsOf(New(3)), (std::vector<int>{271}));

    // Audio 1 PID: one 275 of kind 3 per receiving channel, then one 271.
    const u32 oldAudio = web->TS_HW_Audio_PID[1].value;
    web->TS_HW_Audio_PID[1].value = oldAudio + 50;
    ASSERT_EQ(TSP_FleshEncodeToInputTS(tsOf(1), web), ZK_SUCCESS);
    std::vector<Msg> msgs = New(3);
    // The program goes to channels 1 and 2, so one 275 is sent per channel, in channel order,
    // before the single 271.
    ASSERT_EQ(cmdsOf(msgs), (std::vector<int>{275, 275, 271}));
    for (int i = 0; i < 2; ++i) {
        cJSON *r = decode(msgs[i]);
        ASSERT_NE(r, nullptr);
        const cJSON *m = cJSON_GetArrayItem(r, 0);
        EXPECT_EQ(num(m, "u8PIDType"), 3);
        EXPECT_EQ(num(m, "u16OldPID"), oldAudio);
        EXPECT_EQ(num(m, "u16NewPID"), oldAudio + 50);
        EXPECT_EQ(num(m, "u16DestChannel"), i + 1);
        EXPECT_EQ(num(m, "u8SrcSlot"), kOwnSlot);
        cJSON_Delete(r);
    }
    EXPECT_EQ(Mirror(3), expectedMirror(3));

    // PCR PID: kind 2.
    web->TS_PCR_PID[1].value = web->TS_PCR_PID[1].value + 7;
    ASSERT_EQ(TSP_FleshEncodeToInputTS(tsOf(1), web), ZK_SUCCESS);
    msgs = New(3);
    ASSERT_FALSE(msgs.empty());
    cJSON *r = decode(msgs[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(num(cJSON_GetArrayItem(r, 0), "u8PIDType"), 2);
    cJSON_Delete(r);
    EXPECT_EQ(msgs.back().cmd, 271);

    // Second audio on: one 261 per channel; off again: one 274 (flag 2).
    web->HW_Audio2_Source[1].value = 1;
    ASSERT_EQ(TSP_FleshEncodeToInputTS(tsOf(1), web), ZK_SUCCESS);
    EXPECT_EQ(cmdsOf(New(3)), (std::vector<int>{261, 261, 271}));
    EXPECT_EQ(Mirror(3), expectedMirror(3));
    web->HW_Audio2_Source[1].value = 0;
    ASSERT_EQ(TSP_FleshEncodeToInputTS(tsOf(1), web), ZK_SUCCESS);
    msgs = New(3);
    ASSERT_EQ(cmdsOf(msgs), (std::vector<int>{274, 274, 271}));
    r = decode(msgs[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(r), 1);
    EXPECT_EQ(num(cJSON_GetArrayItem(r, 0), "u8PIDFilterFlag"), 2);
    cJSON_Delete(r);
    EXPECT_EQ(Mirror(3), expectedMirror(3));

    // A stream without destinations: no sends at all.
    Forget();
    // Stream 0 has no destinations in this test, so changing its audio PID sends nothing to any
    // board.
    web->TS_HW_Audio_PID[0].value = web->TS_HW_Audio_PID[0].value + 50;
    ASSERT_EQ(TSP_FleshEncodeToInputTS(tsOf(0), web), ZK_SUCCESS);
    for (int s : kSlots) EXPECT_TRUE(New(s).empty());
}

// Random web changes, clears, deletions and applies: every board's mirror
// stays the card's routing restricted to its slot.
TEST_F(Destinations, RandomSequencesKeepEveryMirrorExact)
{
    // The seed is fixed and printed, so a failing sequence can be replayed.
    const unsigned seed = 20260611;
    printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    // Picks uniformly from 0 to n - 1 using the seeded generator.
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const u8 slots[] = {2, 3, 9, kOwnSlot};
    for (int step = 0; step < 80; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Values 0 to 5 (60%) change destinations, 6 and 7 run clears, 8 deletes a channel, and 9
        // runs an apply.
        const int what = pick(10);
        if (what < 6) {
            std::vector<Entry> entries;
            std::vector<u8> chosen(slots, slots + 4);
            std::shuffle(chosen.begin(), chosen.end(), rng);
            // Zero to two slots are drawn from the shuffled list, which includes the card's own
            // slot. Zero slots removes every route.
            const int n = pick(3);
            for (int i = 0; i < n; ++i) {
                Entry e{chosen[i], {}, {}};
                for (int k = 0, m = 1 + pick(3); k < m; ++k) {
                    // Half the channels come from 0 to 3 so that routes overlap and collide often.
                    // The rest come from the full 0 to 255 range.
                    const u16 c = (u16)(pick(2) ? pick(4) : pick(256));
                    if (std::find(e.channels.begin(), e.channels.end(), c) == e.channels.end())
                        e.channels.push_back(c);
                }
                entries.push_back(e);
            }
            const bool whole = pick(2) == 0;
            const u16 channel = (u16)pick(2);
            Dest d = makeDest(entries);
            // The check and the change run under the TSP mutex, and a change is applied only when
            // its check passes.
            TSP_MutexLock();
            if (whole && TSP_CheckTSDestParam(tsOf(channel), &d, Model()) == ZK_SUCCESS) {
                EXPECT_EQ(TSP_ProcessTSDest(tsOf(channel), &d, Model()), ZK_SUCCESS);
            }
            if (!whole && TSP_CheckProgDestParam(progOf(channel), &d, Model()) == ZK_SUCCESS) {
                EXPECT_EQ(TSP_ProcessProgDest(progOf(channel), &d, Model()), ZK_SUCCESS);
            }
            TSP_MutexUnlock();
        } else if (what < 8) {
            const int slot = kSlots[pick(3)];
            // The clear type is a raw value from 0 to 2, and keep is 0 or 1.
            const u32 type = (u32)pick(3), keep = (u32)pick(2);
            u32 words[8] = {};
            for (int k = 0; k < 4; ++k) {
                const u16 c = (u16)(pick(2) ? pick(4) : pick(256));
                words[c / 32] |= 1u << (c % 32);
            }
            u8 data[TSP_CLEAR_DATA_LEN];
            clearData(keep, words, data);
            NoteClear(slot, type, keep, words);
            EXPECT_EQ(TSP_ClearDest((u8)slot, type, data), ZK_SUCCESS);
        } else if (what < 9) {
            EXPECT_EQ(TSP_ProcessDelDestChannel((u8)kSlots[pick(3)], (u32)pick(4)), ZK_SUCCESS);
        } else {
            EXPECT_EQ(TSP_InputApply(), ZK_SUCCESS);
        }
        // The mirrors are compared on every eighth step, at steps 7, 15 and so on up to 79.
        if (step % 8 == 7) {
            for (int s : kSlots) EXPECT_EQ(Mirror(s), expectedMirror((u8)s)) << "slot " << s;
        }
    }
}
