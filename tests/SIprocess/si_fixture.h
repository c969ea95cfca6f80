// A board and a TS model for the SI store tests: the simulated logic with
// empty tables, the card in a known slot, and a model whose streams,
// programs and PIDs a test lays out record by record. Also readers of what
// the logic latched.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "CommonModules/Log/log.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "SIprocess/sip.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "zk_test.h"

namespace sitest {

constexpr u8 kSlot = 5;

// Every log line of the process, debug included, kept for the test.
class LogCapture {
public:
    static LogCapture &Get()
    {
        static LogCapture capture;
        return capture;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    size_t Count(const std::string &needle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto &l : m_lines) n += l.find(needle) != std::string::npos;
        return n;
    }

private:
    LogCapture()
    {
        ZKLog_Init();
        Log_SetLevel(LOG_DEBUG, 1);
        LogCtrl *ctrl = Log_GetLogCtrlParams();
        for (auto &mode : ctrl->stLogParams.stLogOutputMode) {
            const char *name = mode.pcstr.load();
            if (name == nullptr) continue;
            mode.u8Value = strcmp(name, "CUSTOM") == 0 ? 1 : 0;
        }
        ctrl->CustomLog = &LogCapture::Sink;
    }
    static int Sink(const char *level, const char *module, const char *text)
    {
        LogCapture &c = Get();
        std::lock_guard<std::mutex> lock(c.m_mutex);
        c.m_lines.push_back(std::string("[") + level + "][" + module + "]" + text);
        return 0;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A fresh board: empty register file, empty logic tables, no capture files,
// the card in slot 5, an empty model with default pools, an empty store.
inline void FreshBoard()
{
    logic_CloseDevice();
    unlink(zktest::RootPath("/sim/logic.regs").c_str());
    unlink(zktest::RootPath("/sim/logic/si_254.ts").c_str());
    unlink(zktest::RootPath("/sim/logic/si_255.ts").c_str());
    ASSERT_EQ(FPGA_Init(), 0);
    SimLogic_ResetTables();
    Status_SetSlotID(kSlot);
    TSInfo *m = TSP_GetTSParamHandle();
    TSP_FreeTSInfo(m);
    const TSInfoInitNum defaults = {0, 0, 0, 0, 0};
    ASSERT_EQ(TSP_InitTSInfo(m, &defaults), ZK_SUCCESS);
    SSD_InitBroadcastSI();
}

inline TSInfo *Model() { return TSP_GetTSParamHandle(); }

inline void AddTS(u16 ts, u16 channel, u16 tsid, u16 onid)
{
    Input_TSStream &t = Model()->pInputTS[ts];
    memset(&t, 0, sizeof t);
    t.u8ValidFlag = 1;
    t.u8SlotID = kSlot;
    t.u16ChannelID = channel;
    t.u16Index = ts;
    t.u16TransportStreamID = tsid;
    t.u16OriginalNetworkID = onid;
    t.u16ProgramIndex = t.u16OtherPIDIndex = t.u16EMMPIDIndex = TSP_INDEX_NONE;
    t.u16NITIndex = t.u16BATIndex = t.u16TDTIndex = t.u16TOTIndex = TSP_INDEX_NONE;
    t.u16OtherNITIndex = t.u16OtherSDTIndex = t.u16BackupTSIndex = TSP_INDEX_NONE;
    memset(t.aru8DestSlot, 0xFF, sizeof t.aru8DestSlot);
}

// A program at the end of the TS's chain; its index.
inline u16 AddProgram(u16 ts, u16 serviceId, u16 pmtPid, u16 pcrPid, const std::string &provider,
                      const std::string &name)
{
    TSInfo *m = Model();
    u16 index = 0;
    while (index < m->u32InputProgramNumber && m->pInputProgram[index].u8ValidFlag == 1) ++index;
    EXPECT_LT(index, m->u32InputProgramNumber) << "program pool full";
    Input_TSProgram &p = m->pInputProgram[index];
    memset(&p, 0, sizeof p);
    p.u8ValidFlag = 1;
    p.u8SlotID = kSlot;
    p.u16ChannelID = m->pInputTS[ts].u16ChannelID;
    p.u16Index = index;
    p.u16NextIndex = TSP_INDEX_NONE;
    p.u16TSIndex = ts;
    p.u16PSECMPIDIndex = p.u16PCRIndex = p.u16PIDIndex = TSP_INDEX_NONE;
    p.u16ProgramInfoDescriptorIndex = p.u16SDTInfoDescriptorIndex = TSP_INDEX_NONE;
    p.u16ServiceID = serviceId;
    p.u16PMTPID = pmtPid;
    p.u16PCRPID = pcrPid;
    p.u8ServiceType = 1;
    p.u8RunningStatus = 4;
    p.u8ServiceProviderLen = (u8)provider.size();
    memcpy(p.aru8ServiceProvider, provider.data(), provider.size());
    p.u8ServiceNameLen = (u8)name.size();
    memcpy(p.aru8ServiceName, name.data(), name.size());
    memset(p.aru8DestSlot, 0xFF, sizeof p.aru8DestSlot);
    Input_TSStream &t = m->pInputTS[ts];
    if (t.u16ProgramIndex == TSP_INDEX_NONE) {
        t.u16ProgramIndex = index;
    } else {
        u16 last = t.u16ProgramIndex;
        while (m->pInputProgram[last].u16NextIndex != TSP_INDEX_NONE) last = m->pInputProgram[last].u16NextIndex;
        m->pInputProgram[last].u16NextIndex = index;
    }
    ++t.u16ProgramNum;
    return index;
}

// An ES PID at the end of the program's chain; its index.
inline u16 AddES(u16 prog, u8 streamType, u16 pid)
{
    TSInfo *m = Model();
    u16 index = 0;
    while (index < m->u32InputPIDNumber && m->pInputPID[index].u8ValidFlag == 1) ++index;
    EXPECT_LT(index, m->u32InputPIDNumber) << "PID pool full";
    Input_TSPID &e = m->pInputPID[index];
    memset(&e, 0, sizeof e);
    e.u8ValidFlag = 1;
    e.u8SlotID = kSlot;
    e.u16ChannelID = m->pInputProgram[prog].u16ChannelID;
    e.u16Index = index;
    e.u16NextIndex = TSP_INDEX_NONE;
    e.u16TSIndex = m->pInputProgram[prog].u16TSIndex;
    e.u16ProgramIndex = prog;
    e.u16PIDIndex = TSP_INDEX_NONE;
    e.u16ESECMPIDIndex = TSP_INDEX_NONE;
    e.u16ESInfoDescriptorIndex = TSP_INDEX_NONE;
    e.u8PIDType = PID_TYPE_ESPID;
    e.u8StreamType = streamType;
    e.u16PID = pid;
    memset(e.aru8DestSlot, 0xFF, sizeof e.aru8DestSlot);
    Input_TSProgram &p = m->pInputProgram[prog];
    if (p.u16PIDIndex == TSP_INDEX_NONE) {
        p.u16PIDIndex = index;
    } else {
        u16 last = p.u16PIDIndex;
        while (m->pInputPID[last].u16NextIndex != TSP_INDEX_NONE) last = m->pInputPID[last].u16NextIndex;
        m->pInputPID[last].u16NextIndex = index;
    }
    ++p.u16ESNumber;
    return index;
}

// One TS packet the logic received, with what its SI packet header said.
struct Sent {
    u8 slotByte;
    u8 logicChannel;
    u8 entryPackets;
    u8 furtherSections;
    u8 ordinal;
    std::vector<u8> ts;  // 188 bytes
    u16 pid() const { return (u16)((ts[1] & 0x1F) << 8 | ts[2]); }
    bool unitStart() const { return (ts[1] & 0x40) != 0; }
    u8 counter() const { return ts[3] & 0x0F; }
    // Table id and section number of the section a unit start opens.
    u8 tableId() const { return ts[5]; }
    u8 sectionNumber() const { return ts[5 + 6]; }
};

// The SI packets latched since the last SimLogic_ResetTables().
inline std::vector<Sent> SentPackets()
{
    std::vector<Sent> out;
    for (const auto &p : SimLogic_SIPackets()) {
        if (p.size() < 196) continue;
        Sent s{p[0], p[1], p[2], p[6], p[7], std::vector<u8>(p.begin() + 8, p.begin() + 196)};
        out.push_back(s);
    }
    return out;
}

// The packets on one PID of one logic channel, as "CC" or "CCsN" (N the
// number of the section a packet opens), space separated.
inline std::string CounterTrace(const std::vector<Sent> &sent, u16 pid, u8 logicChannel = 0xFE)
{
    std::string out;
    for (const Sent &s : sent) {
        if (s.pid() != pid || s.logicChannel != logicChannel) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(s.counter());
        if (s.unitStart()) out += "s" + std::to_string(s.sectionNumber());
    }
    return out;
}

// The complete sections carried by the packets on one PID of one logic
// channel, in the order they went out.
inline std::vector<std::vector<u8>> SectionsOn(const std::vector<Sent> &sent, u16 pid, u8 logicChannel)
{
    std::vector<std::vector<u8>> out;
    std::vector<u8> building;
    size_t need = 0;
    for (const Sent &s : sent) {
        if (s.pid() != pid || s.logicChannel != logicChannel) continue;
        size_t at = 4;
        if (s.unitStart()) {
            at += 1 + s.ts[4];
            building.clear();
            need = (size_t)((s.ts[at + 1] & 0x0F) << 8 | s.ts[at + 2]) + 3;
        } else if (building.empty()) {
            continue;
        }
        for (; at < s.ts.size() && building.size() < need; ++at) building.push_back(s.ts[at]);
        if (building.size() == need) {
            out.push_back(building);
            building.clear();
        }
    }
    return out;
}

// Fields of a section.
inline u16 Extension(const std::vector<u8> &s) { return (u16)(s[3] << 8 | s[4]); }
inline u8 Version(const std::vector<u8> &s) { return (u8)(s[5] >> 1 & 0x1F); }

// The services of an SDT section: "id:provider/name" each, space separated.
inline std::string SdtServices(const std::vector<u8> &s)
{
    std::string out;
    size_t at = 11;
    const size_t end = s.size() - 4;
    while (at + 5 <= end) {
        const u16 id = (u16)(s[at] << 8 | s[at + 1]);
        const size_t loop = (size_t)((s[at + 3] & 0x0F) << 8 | s[at + 4]);
        std::string text = std::to_string(id) + ":";
        size_t d = at + 5;
        while (d + 2 <= at + 5 + loop) {
            const u8 tag = s[d], length = s[d + 1];
            if (tag == 0x48) {
                const u8 pl = s[d + 3];
                text += std::string(s.begin() + d + 4, s.begin() + d + 4 + pl) + "/";
                const u8 nl = s[d + 4 + pl];
                text += std::string(s.begin() + d + 5 + pl, s.begin() + d + 5 + pl + nl);
            }
            d += 2 + length;
        }
        if (!out.empty()) out += ' ';
        out += text;
        at += 5 + loop;
    }
    return out;
}

}  // namespace sitest
