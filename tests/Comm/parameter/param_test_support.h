// Small helpers of the parameter store's tests: the board the store reads
// (board type register, hardware version pins), a capture of the log, and a
// clean store between cases.
#pragma once

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Params/params.h"
#include "Params/params_backup.h"
#include "UserAuthor/user_author.h"
#include "zk_test.h"

namespace ptest {

// Board type register 14: 1 HDMI card, 0 SDI/composite card, anything else
// (0xFFFFFFFF: no logic) the "other" side of every board-type test.
inline void SetBoardType(u32 type)
{
    static bool mapped = (FPGA_Init(), true);
    (void)mapped;
    FPGA_REG_Write(14, type);
}

// Hardware version pins 16, 32, 24 (bits 0, 1, 2) as the simulated sysfs
// tree holds them.
inline void SetHWVersion(u32 version)
{
    const u32 pins[3] = {16, 32, 24};
    for (int bit = 0; bit < 3; ++bit) {
        std::string dir = zktest::RootPath("/sys/class/gpio/gpio" + std::to_string(pins[bit] + 906));
        zktest::MakeDirs(dir);
        zktest::WriteFile(dir + "/direction", "in\n");
        zktest::WriteFile(dir + "/edge", "none\n");
        zktest::WriteFile(dir + "/value", ((version >> bit) & 1) ? "1\n" : "0\n");
    }
    PIN_ForgetHWVerSion();
}

// Every log line that passes the filters, with DEBUG switched on.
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
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    size_t Count(const std::string &needle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto &l : m_lines) n += l.find(needle) != std::string::npos;
        return n;
    }
    bool Contains(const std::string &needle) { return Count(needle) != 0; }
    // Waits (event-driven, generous bound) until `needle` was logged `times` times.
    bool WaitFor(const std::string &needle, size_t times, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
            size_t n = 0;
            for (const auto &l : m_lines) n += l.find(needle) != std::string::npos;
            return n >= times;
        });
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
        {
            std::lock_guard<std::mutex> lock(c.m_mutex);
            c.m_lines.push_back(std::string("[") + level + "][" + module + "]" + text);
        }
        c.m_cv.notify_all();
        return 0;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
};

inline std::string ImagePath() { return zktest::RootPath(PARAMS_FILE); }
inline std::string JsonPath() { return zktest::RootPath("/zelkor_data/oid.json"); }

// A clean store: all records zero and, unless kept, no settings files (as
// at a process start after the files were lost).
inline void ResetStore(bool keepFiles = false)
{
    zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
    if (!keepFiles)
        zktest::Run("rm -f '" + zktest::RootPath("/zelkor_data") + "'/KV_QV_4.conf* '" +
                    zktest::RootPath("/zelkor_data") + "'/oid.json*");
    memset(Parameter_GetParamsHandle(), 0, sizeof(Encoder_Parameter));
    memset(Parameter_GetParamsHandle_Web(), 0, sizeof(Encoder_Parameter));
    memset(Parameter_GetTsipParamsHandle(), 0, sizeof(TsipOutput_Params));
    memset(Parameter_GetTsipParamsHandle_Web(), 0, sizeof(TsipOutput_Params));
    memset(Parameter_GetRtmpParamsHandle(), 0, sizeof(Rtmp_Params));
    memset(PARAMS_GetCurParamsHandler(), 0, sizeof(ST_ZK_PARAMS));
    Parameter_ClearAdvanceParamsDefaultFlag();
}

// The factory settings of an HDMI card in a clean store (files written), the
// log capture cleared, the user allowed to modify.
inline void FactoryStore()
{
    LogCapture::Get().Clear();
    ResetStore();
    ZKUser_SetSuperUser();
    SetBoardType(1);
    PARAMS_Encode_Default();
}

// Runs the independent image tool; its standard output in *out.
inline int RunImageTool(const std::string &args, std::string *out = nullptr)
{
    return zktest::Run(std::string("/usr/bin/python3 '") + ZK_SOURCE_DIR + "/sim/tools/param_image.py' " + args, out);
}

}  // namespace ptest
