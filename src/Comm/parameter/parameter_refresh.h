// The refresh thread: applies edits of the web copy to the live copy, stores
// the parameters and runs each changed group of settings once per channel.
#pragma once

#include "Comm/parameter/parameter.h"
#include "Common/zk_types.h"

// One refresh group: pending flags per channel, the hook that applies the
// group to one channel, and the hook that marks the group when an item of a
// port changed.
struct FuncMap {
    bool isParamsModify[PARAM_CHANNEL_NUM];
    void (*refresh_params)(u32 channel);
    void (*record_modify)(FuncMap *status, u32 port, u32 item);
};

// The groups, in the order their refreshes run.
enum {
    PARAM_GROUP_Q40 = 0,
    PARAM_GROUP_TS,
    PARAM_GROUP_HW_VOLUME,
    PARAM_GROUP_SW_VOLUME,
    PARAM_GROUP_AUDIO_DELAY,
    PARAM_GROUP_NUM,
};

struct EncoderParamsStatus {
    FuncMap Q40Params;
    FuncMap TS_Params;
    FuncMap HWAudioVolumeParams;
    FuncMap SWAudioVolumeParams;
    FuncMap AudioDelayParams;
};
static_assert(sizeof(EncoderParamsStatus) == PARAM_GROUP_NUM * sizeof(FuncMap), "one FuncMap per group");

// The group table from which the refresh thread takes its hooks when it
// starts: one entry per group, in group order. A test may replace the
// refresh hooks before the thread starts to record the calls.
struct ParamRefreshGroup {
    const char *name;
    void (*refresh_params)(u32 channel);
    void (*record_modify)(FuncMap *status, u32 port, u32 item);
};
ParamRefreshGroup *Parameter_GetRefreshGroupTable();

// Clears the pending flags and installs the hooks of the group table.
void Parameter_InitParamsStatus(EncoderParamsStatus *status);
// Compares the copies, marks the changed groups and copies changed values
// into the live copy.
void Parameter_ModifyParams(Encoder_Parameter *live, const Encoder_Parameter *web, EncoderParamsStatus *status);
// Runs the marked groups in group order, channel 0 before 1.
void Parameter_HandleParamsStatus(EncoderParamsStatus *status);
// Stores the web copy (image file and JSON recovery file); 0 or the save's failure.
int Parameter_WriteParamsToFile();

// Creates the refresh event once; start-up calls it before anything can
// notify. Returns the descriptor, or -1.
int Parameter_InitRefreshEvent();
// Wakes the refresh thread; 0, or -1 when the event could not be written.
int Parameter_NotifyParamsModify_Web();
// The refresh thread's entry; never returns.
void *Parameter_CtrlParamsRefresh(void *argument);

// The refresh hooks of the groups.
void Parameter_RefreshEncoderParams(u32 channel);
void Parameter_RefreshTsParams(u32 channel);
void Parameter_RefreshHW_VolumeParams(u32 channel);
void Parameter_RefreshSW_VolumeParams(u32 channel);
void Parameter_RefreshAudioDelayParams(u32 channel);

// Hardware and software volume of channel 0, then of channel 1.
void Parameter_SetVolumeParam();
// TS refresh of channel 0, then channel 1.
void Parameter_RefreshAllTsParams();
// Carried test thread: edits a few web cells every 10 s and notifies.
void *Parameter_ModifyWebParams_Test(void *argument);
