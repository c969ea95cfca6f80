// The encoder settings the web pages (and the device MIB) may set: each
// JSON member with the cell it lands in and the values that cell accepts.
//
// The settings commands read, check and write through this one table; a
// value outside its cell's range (the parameter store's, which the device
// MIB judges by too), or not integral, is refused before any cell is
// written.
#pragma once

#include <cstddef>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_rules.h"
#include "Common/zk_types.h"

// Where a member stands in the requests and replies of the settings page.
enum WebParamPlace : u8 {
    WEB_PARAM_CARD = 0,  // top level, one cell for the card
    WEB_PARAM_VIDEO,     // channel object, before the names
    WEB_PARAM_AUDIO1,    // first element of "audioencoder"
    WEB_PARAM_AUDIO2,    // second element of "audioencoder"
    WEB_PARAM_TUNING,    // channel object, after "audioencoder"
    WEB_PARAM_AC3,       // the AC-3 passthrough page's own member
};

struct WebParamField {
    const char *jsonName;
    WebParamPlace place;
    const char *cellName;  // the Encoder_Parameter member
    size_t offset;         // of that member in Encoder_Parameter
    u32 scale;             // stored value = JSON number x scale, truncated (1: integral numbers only)
};

// The table in reply order.
const WebParamField *web_ParamFields(size_t *count);
// The field of a JSON member at a place of the page; null when none.
const WebParamField *web_FindParamField(const char *jsonName, WebParamPlace place);

// The field's cell of a channel (card-wide cells: the one cell, whatever the channel).
Parameter_Common *web_ParamFieldCell(Encoder_Parameter *record, const WebParamField &field, u32 channel);
const Parameter_Common *web_ParamFieldCell(const Encoder_Parameter *record, const WebParamField &field, u32 channel);

// The stored value of a JSON number: false when it is not finite, not
// integral (scale 1) or outside the cell's range on this hardware.
bool web_ParamFieldToCell(const WebParamField &field, double number, const ParamHardware &hw, u32 *value);
// The same for a cell that holds `current`: its own value is taken back as
// it stands, whatever the range (Param_CellTakes).
bool web_ParamFieldEdit(const WebParamField &field, double number, const ParamHardware &hw, u32 current, u32 *value);
// The number a reply shows for a stored value (integer division by the scale).
double web_ParamFieldFromCell(const WebParamField &field, u32 value);
