// From a tag's PLC words to its value in engineering units and back: the
// words put together in the row's order, BCD digits checked, scale and
// offset applied; for a write inverted, rounded to the nearest raw value and
// checked against what the type holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine/data_type.h"
#include "host/engine/typed_value.h"

namespace kelomr {

// value = raw × scale + offset.
struct Scaling {
    double scale = 1;
    double offset = 0;

    bool IsIdentity() const { return scale == 1 && offset == 0; }
};

struct Conversion {
    DataType type = DataType::UINT16;
    WordOrder order = WordOrder::LOW_FIRST;
    Scaling scaling;
};

// `words` are the item's PLC words, first word first, as a block read of
// words gives them: one cell per word (a bit's or a timer flag's cell for a
// bool). The two cells of an F item are such words; those of a B item are
// not, since the driver has already turned them into a number, so a bcd32
// row reads its words at the word address. Integers stay exact when the
// scaling is the identity; BCD with a digit above 9 is refused naming the
// words. Strings go through DecodeText.
bool DecodeWords(const Conversion &conversion, const std::vector<uint16_t> &words, TypedValue *value, std::string *why);

// A text item's bytes without the NUL padding behind the text.
TypedValue DecodeText(std::string_view bytes);

// The words to write for an engineering value, in the row's order; refused
// with the range in engineering units when the raw value does not fit the
// type. NaN and infinities are never written.
bool EncodeWords(const Conversion &conversion, const TypedValue &value, std::vector<uint16_t> *words, std::string *why);

// The bytes of a text item of `textLength` characters, padded with NULs.
bool EncodeText(const TypedValue &value, int textLength, std::string *bytes, std::string *why);

// "0 to 6553.5": what a write may give, in engineering units.
std::string EngineeringRange(const Conversion &conversion);

} // namespace kelomr
