// The files the card keeps its settings in. The settings in memory are the
// ones in force; a file that could not be written (a full or failing data
// partition) is behind them, and the refresh thread writes it again on every
// pass until it is stored. The failure is logged once when a file falls
// behind, and once more when it has caught up.
#pragma once

#include "Common/zk_types.h"

enum ParamStoreFile {
    PARAM_STORE_IMAGE = 0,  // the parameter image
    PARAM_STORE_JSON,       // the JSON recovery file
    PARAM_STORE_TS_CONFIG,  // the TS configuration
    PARAM_STORE_EAS,        // the EAS settings
    PARAM_STORE_LOG,        // the log settings
    PARAM_STORE_FILE_NUM,
};

// Writes the file from the settings in memory now: the writer's result (0
// when stored). A failure leaves the file behind, to be written again.
int Parameter_StoreFile(ParamStoreFile file);
// True while any file is behind the settings in memory.
bool Parameter_IsStoreBehind();
// Writes again every file that is behind; true when none is left behind.
bool Parameter_StoreBehindFiles();
