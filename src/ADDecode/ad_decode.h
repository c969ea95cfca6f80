// The input receivers behind the decoder-chip registry.
//
// Each encoder channel takes its video from a receiver chip; which chip
// depends on the card model and the channel's input source. Every chip is
// one AD_Decode object, a record of identity data and a table of
// operations, so the encoder control resets, configures and polls whatever
// serves a channel through ad_get_object without knowing the chip.
// Start-up fills the registry once through ad_register_all; afterwards it
// is only read.
#pragma once

#include "Comm/parameter/parameter.h"
#include "Common/zk_types.h"

// The chips.
typedef enum {
    AD_ID_ADV7842 = 0,
    AD_ID_ADV7611 = 1,
    AD_ID_ADV7180 = 2,
    AD_ID_GS2971 = 3,
    AD_ID_MAX = 4,
} EN_ADID;

// The detected input format. The receivers return only the members named
// here besides 13 and the down-scaled members, which belong to the
// encoder's output-format tables.
typedef enum : u32 {
    ENCODER_HDHDMI_Auto = 0,
    ENCODER_HDHDMI_RES1920x1080_60i = 1,
    ENCODER_HDHDMI_RES1920x1080_50i = 2,
    ENCODER_HDHDMI_RES1280x720_60p = 3,
    ENCODER_HDHDMI_RES1280x720_50p = 4,
    ENCODER_HDHDMI_RES720x480_60i = 5,
    ENCODER_HDHDMI_RES720x576_50i = 6,
    ENCODER_HDHDMI_RES1920x1080_60p = 7,
    ENCODER_HDHDMI_RES1920x1080_50p = 8,
    ENCODER_HDHDMI_RES1920x1080_24p = 9,
    ENCODER_HDHDMI_RES1920x1080_25p = 10,
    ENCODER_HDHDMI_RES1920x1080_30p = 11,
    ENCODER_HDHDMI_No_Video = 12,
    ENCODER_HDHDMI_DownScale_SD = 13,
    ENCODER_HDHDMI_RES720x480_60p = 14,
    ENCODER_HDHDMI_RES720x576_50p = 15,
    ENCODER_HDHDMI_DownScale_720x576i = 54,
    ENCODER_HDHDMI_DownScale_720x480i = 56,
} ENCODER_HDHDMI_InputVideoResolution;

typedef enum : u32 {
    ENCODER_HDMI_Sample_48KHZ = 0,
    ENCODER_HDMI_Sample_44_1_KHZ = 1,
    ENCODER_HDMI_Sample_32KHZ = 2,
    ENCODER_HDMI_Sample_No_Audio = 3,
} ENCODER_HDHDMI_Audio_Sample;

// Values of a channel's InputHDMISignalType cell.
enum {
    AD_SIGNAL_NONE = 0,
    AD_SIGNAL_HDMI = 1,
    AD_SIGNAL_COMPONENT = 2,
    AD_SIGNAL_COMPOSITE = 3,
    AD_SIGNAL_SDI = 4,
    AD_SIGNAL_DVI = 5,
};

// One receiver chip. Any operation may be absent (null); callers test each
// before use. A port is a channel, 0 or 1. The objects are constants of
// their chips' modules; the registry keeps its own registration order, so
// an object carries no link.
struct AD_Decode {
    EN_ADID devId;
    u8 channel;   // ports served: 2 for every chip
    u8 inSrcCnt;  // valid entries of inSrcID
    EN_INPUTSOURCE inSrcID[PE_INPUT_END];
    void (*reset)(u32 port);
    int (*init)(u32 port);
    int (*config)(u32 port, EN_INPUTSOURCE source);
    int (*get_video_res)(u32 port, ENCODER_HDHDMI_InputVideoResolution *resolution);
    int (*get_audio_sample)(u32 port, ENCODER_HDHDMI_Audio_Sample *rate);
    bool (*get_stream_encrypt)(u32 port);
    bool (*isFatalError)(u32 port);
};
typedef AD_Decode ADDecode;
typedef const AD_Decode *ADDecode_Pointer;

// Registers the chips of this card model (board type 1: ADV7842; board
// type 0: ADV7180 then GS2971; any other: none), resetting and
// initialising each port of each chip; 0.
int ad_register_all();
// The receiver that serves the channel's input source (web copy), or null.
const ADDecode *ad_get_object(u32 channel);

// Console dumps of the registry (carried, not called).
void ad_debug_get_all_object();
void ad_debug(EN_INPUTSOURCE src);

// Opens the decoder's register handle on the caption device (ADV7180
// driver); start-up calls it before the registry is filled.
int ADV7180_I2C_Open();
