// The caption device: the kernel driver behind "/dev/adv7180" that slices the
// CEA-608 bytes out of the composite decoders' video and queues them per
// channel. The card reaches it through ioctls; the host build talks to a
// simulated device whose state is a few files that tests and peers set:
//
//   $ZK_ROOT/sim/cc/<channel>.queue   caption byte pairs, two bytes per video
//                                     frame, appended by a test or a peer and
//                                     handed out in order, one pair per frame
//                                     read, while capture of the channel is on.
//                                     A queue replaced by another file, or cut
//                                     shorter than what was read, is read again
//                                     from its beginning.
//   $ZK_ROOT/sim/cc/<channel>.switch  "1" or "0": the capture switch as the
//                                     card last set it.
//
// Both implementations sit behind CcDeviceOps; the cc_* wrappers pick the
// card's on the card and the simulated one in the host build.
#pragma once

#include "Common/zk_types.h"

#define CC_DEV_PATH "/dev/adv7180"
#define CC_DEV_CHANNELS 2
#define CC_FRAME_DATA_LEN 128

// ioctl requests of the caption device (magic 0xAD).
#define ADV7180_CC_GET_PACKET_NUMBER 0x8008AD04u
#define ADV7180_CC_GET_FRAME 0x800CAD05u
#define ADV7180_CC_BIND_EVENTFD 0x4008AD06u
#define ADV7180_CC_CLOSE_EVENTFD 0x4008AD07u
#define ADV7180_CC_SET_SWITCH 0x4008AD08u

// One caption frame as the caller holds it.
struct adv7180_cc_frame_st {
    u32 chipIndex;  // in: 0 for channel 0, 1 for channel 1
    u32 CCDataLen;  // out
    u8 CCData[CC_FRAME_DATA_LEN];  // out
};

// The device, one implementation per platform. Every operation answers 0 on
// success and -1 on failure, except open (a descriptor or -1).
struct CcDeviceOps {
    const char *name;
    int (*open)();
    void (*close)(int fd);
    int (*getPacketNumber)(int fd, u32 index, u32 *count);
    // Fills CCDataLen and CCData of the frame of chip `frame->chipIndex`.
    int (*getFrame)(int fd, adv7180_cc_frame_st *frame);
    int (*bindEventFd)(int fd, u32 index, int eventFd);
    int (*closeEventFd)(int fd, u32 index);
    int (*setSwitch)(int fd, u32 index, u32 on);
};

extern const CcDeviceOps g_ccDeviceCard;
extern const CcDeviceOps g_ccDeviceSim;

// Opens the caption device as the caption handle and sets the logic's caption
// interval; the descriptor or -1. Called once during start-up.
int cc_OpenDev();
// The caption handle (-1 while closed).
int cc_GetDevHandler();
// Number of caption packets waiting for a channel, or -1.
int cc_GetCCPacketNumber(int index);
// Reads one caption frame of chip `frame->chipIndex`: the device's result
// (0), or -1 for a null frame, a closed device or an empty frame.
int cc_GetCCFrame(adv7180_cc_frame_st *frame);
int cc_BindEventFd(int index, int eventFd);
int cc_CloseEventFd(int index);
// Caption capture of a channel on (1) or off (0).
int cc_SetCCSwitch(int index, int on);
