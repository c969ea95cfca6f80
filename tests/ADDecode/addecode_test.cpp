/*
 * Helpers for the receiver tests. A single LogCapture, built on first use, turns log output off
 * except the mode named CUSTOM and collects every line under a mutex. StartBoard builds a fresh
 * simulated card and empties the I2C journal, so the test sees only later transfers. JournalClock
 * records each transfer with its time through a watcher callback.
 */
#include "addecode_test.h"

#include <string.h>
#include <unistd.h>

#include "ADDecode/ad_decode_internal.h"
#include "ADDecode/adv7180.h"
#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/i2c.h"
#include "Driver/logic_access.h"
#include "OS/zk_platform.h"
#include "ZelkorCc/cc_device.h"
#include "zk_test.h"

namespace adtest {

LogCapture &LogCapture::Get()
{
    // A function-local static, so it is built once on the first call, and that build is
    // thread-safe.
    static LogCapture capture;
    return capture;
}

LogCapture::LogCapture()
{
    ZKLog_Init();
    Log_SetLevel(LOG_DEBUG, 1);
    LogCtrl *ctrl = Log_GetLogCtrlParams();
    for (auto &mode : ctrl->stLogParams.stLogOutputMode) {
        const char *name = mode.pcstr.load();
        if (name == nullptr) continue;
        // Every output mode except CUSTOM is switched off, so lines reach only Sink.
        mode.u8Value = strcmp(name, "CUSTOM") == 0 ? 1 : 0;
    }
    ctrl->CustomLog = &LogCapture::Sink;
}

int LogCapture::Sink(const char *level, const char *module, const char *text)
{
    LogCapture &c = Get();
    std::lock_guard<std::mutex> lock(c.m_mutex);
    c.m_lines.push_back(std::string("[") + level + "][" + module + "]" + text);
    return 0;
}

std::vector<std::string> LogCapture::Lines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

size_t LogCapture::Count(const std::string &needle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    // A line counts once however often the needle occurs in it.
    for (const auto &l : m_lines) n += l.find(needle) != std::string::npos;
    return n;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

void StartBoard(u32 boardType)
{
    // Installs the capture first, so that lines logged while the devices open are kept.
    LogCapture::Get();
    logic_CloseDevice();
    // The register file is deleted so each board starts from fresh registers; kBoardAbsent leaves
    // the logic device closed.
    unlink(zktest::RootPath("/sim/logic.regs").c_str());
    if (boardType != kBoardAbsent) {
        logic_OpenDevice();
        Logic_SimPoke(14, boardType);
    }
    ZK_I2C_Init();
    ADV7180_I2C_Open();
    cc_OpenDev();
    Parameter_Init();
    ad_registry_clear();
    I2C_SimSetJournal(true);
    ClearI2cJournal();
}

std::vector<std::string> I2cJournal() { return zktest::ReadLines(zktest::RootPath("/sim/i2c.journal")); }

void ClearI2cJournal() { zktest::WriteFile(zktest::RootPath("/sim/i2c.journal"), ""); }

size_t CountReads(const std::vector<std::string> &journal, u32 bus, u8 chip, u8 reg)
{
    char prefix[48];
    // The journal shows the 7-bit address: chip 0x40 is matched as "0x20". rfind at 0 makes this a
    // prefix match.
    snprintf(prefix, sizeof prefix, "i2c-%u 0x%02x w:%02x r:1 ", bus, chip >> 1, reg);
    size_t n = 0;
    for (const auto &line : journal) n += line.rfind(prefix, 0) == 0;
    return n;
}

JournalClock::JournalClock()
{
    ClearI2cJournal();
    // The journal is emptied first; the watcher gets this object as its context.
    I2C_SimSetWatcher(&JournalClock::take, this);
}

// Removing the watcher keeps callbacks from reaching a destroyed object.
JournalClock::~JournalClock() { I2C_SimSetWatcher(nullptr, nullptr); }

void JournalClock::take(const char *line, u64 us, void *self)
{
    JournalClock *clock = static_cast<JournalClock *>(self);
    std::lock_guard<std::mutex> lock(clock->m_mutex);
    clock->m_lines.push_back({us, line});
}

std::vector<JournalClock::Line> JournalClock::Lines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::string Multipart(const std::string &data, const std::string &fileName)
{
    const std::string boundary = "------WebKitFormBoundary7MA4YWxkTrZu0gW";
    // Lines end in CRLF, and the closing boundary carries a trailing "--".
    return boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n" +
           "Content-Type: application/octet-stream\r\n" + "\r\n" + data + "\r\n" + boundary + "--\r\n";
}

int EdidDecode(const std::string &path, std::string *report)
{
    // The path is single-quoted for the shell, and stderr is merged into the report.
    return zktest::Run("edid-decode -c '" + path + "' 2>&1", report);
}

}  // namespace adtest
