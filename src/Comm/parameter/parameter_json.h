// The JSON recovery file "/zelkor_data/oid.json": a readable mirror of the
// encoder, TS-over-IP and RTMP settings, read back only when the parameter
// image is unusable.
#pragma once

#include <cjson/cJSON.h>

#include "Common/zk_types.h"

#define PARAMS_JSON_FILE "/zelkor_data/oid.json"

// Writes the file from the live copies; 0, or 1 when it could not be written
// (it is then written again until it is stored, see parameter_store.h).
int DATA_Save();
// The write itself, once.
int DATA_Write();
// Reads the file into the copies; 0, or 1 when it is missing or not JSON.
int DATA_Recovery();

void DATA_Save_EncodeParameter(cJSON *root);
void DATA_Save_TsipOutputParams(cJSON *root);
void DATA_Save_RtmpParams(cJSON *root);
int DATA_Recovery_EncodeParameter(const cJSON *root);
int DATA_Recovery_TsipOutputParams(const cJSON *root);
int DATA_Recovery_RtmpParams(const cJSON *root);
