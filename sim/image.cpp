/*
 * Reads and writes a text image of node memory: a 'node NET.NODE' line picks the node that later
 * lines apply to, and 'AREA ADDRESS VALUE...' lines give word or flag values, with '#' starting a
 * comment. Loading first parses and checks every line, collecting the writes. Only when all lines
 * pass does it clear every node and apply the writes under the node set's mutex, so a bad file
 * leaves memory untouched. Saving writes each node's nonzero runs to a temporary file and renames
 * it over the target.
 */
#include "sim/image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

namespace finsim {
namespace {

constexpr size_t VALUES_PER_LINE = 16;

struct ImageWrite {
    NodeMemory *node;
    const AreaInfo *area;
    uint32_t first;
    std::vector<uint16_t> values;
};

bool ParseUnsigned(const std::string &word, int base, unsigned long long limit, unsigned long long *value) {
    // strtoull would accept a leading sign and negate a minus, so signs are refused here.
    if (word.empty() || word[0] == '-' || word[0] == '+') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    *value = std::strtoull(word.c_str(), &end, base);
    // end must reach the terminator, so trailing text fails; errno catches a value too large for
    // unsigned long long.
    return errno == 0 && *end == '\0' && *value <= limit;
}

bool ParseDecimal(const std::string &word, unsigned long long limit, unsigned long long *value) {
    // Only digits are allowed, which also rules out the leading spaces and 0x prefix that strtoull
    // would accept.
    return word.find_first_not_of("0123456789") == std::string::npos && ParseUnsigned(word, 10, limit, value);
}

bool IsHex(const std::string &word) {
    return word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
}

// Decimal 0 to 65535, -32768 to -1 as its two's complement, or 0x hex.
bool ParseValue(const std::string &word, uint16_t *value) {
    unsigned long long parsed = 0;
    if (IsHex(word)) {
        if (!ParseUnsigned(word.substr(2), 16, 0xFFFF, &parsed) ||
            word.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
            return false;
        }
    } else if (!word.empty() && word[0] == '-') {
        if (!ParseDecimal(word.substr(1), 32768, &parsed)) {
            return false;
        }
        // For example, '-1' parses as 1 and becomes 0xFFFF, '-32768' becomes 0x8000, and '-0'
        // stays 0.
        parsed = (0x10000 - parsed) & 0xFFFF;
    } else if (!ParseDecimal(word, 0xFFFF, &parsed)) {
        return false;
    }
    *value = static_cast<uint16_t>(parsed);
    return true;
}

const char *SeriesName(const NodeMemory &node) {
    return node.Config().series == Series::CS ? "CS" : "classic";
}

// One line's meaning, or a message saying what is wrong with it.
class LineParser {
  public:
    // Lines before any node line apply to the first node.
    explicit LineParser(NodeSet &nodes) : nodes_(nodes), node_(&nodes.At(0)) {}

    std::string Parse(const std::string &line, std::vector<ImageWrite> *writes) {
        // Everything from '#' on is dropped, so a blank or comment-only line yields no words and
        // no error.
        std::istringstream stream(line.substr(0, line.find('#')));
        std::vector<std::string> words;
        for (std::string word; stream >> word;) {
            words.push_back(word);
        }
        if (words.empty()) {
            return "";
        }
        // The keyword matches in any letter case.
        if (strcasecmp(words[0].c_str(), "node") == 0) {
            return ParseNode(words);
        }
        return ParseValues(words, writes);
    }

  private:
    std::string ParseNode(const std::vector<std::string> &words) {
        unsigned network = 0, node = 0;
        char end = 0;
        // sscanf must fill exactly two fields: any trailing character lands in end and makes the
        // count 3, so '1.2x' fails. The character check also refuses the sign that %u would
        // accept.
        if (words.size() != 2 || std::sscanf(words[1].c_str(), "%u.%u%c", &network, &node, &end) != 2 ||
            network > 255 || node > 255 || words[1].find_first_not_of("0123456789.") != std::string::npos) {
            return "expected 'node NET.NODE'";
        }
        node_ = nodes_.Find(static_cast<uint8_t>(network), static_cast<uint8_t>(node));
        return node_ != nullptr ? "" : "node " + words[1] + " is not simulated";
    }

    std::string ParseValues(const std::vector<std::string> &words, std::vector<ImageWrite> *writes) {
        if (words.size() < 3) {
            return "expected 'AREA ADDRESS VALUE [VALUE...]'";
        }
        // The area name is looked up in the current node's series layout.
        ImageWrite write{node_, FindAreaByText(node_->Layout(), words[0]), 0, {}};
        // Bit views are refused; only word and flag areas take image values.
        if (write.area == nullptr || write.area->kind == AreaKind::BIT) {
            return "unknown area '" + words[0] + "' for a " + SeriesName(*node_) + " node";
        }
        unsigned long long address = 0;
        if (!ParseDecimal(words[1], 0xFFFFFFFF, &address)) {
            return "bad address '" + words[1] + "'";
        }
        for (size_t i = 2; i < words.size(); ++i) {
            uint16_t value = 0;
            // A flag area takes only 0 or 1.
            if (!ParseValue(words[i], &value) || (write.area->kind == AreaKind::FLAG && value > 1)) {
                return "bad value '" + words[i] + "'";
            }
            write.values.push_back(value);
        }
        // All the values must fit in one segment starting at the address; on success, write.first
        // holds the region index of the first value.
        if (Locate(*write.area, static_cast<uint32_t>(address), 0, static_cast<uint32_t>(write.values.size()),
                   &write.first) != 0) {
            return "address " + words[1] + " with " + std::to_string(write.values.size()) + " values is outside area " +
                   words[0];
        }
        writes->push_back(std::move(write));
        return "";
    }

    NodeSet &nodes_;
    NodeMemory *node_;
};

// Appends one line for each run of nonzero elements in every segment of the area, with at most 16
// values per line, addressed by the segment's own numbering. For example, a segment that starts at
// 100 and holds 0,5,7,0,9 gives 'NAME 101 5 7' and 'NAME 104 9'. A run of 20 nonzero values is
// split into 16 and then 4.
void AppendRuns(const NodeMemory &node, const AreaInfo &area, std::string *text) {
    const std::vector<uint16_t> &region = node.Region(area.region);
    for (uint8_t s = 0; s < area.segmentCount; ++s) {
        const Segment &segment = area.segments[s];
        for (uint32_t i = 0; i < segment.count;) {
            // Zeros are skipped, since loading clears every node first.
            if (region[segment.offset + i] == 0) {
                ++i;
                continue;
            }
            *text += std::string(area.name) + " " + std::to_string(segment.first + i);
            for (size_t n = 0; n < VALUES_PER_LINE && i < segment.count && region[segment.offset + i] != 0; ++n, ++i) {
                *text += " " + std::to_string(region[segment.offset + i]);
            }
            *text += "\n";
        }
    }
}

} // namespace

// name only labels errors as 'name:line: problem'. Parsing runs without the lock and touches no
// memory.
bool LoadImageText(NodeSet &nodes, const std::string &text, const std::string &name, std::string *error) {
    LineParser parser(nodes);
    std::vector<ImageWrite> writes;
    std::istringstream lines(text);
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string problem = parser.Parse(line, &writes);
        if (!problem.empty()) {
            *error = name + ":" + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    // Clearing and writing happen only after every line has parsed, all under the node set's
    // mutex, so a holder of that mutex never sees a half-loaded image.
    std::lock_guard<std::mutex> lock(nodes.Mutex());
    for (size_t i = 0; i < nodes.Count(); ++i) {
        // Memory that the image does not name ends up as zero.
        nodes.At(i).Clear();
    }
    for (const ImageWrite &write : writes) {
        for (size_t i = 0; i < write.values.size(); ++i) {
            WriteElement(*write.node, *write.area, write.first + static_cast<uint32_t>(i), write.values[i]);
        }
    }
    return true;
}

bool LoadImageFile(NodeSet &nodes, const std::string &path, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // bad() marks a read error; an empty file is a valid image that clears every node.
    if (file.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return LoadImageText(nodes, text.str(), path, error);
}

// Each node gets a node line even when all its memory is zero.
std::string ImageText(NodeSet &nodes) {
    std::string text = "# finsim memory image\n";
    std::lock_guard<std::mutex> lock(nodes.Mutex());
    for (size_t n = 0; n < nodes.Count(); ++n) {
        const NodeMemory &node = nodes.At(n);
        text += "node " + std::to_string(node.Config().network) + "." + std::to_string(node.Config().node) + "\n";
        const SeriesLayout &layout = node.Layout();
        for (size_t r = 0; r < layout.regionCount; ++r) {
            // Each region is written once, through the area whose code is the region's
            // primaryCode, even if other areas view the same region.
            AppendRuns(node, *FindArea(layout, layout.regions[r].primaryCode), &text);
        }
    }
    return text;
}

bool SaveImageFile(NodeSet &nodes, const std::string &path, std::string *error) {
    const std::string text = ImageText(nodes);
    // The text goes to path.tmp and is renamed over path, so the old file stays whole if writing
    // fails; the temporary file is removed on either failure.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file || !(file << text) || !file.flush()) {
            *error = "cannot write " + temporary + ": " + std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot replace " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace finsim
