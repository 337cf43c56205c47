/*
 * Checks each tag row against the address that the supplied parser reads from its text, and
 * returns the rows that pass. ResolveTagAddresses runs one Resolver over the rows in file order.
 * Resolve parses the address, checks its station against the optional station list, settles the
 * type, checks that the type fits the address kind, and finally checks how far a multi-word value
 * reaches. After every row has been tried, Overlaps compares the word spans of the accepted
 * writable rows. All findings go into the caller's vector. A row that Resolve refuses is dropped,
 * while overlap findings and odd-word warnings leave rows in place.
 */
#include "host/engine/tag_addresses.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace kelomr {

namespace {

// The length of the station, area and word-address prefix. For "01DM0010005" the prefix is
// "01DM00100", which the fix texts in Fits reuse as examples.
constexpr size_t WORD_ADDRESS_END = 9; // station, area and five digits: the word address alone

std::string Quoted(const std::string &text) {
    return "\"" + ShownText(text) + "\"";
}

// Zero-pads the station the way the station file writes it, so station 1 becomes "01".
std::string TwoDigits(int station) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", station);
    return text;
}

// IR and IO are two names of the same CIO words.
std::string MemoryOf(const std::string &area) {
    return area == "IO" ? "IR" : area;
}

// Gathers the context shared by every row's checks. findings_ must not be null, because Add writes
// through it. stations_ may be null, and then no station check is made.
class Resolver {
  public:
    Resolver(const TagFile &file, const StationList *stations, std::vector<ConfigFinding> *findings)
        : file_(file), stations_(stations), findings_(findings) {}

    bool Resolve(const TagRow &row, const AddressParser &parse, ResolvedTag *tag);
    void Overlaps(const std::vector<ResolvedTag> &tags);

  private:
    void Add(Severity severity, const TagRow &row, int station, const std::string &what, const std::string &fix);
    bool Fits(const TagRow &row, const ParsedAddress &address, DataType type);
    bool Extent(const TagRow &row, const ParsedAddress &address, DataType type);

    const TagFile &file_;
    const StationList *stations_;
    std::vector<ConfigFinding> *findings_;
};

void Resolver::Add(Severity severity, const TagRow &row, int station, const std::string &what, const std::string &fix) {
    findings_->push_back(ConfigFinding{severity, file_.file, row.line, what, fix, station});
}

// Returns false at the first problem it adds. tag->address is filled by the parser before any
// check reads it. tag->row and tag->conversion are set only once the type has passed, and Extent
// runs last because it needs the final type.
bool Resolver::Resolve(const TagRow &row, const AddressParser &parse, ResolvedTag *tag) {
    std::string why;
    if (!parse(row.address, &tag->address, &why)) {
        Add(Severity::PROBLEM, row, 0, "the address " + Quoted(row.address) + " is refused: " + why,
            "write station, area, word address and suffix, like 01DM00100, 01DM0010005 (bit 5), 01DM00100F, "
            "01DM00200S20");
        return false;
    }
    const ParsedAddress &address = tag->address;
    if (stations_ != nullptr && stations_->stations.count(address.station) == 0) {
        std::string station = TwoDigits(address.station);
        Add(Severity::PROBLEM, row, address.station, "station " + station + " is not in " + stations_->file,
            "add a line " + station + "=NET.NODE.UNIT to " + stations_->file + ", or correct the address");
        return false;
    }
    // A row without a type column takes the default type of its address kind.
    DataType type = row.type.value_or(DefaultType(address.kind));
    if (!Fits(row, address, type)) {
        return false;
    }
    // When a type is given, the tag file parser has already checked the order, scale and deadband
    // columns against it. A defaulted type is known only now, so it is checked here.
    if (!row.type) {
        size_t before = findings_->size();
        CheckTypeColumns(row, type, file_.file, findings_);
        // CheckTypeColumns only appends findings, so any growth in the vector means the row broke
        // a rule.
        if (findings_->size() != before) {
            return false;
        }
    }
    tag->row = row;
    tag->conversion = Conversion{type, row.order, row.scaling};
    return Extent(row, address, type);
}

// Builds the refusal and a fix that depends on the address kind, each fix example reusing the
// row's own word address.
bool Resolver::Fits(const TagRow &row, const ParsedAddress &address, DataType type) {
    if (TypeFits(type, address.kind)) {
        return true;
    }
    std::string name = DataTypeName(type);
    std::string what = "type " + name + " does not fit " + Quoted(row.address) + ", a " +
                       AddressKindName(address.kind) + ", which takes " + FittingTypeNames(address.kind);
    std::string fix;
    std::string wordAddress = row.address.substr(0, WORD_ADDRESS_END);
    switch (address.kind) {
    case AddressKind::WORD:
        // On a plain word, a bool misfit is told to add a bit number. Every other misfit gets the
        // text form with S and a length.
        fix = type == DataType::BOOL ? "add a bit number for a bool, like " + wordAddress + "05 for bit 5"
                                     : "add S and the length in characters for a string, like " + wordAddress + "S20";
        break;
    case AddressKind::TIMER_VALUE:
        fix = "a present value is one word, the next word is the next timer's: write int16, uint16 or bcd16";
        break;
    case AddressKind::FLOAT:
    case AddressKind::BCD:
    case AddressKind::TEXT:
        fix = "for " + ATypeName(type) + " write the word address alone, " + wordAddress + "; or leave type empty";
        break;
    default:
        fix = "leave type empty: a bit or a flag is a bool";
    }
    Add(Severity::PROBLEM, row, address.station, what, fix);
    return false;
}

// Words past the last address, and double words at odd ones. The latter is
// a warning: a block of words may start anywhere, and a packed layout may
// mean it, but controllers keep double integers and reals at even words,
// so an odd start is far more often an address one word off.
bool Resolver::Extent(const TagRow &row, const ParsedAddress &address, DataType type) {
    // Only plain word items carrying a multi-word type are checked here. Other kinds have their
    // width fixed by the address itself.
    if (address.kind != AddressKind::WORD || !IsMultiWord(type)) {
        return true;
    }
    // For example, a two-word type at word 99999 gives a last word of 100000, which is past
    // LARGEST_WORD_ADDRESS and is refused.
    int last = address.wordAddress + WordsOf(type) - 1;
    if (last > LARGEST_WORD_ADDRESS) {
        Add(Severity::PROBLEM, row, address.station,
            ATypeName(type) + " from word " + std::to_string(address.wordAddress) + " runs past word " +
                std::to_string(LARGEST_WORD_ADDRESS),
            "correct the address or the type");
        return false;
    }
    if (address.wordAddress % 2 != 0) {
        Add(Severity::WARNING, row, address.station,
            ATypeName(type) + " at the odd word " + std::to_string(address.wordAddress) +
                ": controllers keep double words at even addresses",
            "check the address; if the value really starts at an odd word, leave it");
    }
    return true;
}

// Called only for spans that already share a word. Two bit items conflict only on the same bit,
// while a bit item against a whole-word item always conflicts.
bool Conflict(const RowWords &a, const RowWords &b) {
    bool bothBits = a.bit >= 0 && b.bit >= 0;
    return !bothBits || a.bit == b.bit; // distinct bits of one word are written apart
}

// Names the words that the two spans share. For a = 100 with 4 words and b = 102 with 2 words, the
// result is "DM 102 to 103". For a = 100 with 2 words and b = 101 with 2 words, it is "DM 101".
std::string SharedWords(const RowWords &a, const RowWords &b) {
    int first = std::max(a.first, b.first);
    int last = std::min(a.first + a.count, b.first + b.count) - 1;
    std::string words = a.area + " " + std::to_string(first);
    return last > first ? words + " to " + std::to_string(last) : words;
}

// Sorting by station, area and first word lets each span be compared only with the spans after it
// that start inside it. A row is reported at most once, through `reported`, which holds the line
// of the later row.
void Resolver::Overlaps(const std::vector<ResolvedTag> &tags) {
    struct Writable {
        RowWords span;
        const TagRow *row;
    };
    std::vector<Writable> writable;
    for (const ResolvedTag &tag : tags) {
        if (tag.row.writable) {
            RowWords span = SpanOf(tag);
            // IO is renamed IR before sorting, so rows that name the same CIO words under either
            // name sort side by side and compare equal.
            span.area = MemoryOf(span.area);
            // The stored pointer refers into `tags`, which stays unchanged for the rest of this
            // call.
            writable.push_back(Writable{span, &tag.row});
        }
    }
    std::sort(writable.begin(), writable.end(), [](const Writable &a, const Writable &b) {
        return std::tie(a.span.station, a.span.area, a.span.first, a.row->line) <
               std::tie(b.span.station, b.span.area, b.span.first, b.row->line);
    });
    std::set<int> reported;
    size_t first = findings_->size();
    for (size_t i = 0; i < writable.size(); ++i) {
        const RowWords &a = writable[i].span;
        for (size_t j = i + 1; j < writable.size(); ++j) {
            const RowWords &b = writable[j].span;
            // Because spans are sorted by first word, the first span that starts at or past a's
            // end ends the scan. No later span can start inside a.
            if (b.station != a.station || b.area != a.area || b.first >= a.first + a.count) {
                break;
            }
            // The finding goes to the later line of the pair and names the earlier one.
            const TagRow *early = writable[i].row->line < writable[j].row->line ? writable[i].row : writable[j].row;
            const TagRow *late = early == writable[i].row ? writable[j].row : writable[i].row;
            // A row is marked as reported only when its pair really conflicts, because of
            // short-circuit evaluation.
            if (!Conflict(a, b) || !reported.insert(late->line).second) {
                continue;
            }
            Add(Severity::PROBLEM, *late, a.station,
                "writable rows overlap: " + Quoted(late->name) + " and " + Quoted(early->name) + " (line " +
                    std::to_string(early->line) + ") both write " + SharedWords(a, b),
                "make one of them writable=no, or correct an address");
        }
    }
    // Reorders only the findings added by this pass, putting them into line order. Findings on the
    // same line keep their order.
    std::stable_sort(findings_->begin() + static_cast<std::ptrdiff_t>(first), findings_->end(),
                     [](const ConfigFinding &a, const ConfigFinding &b) { return a.line < b.line; });
}

} // namespace

// Works out the words an item covers. A bit covers its one word and keeps the bit number. F and B
// items cover 2 words. Text covers (length + 1) / 2 words, so 20 characters take 10 words and 5
// characters take 3. Other kinds cover one word.
RowWords SpanOf(const ResolvedTag &tag) {
    const ParsedAddress &address = tag.address;
    RowWords span{address.station, address.area, address.wordAddress, 1, -1};
    switch (address.kind) {
    case AddressKind::WORD:
        span.count = WordsOf(tag.conversion.type);
        break;
    case AddressKind::BIT:
        span.bit = address.bit;
        break;
    case AddressKind::FLOAT:
    case AddressKind::BCD:
        span.count = 2;
        break;
    case AddressKind::TEXT:
        span.count = (address.textLength + 1) / 2;
        break;
    default:
        break;
    }
    return span;
}

std::vector<ResolvedTag> ResolveTagAddresses(const TagFile &file, const AddressParser &parse,
                                             const StationList *stations, std::vector<ConfigFinding> *findings) {
    Resolver resolver(file, stations, findings);
    std::vector<ResolvedTag> tags;
    for (const TagRow &row : file.rows) {
        ResolvedTag tag;
        // Refused rows are left out, so Overlaps sees only the accepted rows.
        if (resolver.Resolve(row, parse, &tag)) {
            tags.push_back(std::move(tag));
        }
    }
    resolver.Overlaps(tags);
    return tags;
}

} // namespace kelomr
