// What the destination files share and nobody else needs: the card-wide
// destination state and small helpers over the records' destination fields.
#pragma once

#include <atomic>

#include "TSProcess/tsp_dest.h"
#include "TSProcess/tsp_internal.h"

namespace tspdest {

// The destination-slot record: the chassis slots that receive anything
// from this card; the index of a slot here is its entry in the logic's
// input look-up table. Changed under the TS mutex only.
extern std::atomic<u8> s_aru8DestSlotRecord[4];
void RecordCopy(u8 out[4]);
void RecordRestore(const u8 in[4]);
// Bit s: records or deletions went to slot s since the last apply.
extern std::atomic<u32> s_u32DestSlotChangeFlag;

inline void MarkSlotChanged(u8 slot) { s_u32DestSlotChangeFlag.fetch_or(1u << slot); }
inline bool IsFree(u8 slot) { return slot > 16; }
inline bool HasBit(const u32 words[8], u32 channel) { return (words[channel / 32] >> (channel % 32) & 1) != 0; }
inline bool AnyBit(const u32 words[8])
{
    for (int i = 0; i < 8; ++i)
        if (words[i] != 0) return true;
    return false;
}
inline bool TsOk(const TSInfo *m, u32 i) { return m != nullptr && m->pInputTS != nullptr && i < m->u32InputTSNumber; }
inline bool ProgOk(const TSInfo *m, u32 i)
{
    return m != nullptr && m->pInputProgram != nullptr && i < m->u32InputProgramNumber;
}
inline bool PidOk(const TSInfo *m, u32 i) { return m != nullptr && m->pInputPID != nullptr && i < m->u32InputPIDNumber; }

// The kinds of record a destination change works on.
enum class DestLevel { TS, Program, PID };

// The removals or the additions of one change, sent to the boards entry by
// entry; the first failure stops them. *sent, when given, counts the
// entries whose records went through whole.
zkErrCode SendRemovals(DestLevel level, u16 index, TSInfo *m, const Dest *del, BOOL noDone, u32 *sent);
zkErrCode SendAdditions(DestLevel level, u16 index, TSInfo *m, const Dest *add, u32 *sent);

// A new destination set the routing can take: at most four entries, each
// slot 0..16 and named once, and no bypass bit without its channel bit.
bool IsDestSetSound(const Dest &dest, const char *fn);

}  // namespace tspdest
