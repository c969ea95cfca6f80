// The SI store and its sender.
//
// The logic inserts the card's own PSI/SI into the output streams but does
// not repeat it: software hands it every table packet again on each tick
// of the 50 ms SI timer. Tables are queued here once, already cut into the
// 196-byte packets the logic takes (8-byte logic header, 188-byte TS
// packet), and the sender thread pushes the queued packets on every tick,
// stepping each packet's continuity counter so that the repeats form one
// continuous stream per PID.
#pragma once

#include "Common/zk_types.h"

// ---- sizes ----
constexpr u16 SIP_MAX_TS_PACKETS = 3000;   // packet slots of the store
constexpr u16 SIP_MAX_SI_ENTRIES = 3000;   // queued tables
constexpr u16 SIP_MAX_OUT_TS = 800;        // output TS heads
constexpr u16 SIP_MAX_ENTRY_PACKETS = 30;  // packets of one queued table
constexpr u16 SIP_MAX_FURTHER_SECTIONS = 200;
constexpr u16 SIP_LOGIC_PACKET_BYTES = 196;
constexpr u16 SIP_LOGIC_PACKET_WORDS = 49;
constexpr u16 SIP_LOGIC_HEADER_BYTES = 8;
constexpr u16 SIP_NONE = 0xFFFF;

// ---- results of the store ----
constexpr u32 SSD_ERR_BAD_INPUT = 0xE0000;
constexpr u32 SSD_ERR_SECTION_DATA = 0xE0001;  // inconsistent section data
constexpr u32 SSD_ERR_FULL = 0xE0002;          // store full, or table too large

// Head shared by packet slots and SI entries.
struct SIList_t {
    u8 u8ValidFlag;  // 1 = in use
    u8 aru8Res[3];
    u16 u16Index;      // own index
    u16 u16NextIndex;  // next packet of the entry / next entry of the output TS; 0xFFFF = last
};

struct TSPacketInfo_t {
    SIList_t stList;
    // The 196-byte logic packet, four bytes to a word, first byte most significant.
    u32 aru32TSPacket[SIP_LOGIC_PACKET_WORDS];
};

struct SIPacketInfo_t {
    SIList_t stList;
    u16 u16OutTSIndex;
    u16 u16TSPacketIndex;  // first packet slot
    u16 u16PID;
    u16 u16SISendSection;  // cycle counter of the section sent next
    u8 u8TotalSectionNum;
    u8 u8OverOneSectionTotalNum;  // sections whose section_number is not 0
    u8 u8PacketNum;
    u8 u8SendFlag;  // 1 once queued
    u8 u8TSContinueCount;
    u8 aru8Res;
};

struct SIPacket_t {
    u8 u8SendInterval;  // 0: every packet on every tick; else one section of a multi-section table per tick
    u16 u16TSPacketNum;  // packet slots in use
    u16 u16SIInfoNum;    // entries in use
    TSPacketInfo_t arstTSPacketInfo[SIP_MAX_TS_PACKETS];
    SIPacketInfo_t arstSIPacketInfo[SIP_MAX_SI_ENTRIES];
    u16 aru16OutTSSIInfo[SIP_MAX_OUT_TS];  // first entry per output TS (the model's input TS index); 0xFFFF none
};

// ---- start-up and the sender ----
// Starts the 50 ms tick timer and the sender thread; called once by main.
u32 SIP_Init();
u32 SIPacket_Start();
void *SIPacket_Service(void *argument);

// ---- the store's mutex ----
// SIMutex is ready before any thread runs; this only reports that (0).
u32 SI_PthreadMux_Init();
// A thread may take SIMutex again while it holds it (a rebuild holds it
// from clearing the store to its last queued table and queues through the
// same functions as everyone); each lock needs its unlock.
void SI_PthreadMux_Lock();
void SI_PthreadMux_UnLock();

// Holds SIMutex for its scope.
class SIStoreLock {
public:
    SIStoreLock() { SI_PthreadMux_Lock(); }
    ~SIStoreLock() { SI_PthreadMux_UnLock(); }
    SIStoreLock(const SIStoreLock &) = delete;
    SIStoreLock &operator=(const SIStoreLock &) = delete;
};

// ---- the store ----
// Empties the store: every head 0xFFFF, interval 1.
void SSD_InitBroadcastSI();
// Queues one buffer of complete sections laid back to back for input TS
// u16InTSIndex on u16PID: 0, or SSD_ERR_*, or the error of the source
// look-up. A refused buffer leaves the store as it was.
u32 SSD_AddBroadcastSI(const u8 *pu8Section, u16 u16BuffLength, u16 u16InTSIndex, u16 u16PID);
// One sending round: every packet due on this tick goes to the logic.
void SSD_SendBroadcastSI();
void SSD_SetSendInterval(u8 interval);
u8 SSD_GetSendInterval();
// Frees every entry and packet slot of one output TS: 0, or SSD_ERR_BAD_INPUT above 799.
u32 SSD_DelOneBroadcastSI(u16 u16OutTSIndex);
// The entry's last packet slot; 0xFFFF when the entry is out of range, free or empty.
u16 SSD_GetLastTSPacketIndex(u16 entry);
// The last entry of an output TS's chain; 0xFFFF for an empty chain or an index of 800 or more.
u16 SSD_GetLastSIPacketIndex(u16 u16OutTSIndex);
// The store itself, for inspection; read it under SIStoreLock.
SIPacket_t *SSD_GetSIPacketParam();
