// The tag file's rows against their parsed addresses: the type each row
// reads (given, or the address's own) must fit the address, the station
// must be configured, double words should lie at even addresses, and no two
// writable rows may write the same word. The parse comes from outside, so
// that the engine hands in the driver's own reading of the address text.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/engine/config_finding.h"
#include "host/engine/data_type.h"
#include "host/engine/tag_file.h"
#include "host/engine/typed_codec.h"

namespace kelomr {

constexpr int LARGEST_WORD_ADDRESS = 99999;

struct ParsedAddress {
    int station = 0;
    std::string area;    // the memory area's name: DM, IR, TS, ...
    int wordAddress = 0; // the first word; for F and B items the word address, not the driver's halved one
    int bit = -1;        // 0 to 15 for a bit, else -1
    AddressKind kind = AddressKind::WORD;
    int textLength = 0; // characters of a text item
};

// What an address text names, or false with the reason it is refused.
using AddressParser = std::function<bool(const std::string &text, ParsedAddress *parsed, std::string *why)>;

// The stations the station file configures, and its name for messages.
struct StationList {
    std::string file;
    std::set<int> stations;
};

struct ResolvedTag {
    TagRow row;
    ParsedAddress address;
    Conversion conversion; // the type given or the address's own, the row's order and scaling
};

// The words a tag reads: `count` words of `area` from `first`; a bit's word
// with its bit number (else -1).
struct RowWords {
    int station = 0;
    std::string area;
    int first = 0;
    int count = 0;
    int bit = -1;
};

RowWords SpanOf(const ResolvedTag &tag);

// The rows whose address parses and fits their type, in the file's order;
// the findings of this pass are added to `findings`. Without `stations` no
// row is checked against the station file.
std::vector<ResolvedTag> ResolveTagAddresses(const TagFile &file, const AddressParser &parse,
                                             const StationList *stations, std::vector<ConfigFinding> *findings);

} // namespace kelomr
