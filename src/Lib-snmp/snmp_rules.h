// What the device MIB's settings columns accept: the rules a SET of the
// basic and advanced encoder settings is judged by, apart from net-snmp, so
// that they can be read (and tested) as plain data and functions.
//
// A request is judged as a whole: every value against the channel as the
// whole request would leave it, so that the order of its varbinds never
// changes the verdict, by the parameter store's range of the cell and its
// rules of a channel, which the web page judges by too, so that the MIB and
// the web judge a setting alike.
#pragma once

#include <cstddef>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_rules.h"
#include "Common/zk_types.h"
#include "Encoder/encode/encode.h"
#include "Tsip/tsip.h"

// How a column of a settings table is stored.
enum MibColumnKind : u8 {
    MIB_COL_INDEX,     // the row index (read-only)
    MIB_COL_CELL,      // an INTEGER in the channel's cell
    MIB_COL_VOLUME,    // an INTEGER in dB, stored in thousandths
    MIB_COL_RESTEXT,   // the output resolution text (read-only)
    MIB_COL_PROGNAME,  // the program name (OCTET STRING, UTF-8)
    MIB_COL_PROVNAME,  // the provider name (OCTET STRING, UTF-8)
};

// What a basic-settings check reads besides the record.
struct MibFacts {
    u32 hwType;               // Parameter_GetHWType()
    u32 hwVersion;            // PIN_GetHWVerSion()
    bool statusOk;            // the channel's encode status could be read
    EncodeStatus status;      // zeroed when it could not
    bool inputOk;             // the input resolution is known
    VideoResolution input;    // of the channel's VID_InputResolution
};

typedef bool (*MibCheck)(const Encoder_Parameter &record, u32 channel, u32 value, const MibFacts &facts);

// One column of a settings table.
struct MibColumn {
    u32 column;
    const char *cellName;  // the Encoder_Parameter member (null for the texts and the index)
    size_t offset;         // of that member
    MibColumnKind kind;
    MibCheck check;        // the column's own rule; null: the web's range alone
    bool audio2;           // does not apply to a composite (CVBS) input
};

// The columns of the basic (36) and advanced (44) settings tables, in
// column order (entry i is column i + 1).
const MibColumn *mib_BasicColumns(size_t *count);
const MibColumn *mib_AdvanceColumns(size_t *count);
const MibColumn *mib_FindColumn(const MibColumn *columns, size_t count, u32 column);

// The channel's cell of a column.
Parameter_Common *mib_Cell(Encoder_Parameter *record, const MibColumn &column, u32 channel);
const Parameter_Common *mib_Cell(const Encoder_Parameter *record, const MibColumn &column, u32 channel);

// What a GET of the column answers for a stored value.
s32 mib_ValueOf(const MibColumn &column, u32 stored);

// One INTEGER varbind of a SET on a settings table.
struct MibWrite {
    const MibColumn *column;
    u32 channel;
    s32 value;  // as the manager sent it
};

enum MibVerdictKind : u8 {
    MIB_ACCEPTED,
    MIB_WRONG_VALUE,   // the value, or the channel it would leave
    MIB_NOT_WRITABLE,  // the column has no instance on the channel
};

struct MibVerdict {
    MibVerdictKind kind;
    size_t write;                 // the refused write: its index in the list
    const ParamChannelRule *rule; // the channel rule it breaks, or null
    bool changes;                 // an accepted request writes something
};

// Judges the INTEGER writes of one request on one settings table together
// and, when they pass, applies them to *record (the web copy as the request
// found it).
//
// A value's own checks (the column's instance, the cell's range) come first,
// in the order of the list. Every other condition is judged against the
// channel with all the writes applied: a column's condition on the other
// cells, against those cells as the request leaves them (a column's own cell
// still holds the value before, so that a change of input source is judged
// from the input it leaves), and the channel's rules of the parameter store.
// A value the cell holds already passes its column's condition: a manager
// writing back the row it read is no change to refuse. Two writes of one
// cell with different values are refused: no order may decide between them.
//
// A refusal names the write a manager would look at: the column checks in
// the order of channels and columns; for a broken channel rule, of the
// request's writes to that channel, the last by column without which the
// rule would hold, else the last one that changes its cell.
//
// What the writes bring along: the H.264 baseline profile, which has no B
// pictures, closes the GOP as IPPP unless it is I only, in the cells the
// request does not write itself. A channel the request leaves without H.264
// keeps MPEG-2's GOP closure: a closure written there is dropped (not
// written, the request still succeeds), unless it opens a GOP that H.264
// had closed.
MibVerdict mib_Judge(Encoder_Parameter *record, const MibWrite *writes, size_t count,
                     const MibFacts facts[PARAM_CHANNEL_NUM]);

// Whether a column applies to a channel of this card: the input-source
// column not on hardware versions 3, 4, 6 and 7, the second audio not on a
// composite input. An object that does not apply has no instance.
bool mib_ColumnApplies(const MibColumn &column, const Encoder_Parameter &record, u32 channel, u32 hwVersion);

// The status line of a channel: rates (kbit/s shown as Mbit/s with three
// decimals), resolutions, signal and encryption. Returns its length.
size_t mib_StatusText(const EncodeStatus &status, const Encoder_Parameter &record, u32 channel, char *out,
                      size_t size);

// The destination MAC text "XX:XX:XX:XX:XX:XX" (hexadecimal digits of
// either case) as the two words of the IP output record; false for any
// other text.
bool mib_ParseMac(const char *text, size_t length, u32 *word0, u32 *word1);
// The six bytes as "%02X:%02X:%02X:%02X:%02X:%02X" into 18 bytes.
void mib_FormatMac(u32 word0, u32 word1, char out[18]);
// The IP output table's column of a field of the output record (the web's
// and the MIB's one judgement, TSIP_CheckOutputParameter), 0 for a field
// the table does not hold.
u32 mib_OutputColumnOf(TsipField field);
