// Fuzz target: the settings commands as an operator drives them, through
// the web application's request hook and the device MIB's settings rules,
// on the card's own parameter store, rules, TS model and TS-over-IP
// settings (fuzz_settings_stubs.cpp stands in for the hardware).
//
// Input: requests separated by NUL bytes, run in order on a card fresh for
// each input. A request is either
//   - a web request as fuzzweb::Request reads it (fuzz_web_driver.h), or
//   - "snmp\n" and one varbind a line, "<b|a> <channel> <column> <value>"
//     (basic or advanced settings table, INTEGER value): one SET request,
//     judged as the agent does, varbind by varbind on the request's copy of
//     the web copy, and committed whole through the web's adapters.
// Bits 4-6 of the first byte choose the hardware version, bit 7 the SDI
// card instead of the HDMI card.
//
// After every request the parameter refresh runs as its thread would, and
// the target checks what must hold whatever was asked:
//   - every channel of the web and running copies keeps the store's rules
//     (a record that breaks one would be mended behind the operator's back
//     at the next start);
//   - the IP output settings stay usable, running and web copies alike;
//   - the TS model passes the check its stored configuration is loaded by;
//   - a refused request changes nothing;
// and after the last request, that the pages' own forms, read back and sent
// again unchanged, are accepted and change nothing, and that the JSON
// recovery file brings the settings back as they were.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_json.h"
#include "CommonModules/Log/log.h"
#include "Comm/parameter/parameter_records.h"
#include "Comm/parameter/parameter_refresh.h"
#include "Comm/parameter/parameter_rules.h"
#include "Driver/gpio.h"
#include "Encoder/encode/encode.h"
#include "Lib-snmp/snmp_rules.h"
#include "StatusProcess/resource.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_dest.h"
#include "Tsip/tsip.h"
#include "Web/web_adapter_params.h"
#include "Web/web_params_table.h"
#include "fuzz_settings_stubs.h"
#include "fuzz_web_driver.h"

namespace {

void check(bool holds)
{
    if (!holds) __builtin_trap();
}

// ---- the card ----

void addOutputBoard(u8 slot)
{
    TResource_TS record;
    memset(&record, 0, sizeof record);
    record.u8SlotID = slot;
    record.u8BoardFunctionType = 3;
    record.u8PortNum = 2;
    record.u16OutputChannelNum = 16;
    snprintf(reinterpret_cast<char *>(record.u8BoardDescriptor), sizeof record.u8BoardDescriptor, "OUT-%u", slot);
    u8 wire[RESOURCE_RECORD_SIZE];
    Resource_ToWire(record, wire);
    Resource_SetSlotResource(slot, wire);
}

EncoderParamsStatus s_refresh;

void makeCard()
{
    static bool made = false;
    if (made) return;
    made = true;
    fuzzweb::MakeCard();
    // Only errors are logged: every line is synced to the log's file.
    for (const char *level : {"DEBUG", "INFO", "WARNING"}) Log_SetLevel(level, 0);
    for (u8 slot : fuzzsettings::OUTPUT_SLOTS) addOutputBoard(slot);
    Parameter_InitParamsStatus(&s_refresh);
}

// A fresh card of the given board: default settings and the TS model a
// start-up without a stored configuration builds.
void freshCard(u32 boardType, u32 hwVersion)
{
    fuzzsettings::SetBoard(boardType, hwVersion);
    Parameter_SetHWType();
    Parameter_Init();
    Parameter_DefaultRtmpParameter();
    Parameter_SetRtmpOutputFlag(false);
    TSIP_InitDefaultParameter();
    TSP_ResetDestState();
    TSP_SetApplyFlag(0);
    // The pools are kept between inputs unless one has grown.
    TSInfo *model = TSP_GetTSParamHandle();
    if (model->pInputTS != nullptr && model->u32InputTSNumber == TSP_DEFAULT_TS_NUM &&
        model->u32InputProgramNumber == TSP_DEFAULT_PROGRAM_NUM && model->u32InputPIDNumber == TSP_DEFAULT_PID_NUM &&
        model->u32InputTableNumber == TSP_DEFAULT_TABLE_NUM &&
        model->u32InputDescriptorNumber == TSP_DEFAULT_DESCRIPTOR_NUM) {
        check(TSP_ClearTSInfo(model) == ZK_SUCCESS);
    } else {
        TSP_FreeTSInfo(model);
        const TSInfoInitNum defaults = {0, 0, 0, 0, 0};
        check(TSP_InitTSInfo(model, &defaults) == ZK_SUCCESS);
    }
    check(TSP_ConstructInputTS() == ZK_SUCCESS);
}

// What the parameter refresh thread does on a notification.
void refresh()
{
    {
        ParameterWebGuard guard;
        Parameter_ModifyParams(Parameter_GetParamsHandle(), Parameter_GetParamsHandle_Web(), &s_refresh);
        Parameter_WriteParamsToFile();
    }
    Parameter_HandleParamsStatus(&s_refresh);
}

// ---- what the card holds ----

// What a request may change, taken before it; the TS model's input pools
// as bytes (kept in one buffer between requests).
struct CardState {
    Encoder_Parameter web;
    TsipOutput_Params tsipWeb;
    std::vector<u8> model;
    u8 applyFlag;
};
CardState s_before;

template <typename F>
void forEachPool(const TSInfo &m, F f)
{
    f(&m.u32InputTSNumber, 5 * sizeof(u32));
    f(m.pInputTS, sizeof(Input_TSStream) * m.u32InputTSNumber);
    f(m.pInputProgram, sizeof(Input_TSProgram) * m.u32InputProgramNumber);
    f(m.pInputPID, sizeof(Input_TSPID) * m.u32InputPIDNumber);
    f(m.pInputTable, sizeof(TSTable) * m.u32InputTableNumber);
    f(m.pInputDescriptor, sizeof(TSDescriptor) * m.u32InputDescriptorNumber);
}

void takeState(CardState *s)
{
    s->web = *Parameter_GetParamsHandle_Web();
    s->tsipWeb = *Parameter_GetTsipParamsHandle_Web();
    s->model.clear();
    forEachPool(*TSP_GetTSParamHandle(), [s](const void *p, size_t n) {
        if (p != nullptr) s->model.insert(s->model.end(), static_cast<const u8 *>(p), static_cast<const u8 *>(p) + n);
    });
    s->applyFlag = TSP_GetApplyFlag();
}

bool modelUnchanged(const CardState &s)
{
    size_t at = 0;
    bool same = true;
    forEachPool(*TSP_GetTSParamHandle(), [&](const void *p, size_t n) {
        if (p == nullptr) return;
        same = same && at + n <= s.model.size() && memcmp(s.model.data() + at, p, n) == 0;
        at += n;
    });
    return same && at == s.model.size();
}

bool unchanged(const CardState &s)
{
    return memcmp(&s.web, Parameter_GetParamsHandle_Web(), sizeof s.web) == 0 &&
           memcmp(&s.tsipWeb, Parameter_GetTsipParamsHandle_Web(), sizeof s.tsipWeb) == 0 &&
           s.applyFlag == TSP_GetApplyFlag() && modelUnchanged(s);
}

bool keepsRules(const Encoder_Parameter &record)
{
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch)
        if (Param_BrokenRule(record, ch) != nullptr) return false;
    return true;
}

bool usable(const TsipOutput_Params &p) { return TSIP_CheckOutputParameter(p).field == TSIP_FIELD_NONE; }

// The TS model's check is the costly one: made when the model changed.
void checkCard(bool modelChanged = true)
{
    check(keepsRules(*Parameter_GetParamsHandle_Web()));
    check(keepsRules(*Parameter_GetParamsHandle()));
    check(usable(*Parameter_GetTsipParamsHandle_Web()));
    check(usable(*Parameter_GetTsipParamsHandle()));
    if (modelChanged) check(TSP_CheckTSInfo(TSP_GetTSParamHandle()) == ZK_SUCCESS);
}

// ---- one SET request of the device MIB ----

// The varbinds of "snmp\n..."; false when the text is no such request.
struct Varbind {
    bool advanced;
    u32 channel, column;
    s32 value;
};

bool parseSet(const std::string &text, std::vector<Varbind> *out)
{
    if (text.compare(0, 5, "snmp\n") != 0) return false;
    size_t at = 5;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        char table = 0;
        unsigned channel = 0, column = 0;
        long long value = 0;
        if (sscanf(line.c_str(), "%c %u %u %lld", &table, &channel, &column, &value) != 4) continue;
        if ((table != 'a' && table != 'b') || value < INT32_MIN || value > INT32_MAX) continue;
        out->push_back({table == 'a', channel, column, (s32)value});
    }
    return true;
}

MibFacts factsOf(u32 channel, const Encoder_Parameter &record)
{
    MibFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.hwType = Parameter_GetHWType();
    facts.hwVersion = PIN_GetHWVerSion();
    facts.statusOk = web_GetEncodeStatus(channel, &facts.status) == ZK_SUCCESS;
    facts.inputOk = Encode_GetResolutionSize(record.VID_InputResolution[channel].value, &facts.input) == 0;
    return facts;
}

// The writes of one settings table, judged together on *edit as the agent
// does: basic table first, then the advanced one.
bool judgeTables(Encoder_Parameter *edit, const std::vector<Varbind> &varbinds, MibVerdict *verdicts)
{
    MibFacts facts[PARAM_CHANNEL_NUM];
    for (u32 channel = 0; channel < PARAM_CHANNEL_NUM; ++channel) facts[channel] = factsOf(channel, *edit);
    for (int advanced = 0; advanced < 2; ++advanced) {
        size_t count = 0;
        const MibColumn *columns = advanced ? mib_AdvanceColumns(&count) : mib_BasicColumns(&count);
        std::vector<MibWrite> writes;
        for (const Varbind &vb : varbinds) {
            if (vb.advanced != (advanced == 1)) continue;
            const MibColumn *column = mib_FindColumn(columns, count, vb.column);
            if (column == nullptr || column->kind == MIB_COL_INDEX || column->kind == MIB_COL_RESTEXT ||
                column->kind == MIB_COL_PROGNAME || column->kind == MIB_COL_PROVNAME ||
                vb.channel >= PARAM_CHANNEL_NUM)
                return false;
            writes.push_back({column, vb.channel, vb.value});
        }
        verdicts[advanced] = {MIB_ACCEPTED, 0, nullptr, false};
        if (writes.empty()) continue;
        const Encoder_Parameter before = *edit;
        verdicts[advanced] = mib_Judge(edit, writes.data(), writes.size(), facts);
        if (verdicts[advanced].kind != MIB_ACCEPTED) {
            // A refusal writes nothing.
            check(memcmp(edit, &before, sizeof before) == 0);
            return false;
        }
        // What the MIB accepts, the page's table takes as well.
        for (const MibWrite &w : writes)
            check(Param_CellTakes(w.column->offset, {facts[0].hwType, facts[0].hwVersion},
                                  mib_Cell(&before, *w.column, w.channel)->value,
                                  mib_Cell(edit, *w.column, w.channel)->value));
        check(keepsRules(*edit));
    }
    return true;
}

// Judged as the whole request leaves the channels, on a copy of the web
// copy; committed whole (only the cells it changed) or not at all. The same
// varbinds in the other order get the same verdict and leave the same
// record. True when committed.
bool runSet(const std::vector<Varbind> &varbinds)
{
    if (varbinds.empty()) return false;
    ParameterWebGuard guard;
    const Encoder_Parameter original = *Parameter_GetParamsHandle_Web();
    Encoder_Parameter edit = original, reversed = original;
    MibVerdict verdicts[2], others[2];
    const bool accepted = judgeTables(&edit, varbinds, verdicts);
    const std::vector<Varbind> backwards(varbinds.rbegin(), varbinds.rend());
    check(judgeTables(&reversed, backwards, others) == accepted);
    if (!accepted) return false;
    check(memcmp(&edit, &reversed, sizeof edit) == 0);
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    Parameter_Common *to = Param_Cells(web);
    const Parameter_Common *from = Param_Cells(&edit), *was = Param_Cells(&original);
    for (u32 i = 0; i < ENCODER_PARAM_CELLS; ++i)
        if (from[i].value != was[i].value) to[i].value = from[i].value;
    return web_SetSubboardParams(web) == ZK_SUCCESS;
}

// ---- the pages' forms sent back ----

long post(const std::string &key, cJSON *body, cJSON **reply = nullptr)
{
    char *text = cJSON_PrintUnformatted(body);
    std::string request = std::string("\x01POST /") + key + " HTTP/1.1\n" + (text != nullptr ? text : "");
    cJSON_free(text);
    return fuzzweb::Request(reinterpret_cast<const uint8_t *>(request.data()), request.size(), reply);
}

cJSON *tokenOnly()
{
    cJSON *body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "token", "fuzz");
    return body;
}

// The reply's "data" with the token added: the form as the page sends it
// back; null when the read failed.
cJSON *readForm(const char *key)
{
    cJSON *body = tokenOnly();
    cJSON *reply = nullptr;
    const long code = post(key, body, &reply);
    cJSON_Delete(body);
    check(code == 0);
    cJSON *form = cJSON_DetachItemFromObjectCaseSensitive(reply, "data");
    cJSON_Delete(reply);
    check(cJSON_IsObject(form));
    cJSON_AddStringToObject(form, "token", "fuzz");
    return form;
}

// The encoder settings: every value the page shows is taken back, and only
// the volumes (shown in whole decibels) may change.
void sendEncoderFormBack()
{
    cJSON *form = readForm("GetSubboardParam.w");
    const Encoder_Parameter before = *Parameter_GetParamsHandle_Web();
    check(post("SetSubboardParam.w", form) == 0);
    cJSON_Delete(form);
    const Encoder_Parameter &after = *Parameter_GetParamsHandle_Web();
    size_t count = 0;
    const WebParamField *fields = web_ParamFields(&count);
    for (size_t i = 0; i < count; ++i) {
        if (fields[i].scale != 1) continue;
        for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch)
            check(web_ParamFieldCell(&before, fields[i], ch)->value == web_ParamFieldCell(&after, fields[i], ch)->value);
    }
}

u32 dotted(const char *text)
{
    unsigned o[4] = {0, 0, 0, 0};
    check(sscanf(text, "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]) == 4);
    return o[0] << 24 | o[1] << 16 | o[2] << 8 | o[3];
}

// The IP output settings: the form read back, with the texts of the reply
// as the numbers a set takes, is taken back and changes nothing.
void sendOutputFormBack()
{
    cJSON *form = readForm("GetIPOutputSettings.w");
    cJSON_DeleteItemFromObjectCaseSensitive(form, "mac");
    const cJSON *port = nullptr;
    cJSON_ArrayForEach(port, cJSON_GetObjectItemCaseSensitive(form, "portlist"))
    {
        cJSON *channel = nullptr;
        cJSON_ArrayForEach(channel, cJSON_GetObjectItemCaseSensitive(port, "channellist"))
        {
            const cJSON *ip = cJSON_GetObjectItemCaseSensitive(channel, "ip");
            const cJSON *mac = cJSON_GetObjectItemCaseSensitive(channel, "mac");
            check(cJSON_IsString(ip) && cJSON_IsString(mac));
            u32 word0 = 0, word1 = 0;
            check(mib_ParseMac(mac->valuestring, strlen(mac->valuestring), &word0, &word1));
            cJSON_ReplaceItemInObjectCaseSensitive(channel, "ip", cJSON_CreateNumber(dotted(ip->valuestring)));
            cJSON_DeleteItemFromObjectCaseSensitive(channel, "mac");
            cJSON_AddNumberToObject(channel, "mac1", word0);
            cJSON_AddNumberToObject(channel, "mac2", word1);
        }
    }
    const TsipOutput_Params before = *Parameter_GetTsipParamsHandle_Web();
    check(post("SetIPOutputSetting.w", form) == 0);
    cJSON_Delete(form);
    check(memcmp(&before, Parameter_GetTsipParamsHandle_Web(), sizeof before) == 0);
}

// The JSON recovery file, written from the copies and read back as a
// start-up with an unusable image reads it: the card comes back as it was.
void checkRecovery()
{
    const Encoder_Parameter web = *Parameter_GetParamsHandle_Web();
    const TsipOutput_Params tsip = *Parameter_GetTsipParamsHandle_Web();
    cJSON *saved = cJSON_CreateObject();
    DATA_Save_EncodeParameter(saved);
    DATA_Save_TsipOutputParams(saved);
    char *text = cJSON_PrintUnformatted(saved);
    cJSON_Delete(saved);
    check(text != nullptr);
    cJSON *read = cJSON_Parse(text);
    cJSON_free(text);
    check(DATA_Recovery_EncodeParameter(read) == 0 && DATA_Recovery_TsipOutputParams(read) == 0);
    cJSON_Delete(read);
    check(memcmp(&web, Parameter_GetParamsHandle_Web(), sizeof web) == 0);
    check(memcmp(&tsip, Parameter_GetTsipParamsHandle_Web(), sizeof tsip) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    makeCard();
    const u8 board = size > 0 ? data[0] : 0;
    freshCard((board & 0x80) != 0 ? 0 : 1, (board >> 4) & 7);
    checkCard();

    const uint8_t *end = data + size;
    for (const uint8_t *at = data; at < end;) {
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(at, 0, (size_t)(end - at)));
        const uint8_t *stop = nul != nullptr ? nul : end;
        const std::string text(reinterpret_cast<const char *>(at), (size_t)(stop - at));
        at = stop + 1;

        takeState(&s_before);
        std::vector<Varbind> varbinds;
        bool refused;
        if (parseSet(text, &varbinds)) {
            refused = !runSet(varbinds);
        } else {
            const long code = fuzzweb::Request(reinterpret_cast<const uint8_t *>(text.data()), text.size());
            refused = code != 0;
        }
        // A refused request changes nothing (a request no command serves
        // counts as refused).
        if (refused) check(unchanged(s_before));
        refresh();
        checkCard(!modelUnchanged(s_before));
    }
    takeState(&s_before);
    sendEncoderFormBack();
    refresh();
    checkCard(!modelUnchanged(s_before));
    sendOutputFormBack();
    refresh();
    checkRecovery();
    return 0;
}
