// RTMP pushes of the two channels (SDI/composite card).
//
// Each channel's push is an external program, "ffmpeg0" or "ffmpeg1", that
// reads the encoded stream the logic sends to the processor
// (udp://227.10.20.31, port 1234 + channel) and copies audio and video as
// FLV to the channel's RTMP server. One supervision thread per channel starts
// it, watches it every second and starts it again when it has died or its
// settings changed. The program is started with an argument vector, never
// through a shell, from settings checked against what a URL, a stream name,
// a user name and a password may hold, and it is known by its process id.
// Nothing runs while the RTMP output switch is off (the default).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Comm/parameter/parameter_records.h"
#include "Common/zk_types.h"

typedef enum {
    ZK_RTMP_SUCESS = 0,
    ZK_RTMP_ERROR_SERVER = 1,
    ZK_RTMP_ERR_URL = 2,
    ZK_RTMP_ERR_ENCRYPT = 3,
    ZK_RTMP_START = 4,
    ZK_RTMP_CLOSE = 5,
} ZK_RTMPErrCode;

// User names and passwords shorter than this are refused.
#define ZK_RTMP_MIN_CREDENTIAL_LEN 3
// The push target and the whole command line stay below this many bytes.
#define ZK_RTMP_MAX_COMMAND_LEN 1000

// Start-up: on the SDI/composite card with the RTMP output switch on, starts
// the supervision threads of both channels, then waits 3 s.
void zkRtmp_TaskStart();

// 1 asks the channel's supervision to (re)start its push.
extern std::atomic<u8> g_isResetRtmp[2];
// Sets the channel's request flag (channels 0 and 1 only); returns the channel.
int zkRtmp_SetRtmpReset(int channel, u8 isReset);

// Starts the channel's push with `params`: ZK_RTMP_SUCESS, 1 for bad
// arguments or a program that could not be started, ZK_RTMP_ERR_URL for a
// server URL, port or stream name that is malformed, holds characters it may
// not hold or is too long, ZK_RTMP_ERR_ENCRYPT for credentials that are
// shorter than ZK_RTMP_MIN_CREDENTIAL_LEN or hold characters they may not.
int zkRtmp_OpenLiveStream(u8 channel, const Rtmp_Params *params);
// Ends the channel's push when one runs. 0.
int zkRtmp_CloseLiveStream(u8 channel);
// ZK_RTMP_START while the channel's push runs, else ZK_RTMP_CLOSE.
int zkRtmp_isActiveRtmpProgram(u8 channel);

// Whether the server of `url` ("rtmp...://host/application") takes a TCP
// connection on `port` within 2 s: 0 yes; 1 host not resolvable or no
// address answered; 2 null URL or a protocol that is not RTMP.
int zkRtmp_CheckHostService2(const char *url, u16 port);
// Probe through librtmp (connect for writing to URL "/" stream name): 0
// connected, 1 connect failed, 2 allocation or URL failure. Not used by the
// supervision.
int zkRtmp_CheckHostService(const char *url, const char *streamName);

// The module mutex, taken around the librtmp probe.
void zkRtmp_MutexLock();
void zkRtmp_MutexUnlock();

// Body of a channel's supervision thread; the argument is the channel
// number itself (0 or 1), not a pointer.
void *zkRtmp_OutputTaskStart(void *argument);

// The argument vector of the channel's push for `params`, or the error
// zkRtmp_OpenLiveStream gives for them (nothing is started here).
int zkRtmp_BuildPushCommand(u8 channel, const Rtmp_Params *params, std::vector<std::string> *argv);
