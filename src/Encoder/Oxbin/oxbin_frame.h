// Frames of the encoder modules' serial protocol.
//
// The card sends 20-byte command frames and 144-byte file frames; the module
// answers every frame with a reply that starts 0x47, 5 and the frame's order
// number. Multi-byte fields are little-endian; the CRC is CRC-32/MPEG-2 over
// everything before it. These layouts are the module firmware's and stay
// byte-exact.
#pragma once

#include <cstddef>

#include "Common/zk_types.h"

typedef enum _ZK_COMM_CMD_ : u8 {
    ZK_CMD_PARAMETERS_START = 1,
    ZK_CMD_PARAMETERS_END = 2,
    ZK_CMD_PARAMETERS = 3,
    ZK_CMD_RESET = 4,
    ZK_CMD_RETURN = 5,
    ZK_CMD_FILE_DATA_START = 6,
    ZK_CMD_FILE_DATA = 7,
    ZK_CMD_FILE_DATA_END = 8,
    ZK_CMD_GET_VERSION = 9,
    ZK_CMD_FIRM_UPDATA = 10,
    ZK_CMD_SELECT_SYSTEM = 11,
    ZK_CMD_WRITE_GS2970 = 12,
    ZK_CMD_READ_GS2970 = 13,
    ZK_CMD_GET_DRIVER_VER = 14,
    ZK_CMD_GET_KERNEL_VER = 15,
    ZK_CMD_READ_Vixsinfo = 16,
    ZK_CMD_READ_VixsBitrate = 17,
} ZK_COMM_CMD;

constexpr u8 OXBIN_FRAME_START = 0x47;
constexpr u8 OXBIN_FRAME_END = 0xFF;
// Data bytes carried by one file frame.
constexpr u32 OXBIN_FILE_PART_LEN = 128;
// The receive buffer of one reply; also the most a drain reads at once.
constexpr u32 OXBIN_RECV_BUF_LEN = 140;
// Text carried by a driver or kernel text reply.
constexpr u32 OXBIN_TEXT_LEN = 32;

struct Oxbin_ENCODE_CMD {
    u8 u8CmdStart;
    u8 u8CmdId;
    u8 u8CmdIndex;
    u8 u8CmdLen;
    u32 u32Addr;
    u32 u32Value;
    u32 u32CRC;
    u8 u8Reserved[3];
    u8 u8CmdEnd;
};
static_assert(sizeof(Oxbin_ENCODE_CMD) == 20, "command frame is 20 bytes");
static_assert(offsetof(Oxbin_ENCODE_CMD, u32Addr) == 4, "address at 4");
static_assert(offsetof(Oxbin_ENCODE_CMD, u32Value) == 8, "value at 8");
static_assert(offsetof(Oxbin_ENCODE_CMD, u32CRC) == 12, "CRC at 12");
static_assert(offsetof(Oxbin_ENCODE_CMD, u8Reserved) == 16, "reserved at 16");
static_assert(offsetof(Oxbin_ENCODE_CMD, u8CmdEnd) == 19, "end byte last");

struct Oxbin_FILE_DATA {
    u8 u8CmdStart;
    u8 u8CmdId;
    u8 u8CmdIndex;
    u8 u8CmdLen;
    u32 u32DataLen;
    u8 u8Data[OXBIN_FILE_PART_LEN];
    u32 u32CRC;
    u8 u8Reserved[3];
    u8 u8CmdEnd;
};
static_assert(sizeof(Oxbin_FILE_DATA) == 144, "file frame is 144 bytes");
static_assert(offsetof(Oxbin_FILE_DATA, u32DataLen) == 4, "data length at 4");
static_assert(offsetof(Oxbin_FILE_DATA, u8Data) == 8, "data at 8");
static_assert(offsetof(Oxbin_FILE_DATA, u32CRC) == 136, "CRC at 136");
static_assert(offsetof(Oxbin_FILE_DATA, u8CmdEnd) == 143, "end byte last");

// The length byte counts what follows the 4-byte head.
constexpr u8 OXBIN_CMD_LEN = sizeof(Oxbin_ENCODE_CMD) - 4;
constexpr u8 OXBIN_FILE_LEN = sizeof(Oxbin_FILE_DATA) - 4;

// CRC-32/MPEG-2; an initial value of 0 starts from 0xFFFFFFFF.
u32 oxbin_CRC_calculate(const u8 *data, u32 length, u32 initial);

// Fills a command frame (CRC included).
Oxbin_ENCODE_CMD oxbin_MakeCmd(u8 id, u8 order, u32 addr, u32 value);
// Fills a file frame with 1..128 data bytes (zero-padded); false otherwise.
bool oxbin_MakeFileData(u8 order, const u8 *data, u32 length, Oxbin_FILE_DATA *frame);
// The frames as they go on the wire; the number of bytes written (20 or
// 144), or 0 when `size` is too small.
size_t oxbin_PutCmd(const Oxbin_ENCODE_CMD &frame, u8 *out, size_t size);
size_t oxbin_PutFileData(const Oxbin_FILE_DATA &frame, u8 *out, size_t size);

// ---- replies ----
enum class OxbinReply : u8 { Ack, Register, Version, State, Rate, Text };

// Bytes gathered before a reply of this kind is judged (8, or 70 for texts).
u32 oxbin_ReplyJudgeLen(OxbinReply kind);
// Whether `reply` (at least the judged length) is an accepted reply of this
// kind to the frame numbered `order`.
bool oxbin_ReplyAccepted(OxbinReply kind, u8 order, const u8 *reply, size_t length);
