// The tag file: a CSV list of named tags with a header row naming its
// columns (name and address required; type, order, scale, offset, unit,
// description, interval, deadband, writable, device), read into rows with their
// defaults, every mistake named by file and line with what to write instead.
// Fields left out at the end of a row are empty. What needs the parsed
// address is checked afterwards (tag_addresses.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine/config_finding.h"
#include "host/engine/data_type.h"
#include "host/engine/typed_codec.h"

namespace kelomr {

constexpr size_t LARGEST_TAG_FILE = 16 * 1024 * 1024;
constexpr int LONGEST_INTERVAL_MS = 24 * 60 * 60 * 1000;
constexpr size_t LONGEST_UNIT = 32;

struct TagRow {
    int line = 0;
    std::string name;
    std::string address;          // as written
    std::optional<DataType> type; // none: the address's own (ResolveTagAddresses)
    WordOrder order = WordOrder::LOW_FIRST;
    bool orderGiven = false;
    Scaling scaling;
    std::string unit;
    std::string description;
    int intervalMs = 0;  // 0: the command's --interval
    double deadband = 0; // 0: every change is published
    bool writable = false;
    // The Sparkplug B device of the row's station; empty: the station's own
    // name (station01). The rows of one station name one device.
    std::string device;
};

struct TagFile {
    std::string file;                    // as messages name it
    std::vector<TagRow> rows;            // those without a problem, in the file's order
    std::vector<ConfigFinding> findings; // of the file alone
};

// `file` names the file in the findings.
TagFile ParseTagFile(const std::string &file, std::string_view text);
// A file that cannot be read, or is larger than LARGEST_TAG_FILE, gives one
// finding and no rows.
TagFile ReadTagFile(const std::string &path);

// The checks of order, scale, offset and deadband that depend on the row's
// type, given or taken from its address.
void CheckTypeColumns(const TagRow &row, DataType type, const std::string &file, std::vector<ConfigFinding> *findings);

// "name, address, type, ...": the columns in the order help texts show them.
std::string TagFileColumns();

} // namespace kelomr
