// The link to the two encoder modules: their serial lines, the dialogue
// lock, and the senders of the module protocol.
//
// Each channel's module sits on a serial line of its own ("/dev/ttyUL2" for
// channel 0, "/dev/ttyUL3" for channel 1). One line is current at a time,
// and one order number, shared by both lines, numbers the frames. Every
// command is sent, its reply awaited by polling, and after a failed try the
// line is drained and the same frame (same number) sent again.
//
// This library is shared with the stand-alone module upgrade tool: what
// differs between the two programs (how long a reply is polled for, where
// messages go) is set through oxbin_LinkSetup, and nothing here reaches
// into the rest of hostapp.
#pragma once

#include "Common/zk_types.h"
#include "Encoder/Oxbin/oxbin_frame.h"

// ---- what the program using the link decides ----

// How a reply is polled for: acknowledgements, and data replies (register,
// version, state, rate, text).
struct OxbinPollSchedule {
    u32 u32AckPeriodMs;
    u32 u32AckPolls;
    u32 u32DataPeriodMs;
    u32 u32DataPolls;
};
// hostapp: acknowledgements 10 ms x 500, data replies 50 ms x 100.
constexpr OxbinPollSchedule OXBIN_POLL_HOSTAPP = {10, 500, 50, 100};
// The module upgrade tool: 50 ms x 100 for everything.
constexpr OxbinPollSchedule OXBIN_POLL_TOOL = {50, 100, 50, 100};

// Receives every message of the link as one formatted line.
typedef void (*OxbinLogHook)(const char *level, const char *module, const char *text);
// Told of a module version learnt by a successful version read
// (major << 16 | middle << 8 | minor).
typedef void (*OxbinVersionHook)(u32 port, u32 versionHex);

struct OxbinLinkConfig {
    OxbinPollSchedule stSchedule;
    OxbinLogHook pfnLog;          // null: lines go to standard output
    OxbinVersionHook pfnVersion;  // null: nobody is told
};
// Until a program sets its own: hostapp's schedule, standard output, no hook.
void oxbin_LinkSetup(const OxbinLinkConfig &config);
OxbinLinkConfig oxbin_LinkGetConfig();

// A line of the link's log (used by the module code built on it).
void oxbin_Log(const char *level, const char *module, const char *format, ...) __attribute__((format(printf, 3, 4)));
#define OXBIN_LOG(level, module, fmt, ...) \
    oxbin_Log(level, module, "[%s:%d] " fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)
// The version hook, when one is set.
void oxbin_TellVersion(u32 port, u32 versionHex);

// ---- the dialogue lock ----
//
// One lock owns the line selection and the order number for a whole
// dialogue with a module (a switch followed by its commands). It is
// recursive per thread. Every sender takes it for its own command, so a
// single command is never cut by another thread; a dialogue of several
// commands holds it from the switch to its last command (OxbinDialogue).

// Waits as long as it takes; 0.
int oxbin_DialogueLock();
// Waits at most `waitMs` (card time); 0, or -1 when another thread kept it.
int oxbin_DialogueTryLock(u32 waitMs);
// 0, or -1 (nothing released) when the calling thread does not hold it.
int oxbin_DialogueUnlock();
// Whether any thread holds it (the calling one included).
bool oxbin_DialogueIsHeld();
// Whether the calling thread holds it.
bool oxbin_DialogueIsMine();

// Holds the lock for its lifetime and, for port 0 or 1, selects that line.
class OxbinDialogue {
public:
    explicit OxbinDialogue(int port = -1);
    ~OxbinDialogue();
    OxbinDialogue(const OxbinDialogue &) = delete;
    OxbinDialogue &operator=(const OxbinDialogue &) = delete;
};

// ---- the lines ----

// Opens both module lines; logs each outcome; 0 in every case.
int oxbin_UART_Open();
// Opens one line non-blocking, 115200 baud 8N1 raw; its descriptor, or -1.
int oxbin_UART_Init(const char *name);
// Closes both lines; 0.
int oxbin_UART_close();
// Port 0 or 1 becomes the current line; other values change nothing; 0.
int oxbin_UART_switch(u32 port);
// The current port (0 or 1), for messages.
u32 oxbin_UART_CurrentPort();
// Discards unsent output, then writes: the count, -2 without a line, -1
// when not all was written.
int oxbin_UART_write(const u8 *buffer, u32 length);
// One non-blocking read of at most `size` pending bytes: the count, 0 when
// nothing is pending, when the read fails, or without a line.
int oxbin_UART_Read(u8 *buffer, u32 size);
// Reads and throws away at most 140 pending bytes: the count.
int oxbin_UART_Clear();
int oxbin_UART_ClearTXFifo();
int oxbin_UART_ClearRXFifo();

// ---- the senders: 0 on success, -1 when every try failed ----

int oxbin_SendEncodeStart();
int oxbin_SendEncodeEnd();
int oxbin_SendEncodePara(u32 u32Addr, u32 u32Value);
int oxbin_SendEncodeReset();
int oxbin_SendFileDataStart();
// One file frame of 1..128 bytes (-2 for another length or no data).
int oxbin_SendFileData(const u8 *data, u32 length);
int oxbin_SendFileDataEnd();
// A whole file in 128-byte parts; stops at the first part that fails.
int oxbin_SendFile(u32 length, const u8 *data);
// Three bytes: major, middle, minor; -2 without an output.
int oxbin_GetFwVersion(u8 *version);
int oxbin_SelectSystem(u32 u32SysType);
// A register of the SDI receiver behind the current module.
int oxbin_WriteGs2970Reg(u32 u32Addr, u32 u32Value);
// -2 without an output.
int oxbin_ReadGs2970Reg(u16 u16Addr, u16 *value);
// Driver (ZK_CMD_GET_DRIVER_VER) or kernel (ZK_CMD_GET_KERNEL_VER) text:
// 32 bytes and a terminator into `text`, which holds at least 33 bytes;
// -2 without an output or for another id.
int oxbin_GetVersionInfo(u8 *text, u8 id);
// The module's state and rate records; only logged.
int oxbin_ReadVixsInfo(u32 port);
int oxbin_ReadVixsBitrate(u32 port);
