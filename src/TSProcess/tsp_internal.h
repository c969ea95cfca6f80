// What the TS model's own files share and nobody else needs: the lock
// holder, pool growth and the records' byte images.
#pragma once

#include "Common/bytes.h"
#include "CommonModules/Log/log.h"
#include "TSProcess/tsp.h"

// A log line of module "TSP" that names the operation `fn` rather than the
// helper doing the work.
#define TSP_LOG_AT(level, fn, fmt, ...) log_printf(level, "TSP", "[%s:%d] " fmt, fn, __LINE__, ##__VA_ARGS__)

namespace tsp {

// Holds the TS mutex for one scope.
class Lock {
public:
    Lock() { TSP_MutexLock(); }
    ~Lock() { TSP_MutexUnlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// Enlarges a growing pool by `step` records (less when the pool would reach
// TSP_MAX_POOL_NUM), zeroing the new ones. False when the pool is at its
// limit or the memory is short; the pool is then as it was.
bool GrowProgramPool(TSInfo *model, u32 step);
bool GrowPIDPool(TSInfo *model, u32 step);
bool GrowTablePool(TSInfo *model, u32 step);

// Byte images of the records as the TS configuration file holds them. Each
// writes or reads exactly the record's size at the cursor; false when the
// buffer is short. A record read is zeroed first, so its padding is 0.
bool PutInputTS(zk::ByteWriter &w, const Input_TSStream &r);
bool GetInputTS(zk::ByteReader &in, Input_TSStream &r);
bool PutInputProgram(zk::ByteWriter &w, const Input_TSProgram &r);
bool GetInputProgram(zk::ByteReader &in, Input_TSProgram &r);
bool PutInputPID(zk::ByteWriter &w, const Input_TSPID &r);
bool GetInputPID(zk::ByteReader &in, Input_TSPID &r);
bool PutTable(zk::ByteWriter &w, const TSTable &r);
bool GetTable(zk::ByteReader &in, TSTable &r);
bool PutDescriptor(zk::ByteWriter &w, const TSDescriptor &r);
bool GetDescriptor(zk::ByteReader &in, TSDescriptor &r);
bool PutTSIndex(zk::ByteWriter &w, const TSIndex &r);
bool GetTSIndex(zk::ByteReader &in, TSIndex &r);

}  // namespace tsp
