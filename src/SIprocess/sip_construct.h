// Section builders: a filled-in table description in, finished sections
// with their CRC out, in the caller's buffer. PAT, PMT and SDT carry the
// card's own tables; CAT and the ATSC MGT and VCT are kept with the same
// conventions for streams that will need them.
//
// The builders keep no state, take no lock and allocate nothing; they
// write only into the buffer and the length they are given. They answer
// with their own codes, below, not with zkErrCode.
#pragma once

#include "Common/zk_types.h"

// ---- results of the builders ----
// A null argument, a failed length computation or a buffer that is too small.
constexpr u32 SIP_CONSTRUCT_ERR = 0xD0000;
// A count or a length out of range, a section that would be too long among them.
constexpr u32 SIP_CONSTRUCT_OUT_OF_RANGE = 0xD0002;

constexpr u16 SIP_PAT_MAX_PROGRAMS = 200;
constexpr u16 SIP_PMT_MAX_ES = 200;
constexpr u16 SIP_MAX_CA = 20;
constexpr u16 SIP_DESCRIPTOR_BYTES = 1024;
constexpr u16 SIP_CAT_MAX_CA = 32;
constexpr u16 SIP_SDT_MAX_SERVICES = 100;
constexpr u16 SIP_SDT_NAME_BYTES = 32;
constexpr u16 SIP_MGT_MAX_TABLES = 300;
constexpr u16 SIP_MGT_DESCRIPTOR_BYTES = 500;
constexpr u16 SIP_MGT_TABLE_DESCRIPTOR_BYTES = 300;
constexpr u16 SIP_VCT_MAX_CHANNELS = 100;
constexpr u16 SIP_VCT_DESCRIPTOR_BYTES = 500;
constexpr u16 SIP_VCT_CHANNEL_DESCRIPTOR_BYTES = 300;
constexpr u8 SIP_VCT_TERRESTRIAL = 0xC8;
constexpr u8 SIP_VCT_CABLE = 0xC9;

// ---- table descriptions ----

struct ProgramInfoInPat_t {
    u16 u16ServiceId;  // program_number
    u16 u16PMTPid;
    u16 u16ServiceId1;  // not used by the builder
    u16 u16PMTPid1;     // not used by the builder
};

struct PATTable_t {
    u16 u16TransportStreamID;
    u16 u16ProgramCount;
    u8 u8VersionNum;
    ProgramInfoInPat_t arstProgramInfo[SIP_PAT_MAX_PROGRAMS];
};

struct PmtCAInfo_t {
    u16 u16CaSysID;
    u16 u16EcmPid;
};

struct PMTESInfo_t {
    u8 u8Type;  // stream_type
    u16 u16Pid;
    u8 u8CaSysNum;
    PmtCAInfo_t arstCaInfo[SIP_MAX_CA];
    u16 u16ESInfoLen;
    u8 aru8ESInfo[SIP_DESCRIPTOR_BYTES];  // raw descriptor bytes
};

// The CA lists are not written: CA descriptors reach a PMT only inside the
// raw descriptor bytes.
struct PMTTable_t {
    u16 u16ServiceId;
    u16 u16PCRPID;
    u8 u8VersionNum;
    u8 u8CaSysNum;
    PmtCAInfo_t arstCaInfo[SIP_MAX_CA];
    u16 u16ProgInfoLen;
    u8 aru8ProgInfo[SIP_DESCRIPTOR_BYTES];  // raw descriptor bytes
    u8 aru8Rvd[3];
    u8 u8EsNum;
    PMTESInfo_t arstPMTESInfo[SIP_PMT_MAX_ES];
};

struct CatCAInfo_t {
    u16 u16CaSysID;
    u16 u16EmmPid;
};

struct CATTable_t {
    u8 u8VersionNum;
    u8 u8Rvd;
    u16 u16CaSysNum;
    CatCAInfo_t arstCaInfo[SIP_CAT_MAX_CA];
};

struct SDTProgramInfo_t {
    u16 u16ServiceID;
    u8 u8ServiceType;
    u8 u8FreeCAMode;
    u8 u8RunningStatus;
    u8 u8EITScheduleFlag;
    u8 u8EITPresentFollowingFlag;
    u8 aru8Rvd[3];
    u8 u8ProviderNameLen;
    u8 u8ServiceNameLen;
    u8 aru8ProviderName[SIP_SDT_NAME_BYTES];
    u8 aru8ServiceName[SIP_SDT_NAME_BYTES];
    u16 u16OtherInfoLen;
    u8 aru8OtherInfo[SIP_DESCRIPTOR_BYTES];  // further descriptors of the service
};

struct SDTTable_t {
    u16 u16OriginalNetworkId;
    u16 u16TransportStreamID;
    u8 u8VersionNum;
    u8 u8Rvd;
    u16 u16ServiceNum;
    SDTProgramInfo_t arstProgInfo[SIP_SDT_MAX_SERVICES];
};

struct MGTTablesInfo_t {
    u16 u16TableType;
    u16 u16TableTypePid;
    u32 u32NumberBytes;
    u8 u8TableTypeVerNum;
    u8 u8Rvd;
    u16 u16TableDescriptorLen;
    u8 aru8Descriptor[SIP_MGT_TABLE_DESCRIPTOR_BYTES];
};

struct MGTTable_t {
    u8 u8VersionNum;
    u8 u8ProtocolVersion;
    u16 u16DescriptorLength;
    u8 aru8Descriptor[SIP_MGT_DESCRIPTOR_BYTES];
    u16 u16TablesDefined;
    MGTTablesInfo_t arstMGTTablesInfo[SIP_MGT_MAX_TABLES];
};

struct VCTChannelInfo_t {
    u8 aru8ShortName[14];  // seven UTF-16 units, as stored
    u16 u16Rvd;
    u16 u16MajorChannelNum;
    u16 u16MinorChannelNum;
    u32 u32Frequency;
    u16 u16ChannelTSID;
    u16 u16ProgramNum;
    u8 u8ModulationMode;
    u8 u8ETMLocation;
    u8 u8AccessControlled;
    u8 u8Hidden;
    u8 u8HideGuide;
    u8 u8ServiceType;
    u8 u8PathSelect;  // cable only
    u8 u8OutOfBand;   // cable only
    u16 u16SourceId;
    u16 u16DescriptorLength;
    u8 aru8Descriptor[SIP_VCT_CHANNEL_DESCRIPTOR_BYTES];
};

struct VCTTable_t {
    u16 u16TransportStreamId;
    u8 u8VersionNum;
    u8 u8ProtocolVerNum;
    u16 u16Rvd;
    u16 u16AddDescriptorLen;
    u8 aru8Descriptor[SIP_VCT_DESCRIPTOR_BYTES];
    u8 aru8Rvd[3];
    u8 u8ChannelsNum;
    VCTChannelInfo_t arstVCTChannelInfo[SIP_VCT_MAX_CHANNELS];
};

// ---- builders ----
// Each writes its sections into pu8SectionBuf (u16BufLen bytes) and the
// number of bytes written into *pu16SectionLen, which is 0 from the moment
// the null checks pass until success. Every limit is checked before the
// first byte is written, so a refused table leaves nothing half built.
// SDT and VCT lay all their sections one after the other.
u32 SIP_ConstructPAT(const PATTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen);
u32 SIP_ConstructPMT(const PMTTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen);
u32 SIP_ConstructSDT(const SDTTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen);
u32 SIP_ConstructCAT(const CATTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen);
u32 SIP_ConstructMGT(const MGTTable_t *table, u16 u16BufLen, u8 *pu8SectionBuf, u16 *pu16SectionLen);
u32 SIP_ConstructVCT(const VCTTable_t *table, u8 u8VCTTid, u16 u16BufLen, u8 *pu8SectionBuf,
                     u16 *pu16SectionLen);

// ---- lengths (0, or SIP_CONSTRUCT_ERR) ----
// Bytes of the PMT's one section (whether or not it stays within a section's limit).
u32 SIP_GETPMTTableLen(const PMTTable_t *table, u16 *len);
u32 SIP_GETCATTableLen(const CATTable_t *table, u16 *len);
// Sections and total bytes of the SDT; no services give 0 sections.
u32 SIP_GetSDTSectionInfo(const SDTTable_t *table, u8 *sectionCount, u16 *bufLen);
u32 SIP_GetMGTSectionInfo(const MGTTable_t *table, u16 *bufLen);
// SIP_CONSTRUCT_OUT_OF_RANGE for more than 100 channels; no channels give 0 and 0.
u32 SIP_GetVCTSectionInfo(const VCTTable_t *table, u8 *sectionCount, u16 *bufLen);
