/*
 * Registers the card's MIB with net-snmp's agent: two scalars and four tables, each table served
 * by net-snmp's iterator helper over a fixed list of rows whose index minus one is the channel.
 * GETs read fresh copies of the encoder record and the TS-over-IP output record through the web
 * adapters. SETs follow net-snmp's modes: RESERVE1 checks each varbind's type and size, RESERVE2
 * opens the one shared Edit (taking the web-copy lock) and stages the varbinds into copies, the
 * first ACTION commits every staged change, and COMMIT, FREE or UNDO release the lock. A written
 * reboot is only flagged here; mib_RunPendingWork carries it out later, outside the request.
 */
#include "Lib-snmp/snmp_mib.h"

#include <arpa/inet.h>
// The log module's level names give way to syslog's, which net-snmp uses;
// this file writes the card log's levels as their texts.
#include "CommonModules/Log/log.h"
#undef LOG_ERROR
#undef LOG_WARNING
#undef LOG_INFO
#undef LOG_DEBUG

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_rules.h"
#include "Driver/gpio.h"
#include "Lib-snmp/snmp_rules.h"
#include "Web/web_adapter.h"
#include "Web/web_adapter_params.h"
#include "Web/web_convert.h"

namespace {

// ---- the objects ----

#define MIB_ARC 1, 3, 6, 1, 4, 1, MIB_ENTERPRISE, 8
// The registration points: the four tables are registered at the OIDs held in their Table entries
// below, and the two scalars go through registerScalar; lengths come from OID_LENGTH, which needs
// these to stay real arrays.
const oid kBaseInfoTable[] = {MIB_ARC, 1, 1};
const oid kBasicSettingTable[] = {MIB_ARC, 2, 1};
const oid kAdvanceSettingTable[] = {MIB_ARC, 2, 2};
const oid kHdtpTestMode[] = {MIB_ARC, 2, 3};
const oid kIpOutputSettingsTable[] = {MIB_ARC, 3, 1};
const oid kReboot[] = {MIB_ARC, 10, 1};
#undef MIB_ARC

// Highest column of ipOutputSettingsTable, given to registerTable as max_column; getOutput answers
// columns 1 to 6 and refuses any other as no such object.
constexpr u32 IPOUT_COLUMNS = 6;
// Column 1 is the row index and column 2 the status text; handle_baseInfoTable answers no others.
constexpr u32 BASEINFO_COLUMNS = 2;
// checkOutputSyntax demands exactly this many octets, so a MAC text of any other length is refused
// in RESERVE1 before mib_ParseMac sees it.
constexpr size_t MAC_TEXT_BYTES = 17;  // XX:XX:XX:XX:XX:XX, the only form the MIB gives
// checkSettingSyntax caps a name varbind at this size, and the staging buffers in Edit hold one
// byte more.
constexpr size_t NAME_BYTES = PARAM_NAME_BYTES;  // of a stored name, and of the UTF-8 a manager writes

// ---- rows ----

// Every table has the rows 1 and 2 (channels 0 and 1) for the agent's life;
// each keeps them in a list of its own, which the iterator walks.
struct Row {
    // The row's INTEGER index, 1 or 2; rowChannel turns it into the channel by subtracting one.
    long index;
    // The next row of the same table's list, or null at its end.
    Row *next;
};

// One static description per table; registerTable points the iterator's myvoid at it so firstRow
// can find the row list, which is why each Table lives at file scope for the agent's whole life.
struct Table {
    const char *name;
    const oid *id;
    size_t idLength;
    u32 maxColumn;
    int access;
    Netsnmp_Node_Handler *handler;
    Row *rows;
};

// Pushes the new row on the head of the list, so creating rows 1 then 2 leaves the walk order 2,
// 1. Returns null when allocation fails, and registerTable ignores that result.
Row *createEntry(Table &table, long index)
{
    Row *row = SNMP_MALLOC_TYPEDEF(Row);
    if (row == nullptr) return nullptr;
    row->index = index;
    row->next = table.rows;
    table.rows = row;
    return row;
}

// The iterator's step: loopContext holds the row still to visit; the row goes out as the data
// context that handlers read back through netsnmp_extract_iterator_context, and a null row ends
// the walk.
netsnmp_variable_list *nextRow(void **loopContext, void **dataContext, netsnmp_variable_list *index,
                               netsnmp_iterator_info *)
{
    Row *row = static_cast<Row *>(*loopContext);
    if (row == nullptr) return nullptr;
    snmp_set_var_typed_integer(index, ASN_INTEGER, row->index);
    *dataContext = row;
    *loopContext = row->next;
    return index;
}

// Starts each walk at the head of the Table reached through info->myvoid, then shares nextRow's
// step.
netsnmp_variable_list *firstRow(void **loopContext, void **dataContext, netsnmp_variable_list *index,
                                netsnmp_iterator_info *info)
{
    *loopContext = static_cast<Table *>(info->myvoid)->rows;
    return nextRow(loopContext, dataContext, index, info);
}

// Builds a registration with one INTEGER index and columns 1 to maxColumn, hooked to firstRow and
// nextRow; when any allocation fails the table is left out of the agent with a log line.
void registerTable(Table &table)
{
    netsnmp_handler_registration *reg =
        netsnmp_create_handler_registration(table.name, table.handler, table.id, table.idLength, table.access);
    netsnmp_table_registration_info *tableInfo = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    netsnmp_iterator_info *iterator = SNMP_MALLOC_TYPEDEF(netsnmp_iterator_info);
    if (reg == nullptr || tableInfo == nullptr || iterator == nullptr) {
        ZK_LOG("ERROR", "SNMP", "%s not registered: out of memory\n", table.name);
        SNMP_FREE(tableInfo);
        SNMP_FREE(iterator);
        if (reg != nullptr) netsnmp_handler_registration_free(reg);
        return;
    }
    netsnmp_table_helper_add_indexes(tableInfo, ASN_INTEGER, 0);
    tableInfo->min_column = 1;
    tableInfo->max_column = table.maxColumn;
    iterator->get_first_data_point = firstRow;
    iterator->get_next_data_point = nextRow;
    iterator->table_reginfo = tableInfo;
    iterator->myvoid = &table;
    // Rows are added only after the registration succeeds, so a table that failed to register
    // never gets a row list.
    if (netsnmp_register_table_iterator(reg, iterator) != MIB_REGISTERED_OK) {
        ZK_LOG("ERROR", "SNMP", "%s not registered\n", table.name);
        return;
    }
    // The two fixed rows; rowChannel maps index 1 to channel 0 and index 2 to channel 1.
    createEntry(table, 1);
    createEntry(table, 2);
}

// ---- one SET request ----

// A SET is all or nothing over every varbind of the request, in every table:
// RESERVE2 takes the web-copy lock, copies the web copies and applies the
// varbinds to that copy, a table's varbinds judged together as the request
// leaves the record (whatever their order); the first
// ACTION commits the whole copy through the web's adapters, exactly as the
// settings pages do; COMMIT, UNDO or FREE ends the request and the lock.
struct Edit {
    // True while a request holds the web-copy lock; every handler's RESERVE2 joins the open edit
    // instead of starting a new one.
    bool active = false;
    // Set by the first ACTION so the ACTION passes of the other handlers in the same request do
    // not commit again.
    bool committed = false;
    // The encoder record or a name must be written back at commit.
    bool encoder = false;
    // The TS-over-IP output record must be applied at commit.
    bool tsip = false;
    Encoder_Parameter original;  // the web copy as the request found it
    Encoder_Parameter params;    // ... and with the request's varbinds
    TsipOutput_Params outputs;
    // Names to store (DVB form), per channel: [0] program, [1] provider.
    bool name[PARAM_CHANNEL_NUM][2] = {};
    // Converted name bytes from web_ServiceNameFits; meaningful only where the matching name flag
    // is true.
    u8 nameBytes[PARAM_CHANNEL_NUM][2][NAME_BYTES + 1];
    // A written 0 on the reboot scalar; turned into s_rebootPending only when the commit reaches
    // its end.
    bool reboot = false;
};
// The one edit of the request in progress, shared by all handlers, so varbinds of several tables
// in one SET land in one copy and commit together.
Edit s_edit;

// Set by editCommit and taken with exchange by mib_RunPendingWork, so one written 0 gives exactly
// one reboot request however often that function runs.
std::atomic<bool> s_rebootPending{false};

// The first call of a request takes the web lock, clears the flags and snapshots both web copies;
// later calls return the same Edit untouched, so varbinds staged by earlier handlers survive.
Edit &editBegin()
{
    if (!s_edit.active) {
        Parameter_LockWeb();
        s_edit.active = true;
        s_edit.committed = false;
        s_edit.encoder = s_edit.tsip = s_edit.reboot = false;
        memset(s_edit.name, 0, sizeof s_edit.name);
        s_edit.original = *Parameter_GetParamsHandle_Web();
        s_edit.params = s_edit.original;
        s_edit.outputs = *Parameter_GetTsipParamsHandle_Web();
    }
    return s_edit;
}

// Does nothing when no edit is open, so COMMIT, FREE or UNDO reaching several handlers releases
// the lock once.
void editEnd()
{
    if (!s_edit.active) return;
    s_edit.active = false;
    Parameter_UnlockWeb();
}

// The first ACTION of a request: every varbind has passed; apply them all.
int editCommit()
{
    // Every handler's ACTION calls this; only the first of a request does any work.
    if (!s_edit.active || s_edit.committed) return SNMP_ERR_NOERROR;
    // Marked before applying, so a failure below is not retried by the next handler's ACTION.
    s_edit.committed = true;
    if (s_edit.encoder) {
        // Only the cells the request changed: the input drivers write what
        // they detect into the web copy too, and that must not be undone.
        Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
        Parameter_Common *to = Param_Cells(web);
        const Parameter_Common *from = Param_Cells(&s_edit.params), *was = Param_Cells(&s_edit.original);
        // Example: if the request changed cell 5 from 1 to 2 while a driver changed cell 7 since
        // the snapshot, only cell 5 is written and the driver's cell 7 stays.
        for (u32 i = 0; i < ENCODER_PARAM_CELLS; ++i)
            if (from[i].value != was[i].value) to[i].value = from[i].value;
        for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
            if (s_edit.name[ch][0]) web_SetProgramName(ch, s_edit.nameBytes[ch][0]);
            if (s_edit.name[ch][1]) web_SetProviderName(ch, s_edit.nameBytes[ch][1]);
        }
        // The whole web copy, request cells and names included, goes to the adapter; a refusal
        // becomes wrongValue on this handler's varbind.
        zkErrCode err = web_SetSubboardParams(web);
        if (err != ZK_SUCCESS) {
            ZK_LOG("ERROR", "SNMP", "web_SetSubboardParams return 0x%x!\n", (u32)err);
            return SNMP_ERR_WRONGVALUE;
        }
    }
    if (s_edit.tsip) {
        // The apply leaves the record as applied in the web copy.
        zkErrCode err = web_SetTsipOutputParams(&s_edit.outputs);
        if (err != ZK_SUCCESS) {
            ZK_LOG("ERROR", "SNMP", "web_SetTsipOutputParams return 0x%x!\n", (u32)err);
            return SNMP_ERR_GENERR;
        }
    }
    // Reached only when both applies succeeded, so a failed commit never schedules a reboot.
    if (s_edit.reboot) s_rebootPending = true;
    return SNMP_ERR_NOERROR;
}

// The modes every writable handler shares once its own RESERVE1 and
// RESERVE2 are done. Returns true when the mode was one of them.
bool commonSetMode(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    // ACTION commits; COMMIT, FREE and UNDO all end the request the same way, so a failed request
    // keeps nothing staged. Any other mode is left to the caller.
    switch (reqinfo->mode) {
    case MODE_SET_ACTION: {
        int err = editCommit();
        // The commit error is reported against the first varbind of the handler whose ACTION ran
        // first.
        if (err != SNMP_ERR_NOERROR) netsnmp_set_request_error(reqinfo, requests, err);
        return true;
    }
    case MODE_SET_COMMIT:
    case MODE_SET_FREE:
    case MODE_SET_UNDO:
        editEnd();
        return true;
    default:
        return false;
    }
}

// ---- facts of a channel the checks read ----

MibFacts channelFacts(u32 channel, const Encoder_Parameter &record)
{
    // Zeroed first so fields left unset below read as zero in the checks.
    MibFacts facts;
    memset(&facts, 0, sizeof facts);
    facts.hwType = Parameter_GetHWType();
    facts.hwVersion = PIN_GetHWVerSion();
    // statusOk tells the checks whether status holds a live reading; a failed read leaves status
    // all zero.
    facts.statusOk = web_GetEncodeStatus(channel, &facts.status) == ZK_SUCCESS;
    if (!facts.statusOk) memset(&facts.status, 0, sizeof facts.status);
    // Input size from the record's own resolution cell; inputOk is false when the lookup returns
    // nonzero.
    facts.inputOk = Encode_GetResolutionSize(record.VID_InputResolution[channel].value, &facts.input) == 0;
    return facts;
}

void answerInteger(netsnmp_request_info *request, s32 value)
{
    // Widened to long because net-snmp reads an ASN_INTEGER value as a long.
    long v = value;
    snmp_set_var_typed_value(request->requestvb, ASN_INTEGER, &v, sizeof v);
}

void answerText(netsnmp_request_info *request, const char *text, size_t length)
{
    snmp_set_var_typed_value(request->requestvb, ASN_OCTET_STR, text, length);
}

// Also hands back the table info for the column number. Example: row index 2 gives channel 1; with
// no row context it returns PARAM_CHANNEL_NUM, which every caller treats as out of range.
u32 rowChannel(netsnmp_request_info *request, netsnmp_table_request_info **tableInfo)
{
    *tableInfo = netsnmp_extract_table_info(request);
    Row *row = static_cast<Row *>(netsnmp_extract_iterator_context(request));
    return row != nullptr ? (u32)(row->index - 1) : PARAM_CHANNEL_NUM;
}

// ---- scalars ----

bool hdcpApplies(const Encoder_Parameter &record)
{
    // Only channel 0's input source decides, for the whole card.
    u32 source = record.InputSourceType[0].value;
    return source != PE_INPUT_AV && source != PE_INPUT_SDI;
}

int handle_hdtpTestMode(netsnmp_mib_handler *, netsnmp_handler_registration *,
                        netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    switch (reqinfo->mode) {
    case MODE_GET: {
        Encoder_Parameter params;
        // A fresh read of the web copy on each GET, so the answer follows the current input
        // source.
        web_GetSubboardParams(&params);
        // No HDMI input, no HDCP: the object has no instance on this card.
        if (!hdcpApplies(params))
            netsnmp_set_request_error(reqinfo, requests, SNMP_NOSUCHINSTANCE);
        else
            answerInteger(requests, (s32)params.HDCP_SWITCH.value);
        return SNMP_ERR_NOERROR;
    }
    case MODE_SET_RESERVE1: {
        // RESERVE1 checks the type only; value and applicability wait for RESERVE2.
        int err = netsnmp_check_vb_type(requests->requestvb, ASN_INTEGER);
        if (err != SNMP_ERR_NOERROR) netsnmp_set_request_error(reqinfo, requests, err);
        return SNMP_ERR_NOERROR;
    }
    case MODE_SET_RESERVE2: {
        Edit &edit = editBegin();
        long value = *requests->requestvb->val.integer;
        // Judged against the request's copy, not the web copy, so changes staged earlier in the
        // same request count.
        if (!hdcpApplies(edit.params)) {
            netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_NOTWRITABLE);
            return SNMP_ERR_NOERROR;
        }
        ParamRange range;
        // The allowed range comes from the cell's offset and the hardware; a cell with no range,
        // or a value outside lo..hi, is wrongValue.
        if (!Param_CellRange(offsetof(Encoder_Parameter, HDCP_SWITCH), Param_Hardware(), &range) ||
            value < range.lo || value > range.hi) {
            netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_WRONGVALUE);
            return SNMP_ERR_NOERROR;
        }
        // Staged only; editCommit writes it into the web copy because the value differs from the
        // snapshot.
        edit.params.HDCP_SWITCH.value = (u32)value;
        edit.encoder = true;
        return SNMP_ERR_NOERROR;
    }
    default:
        if (commonSetMode(reqinfo, requests)) return SNMP_ERR_NOERROR;
        snmp_log(LOG_ERR, "unknown mode (%d) in handle_hdtpTestMode\n", reqinfo->mode);
        return SNMP_ERR_GENERR;
    }
}

// The reboot scalar: 0 written reboots the card once the reply has left;
// it always reads 1, so that reading it back never asks for a reboot.
constexpr long REBOOT_NOW = 0;
// What every GET answers; writing it back is refused as wrongValue, since only REBOOT_NOW is
// accepted.
constexpr long REBOOT_IDLE = 1;

int handle_reboot(netsnmp_mib_handler *, netsnmp_handler_registration *, netsnmp_agent_request_info *reqinfo,
                  netsnmp_request_info *requests)
{
    switch (reqinfo->mode) {
    case MODE_GET:
        answerInteger(requests, REBOOT_IDLE);
        return SNMP_ERR_NOERROR;
    case MODE_SET_RESERVE1: {
        int err = netsnmp_check_vb_type(requests->requestvb, ASN_INTEGER);
        if (err != SNMP_ERR_NOERROR) netsnmp_set_request_error(reqinfo, requests, err);
        return SNMP_ERR_NOERROR;
    }
    case MODE_SET_RESERVE2: {
        Edit &edit = editBegin();
        // Any value but 0, including the 1 a GET returns, is refused.
        if (*requests->requestvb->val.integer != REBOOT_NOW)
            netsnmp_set_request_error(reqinfo, requests, SNMP_ERR_WRONGVALUE);
        else
            edit.reboot = true;
        return SNMP_ERR_NOERROR;
    }
    default:
        if (commonSetMode(reqinfo, requests)) return SNMP_ERR_NOERROR;
        snmp_log(LOG_ERR, "unknown mode (%d) in handle_reboot\n", reqinfo->mode);
        return SNMP_ERR_GENERR;
    }
}

// ---- baseInfoTable ----

size_t statusText(u32 channel, char *out, size_t size)
{
    // A failed status read leaves st all zero; mib_StatusText builds the text from it and the
    // current record and returns its length.
    EncodeStatus st;
    memset(&st, 0, sizeof st);
    web_GetEncodeStatus(channel, &st);
    Encoder_Parameter params;
    web_GetSubboardParams(&params);
    return mib_StatusText(st, params, channel, out, size);
}

int handle_baseInfoTable(netsnmp_mib_handler *, netsnmp_handler_registration *,
                         netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    // Read-only table: SET modes do nothing here, and registration as read-only keeps writes away.
    if (reqinfo->mode != MODE_GET) return SNMP_ERR_NOERROR;
    for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
        // Varbinds already answered or failed in this pass are skipped.
        if (request->processed) continue;
        netsnmp_table_request_info *info;
        u32 channel = rowChannel(request, &info);
        // No row context or table info means no such instance.
        if (channel >= PARAM_CHANNEL_NUM || info == nullptr) {
            netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
            continue;
        }
        if (info->colnum == 1) {
            answerInteger(request, (s32)channel + 1);
        } else if (info->colnum == 2) {
            // Only the returned length is sent, so the text needs no terminator in the answer.
            char text[512];
            size_t length = statusText(channel, text, sizeof text);
            answerText(request, text, length);
        } else {
            netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHOBJECT);
        }
    }
    return SNMP_ERR_NOERROR;
}

// ---- the settings tables ----

struct SettingsTable {
    // A table's column list from snmp_rules, with its length; looked up by column number through
    // mib_FindColumn.
    const MibColumn *columns;
    size_t count;
};

// A name as the manager reads it: UTF-8 of its real length.
size_t nameText(u32 channel, bool provider, char *out, size_t size)
{
    // Zeroed and one byte longer so the stored name is terminated whatever length the parameter
    // reports.
    u8 stored[NAME_BYTES + 1];
    u8 length = 0;
    memset(stored, 0, sizeof stored);
    zkErrCode err = provider ? Parameter_GetProviderName(channel, stored, &length)
                             : Parameter_GetProgramName(channel, stored, &length);
    // A failed read answers an empty string.
    if (err != ZK_SUCCESS) return 0;
    web_StringConvertToUTF8(stored, length, out, (u32)size);
    // The length sent is that of the converted UTF-8, not of the stored bytes.
    return strlen(out);
}

// Unknown column: no such object; a column that does not apply to this channel, input or hardware
// version: no such instance.
void getSetting(const SettingsTable &table, const Encoder_Parameter &params, u32 hwVersion,
                netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request)
{
    netsnmp_table_request_info *info;
    u32 channel = rowChannel(request, &info);
    const MibColumn *column = info != nullptr ? mib_FindColumn(table.columns, table.count, info->colnum) : nullptr;
    if (column == nullptr) {
        netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHOBJECT);
        return;
    }
    if (channel >= PARAM_CHANNEL_NUM || !mib_ColumnApplies(*column, params, channel, hwVersion)) {
        netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
        return;
    }
    switch (column->kind) {
    case MIB_COL_INDEX:
        answerInteger(request, (s32)channel + 1);
        break;
    case MIB_COL_CELL:
    case MIB_COL_VOLUME:
        // mib_ValueOf turns the stored cell value into the value the MIB shows.
        answerInteger(request, mib_ValueOf(*column, mib_Cell(&params, *column, channel)->value));
        break;
    case MIB_COL_RESTEXT: {
        // Mode 0 reads as "Auto"; any other mode reads the live output resolution descriptor,
        // bounded by strnlen because it need not be terminated.
        if (params.VID_StandardMode[channel].value == 0) {
            answerText(request, "Auto", 4);
            break;
        }
        EncodeStatus st;
        memset(&st, 0, sizeof st);
        web_GetEncodeStatus(channel, &st);
        answerText(request, st.OutputResDescriptor, strnlen(st.OutputResDescriptor, sizeof st.OutputResDescriptor));
        break;
    }
    case MIB_COL_PROGNAME:
    case MIB_COL_PROVNAME: {
        char text[WEB_NAME_UTF8_SIZE];
        size_t length = nameText(channel, column->kind == MIB_COL_PROVNAME, text, sizeof text);
        answerText(request, text, length);
        break;
    }
    }
}

// Index, resolution text and unknown columns are refused as not writable before any edit is
// opened.
int checkSettingSyntax(const SettingsTable &table, netsnmp_request_info *request)
{
    netsnmp_table_request_info *info = netsnmp_extract_table_info(request);
    const MibColumn *column = info != nullptr ? mib_FindColumn(table.columns, table.count, info->colnum) : nullptr;
    if (column == nullptr) return SNMP_ERR_NOTWRITABLE;
    switch (column->kind) {
    case MIB_COL_CELL:
    case MIB_COL_VOLUME: return netsnmp_check_vb_type(request->requestvb, ASN_INTEGER);
    case MIB_COL_PROGNAME:
    // Names are octet strings of at most NAME_BYTES octets; a longer string fails here in
    // RESERVE1.
    case MIB_COL_PROVNAME: return netsnmp_check_vb_type_and_max_size(request->requestvb, ASN_OCTET_STR, NAME_BYTES);
    default: return SNMP_ERR_NOTWRITABLE;
    }
}

// Takes a name varbind into the request's edit; an SNMP error when refused.
int takeName(Edit &edit, u32 channel, const MibColumn &column, const netsnmp_variable_list *vb)
{
    int which = column.kind == MIB_COL_PROVNAME ? 1 : 0;
    // The same conversion as the settings page: the typed UTF-8 in the
    // transport stream's text form, whole in the 32 bytes of the cells.
    if (memchr(vb->val.string, 0, vb->val_len) != nullptr) return SNMP_ERR_WRONGVALUE;
    // Converts into the edit's buffer for this channel and name; too long after conversion is
    // wrongLength, any other refusal wrongValue.
    switch (web_ServiceNameFits(reinterpret_cast<const char *>(vb->val.string), (u32)vb->val_len,
                                edit.nameBytes[channel][which], NAME_BYTES)) {
    case WEB_NAME_FITS: break;
    case WEB_NAME_TOO_LONG: return SNMP_ERR_WRONGLENGTH;
    default: return SNMP_ERR_WRONGVALUE;
    }
    // Marked only on success, so a refused name never reaches commit.
    edit.name[channel][which] = true;
    edit.encoder = true;
    return SNMP_ERR_NOERROR;
}

// Applies a table's varbinds to the request's copy, judged together as the
// request leaves the channels; reports the first refusal against the
// varbind the verdict names.
void applySettings(const SettingsTable &table, Edit &edit, netsnmp_agent_request_info *reqinfo,
                   netsnmp_request_info *requests)
{
    // Parallel lists: of[i] is the varbind that produced writes[i], so the verdict's write index
    // names the varbind to blame.
    std::vector<MibWrite> writes;
    std::vector<netsnmp_request_info *> of;
    // Facts are gathered once per channel, and only for channels this request writes.
    bool known[PARAM_CHANNEL_NUM] = {};
    MibFacts facts[PARAM_CHANNEL_NUM] = {};
    for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
        if (request->processed) continue;
        netsnmp_table_request_info *info;
        const u32 channel = rowChannel(request, &info);
        const MibColumn *column = mib_FindColumn(table.columns, table.count, info->colnum);
        int err = SNMP_ERR_NOERROR;
        // A row outside the fixed ones cannot be created.
        if (channel >= PARAM_CHANNEL_NUM)
            err = SNMP_ERR_NOCREATION;
        else if (column->kind == MIB_COL_PROGNAME || column->kind == MIB_COL_PROVNAME)
            err = takeName(edit, channel, *column, request->requestvb);
        if (err != SNMP_ERR_NOERROR) {
            netsnmp_set_request_error(reqinfo, request, err);
            // The first refusal ends the pass; later varbinds of this table are not staged.
            return;
        }
        // Names were staged by takeName and take no part in mib_Judge.
        if (column->kind == MIB_COL_PROGNAME || column->kind == MIB_COL_PROVNAME) continue;
        // Facts of a channel come from the request's copy as it stood before this table's writes.
        if (!known[channel]) facts[channel] = channelFacts(channel, edit.params);
        known[channel] = true;
        writes.push_back({column, channel, (s32)*request->requestvb->val.integer});
        of.push_back(request);
    }
    // Only names, or nothing, were written: there is nothing to judge.
    if (writes.empty()) return;
    // All of this table's cell writes are judged together, so their order in the request does not
    // matter; verdict.changes alone marks the encoder record for commit.
    const MibVerdict verdict = mib_Judge(&edit.params, writes.data(), writes.size(), facts);
    switch (verdict.kind) {
    case MIB_ACCEPTED:
        if (verdict.changes) edit.encoder = true;
        break;
    case MIB_NOT_WRITABLE: netsnmp_set_request_error(reqinfo, of[verdict.write], SNMP_ERR_NOTWRITABLE); break;
    case MIB_WRONG_VALUE: netsnmp_set_request_error(reqinfo, of[verdict.write], SNMP_ERR_WRONGVALUE); break;
    }
}

int handleSettings(const SettingsTable &table, netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    switch (reqinfo->mode) {
    case MODE_GET: {
        // The guard lives across the whole loop, so every varbind of this GET is answered under it
        // from one copy.
        ParameterWebGuard guard;
        Encoder_Parameter params;
        web_GetSubboardParams(&params);
        u32 hwVersion = PIN_GetHWVerSion();
        for (netsnmp_request_info *request = requests; request != nullptr; request = request->next)
            if (!request->processed) getSetting(table, params, hwVersion, reqinfo, request);
        return SNMP_ERR_NOERROR;
    }
    case MODE_SET_RESERVE1:
        for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
            if (request->processed) continue;
            int err = checkSettingSyntax(table, request);
            if (err != SNMP_ERR_NOERROR) {
                netsnmp_set_request_error(reqinfo, request, err);
                // The first bad varbind ends RESERVE1 for this table.
                return SNMP_ERR_NOERROR;
            }
        }
        return SNMP_ERR_NOERROR;
    case MODE_SET_RESERVE2: {
        // Opens or joins the request's edit, then stages this table's varbinds into it.
        applySettings(table, editBegin(), reqinfo, requests);
        return SNMP_ERR_NOERROR;
    }
    default:
        // Unlike the scalars, modes that commonSetMode does not handle are ignored without a log
        // line.
        commonSetMode(reqinfo, requests);
        return SNMP_ERR_NOERROR;
    }
}

SettingsTable basicTable()
{
    SettingsTable t;
    t.columns = mib_BasicColumns(&t.count);
    return t;
}

SettingsTable advanceTable()
{
    SettingsTable t;
    t.columns = mib_AdvanceColumns(&t.count);
    return t;
}

int handle_basicSettingTable(netsnmp_mib_handler *, netsnmp_handler_registration *,
                             netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    // The column list is looked up once, on the first request this table receives.
    static const SettingsTable table = basicTable();
    return handleSettings(table, reqinfo, requests);
}

int handle_advanceSettingTable(netsnmp_mib_handler *, netsnmp_handler_registration *,
                               netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    static const SettingsTable table = advanceTable();
    return handleSettings(table, reqinfo, requests);
}

// ---- ipOutputSettingsTable ----

void getOutput(const TsipOutput_Params &out, u32 channel, u32 column, netsnmp_agent_request_info *reqinfo,
               netsnmp_request_info *request)
{
    switch (column) {
    case 1: answerInteger(request, (s32)channel + 1); break;
    case 2: answerInteger(request, out.u8EnableChannel[channel]); break;
    case 3: {
        // Stored in host order; the IpAddress value goes out in network order.
        u32 address = htonl(out.u32DestIP[channel]);
        snmp_set_var_typed_value(request->requestvb, ASN_IPADDRESS, &address, sizeof address);
        break;
    }
    case 4: answerInteger(request, out.u16DestPort[channel]); break;
    case 5: answerInteger(request, out.u8DestMACEnable[channel]); break;
    case 6: {
        char mac[18];
        // mib_FormatMac writes the 17-character text; only those 17 bytes are sent.
        mib_FormatMac(out.u32DestMAC0[channel], out.u32DestMAC1[channel], mac);
        answerText(request, mac, 17);
        break;
    }
    default: netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHOBJECT); break;
    }
}

int checkOutputSyntax(u32 column, const netsnmp_variable_list *vb)
{
    switch (column) {
    case 2: case 4: case 5: return netsnmp_check_vb_type(vb, ASN_INTEGER);
    // An IpAddress must be exactly 4 octets.
    case 3: return netsnmp_check_vb_type_and_size(vb, ASN_IPADDRESS, 4);
    case 6: return netsnmp_check_vb_type_and_size(vb, ASN_OCTET_STR, MAC_TEXT_BYTES);
    default: return SNMP_ERR_NOTWRITABLE;
    }
}

int applyOutput(TsipOutput_Params &out, u32 channel, u32 column, const netsnmp_variable_list *vb)
{
    // Columns 3 and 6 are not integers and do not use this value.
    long value = vb->type == ASN_INTEGER ? *vb->val.integer : 0;
    switch (column) {
    case 2:
    case 5:
        // Enable flags accept only 0 or 1.
        if (value < 0 || value > 1) return SNMP_ERR_WRONGVALUE;
        (column == 2 ? out.u8EnableChannel : out.u8DestMACEnable)[channel] = (u8)value;
        return SNMP_ERR_NOERROR;
    case 3: {
        u32 address;
        // Copied byte-wise from the octet buffer, then turned from network to host order.
        memcpy(&address, vb->val.string, sizeof address);
        out.u32DestIP[channel] = ntohl(address);
        return SNMP_ERR_NOERROR;
    }
    case 4:
        // Any value outside 0..65535 is refused rather than truncated.
        if (value < 0 || value > 65535) return SNMP_ERR_WRONGVALUE;
        out.u16DestPort[channel] = (u16)value;
        return SNMP_ERR_NOERROR;
    case 6:
        // A text mib_ParseMac cannot read is wrongValue; both halves of the stored MAC come from
        // it.
        if (!mib_ParseMac(reinterpret_cast<const char *>(vb->val.string), vb->val_len, &out.u32DestMAC0[channel],
                          &out.u32DestMAC1[channel]))
            return SNMP_ERR_WRONGVALUE;
        return SNMP_ERR_NOERROR;
    default:
        return SNMP_ERR_NOTWRITABLE;
    }
}

// The varbind a refused record is reported against: the one that set the
// refused field, else the first of the row it concerns, else the first.
netsnmp_request_info *outputVarbindOf(netsnmp_request_info *requests, const TsipFault &fault)
{
    // Column 0 means the refused field has no column of its own, so only the row's first varbind
    // or the first of all can be blamed.
    const u32 column = mib_OutputColumnOf(fault.field);
    netsnmp_request_info *rowFirst = nullptr;
    for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
        netsnmp_table_request_info *info;
        const u32 channel = rowChannel(request, &info);
        if (request->processed || channel != fault.channel || info == nullptr) continue;
        if (column != 0 && info->colnum == column) return request;
        if (rowFirst == nullptr) rowFirst = request;
    }
    return rowFirst != nullptr ? rowFirst : requests;
}

// Columns are handled one by one on the request's copy of the output record, then the whole record
// is checked.
int handle_ipOutputSettingsTable(netsnmp_mib_handler *, netsnmp_handler_registration *,
                                 netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    switch (reqinfo->mode) {
    case MODE_GET: {
        TsipOutput_Params out;
        memset(&out, 0, sizeof out);
        web_GetTsipOutputParams(&out);
        for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
            if (request->processed) continue;
            netsnmp_table_request_info *info;
            u32 channel = rowChannel(request, &info);
            if (channel >= PARAM_CHANNEL_NUM || info == nullptr)
                netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
            else
                getOutput(out, channel, info->colnum, reqinfo, request);
        }
        return SNMP_ERR_NOERROR;
    }
    case MODE_SET_RESERVE1:
        for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
            if (request->processed) continue;
            netsnmp_table_request_info *info = netsnmp_extract_table_info(request);
            int err = info != nullptr ? checkOutputSyntax(info->colnum, request->requestvb) : SNMP_ERR_NOTWRITABLE;
            if (err != SNMP_ERR_NOERROR) {
                netsnmp_set_request_error(reqinfo, request, err);
                return SNMP_ERR_NOERROR;
            }
        }
        return SNMP_ERR_NOERROR;
    case MODE_SET_RESERVE2: {
        Edit &edit = editBegin();
        for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
            if (request->processed) continue;
            netsnmp_table_request_info *info;
            u32 channel = rowChannel(request, &info);
            int err = channel < PARAM_CHANNEL_NUM
                          ? applyOutput(edit.outputs, channel, info->colnum, request->requestvb)
                          : SNMP_ERR_NOCREATION;
            if (err != SNMP_ERR_NOERROR) {
                netsnmp_set_request_error(reqinfo, request, err);
                return SNMP_ERR_NOERROR;
            }
            // Set after each staged varbind, so the record is checked and committed only when
            // something in it was written.
            edit.tsip = true;
        }
        // The whole record with every varbind in it, as the web page's set
        // is judged.
        TsipFault fault;
        if (edit.tsip && web_CheckTsipOutputParams(&edit.outputs, &fault) != ZK_SUCCESS)
            netsnmp_set_request_error(reqinfo, outputVarbindOf(requests, fault), SNMP_ERR_WRONGVALUE);
        return SNMP_ERR_NOERROR;
    }
    default:
        commonSetMode(reqinfo, requests);
        return SNMP_ERR_NOERROR;
    }
}

// Rows start empty; registerTable fills them once the table is registered.
Table s_baseInfo = {"baseInfoTable", kBaseInfoTable, OID_LENGTH(kBaseInfoTable), BASEINFO_COLUMNS,
                    HANDLER_CAN_RONLY, handle_baseInfoTable, nullptr};
Table s_basic = {"basicSettingTable", kBasicSettingTable, OID_LENGTH(kBasicSettingTable), 36, HANDLER_CAN_RWRITE,
                 handle_basicSettingTable, nullptr};
Table s_advance = {"advanceSettingTable", kAdvanceSettingTable, OID_LENGTH(kAdvanceSettingTable), 44,
                   HANDLER_CAN_RWRITE, handle_advanceSettingTable, nullptr};
Table s_ipOutput = {"ipOutputSettingsTable", kIpOutputSettingsTable, OID_LENGTH(kIpOutputSettingsTable),
                    IPOUT_COLUMNS, HANDLER_CAN_RWRITE, handle_ipOutputSettingsTable, nullptr};

// Both scalars register read-write; a failure only logs and leaves the scalar out of the agent.
void registerScalar(const char *name, Netsnmp_Node_Handler *handler, const oid *id, size_t length)
{
    netsnmp_handler_registration *reg =
        netsnmp_create_handler_registration(name, handler, id, length, HANDLER_CAN_RWRITE);
    if (reg == nullptr || netsnmp_register_scalar(reg) != MIB_REGISTERED_OK)
        ZK_LOG("ERROR", "SNMP", "%s not registered\n", name);
}

}  // namespace

// Registers every object of this MIB; each registration that fails is logged and left out while
// the rest still register.
extern "C" void init_qn21QN20(void)
{
    registerScalar("hdtpTestMode", handle_hdtpTestMode, kHdtpTestMode, OID_LENGTH(kHdtpTestMode));
    registerScalar("reboot", handle_reboot, kReboot, OID_LENGTH(kReboot));
    registerTable(s_baseInfo);
    registerTable(s_basic);
    registerTable(s_advance);
    registerTable(s_ipOutput);
}

// Runs a reboot that a committed SET asked for; exchange clears the flag first, so a failed reboot
// is logged and not retried until another 0 is written.
void mib_RunPendingWork()
{
    if (!s_rebootPending.exchange(false)) return;
    ZK_LOG("INFO", "SNMP", "reboot asked by an SNMP manager\n");
    if (web_Reboot() != ZK_SUCCESS) ZK_LOG("ERROR", "SNMP", "the reboot request failed\n");
}
