// Small helpers of the TS model's tests: a card with default parameters and
// no model, the model's raw image for byte comparisons, the back board's TS
// standard, and the independent reader of TS.config.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "Comm/parameter/parameter.h"
#include "Params/params_backup.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "param_test_support.h"
#include "zk_test.h"

namespace tsptest {

// The card's pauses (the chassis link's service restarts, the file's retry
// and sync pauses) shortened; nothing here depends on their length.
static const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

inline TSInfo *Model() { return TSP_GetTSParamHandle(); }
inline std::string ConfigPath() { return zktest::RootPath(TS_CONFIG_FILE); }

// The back board's TS standard as the chassis link stores it.
inline void SetStandard(u8 standard)
{
    TResource_TS record;
    memset(&record, 0, sizeof record);
    record.u8SlotID = SLOT_BB;
    record.u8Standard = standard;
    u8 wire[RESOURCE_RECORD_SIZE];
    Resource_ToWire(record, wire);
    Resource_SetSlotResource(SLOT_BB, wire);
}

// Default parameters of the HDMI card in slot 5, no TS model, no file.
inline void FreshCard()
{
    ptest::LogCapture::Get().Clear();
    ptest::ResetStore();
    ptest::SetBoardType(1);
    ptest::SetHWVersion(0);
    Parameter_Init();
    Status_SetSlotID(5);
    TSP_FreeTSInfo(Model());
    unlink(ConfigPath().c_str());
}

// The model a start-up without a file builds: default pools, then the
// streams from the web parameters.
inline void BuildDefault()
{
    TSP_FreeTSInfo(Model());
    const TSInfoInitNum defaults = {0, 0, 0, 0, 0};
    ASSERT_EQ(TSP_InitTSInfo(Model(), &defaults), ZK_SUCCESS);
    ASSERT_EQ(TSP_ConstructInputTS(), ZK_SUCCESS);
}

// Counts and raw records of the five input pools.
inline std::string ModelImage(const TSInfo &m = *TSP_GetTSParamHandle())
{
    std::string out;
    auto add = [&out](const void *p, size_t n) { out.append(static_cast<const char *>(p), n); };
    add(&m.u32InputTSNumber, 4 * 5);
    add(m.pInputTS, sizeof(Input_TSStream) * m.u32InputTSNumber);
    add(m.pInputProgram, sizeof(Input_TSProgram) * m.u32InputProgramNumber);
    add(m.pInputPID, sizeof(Input_TSPID) * m.u32InputPIDNumber);
    add(m.pInputTable, sizeof(TSTable) * m.u32InputTableNumber);
    add(m.pInputDescriptor, sizeof(TSDescriptor) * m.u32InputDescriptorNumber);
    return out;
}

inline int RunTool(const std::string &args, std::string *out = nullptr)
{
    return zktest::Run(std::string("/usr/bin/python3 '") + ZK_SOURCE_DIR + "/sim/tools/ts_config.py' " + args, out);
}

// The independent reader's view of the file; the caller frees it.
inline cJSON *DumpConfig()
{
    std::string out;
    if (RunTool("dump '" + ConfigPath() + "'", &out) != 0) return nullptr;
    return cJSON_Parse(out.c_str());
}

inline double Num(const cJSON *o, const char *key)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
}

inline std::string Str(const cJSON *o, const char *key)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsString(v) ? v->valuestring : std::string("?");
}

inline bool True(const cJSON *o, const char *key) { return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, key)); }

// Hex text of `n` bytes, as the reader prints byte fields.
inline std::string Hex(const void *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        u8 b = static_cast<const u8 *>(p)[i];
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace tsptest
