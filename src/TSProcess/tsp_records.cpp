// Byte images of the TS model's records: one field list per record serves
// both directions, so the writer and the reader cannot drift apart.
#include <string.h>

#include "TSProcess/tsp_internal.h"

namespace {

// The overloads choose the byte width from the field's type. Arrays are written element by
// element, and two-dimensional u32 arrays row by row.
struct Writer {
    zk::ByteWriter &w;
    void f(u8 v) { w.u8v(v); }
    void f(u16 v) { w.le16(v); }
    void f(u32 v) { w.le32(v); }
    template <size_t N>
    void f(const u8 (&a)[N])
    {
        w.bytes(a, N);
    }
    template <size_t N>
    void f(const u32 (&a)[N])
    {
        for (u32 v : a) w.le32(v);
    }
    template <size_t N, size_t M>
    void f(const u32 (&a)[N][M])
    {
        for (const auto &row : a) f(row);
    }
    void pad(size_t n) { w.zeros(n); }
};

// The reader has the same overload set as the writer, so one field list passed to either walks the
// same offsets.
struct Reader {
    zk::ByteReader &r;
    void f(u8 &v) { v = r.u8v(); }
    void f(u16 &v) { v = r.le16(); }
    void f(u32 &v) { v = r.le32(); }
    template <size_t N>
    void f(u8 (&a)[N])
    {
        r.bytes(a, N);
    }
    template <size_t N>
    void f(u32 (&a)[N])
    {
        for (u32 &v : a) v = r.le32();
    }
    template <size_t N, size_t M>
    void f(u32 (&a)[N][M])
    {
        for (auto &row : a) f(row);
    }
    // Padding is skipped on read and written as zeros, so padding in a record read back from bytes
    // stays zero.
    void pad(size_t n) { r.skip(n); }
};

// R is a const record when writing and a non-const one when reading. The unused pointer argument
// picks the field list by record type whatever R's constness.
template <class R, class V>
void fields(R &t, V &v, const Input_TSStream *)
{
    v.f(t.u32StructVersion);
    v.f(t.u8ValidFlag);
    v.f(t.u8SlotID);
    v.f(t.u16ChannelID);
    v.f(t.u16Index);
    v.f(t.u16NetworkID);
    v.f(t.u16TransportStreamID);
    v.f(t.u16OriginalNetworkID);
    v.f(t.u16ProgramNum);
    v.f(t.u16ProgramIndex);
    v.f(t.u16OtherPIDNum);
    v.f(t.u16OtherPIDIndex);
    v.f(t.u16EMMPIDNumber);
    v.f(t.u16EMMPIDIndex);
    v.f(t.u16NITIndex);
    v.f(t.u16BATIndex);
    v.f(t.u16TDTIndex);
    v.f(t.u16TOTIndex);
    v.f(t.u16OtherNITIndex);
    v.f(t.u16OtherSDTIndex);
    v.f(t.aru8DestSlot);
    v.f(t.aru32DestChannel);
    v.f(t.aru32BypassFlag);
    v.f(t.u16BackupTSIndex);
    v.f(t.u16BackupGroup);
    v.f(t.u8BackupFlag);
    v.f(t.u8SDTChangeFlag);
    v.f(t.u8SDTVersionNumber);
    v.f(t.u8PATChangeFlag);
    v.f(t.u8PATVersionNumber);
    // The explicit pads count toward the byte total that put and get check against sizeof(R).
    v.pad(1);
    v.f(t.aru16Res);
    v.f(t.aru8Res);
    v.pad(3);
    v.f(t.aru32Res);
}

template <class R, class V>
void fields(R &t, V &v, const Input_TSProgram *)
{
    v.f(t.u32StructVersion);
    v.f(t.u8ValidFlag);
    v.f(t.u8SlotID);
    v.f(t.u16ChannelID);
    v.f(t.u16Index);
    v.f(t.u16NextIndex);
    v.f(t.u16TSIndex);
    v.f(t.u16PSECMPIDNumber);
    v.f(t.u16PSECMPIDIndex);
    v.f(t.u16ServiceID);
    v.f(t.u16PMTPID);
    v.f(t.u16PCRPID);
    v.f(t.u16PCRIndex);
    v.f(t.u16ESNumber);
    v.f(t.u16PIDIndex);
    v.f(t.u8FunctionFlag);
    v.f(t.u8CAMIndex);
    v.f(t.aru8ServiceName);
    v.f(t.aru8ServiceProvider);
    v.f(t.u8ServiceNameLen);
    v.f(t.u8ServiceProviderLen);
    v.f(t.u8ServiceType);
    v.f(t.u8RunningStatus);
    v.f(t.u8FreeCAMode);
    v.f(t.u8EITScheduleFlag);
    v.f(t.u8EITPresentFollowingFlag);
    v.f(t.u8VersionNumber);
    v.f(t.aru8ProgramInfo);
    v.f(t.aru8SDTInfo);
    v.f(t.u16ProgramInfoLength);
    v.f(t.u16SDTInfoLength);
    v.f(t.u16ProgramInfoDescriptorIndex);
    v.f(t.u16SDTInfoDescriptorIndex);
    v.f(t.u16MajorChannelNum);
    v.f(t.u16MinorChannelNum);
    v.f(t.u32CarrierFrequency);
    v.f(t.u16ChannelTSID);
    v.f(t.u16SourceId);
    v.f(t.u8ModulationMode);
    v.f(t.u8VCTType);
    v.f(t.u8PMTChangeFlag);
    v.f(t.u8PMTVersionNumber);
    v.f(t.u16BackupProgramIndex);
    v.f(t.u16BackupGroup);
    v.f(t.u8BackupFlag);
    v.f(t.aru8Res);
    v.f(t.aru8DestSlot);
    v.f(t.aru32DestChannel);
    v.f(t.aru32Res);
}

template <class R, class V>
void fields(R &t, V &v, const Input_TSPID *)
{
    v.f(t.u32StructVersion);
    v.f(t.u8ValidFlag);
    v.f(t.u8SlotID);
    v.f(t.u16ChannelID);
    v.f(t.u16Index);
    v.f(t.u16NextIndex);
    v.f(t.u16TSIndex);
    v.f(t.u16ProgramIndex);
    v.f(t.u16PIDIndex);
    v.f(t.u16ESECMPIDNumber);
    v.f(t.u16ESECMPIDIndex);
    v.f(t.u16Res);
    v.f(t.u8PIDType);
    v.f(t.u8StreamType);
    v.f(t.u8FunctionFlag);
    v.f(t.u8CAMIndex);
    v.f(t.u16PID);
    v.f(t.u16CASID);
    v.f(t.aru8DestSlot);
    v.f(t.aru32DestChannel);
    v.f(t.aru8ESInfo);
    v.f(t.u16ESInfoLength);
    v.f(t.u16ESInfoDescriptorIndex);
    v.f(t.u16BackupPIDIndex);
    v.f(t.u16BackupGroup);
    v.f(t.u8BackupFlag);
    v.f(t.aru8Res);
    v.f(t.aru32Res2);
}

template <class R, class V>
void fields(R &t, V &v, const TSTable *)
{
    v.f(t.u32StructVersion);
    v.f(t.u32Length);
    v.f(t.u8ValidFlag);
    v.f(t.u8SlotID);
    v.f(t.u16ChannelID);
    v.f(t.u16Index);
    v.f(t.u16NextIndex);
    v.f(t.u16TSIndex);
    v.f(t.u8TableType);
    v.pad(1);
    v.f(t.u16PID);
    v.f(t.u16TableID);
    v.f(t.u16SectionNumber);
    v.f(t.u16LastSectionNumber);
    v.f(t.u16TableInfoLen);
    v.f(t.aru8TableInfo);
    v.pad(2);
    v.f(t.aru32Res);
}

template <class R, class V>
void fields(R &t, V &v, const TSDescriptor *)
{
    v.f(t.u32StructVersion);
    v.f(t.u32Length);
    v.f(t.u8ValidFlag);
    v.f(t.u8SlotID);
    v.f(t.u16ChannelID);
    v.f(t.u16ProgramIndex);
    v.f(t.aru8DescriptorInfo);
    v.pad(2);
    v.f(t.aru32Res);
}

template <class R, class V>
void fields(R &t, V &v, const TSIndex *)
{
    v.f(t.u32StructVersion);
    v.f(t.u32TSNumber);
    v.f(t.u32TSBaseAddress);
    v.f(t.u32ProgramNumber);
    v.f(t.u32ProgramBaseAddress);
    v.f(t.u32PIDNumber);
    v.f(t.u32PIDBaseAddress);
    v.f(t.u32TableNumber);
    v.f(t.u32TableBaseAddress);
    v.f(t.u32DescriptorNumber);
    v.f(t.u32DescriptorBaseAddress);
    v.f(t.aru32Res);
}

// A write succeeds only if the writer reports no error and exactly sizeof(R) bytes were produced.
// If a struct gains a u16 that is missing from its field list, the total falls 2 bytes short and
// put returns false.
template <class R>
bool put(zk::ByteWriter &w, const R &record)
{
    const size_t start = w.pos();
    Writer v{w};
    fields(record, v, static_cast<const R *>(nullptr));
    return w.ok() && w.pos() - start == sizeof(R);
}

template <class R>
bool get(zk::ByteReader &in, R &record)
{
    // The record is cleared first, so fields and padding that the list does not fill end up zero
    // rather than stale.
    memset(static_cast<void *>(&record), 0, sizeof(R));
    const size_t start = in.pos();
    Reader v{in};
    fields(record, v, static_cast<const R *>(nullptr));
    // A read fails on a reader error or when the bytes consumed differ from sizeof(R).
    return in.ok() && in.pos() - start == sizeof(R);
}

}  // namespace

namespace tsp {

// Each public pair uses the same fields overload for both directions.
bool PutInputTS(zk::ByteWriter &w, const Input_TSStream &r) { return put(w, r); }
bool GetInputTS(zk::ByteReader &in, Input_TSStream &r) { return get(in, r); }
bool PutInputProgram(zk::ByteWriter &w, const Input_TSProgram &r) { return put(w, r); }
bool GetInputProgram(zk::ByteReader &in, Input_TSProgram &r) { return get(in, r); }
bool PutInputPID(zk::ByteWriter &w, const Input_TSPID &r) { return put(w, r); }
bool GetInputPID(zk::ByteReader &in, Input_TSPID &r) { return get(in, r); }
bool PutTable(zk::ByteWriter &w, const TSTable &r) { return put(w, r); }
bool GetTable(zk::ByteReader &in, TSTable &r) { return get(in, r); }
bool PutDescriptor(zk::ByteWriter &w, const TSDescriptor &r) { return put(w, r); }
bool GetDescriptor(zk::ByteReader &in, TSDescriptor &r) { return get(in, r); }
bool PutTSIndex(zk::ByteWriter &w, const TSIndex &r) { return put(w, r); }
bool GetTSIndex(zk::ByteReader &in, TSIndex &r) { return get(in, r); }

}  // namespace tsp
