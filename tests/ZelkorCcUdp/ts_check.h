// An independent reading of a captured transport stream: PSI/SI of the one
// program, continuity, PCRs and PES time stamps. Written for the tests from
// the MPEG-2 systems and DVB SI layouts, apart from the product's code.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Common/zk_types.h"

namespace tscheck {

struct Pcr {
    u64 packet;  // index of the packet in the capture
    s64 value;   // 27 MHz
};

struct Report {
    u64 packets = 0;
    u64 syncLost = 0;
    // PAT
    int tsid = -1;
    int programNumber = -1;
    int pmtPid = -1;
    // PMT
    int pcrPid = -1;
    std::map<int, int> streamTypes;  // elementary PID -> stream_type
    // SDT
    int sdtTsid = -1;
    int sdtServiceId = -1;
    std::string serviceName;
    std::string providerName;
    // Sections whose CRC did not match.
    int badCrc = 0;
    // Continuity errors per PID.
    std::map<int, int> ccErrors;
    // PIDs on which any PCR was seen, and the PCRs of the PMT's PCR PID.
    std::map<int, int> pcrCount;
    std::vector<Pcr> pcrs;
    // DTS (or PTS when the PES has no DTS) of each elementary PID, in order.
    std::map<int, std::vector<s64>> stamps;
    // Packets of each PID.
    std::map<int, u64> pidPackets;

    // Rate between the first and the last PCR of the PCR PID (bit/s), 0 when
    // there are fewer than two.
    double PcrRate() const;
    // Largest gap between PCRs of the PCR PID, in milliseconds.
    double MaxPcrGapMs() const;
    // Number of places where a PID's time stamps do not strictly rise.
    int StampsNotRising() const;
    int CcErrorTotal() const;
};

Report Analyse(const std::string &bytes);

}  // namespace tscheck
