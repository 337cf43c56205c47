// The station file kelOMRnn.int read by the driver's own rules, line by
// line, so that a diagnosis says exactly which stations the driver will
// have and why it ignores a line: only characters above a blank count, the
// first two give the station number whatever they are, the third is a
// separator, and a last line without a line feed counts only with 10 or
// more of them.
#pragma once

#include <array>
#include <istream>
#include <string>
#include <vector>

#include "host/engine/config_finding.h"

namespace kelomr {

constexpr int LAST_STATION = 99;

struct StationEntry {
    std::string address; // upper-cased, as the driver stores it; empty: not configured
    int addressLine = 0;
    bool cs1 = false;
    int cs1Line = 0;
};

struct StationFileScan {
    std::string fileName;
    bool found = false;
    std::array<StationEntry, LAST_STATION + 1> stations; // by station number, 1 to 99
    std::vector<ConfigFinding> findings;

    // Stations with an address text, in increasing order.
    std::vector<int> Configured() const;
};

StationFileScan ScanStationText(std::istream &in, const std::string &fileName);

// Reads the file at path; a missing file is a finding naming `folder`.
StationFileScan ScanStationFile(const std::string &path, const std::string &fileName, const std::string &folder);

// Why the station file in `folder` leaves `station` without an address, as
// "FILE:LINE: what; fix: what to write"; empty when no line of it explains
// that.
std::string StationNotConfiguredCause(const std::string &fileName, int station, const std::string &folder = ".");

} // namespace kelomr
