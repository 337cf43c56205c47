/*
 * Turns a resolved tag-file row into what the driver is asked for and back again. ParsedAddressOf
 * maps a tag address into the driver's terms. TypedRequest picks either a block of raw words at
 * the word address or the driver's own item. DecodeTypedReading and EncodeTypedWrite move values
 * between the driver's cells and the 16-bit words the codec works on. Both directions decide the
 * request shape with ReadsWords, so a row is read and written through the same kind of request.
 * TypedWriteValues chains text parsing with the encode step for a value typed by an operator.
 */
#include "host/engine/typed_tag.h"

#include <cstdio>

#include "address/area_names.h"
#include "host/engine/refusal.h"
#include "host/engine/tag_kind.h"
#include "host/engine/typed_codec.h"

namespace kelomr {

namespace {

constexpr uint32_t WORD_ADDRESS_MASK = 0xFFFFFF; // a text item's length lies above it
constexpr int WORD_BITS = 16;

std::string AreaName(const TagAddress &address) {
    // An index outside the named areas gives an empty name, which never matches "TV" and prints as
    // no area in WordAddressText.
    int index = address.areaFlags & AREA_INDEX_MASK;
    return index >= AREA_FIRST && index <= AREA_LAST ? AREA_NAMES[index] : "";
}

// Read as a block of its words at the word address, not as the driver's item.
bool ReadsWords(const ResolvedTag &tag) {
    AddressKind kind = tag.address.kind;
    // A BCD item is read as a block whatever its type, a word item only when its type spans more
    // than one word; single words and every other kind go through the driver's item.
    return (kind == AddressKind::WORD && IsMultiWord(tag.conversion.type)) || kind == AddressKind::BCD;
}

size_t WordCount(const ResolvedTag &tag) {
    return static_cast<size_t>(WordsOf(tag.conversion.type));
}

// "01DM00100": the word address alone, as the driver reads a block of words.
std::string WordAddressText(const ParsedAddress &address) {
    char text[32];
    // Station 1, area "DM" and word 100 give "01DM00100"; the word is zero-padded to five digits.
    std::snprintf(text, sizeof text, "%02d%s%05d", address.station, address.area.c_str(), address.wordAddress);
    return text;
}

} // namespace

ParsedAddress ParsedAddressOf(const TagAddress &address) {
    ParsedAddress parsed;
    parsed.station = address.station;
    parsed.area = AreaName(address);
    parsed.wordAddress = address.address;
    switch (KindOf(address)) {
    case Kind::TEXT:
        parsed.kind = AddressKind::TEXT;
        // Only the low 24 bits are the word address, since a text address carries its length above
        // them.
        parsed.wordAddress = static_cast<int>(static_cast<uint32_t>(address.address) & WORD_ADDRESS_MASK);
        parsed.textLength = TextLength(address);
        break;
    case Kind::FLOAT:
    case Kind::BCD:
        parsed.kind = KindOf(address) == Kind::FLOAT ? AddressKind::FLOAT : AddressKind::BCD;
        // The driver counts F and B addresses in pairs of words, so pair 50 starts at word 100.
        parsed.wordAddress = address.address * 2;
        break;
    case Kind::BIT:
        parsed.kind = AddressKind::BIT;
        parsed.bit = address.bit;
        break;
    case Kind::TS_STATUS:
        parsed.kind = AddressKind::TIMER_FLAG;
        break;
    case Kind::WORD:
        // A word in the TV area is a timer's present value, a word in any other area a plain word.
        parsed.kind = parsed.area == "TV" ? AddressKind::TIMER_VALUE : AddressKind::WORD;
        break;
    }
    return parsed;
}

std::vector<std::string> TagList::Names() const {
    std::vector<std::string> names;
    names.reserve(tags.size());
    for (const ResolvedTag &tag : tags) {
        names.push_back(tag.row.name);
    }
    return names;
}

TagRequest TypedRequest(const ResolvedTag &tag) {
    TagRequest request;
    if (ReadsWords(tag)) {
        request.text = WordAddressText(tag.address);
        // One word per word of the type, so the block covers exactly the value.
        request.count = static_cast<int>(WordCount(tag));
        request.wordRange = true;
    } else {
        request.text = tag.row.address;
    }
    return request;
}

std::string NotWritable(const ResolvedTag &tag, const std::string &tagsFile) {
    if (tag.row.writable) {
        return {};
    }
    return tag.row.name + " is not writable: " + tagsFile + ":" + std::to_string(tag.row.line) +
           " does not mark it writable=yes";
}

Duration IntervalOf(const ResolvedTag &tag, Duration otherwise) {
    if (tag.row.intervalMs > 0) {
        return std::chrono::milliseconds(tag.row.intervalMs);
    }
    return otherwise;
}

WantedTag WantedRow(const ResolvedTag &tag, Duration otherwise) {
    WantedTag wanted;
    wanted.name = tag.row.name;
    wanted.request = TypedRequest(tag);
    wanted.interval = IntervalOf(tag, otherwise);
    wanted.typed = tag;
    return wanted;
}

bool DecodeTypedReading(const ResolvedTag &tag, const std::vector<Value> &values, TypedValue *value, std::string *why) {
    bool words = ReadsWords(tag);
    // A block read gives one value per word, an item read exactly one cell; any other count is
    // refused before a cell is touched.
    size_t expected = words ? WordCount(tag) : 1;
    if (values.size() != expected) {
        return Refuse(why, "the driver gave " + std::to_string(values.size()) + " values where " +
                               std::to_string(expected) + " were asked for");
    }
    if (tag.conversion.type == DataType::STRING) {
        *value = DecodeText(values.front().text);
        return true;
    }
    std::vector<uint16_t> raw;
    // Only an item read can hold the driver's float cell; block reads always take the loop below.
    if (!words && values.front().kind == Kind::FLOAT) {
        // The driver's float cells hold the first word in the low half.
        uint32_t bits = values.front().bits;
        // Bits 0x12345678 give the words {0x5678, 0x1234}.
        raw = {static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> WORD_BITS)};
    } else {
        for (const Value &cell : values) {
            // Each cell contributes the low 16 bits of its bits, whether it is a word, a bit or a
            // timer flag.
            raw.push_back(static_cast<uint16_t>(cell.bits));
        }
    }
    return DecodeWords(tag.conversion, raw, value, why);
}

bool EncodeTypedWrite(const ResolvedTag &tag, const TypedValue &value, std::vector<Value> *values, std::string *why) {
    // Cleared first, so a refused write leaves no values behind.
    values->clear();
    if (tag.conversion.type == DataType::STRING) {
        Value text;
        text.kind = Kind::TEXT;
        if (!EncodeText(value, tag.address.textLength, &text.text, why)) {
            return false;
        }
        values->push_back(text);
        return true;
    }
    std::vector<uint16_t> words;
    if (!EncodeWords(tag.conversion, value, &words, why)) {
        return false;
    }
    // Block writes mirror block reads: one cell per word, in the codec's order.
    if (ReadsWords(tag)) {
        for (uint16_t word : words) {
            Value cell;
            cell.bits = word;
            values->push_back(cell);
        }
        return true;
    }
    // The driver's own item: its float of two words, or one cell.
    size_t cells = tag.address.kind == AddressKind::FLOAT ? 2 : 1;
    // A type with more words than the item holds, such as a 32-bit integer at a single-word item,
    // is refused here.
    if (words.size() != cells) {
        return Refuse(why, ATypeName(tag.conversion.type) + " does not fit the item of " + tag.row.address);
    }
    Value item;
    item.bits = words[0];
    switch (tag.address.kind) {
    case AddressKind::FLOAT:
        item.kind = Kind::FLOAT;
        // The second word goes into the high half, the inverse of the split in DecodeTypedReading.
        item.bits |= static_cast<uint32_t>(words[1]) << WORD_BITS;
        break;
    case AddressKind::BIT:
        item.kind = Kind::BIT;
        break;
    case AddressKind::TIMER_FLAG:
        item.kind = Kind::TS_STATUS;
        break;
    default:
        item.kind = Kind::WORD;
        break;
    }
    values->push_back(item);
    return true;
}

bool TypedWriteValues(const ResolvedTag &tag, std::string_view text, std::vector<Value> *values, std::string *why) {
    TypedValue value;
    // The encode step runs only when parsing succeeds, and `why` carries the reason from whichever
    // step fails.
    return ParseValueText(tag.conversion.type, text, &value, why) && EncodeTypedWrite(tag, value, values, why);
}

} // namespace kelomr
