// A row of the tag file as the engine reads and writes it through the
// driver. A two- or four-word type at a word address is a block of its
// words, planned with its neighbours as single words are; a bcd32 row at a
// B address reads its raw words at the word address, so that a digit above
// 9 is told and not the driver's number cut short there; every other row
// reads its item as the driver reads it (F, S, bits, timer flags and
// values, single words). The words are put together here, in the row's
// order, with its scale and offset; a write takes the words of the value
// in one request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/engine/clock.h"
#include "host/engine/config_finding.h"
#include "host/engine/item_io.h"
#include "host/engine/polled_tag.h"
#include "host/engine/tag_addresses.h"
#include "host/engine/typed_value.h"

namespace kelomr {

// The driver's parsed address in the tag file's terms: F and B items by
// their first word (the driver counts pairs of words), a text's length
// apart from its word address, TS as timer flags and TV as present values.
ParsedAddress ParsedAddressOf(const TagAddress &address);

// The tag file read and its rows resolved: those that can be read, in the
// file's order, and every finding of the file and of its addresses.
struct TagList {
    std::string file;
    std::vector<ResolvedTag> tags;
    std::vector<ConfigFinding> findings;

    std::vector<std::string> Names() const;
};

// What the driver is asked for to read or write the row.
TagRequest TypedRequest(const ResolvedTag &tag);

// Why a row may not be written, or empty when it may: rows are read-only
// unless the tag file marks them writable.
std::string NotWritable(const ResolvedTag &tag, const std::string &tagsFile);

// The row's interval, or `otherwise` where the row leaves it empty.
Duration IntervalOf(const ResolvedTag &tag, Duration otherwise);

// The row as the engine polls it: named by its name, read every interval
// of its own or `otherwise`.
WantedTag WantedRow(const ResolvedTag &tag, Duration otherwise);

// The value a reading's values (as the read plan gives them for the row's
// request) make as the row's type: false with the reason when they make
// none, a BCD digit above 9 with the raw words.
bool DecodeTypedReading(const ResolvedTag &tag, const std::vector<Value> &values, TypedValue *value, std::string *why);

// The values a write of the row's request takes for `value`, the scaling
// inverted and rounded to the nearest raw value: false with the reason, the
// range in engineering units when it does not fit the type.
bool EncodeTypedWrite(const ResolvedTag &tag, const TypedValue &value, std::vector<Value> *values, std::string *why);

// The same for a value as an operator writes it (ParseValueText).
bool TypedWriteValues(const ResolvedTag &tag, std::string_view text, std::vector<Value> *values, std::string *why);

} // namespace kelomr
