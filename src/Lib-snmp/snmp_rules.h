// What the device MIB's settings columns accept: the rules a SET of the
// basic and advanced encoder settings is judged by, apart from net-snmp, so
// that they can be read (and tested) as plain data and functions.
//
// A value is judged against the record it would be written into (the web
// copy with the request's earlier varbinds already applied), against the
// parameter store's range of the cell and its rules of a channel, which the
// web page judges by too, so that the MIB and the web judge a setting alike.
#pragma once

#include <cstddef>

#include "Comm/parameter/parameter.h"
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

// The stored value for an INTEGER of the column when both the cell's range
// and the column's own rule accept it; false otherwise.
bool mib_Accepts(const MibColumn &column, const Encoder_Parameter &record, u32 channel, s32 value,
                 const MibFacts &facts, u32 *stored);
// What a GET of the column answers for a stored value.
s32 mib_ValueOf(const MibColumn &column, u32 stored);
// Writes an accepted value and what it brings along (the H.264 baseline
// profile, which has no B pictures, closes the GOP as IPPP unless it is I
// only). False, and nothing written, when the channel would then break a
// rule of the parameter store.
bool mib_Store(const MibColumn &column, Encoder_Parameter *record, u32 channel, u32 stored);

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
