/*
 * Models the logic's strobed register windows on the host. Every register write and read arrives
 * through SimLogic_OnWrite and SimLogic_OnRead. On a strobe's rise from 0 to nonzero these latch
 * table rows, mirror selected rows into read-back registers, and check that each window's register
 * sequence comes from a single thread. All table state lives in one State guarded by s_mutex. Each
 * latched table is also rewritten as a text file under the sim/logic directory, and meter values
 * are read from meters.txt. Until SimLogic_Attach runs, and after SimLogic_Detach, writes and
 * reads are ignored.
 */
#include "Driver/sim_logic.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "Driver/logic_access.h"
#include "OS/zk_platform.h"

namespace {

// ---- the logic's windows ----

enum : u32 {
    // Register indices as passed to SimLogic_OnWrite and Logic_SimPeek/Logic_SimPoke; each strobed
    // group lies inside one kWindows range.
    REG_EMPTY_ACCESS = 80,
    REG_EMPTY_STROBE = 81,
    REG_EMPTY_CHANNEL = 82,
    REG_EMPTY_PID = 83,
    REG_CPU_STROBE = 288,
    REG_CPU_ENTRY = 289,
    REG_CPU_HIGH = 290,
    REG_CPU_LOW = 291,
    REG_CPU_READ_HIGH = 292,
    REG_CPU_READ_LOW = 293,
    REG_VLAN_STROBE = 353,
    REG_VLAN_ENTRY = 355,
    REG_VLAN_DATA = 356,
    REG_RECV_STROBE = 544,
    REG_RECV_CHANNEL = 545,
    REG_RECV_PORT = 546,
    REG_RECV_ADDR = 547,
    REG_IN_COMMIT = 576,
    REG_IN_STROBE = 577,
    REG_IN_ADDR = 578,
    REG_IN_HIGH = 579,
    REG_IN_READ_HIGH = 580,
    REG_IN_LOW = 581,
    REG_IN_READ_LOW = 582,
    REG_OUT_COMMIT = 592,
    REG_OUT_STROBE = 593,
    REG_OUT_ADDR = 594,
    REG_OUT_HIGH = 595,
    REG_OUT_LOW = 596,
    REG_SI_PACKET_STROBE = 641,
    REG_SI_WORD_STROBE = 642,
    REG_SI_WORD_INDEX = 643,
    REG_SI_WORD = 644,
    REG_DDR_STROBE = 772,
    REG_DDR_CHANNEL = 773,
    REG_DDR_RATE = 774,
    REG_PID_METER_CHANNEL = 833,
    REG_PID_METER_PID = 836,
    REG_PID_METER_PACKETS = 837,
    REG_CH_METER_CHANNEL = 839,
    REG_CH_METER_TOTAL = 840,
    REG_CH_METER_EFFECTIVE = 841,
};

// A strobed window: the registers of one sequence. A thread opens it with
// its first data write; the closing strobe's return to 0 (or a read-back
// read, or the access register going back to 0) ends the sequence.
struct Window {
    const char *name;
    // The range is inclusive, and the ranges in kWindows do not overlap, so windowOf finds at most
    // one window.
    u32 first;
    u32 last;
    // Unused slots here and in readBacks hold 0; no window covers register 0, so they never match.
    u32 closingStrobes[2];
    u32 readBacks[2];
    // Nonzero written here claims the window and 0 frees it; only empty_packet has one.
    u32 accessRegister;  // 0: none
};

// input_lut and output_lut close on either their row strobe or their commit. tsip_cpu and
// input_lut also close on the owner reading a read-back register, and empty_packet closes only
// through its access register.
const Window kWindows[] = {
    {"empty_packet", 80, 83, {0, 0}, {0, 0}, REG_EMPTY_ACCESS},
    {"tsip_cpu", 288, 293, {REG_CPU_STROBE, 0}, {REG_CPU_READ_HIGH, REG_CPU_READ_LOW}, 0},
    {"vlan", 353, 356, {REG_VLAN_STROBE, 0}, {0, 0}, 0},
    {"ip1_recv", 544, 547, {REG_RECV_STROBE, 0}, {0, 0}, 0},
    {"input_lut", 576, 582, {REG_IN_STROBE, REG_IN_COMMIT}, {REG_IN_READ_HIGH, REG_IN_READ_LOW}, 0},
    {"output_lut", 592, 596, {REG_OUT_STROBE, REG_OUT_COMMIT}, {0, 0}, 0},
    {"si", 641, 644, {REG_SI_PACKET_STROBE, 0}, {0, 0}, 0},
    {"ddr_rate", 772, 774, {REG_DDR_STROBE, 0}, {0, 0}, 0},
};
constexpr size_t WINDOW_COUNT = sizeof kWindows / sizeof kWindows[0];

// Registers whose 0->1 edge latches something.
const u32 kStrobes[] = {REG_EMPTY_STROBE, REG_CPU_STROBE,   REG_VLAN_STROBE,      REG_RECV_STROBE,
                        REG_IN_COMMIT,    REG_IN_STROBE,    REG_OUT_COMMIT,       REG_OUT_STROBE,
                        REG_SI_WORD_STROBE, REG_SI_PACKET_STROBE, REG_DDR_STROBE};

// SI words are gathered by index into a 256-word buffer. A packet of at least 196 bytes has its
// 188-byte transport packet, starting at byte 8 (8 + 188 = 196), captured to a file. The last
// SI_KEEP packets stay in memory, and each capture file stops growing at 16 MiB.
constexpr size_t SI_WORDS = 256;
constexpr size_t SI_PACKET_BYTES = 196;
constexpr size_t SI_TS_OFFSET = 8;
constexpr size_t SI_KEEP = 4096;
constexpr off_t SI_CAPTURE_LIMIT = 16 * 1024 * 1024;

typedef std::map<u32, SimLogicRow> RowTable;

// Everything here is reset by SimLogic_Attach and SimLogic_ResetTables, and guarded by s_mutex.
struct State {
    bool attached = false;
    bool windowCheck = true;
    // The last value written to each strobe, so a latch happens only on a change from 0 to
    // nonzero.
    std::map<u32, u32> strobeLast;
    // The thread id owning each kWindows entry, or 0 while the window is free.
    pid_t owner[WINDOW_COUNT] = {};

    // Input rows below 0x100 are flags and take effect at once. Rows 0x100 to 0x1FF are PID rows
    // that wait in inPending until the commit copies them to inCommitted.
    RowTable inFlags;
    RowTable inPending;
    RowTable inCommitted;
    // Output rows below 0x200 are staged here until the commit copies them to outCommitted.
    RowTable outPending;
    RowTable outCommitted;
    RowTable cpu;
    RowTable recv;
    std::map<u32, u32> ddr;
    std::map<u32, u32> empty;
    std::map<u32, u32> vlan;
    u32 siWords[SI_WORDS] = {};
    // One past the highest word index written since the last packet latch.
    u32 siCount = 0;
    std::deque<std::vector<u8>> siPackets;
};

std::mutex s_mutex;
State s_state;
// Kept outside State, so neither SimLogic_Attach nor SimLogic_ResetTables resets the count.
std::atomic<u32> s_violations{0};
std::atomic<SimLogicTap> s_tap{nullptr};

pid_t threadId() { return (pid_t)syscall(SYS_gettid); }

std::string dirPath() { return ZK_Path("/sim/logic"); }
std::string filePath(const std::string &name) { return dirPath() + "/" + name; }

// Whole-file replacement, so a reader never sees half a table.
void writeFile(const std::string &name, const std::string &text)
{
    std::string path = filePath(name);
    std::string temp = path + ".tmp";
    // On an open failure or a short write the old file is left untouched; the rename replaces it
    // in one step.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (ok) rename(temp.c_str(), path.c_str());
}

std::string hex(u32 value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

void putRow(RowTable &table, u32 address, SimLogicRow row)
{
    // All-zero rows are erased, so the tables and files list only nonzero rows. rowOf gives {0, 0}
    // for an absent address, which matches that.
    if (row.high == 0 && row.low == 0)
        table.erase(address);
    else
        table[address] = row;
}

SimLogicRow rowOf(const RowTable &table, u32 address)
{
    auto it = table.find(address);
    return it == table.end() ? SimLogicRow{0, 0} : it->second;
}

std::string inputLutText(const RowTable &pidRows, bool withFlags)
{
    std::string text;
    if (withFlags)
        for (const auto &e : s_state.inFlags)
            text += "flag " + std::to_string(e.first) + " high=" + hex(e.second.high) + " low=" + hex(e.second.low) +
                    "\n";
    // PID rows print their PID index and the combined word high << 8 | low & 0xFF. Example:
    // address 0x105 with high 0x12 and low 0x345 prints as pid 5 with word=0x00001245.
    for (const auto &e : pidRows)
        text += "pid " + std::to_string(e.first - 0x100) + " high=" + hex(e.second.high) + " low=" +
                hex(e.second.low) + " word=" + hex(e.second.high << 8 | (e.second.low & 0xFF)) + "\n";
    return text;
}

std::string outputLutText(const RowTable &rows)
{
    std::string text;
    for (const auto &e : rows) {
        // Addresses from 0x100 up are mux rows and lower ones bypass rows; both print the low
        // byte, so 0x103 prints as mux 3.
        bool mux = e.first >= 0x100;
        text += std::string(mux ? "mux " : "bypass ") + std::to_string(e.first & 0xFF) + " high=" +
                hex(e.second.high) + " low=" + hex(e.second.low) + "\n";
    }
    return text;
}

void writeInputLut()
{
    // Flag rows appear only in the committed file, since they never wait for a commit.
    writeFile("input_lut.txt", inputLutText(s_state.inCommitted, true));
    writeFile("input_lut.pending.txt", inputLutText(s_state.inPending, false));
}

void writeOutputLut()
{
    writeFile("output_lut.txt", outputLutText(s_state.outCommitted));
    writeFile("output_lut.pending.txt", outputLutText(s_state.outPending));
}

void writeWordTable(const char *name, const std::map<u32, u32> &table)
{
    std::string text;
    for (const auto &e : table) text += std::to_string(e.first) + " " + hex(e.second) + "\n";
    writeFile(name, text);
}

void writeCpu()
{
    std::string text;
    for (const auto &e : s_state.cpu) {
        char entry[16];
        snprintf(entry, sizeof entry, "0x%03x", e.first);
        text += std::string(entry) + " high=" + hex(e.second.high) + " low=" + hex(e.second.low) + "\n";
    }
    writeFile("tsip_cpu.txt", text);
}

void writeRecv()
{
    std::string text;
    for (const auto &e : s_state.recv)
        text += std::to_string(e.first) + " port=" + std::to_string(e.second.high) + " ip=" + hex(e.second.low) + "\n";
    writeFile("ip1_recv.txt", text);
}

void appendCapture(u32 logicChannel, const u8 *bytes, size_t length)
{
    std::string path = filePath("si_" + std::to_string(logicChannel) + ".ts");
    struct stat st;
    // The sender repeats every table each 50 ms: a long run stops capturing
    // rather than filling the disk.
    if (stat(path.c_str(), &st) == 0 && st.st_size >= SI_CAPTURE_LIMIT) return;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = write(fd, bytes, length);
    (void)w;
    close(fd);
}

void latchSIPacket()
{
    std::vector<u8> packet;
    for (u32 i = 0; i < s_state.siCount; ++i) {
        u32 word = s_state.siWords[i];
        // Each word is split big-endian, so byte 1 of the packet is bits 23..16 of word 0 and
        // names the capture channel.
        packet.push_back((u8)(word >> 24));
        packet.push_back((u8)(word >> 16));
        packet.push_back((u8)(word >> 8));
        packet.push_back((u8)word);
    }
    // Shorter packets are not captured, but every packet is kept in siPackets.
    if (packet.size() >= SI_PACKET_BYTES) appendCapture(packet[1], packet.data() + SI_TS_OFFSET, 188);
    s_state.siPackets.push_back(std::move(packet));
    if (s_state.siPackets.size() > SI_KEEP) s_state.siPackets.pop_front();
    s_state.siCount = 0;
    // Cleared so the next packet carries no words left over from this one.
    memset(s_state.siWords, 0, sizeof s_state.siWords);
}

// ---- meters ----

struct MeterLine {
    std::string kind;
    u32 a = 0, b = 0, c = 0;
};

std::vector<MeterLine> readMeters()
{
    std::vector<MeterLine> lines;
    // A missing file gives no lines, and a line without a word and three numbers is skipped.
    std::ifstream in(filePath("meters.txt"));
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        MeterLine line;
        if (fields >> line.kind >> line.a >> line.b >> line.c) lines.push_back(line);
    }
    return lines;
}

void writeMeters(const std::vector<MeterLine> &lines)
{
    std::string text;
    for (const auto &l : lines)
        text += l.kind + " " + std::to_string(l.a) + " " + std::to_string(l.b) + " " + std::to_string(l.c) + "\n";
    writeFile("meters.txt", text);
}

void followChannelMeter(u32 logicChannel)
{
    for (const auto &l : readMeters()) {
        // With no matching line the meter registers keep whatever they held.
        if (l.kind == "channel" && l.a == logicChannel) {
            Logic_SimPoke(REG_CH_METER_TOTAL, l.b);
            Logic_SimPoke(REG_CH_METER_EFFECTIVE, l.c);
        }
    }
}

void followPidMeter()
{
    // Uses the channel and PID currently selected, so it runs again when either selection register
    // is written.
    u32 channel = Logic_SimPeek(REG_PID_METER_CHANNEL);
    u32 pid = Logic_SimPeek(REG_PID_METER_PID);
    for (const auto &l : readMeters())
        if (l.kind == "pid" && l.a == channel && l.b == pid) Logic_SimPoke(REG_PID_METER_PACKETS, l.c);
}

// ---- latching ----

void latch(u32 strobe)
{
    switch (strobe) {
    case REG_CPU_STROBE: {
        u32 entry = Logic_SimPeek(REG_CPU_ENTRY);
        SimLogicRow row{Logic_SimPeek(REG_CPU_HIGH), Logic_SimPeek(REG_CPU_LOW)};
        // CPU rows are stored even when zero, unlike LUT rows, and are mirrored into the read-back
        // registers at once.
        s_state.cpu[entry] = row;
        Logic_SimPoke(REG_CPU_READ_HIGH, row.high);
        Logic_SimPoke(REG_CPU_READ_LOW, row.low);
        writeCpu();
        break;
    }
    case REG_IN_STROBE: {
        u32 address = Logic_SimPeek(REG_IN_ADDR);
        SimLogicRow row{Logic_SimPeek(REG_IN_HIGH), Logic_SimPeek(REG_IN_LOW)};
        if (address < 0x100) {
            // Flag rows act at once; only the PID rows wait for the commit.
            putRow(s_state.inFlags, address, row);
            writeInputLut();
        } else if (address < 0x200) {
            // PID rows are staged without rewriting any file; the pending file is refreshed at the
            // next flag latch or commit. Addresses from 0x200 up are dropped, yet their values
            // still reach the read-backs.
            putRow(s_state.inPending, address, row);
        }
        Logic_SimPoke(REG_IN_READ_HIGH, row.high);
        Logic_SimPoke(REG_IN_READ_LOW, row.low);
        break;
    }
    case REG_IN_COMMIT:
        // Pending is copied, not cleared, so later rows build on the committed set.
        s_state.inCommitted = s_state.inPending;
        writeInputLut();
        break;
    case REG_OUT_STROBE: {
        u32 address = Logic_SimPeek(REG_OUT_ADDR);
        // Nothing is written to a file until the commit.
        if (address < 0x200)
            putRow(s_state.outPending, address, {Logic_SimPeek(REG_OUT_HIGH), Logic_SimPeek(REG_OUT_LOW)});
        break;
    }
    case REG_OUT_COMMIT:
        s_state.outCommitted = s_state.outPending;
        writeOutputLut();
        break;
    case REG_RECV_STROBE:
        s_state.recv[Logic_SimPeek(REG_RECV_CHANNEL)] = {Logic_SimPeek(REG_RECV_PORT), Logic_SimPeek(REG_RECV_ADDR)};
        writeRecv();
        break;
    case REG_DDR_STROBE:
        s_state.ddr[Logic_SimPeek(REG_DDR_CHANNEL)] = Logic_SimPeek(REG_DDR_RATE);
        writeWordTable("ddr_rate.txt", s_state.ddr);
        break;
    case REG_EMPTY_STROBE:
        // The latch is skipped unless the access register holds exactly 1.
        if (Logic_SimPeek(REG_EMPTY_ACCESS) != 1) break;
        s_state.empty[Logic_SimPeek(REG_EMPTY_CHANNEL)] = Logic_SimPeek(REG_EMPTY_PID);
        writeWordTable("empty_packet.txt", s_state.empty);
        break;
    case REG_VLAN_STROBE:
        s_state.vlan[Logic_SimPeek(REG_VLAN_ENTRY)] = Logic_SimPeek(REG_VLAN_DATA);
        writeWordTable("vlan.txt", s_state.vlan);
        break;
    case REG_SI_WORD_STROBE: {
        // The index wraps at 256: index 300 stores into word 44.
        u32 index = Logic_SimPeek(REG_SI_WORD_INDEX) % SI_WORDS;
        s_state.siWords[index] = Logic_SimPeek(REG_SI_WORD);
        if (index + 1 > s_state.siCount) s_state.siCount = index + 1;
        break;
    }
    case REG_SI_PACKET_STROBE:
        latchSIPacket();
        break;
    default:
        break;
    }
}

bool isStrobe(u32 index)
{
    for (u32 s : kStrobes)
        if (s == index) return true;
    return false;
}

int windowOf(u32 index)
{
    for (size_t i = 0; i < WINDOW_COUNT; ++i)
        if (index >= kWindows[i].first && index <= kWindows[i].last) return (int)i;
    return -1;
}

void noteViolation(const Window &window, u32 index, pid_t owner, pid_t writer)
{
    s_violations++;
    char line[160];
    snprintf(line, sizeof line, "%s reg=%u owner=%d writer=%d\n", window.name, index, (int)owner, (int)writer);
    std::string path = filePath("window_violations.txt");
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t w = write(fd, line, strlen(line));
        (void)w;
        close(fd);
    }
    fprintf(stderr, "simulated logic: window %s written by another thread: %s", window.name, line);
}

// Tracks who is inside which window; called before the write's latching.
void checkWindow(u32 index, u32 value, u32 previousStrobe)
{
    int w = windowOf(index);
    if (w < 0) return;
    const Window &window = kWindows[w];
    pid_t self = threadId();
    pid_t &owner = s_state.owner[w];
    // A foreign write is logged but does not take the window over.
    if (s_state.windowCheck && owner != 0 && owner != self) noteViolation(window, index, owner, self);

    bool closing = index == window.closingStrobes[0] || index == window.closingStrobes[1];
    if (window.accessRegister != 0 && index == window.accessRegister) {
        // Nonzero claims and 0 frees, whatever the register held before.
        owner = value != 0 ? self : 0;
    } else if (closing) {
        // A closing strobe frees the window only when it falls from nonzero to 0; its rise neither
        // claims nor frees. Example: a thread writes 578, 579 and 581, then 577 = 1 (latch) and
        // 577 = 0, and the last write frees input_lut.
        if (value == 0 && previousStrobe != 0) owner = 0;
    } else if (owner == 0) {
        // Any other register in the window claims it while it is free, the data registers of
        // empty_packet included.
        owner = self;
    }
}

}  // namespace

void SimLogic_Attach()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    bool check = true;
    // A value starting with '0' turns the window check off.
    const char *env = getenv("ZK_LOGIC_WINDOW_CHECK");
    if (env != nullptr && env[0] == '0') check = false;
    // Tables, strobe history and owners start empty. Files already in the directory and the
    // violation count are kept.
    s_state = State();
    s_state.windowCheck = check;
    mkdir(dirPath().c_str(), 0755);
    s_state.attached = true;
}

void SimLogic_Detach()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_state.attached = false;
}

void SimLogic_OnWrite(u32 index, u32 value)
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_state.attached) return;
        u32 previous = 0;
        bool strobe = isStrobe(index);
        if (strobe) {
            // Non-strobe registers pass 0 as the previous value; every closing register is a
            // strobe, so checkWindow never needs it for them.
            previous = s_state.strobeLast[index];
            s_state.strobeLast[index] = value;
        }
        // Ownership is checked before latching, and a write that violates it is still latched.
        checkWindow(index, value, previous);
        // Any nonzero value after 0 counts as a rise; writing 2 after 1 latches nothing.
        if (strobe && previous == 0 && value != 0) latch(index);
        switch (index) {
        case REG_CPU_ENTRY: {
            // Selecting an entry shows its stored row in the read-back registers, or zeros for an
            // unknown entry.
            SimLogicRow row = rowOf(s_state.cpu, value);
            Logic_SimPoke(REG_CPU_READ_HIGH, row.high);
            Logic_SimPoke(REG_CPU_READ_LOW, row.low);
            break;
        }
        case REG_IN_ADDR: {
            // Flag addresses show the flag row and others the pending PID row, so an uncommitted
            // row can be read back.
            SimLogicRow row = rowOf(value < 0x100 ? s_state.inFlags : s_state.inPending, value);
            Logic_SimPoke(REG_IN_READ_HIGH, row.high);
            Logic_SimPoke(REG_IN_READ_LOW, row.low);
            break;
        }
        case REG_CH_METER_CHANNEL:
            followChannelMeter(value);
            break;
        case REG_PID_METER_CHANNEL:
        case REG_PID_METER_PID:
            followPidMeter();
            break;
        default:
            break;
        }
    }
    // The tap runs after the lock is released, so it can call the locking functions here without
    // blocking on s_mutex. It is not reached while detached.
    SimLogicTap tap = s_tap.load();
    if (tap != nullptr) tap(index, value);
}

void SimLogic_OnRead(u32 index)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_state.attached) return;
    int w = windowOf(index);
    if (w < 0) return;
    const Window &window = kWindows[w];
    // A read-back ends the sequence that selected it.
    if ((index == window.readBacks[0] || index == window.readBacks[1]) && s_state.owner[w] == threadId())
        s_state.owner[w] = 0;
}

std::map<u32, SimLogicRow> SimLogic_InputLut(SimLutState state)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    RowTable rows = state == SIM_LUT_PENDING ? s_state.inPending : s_state.inCommitted;
    // Flags and PID rows use disjoint address ranges, so the merge loses no row.
    rows.insert(s_state.inFlags.begin(), s_state.inFlags.end());
    return rows;
}

std::map<u32, SimLogicRow> SimLogic_OutputLut(SimLutState state)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return state == SIM_LUT_PENDING ? s_state.outPending : s_state.outCommitted;
}

std::map<u32, SimLogicRow> SimLogic_TsipCpuEntries()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.cpu;
}

std::map<u32, SimLogicRow> SimLogic_RecvEntries()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.recv;
}

std::map<u32, u32> SimLogic_DDRRates()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.ddr;
}

std::map<u32, u32> SimLogic_EmptyPacketEntries()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.empty;
}

std::map<u32, u32> SimLogic_VlanEntries()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_state.vlan;
}

std::vector<std::vector<u8>> SimLogic_SIPackets()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return std::vector<std::vector<u8>>(s_state.siPackets.begin(), s_state.siPackets.end());
}

void SimLogic_ResetTables()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Keeps the attach and check settings but clears every table, the strobe history and the
    // owners; the files are not rewritten.
    bool attached = s_state.attached;
    bool check = s_state.windowCheck;
    s_state = State();
    s_state.attached = attached;
    s_state.windowCheck = check;
}

void SimLogic_SetChannelMeter(u32 logicChannel, u32 total, u32 effective)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    mkdir(dirPath().c_str(), 0755);
    std::vector<MeterLine> lines;
    // Replaces any line for the channel and appends the new one. The registers follow it only when
    // the channel register is next written.
    for (const auto &l : readMeters())
        if (!(l.kind == "channel" && l.a == logicChannel)) lines.push_back(l);
    MeterLine line;
    line.kind = "channel";
    line.a = logicChannel;
    line.b = total;
    line.c = effective;
    lines.push_back(line);
    writeMeters(lines);
}

void SimLogic_SetPidMeter(u32 logicChannel, u32 pid, u32 packets)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    mkdir(dirPath().c_str(), 0755);
    std::vector<MeterLine> lines;
    for (const auto &l : readMeters())
        if (!(l.kind == "pid" && l.a == logicChannel && l.b == pid)) lines.push_back(l);
    MeterLine line;
    line.kind = "pid";
    line.a = logicChannel;
    line.b = pid;
    line.c = packets;
    lines.push_back(line);
    writeMeters(lines);
}

void SimLogic_SetWindowCheck(bool on)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_state.windowCheck = on;
}

u32 SimLogic_WindowViolations() { return s_violations.load(); }

// Null turns the tap off.
void SimLogic_SetTap(SimLogicTap tap) { s_tap = tap; }
