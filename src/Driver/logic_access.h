// Register access to the programmable logic.
//
// The card reaches the logic's registers through the character device of
// fabric_driver, one ioctl per read or write. The host build maps the file
// $ZK_ROOT/sim/logic.regs instead (65,536 little-endian words), so tests and
// tools outside the process can read and drive the board.
#pragma once

#include "Common/zk_types.h"

// Word indices of the logic's register window.
constexpr u32 LOGIC_REG_COUNT = 65536;

// The open device (card) or register file (host); -1 when not open.
extern int g_LogicDevice;

// One register backend: the card's device or the simulated file.
struct LogicBackend {
    const char *name;
    int (*open)();
    int (*close)(int fd);
    int (*read)(int fd, u32 index, u32 *value);
    int (*write)(int fd, u32 index, u32 value);
};

extern const LogicBackend g_LogicCardBackend;
extern const LogicBackend g_LogicSimBackend;

int logic_OpenDevice();
int logic_CloseDevice();
int logic_WriteReg(u32 index, u32 value);
u32 logic_ReadReg(u32 index);

int FPGA_Init();
int FPGA_REG_Map();
int REG_Map();
// 0, or -1 when the logic is not open (callers may ignore it).
int FPGA_REG_Write(u32 index, u32 value);
void FPGA_REG_Read(u32 index, u32 *value);
int REG_Write(u32 index, u32 value);
u32 REG_Read(u32 index);

// Host build: a hook told of every register write, after it reached the
// register file (the simulated logic uses it to latch strobed values).
typedef void (*LogicWriteHook)(u32 index, u32 value);
void Logic_SimSetWriteHook(LogicWriteHook hook);
// Host build: the register file's word as it stands, and a store into it,
// without journal, hook or simulated logic (the simulated logic uses these
// for what it drives itself). Peek reads 0xFFFFFFFF when nothing is mapped.
u32 Logic_SimPeek(u32 index);
void Logic_SimPoke(u32 index, u32 value);
// Host build: journal every access as "R index value" / "W index value"
// lines to $ZK_ROOT/sim/logic.journal (also switched on by ZK_LOGIC_JOURNAL=1).
void Logic_SimSetJournal(bool on);

// ---- further requests of fabric_driver (carried; nothing calls them) ----
enum { MIO = 0, EMIO = 1 };
enum {
    PCM_CMD_ENABLE = 0,
    PCM_CMD_LEN = 1,
    PCM_CMD_WIDTH = 2,
    PCM_CMD_MODE = 3,
    PCM_CMD_CHANNEL = 4,
    PCM_CMD_SOURCE = 5,
    PCM_CMD_LAYOUT = 6,
    PCM_CMD_SAMPLERATE = 7,
};

struct logic_pcm_frame {
    u32 emDataLen;
    u8 emData[65536];
    u32 emPTS[2];
};

int logic_SetGPIO(u32 number, u32 value, u32 type);
int logic_GetGPIO(u32 number, u32 *value, u32 type);
int logic_SetDeviceIndex(u32 index);
int logic_SetPcm(u32 index, u32 command, u32 value);
int logic_GetPCM(u32 index, u32 length, logic_pcm_frame *frame);
int logic_GetPCMPacketNumber(u32 index);
int logic_ClearPcmBuffer(u32 index, u32 length);
int logic_PCM_BindEventFd(u32 index, int fd);
int logic_PCM_CloseEventFd(u32 index);
int logic_PCM_SendNotify(u32 index);
int logic_PCM_BindAsyncSignal();
int logic_WaitPCMData(u32 index);
u32 Xil_In32(uintptr_t address);
void Xil_Out32(uintptr_t address, u32 value);
