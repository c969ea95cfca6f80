// The tables the card inserts into its streams, derived from the TS model:
// which streams get which tables, their content and versions, built and
// queued in the SI store.
//
// In normal operation the encoder modules carry their own PAT and PMT and
// the card adds only an SDT, for the streams the encoder control says need
// one; while an emergency alert replaces a channel, its alert stream gets a
// full PAT, PMTs and SDT. One rebuild, TSP_MuxOutputBypassSI (declared with
// the TS model), serves both and holds the SI store from its emptying to
// its last queued table.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"
#include "SIprocess/sip_construct.h"

struct TSInfo;
struct IndexInfoList;

// Results besides 0 and the codes of the model walkers and builders.
constexpr u32 TSP_SI_ERR_BAD_INPUT = 0xC0000;
constexpr u32 TSP_SI_ERR_OUT_OF_RANGE = 0xC0008;

constexpr u16 TSP_PAT_PID = 0x0000;
constexpr u16 TSP_SDT_PID = 0x0011;
constexpr u16 TSP_CONSTRUCT_BUFFER_BYTES = 10240;

// Version steps: when the record is valid and its change flag is 1, the
// version goes up by one (modulo 32) and the flag is cleared.
u32 TSP_IncreasePATVersionNum(u16 u16InTSIndex, TSInfo *pstParamTS);
u32 TSP_IncreaseSDTVersionNum(u16 u16InTSIndex, TSInfo *pstParamTS);
u32 TSP_IncreasePMTVersionNum(u16 u16InProIndex, TSInfo *pstParamTS);

// Fill a table description from the model (the version step first).
u32 TSP_GetOutputPATTable(u16 u16InTSIndex, TSInfo *pstParamTS, PATTable_t *pstPAT);
u32 TSP_GetOutputPMTTable(u16 u16InProgIndex, TSInfo *pstParamTS, PMTTable_t *pstPMT);
u32 TSP_GetOutputSDTTable(u16 u16InTSIndex, TSInfo *pstParamTS, SDTTable_t *pstSDT);

// Fill, build and queue. A TS without programs gets nothing and gives 0.
// A table whose bytes differ from the last ones built for it gets the next
// version, so that receivers take the new content.
u32 TSP_ConstructPAT(u32 u32InputTsIndex, TSInfo *pstParamTS);
u32 TSP_ConstructPMTs(u32 u32InputTsIndex, TSInfo *pstParamTS);
// Builds (does not queue) the PMT of one program of the TS model handle
// into the construct buffer; its length into *pu16SectionLength.
u32 TSP_ConstructPMTForProg(u16 u16InputProgIndex, u32 u32InputTsIndex, u16 *pu16SectionLength);
u32 TSP_ConstructSDT(u32 u32InputTsIndex, TSInfo *pstParamTS);

// PAT, PMTs and SDT of one TS, stopping at the first failure; the SDT alone.
u32 TSP_MuxTsSIProc(u32 u32InputTsIndex, TSInfo *pstParamTS);
u32 TSP_MuxTsSIProc_SDT(u32 u32InputTsIndex, TSInfo *pstParamTS);

// Empties the SI store; 0.
u32 TSP_ClearAllSIInfo();

// Bit 0 of the program's function flags; false (logged) for bad input.
BOOL TSP_IsProgSet2BeDescrambled(u16 u16InProgIndex, TSInfo *pstParamTS);
// The TS's programs for which the test above holds.
zkErrCode TSP_GetDescrambledProgList(u16 u16InTSIndex, TSInfo *pstParamTS, IndexInfoList *pstIndexList);
