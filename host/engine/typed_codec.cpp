/*
 * Converts between controller words and typed values for each DataType, applying word order and
 * linear scaling. Decoding joins the words into one 64-bit raw value in the given order, reads it
 * as a bool, a float, or a BCD or binary integer, and then scales it. Encoding runs the other way:
 * it unscales the value, checks that it fits the type's raw range, and splits the raw value into
 * words. Failures go through Refuse with a message naming the value; range failures add the
 * engineering range that EngineeringRange computes from the same scaling. Strings skip words
 * entirely and pass through DecodeText and EncodeText as padded bytes.
 */
#include "host/engine/typed_codec.h"
#include "host/engine/refusal.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kelomr {

namespace {

constexpr int WORD_BITS = 16;
constexpr double RECIPROCAL_TOLERANCE = 1e-9;

// lowest is signed and highest unsigned, so one pair can hold both the int64 and the uint64 range.
struct IntegerRange {
    int64_t lowest;
    uint64_t highest;
};

IntegerRange RangeOf(DataType type) {
    switch (type) {
    case DataType::INT16:
        return {INT16_MIN, INT16_MAX};
    case DataType::UINT16:
        return {0, UINT16_MAX};
    case DataType::INT32:
        return {INT32_MIN, INT32_MAX};
    case DataType::UINT32:
        return {0, UINT32_MAX};
    case DataType::INT64:
        return {INT64_MIN, INT64_MAX};
    case DataType::UINT64:
        return {0, UINT64_MAX};
    case DataType::BCD16:
        // These are the values 4 and 8 decimal digits can hold, one digit per nibble.
        return {0, 9999};
    case DataType::BCD32:
        return {0, 99999999};
    // Every other type gets 0 to 1.
    default:
        return {0, 1};
    }
}

bool IsReal(DataType type) {
    return type == DataType::FLOAT32 || type == DataType::FLOAT64;
}

bool IsBcd(DataType type) {
    return type == DataType::BCD16 || type == DataType::BCD32;
}

bool IsSigned(DataType type) {
    return type == DataType::INT16 || type == DataType::INT32 || type == DataType::INT64;
}

uint64_t Assemble(const std::vector<uint16_t> &words, WordOrder order) {
    uint64_t raw = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        // With LOW_FIRST, word i is the i-th least significant: {0x1234, 0x0001} gives 0x00011234,
        // and the other order gives 0x12340001.
        size_t significance = order == WordOrder::LOW_FIRST ? i : words.size() - 1 - i;
        raw |= static_cast<uint64_t>(words[i]) << (WORD_BITS * significance);
    }
    return raw;
}

std::vector<uint16_t> Split(uint64_t raw, size_t count, WordOrder order) {
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i) {
        // Split uses the same rule as Assemble, so it undoes Assemble for the same count and
        // order; bits above count words are dropped.
        size_t significance = order == WordOrder::LOW_FIRST ? i : count - 1 - i;
        words[i] = static_cast<uint16_t>(raw >> (WORD_BITS * significance));
    }
    return words;
}

// "12A4 0034", first word first, as the controller holds them.
std::string WordsText(const std::vector<uint16_t> &words) {
    std::string text;
    for (uint16_t word : words) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", word);
        text += text.empty() ? hex : std::string(" ") + hex;
    }
    return text;
}

// A scale of 0.1 divides by 10 instead: 215 / 10 is 21.5 exactly, where
// 215 × 0.1 need not be, and a write of 21.55 becomes 215.5, not 215.49...
double IntegralReciprocal(double scale) {
    // Only a scale smaller than 1 in magnitude can have a whole-number reciprocal to divide by.
    if (std::fabs(scale) >= 1) {
        return 0;
    }
    double reciprocal = 1 / scale;
    double nearest = std::round(reciprocal);
    // The reciprocal counts as whole within a relative 1e-9: 0.1 gives 10, while 0.3 gives 3.33
    // and so returns 0, which means multiply instead.
    return std::fabs(reciprocal - nearest) <= RECIPROCAL_TOLERANCE * std::fabs(reciprocal) ? nearest : 0;
}

double Scaled(double raw, const Scaling &scaling) {
    double reciprocal = IntegralReciprocal(scaling.scale);
    // Raw 215 with scale 0.1 and offset 0 gives 215 / 10 = 21.5.
    return (reciprocal != 0 ? raw / reciprocal : raw * scaling.scale) + scaling.offset;
}

double Unscaled(double value, const Scaling &scaling) {
    double reciprocal = IntegralReciprocal(scaling.scale);
    double shifted = value - scaling.offset;
    // The offset comes off first, mirroring Scaled, which adds it last: value 30 with scale 2 and
    // offset 10 gives (30 - 10) / 2 = 10.
    return reciprocal != 0 ? shifted * reciprocal : shifted / scaling.scale;
}

bool BcdToNumber(uint64_t raw, int digits, uint64_t *number) {
    *number = 0;
    // Digits are read most significant first: raw 0x1234 with 4 digits gives 1234; a nibble of A
    // to F refuses.
    for (int digit = digits - 1; digit >= 0; --digit) {
        uint64_t nibble = raw >> (4 * digit) & 0xF;
        if (nibble > 9) {
            return false;
        }
        *number = *number * 10 + nibble;
    }
    return true;
}

uint64_t NumberToBcd(uint64_t number) {
    uint64_t raw = 0;
    // One nibble per decimal digit, from the lowest up; 0 gives raw 0. EncodeInteger has already
    // checked the range, so the digits fit the type.
    for (int digit = 0; number != 0; ++digit, number /= 10) {
        raw |= (number % 10) << (4 * digit);
    }
    return raw;
}

// Two's complement of the type's width, sign-extended.
int64_t SignedOf(uint64_t raw, int bits) {
    // 64 bits are handled apart because 1ULL << 64 is undefined; memcpy takes the bits as they
    // are.
    if (bits == 64) {
        int64_t value = 0;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    uint64_t sign = 1ULL << (bits - 1);
    // For 16 bits, 0xFFFE has the sign bit 0x8000 set, so it becomes 0xFFFE - 0x10000 = -2.
    return raw & sign ? static_cast<int64_t>(raw) - static_cast<int64_t>(sign << 1) : static_cast<int64_t>(raw);
}

TypedValue Integer(uint64_t raw, DataType type, const Scaling &scaling) {
    bool isSigned = IsSigned(type);
    int64_t number = isSigned ? SignedOf(raw, WORD_BITS * WordsOf(type)) : static_cast<int64_t>(raw);
    if (!scaling.IsIdentity()) {
        // UINT64 converts from raw because number holds it cast to int64, where values above
        // INT64_MAX turn negative.
        double plain = type == DataType::UINT64 ? static_cast<double>(raw) : static_cast<double>(number);
        return TypedValue::Real(Scaled(plain, scaling), RealPrecision::SCALED);
    }
    // Without scaling, integers stay exact: unsigned only for UINT64, since every other type fits
    // int64.
    return type == DataType::UINT64 ? TypedValue::Unsigned(raw) : TypedValue::Signed(number);
}

TypedValue Real(uint64_t raw, DataType type, const Scaling &scaling) {
    double number = 0;
    if (type == DataType::FLOAT32) {
        auto bits = static_cast<uint32_t>(raw);
        float single = 0;
        std::memcpy(&single, &bits, sizeof single);
        number = single;
    } else {
        std::memcpy(&number, &raw, sizeof number);
    }
    if (type == DataType::FLOAT32) {
        // FLOAT32 results are marked SINGLE even when scaled; scaled FLOAT64 results are marked
        // SCALED.
        return TypedValue::Real(scaling.IsIdentity() ? number : Scaled(number, scaling), RealPrecision::SINGLE);
    }
    return scaling.IsIdentity() ? TypedValue::Real(number, RealPrecision::DOUBLE)
                                : TypedValue::Real(Scaled(number, scaling), RealPrecision::SCALED);
}

std::string OutOfRange(const Conversion &conversion, const TypedValue &value) {
    const Scaling &scaling = conversion.scaling;
    std::string with;
    // Only the parts of the scaling that differ from the identity are named, as in "with scale 0.1
    // and offset 5".
    if (scaling.scale != 1) {
        with = " with scale " + RealText(scaling.scale, RealPrecision::DOUBLE);
    }
    if (scaling.offset != 0) {
        with += (with.empty() ? " with offset " : " and offset ") + RealText(scaling.offset, RealPrecision::DOUBLE);
    }
    return PlainText(value) + " does not fit: " + ATypeName(conversion.type) + with + " holds " +
           EngineeringRange(conversion);
}

// Exact for whole numbers when the scaling is the identity, so that the
// full int64 and uint64 ranges are written without a double's rounding.
bool ExactRaw(const IntegerRange &range, const TypedValue &value, uint64_t *raw, bool *fits) {
    // A negative value must reach lowest, and a non-negative one is compared unsigned against
    // highest: -1 for UINT16 fails at lowest 0.
    if (const auto *i = std::get_if<int64_t>(&value.data)) {
        *fits = *i >= range.lowest && (*i < 0 || static_cast<uint64_t>(*i) <= range.highest);
        *raw = static_cast<uint64_t>(*i);
        return true;
    }
    if (const auto *u = std::get_if<uint64_t>(&value.data)) {
        *fits = *u <= range.highest;
        *raw = *u;
        return true;
    }
    return false;
}

// The nearest raw value; a double holds the type's lowest value exactly, and
// above 2^53 its highest rounds up to the next power of two, which must stay
// out.
bool RoundedRaw(const IntegerRange &range, double raw, uint64_t *bits) {
    double nearest = std::round(raw);
    auto highest = static_cast<double>(range.highest);
    // Above 2^53, highest as a double rounds up to a power of two that the type cannot hold (2^64
    // for UINT64), so the strict < keeps it out; smaller ranges are exact and include their
    // highest.
    bool belowTop = range.highest >= (1ULL << 53) ? nearest < highest : nearest <= highest;
    if (!(nearest >= static_cast<double>(range.lowest) && belowTop)) {
        return false;
    }
    *bits = nearest < 0 ? static_cast<uint64_t>(static_cast<int64_t>(nearest)) : static_cast<uint64_t>(nearest);
    return true;
}

bool EncodeInteger(const Conversion &conversion, const TypedValue &value, uint64_t *raw, std::string *why) {
    IntegerRange range = RangeOf(conversion.type);
    bool fits = false;
    std::optional<double> number = AsReal(value);
    // int64 and uint64 values with identity scaling take the exact path; a double, or any value
    // with scaling, is unscaled and rounded instead.
    if (conversion.scaling.IsIdentity() && ExactRaw(range, value, raw, &fits)) {
        if (!fits) {
            return Refuse(why, OutOfRange(conversion, value));
        }
    } else if (!number || !std::isfinite(*number)) {
        return Refuse(why, PlainText(value) + " is not a number that can be written");
    } else if (!RoundedRaw(range, Unscaled(*number, conversion.scaling), raw)) {
        return Refuse(why, OutOfRange(conversion, value));
    }
    // The range is checked on the decimal number, and only then is it turned into nibbles.
    if (IsBcd(conversion.type)) {
        *raw = NumberToBcd(*raw);
    }
    return true;
}

bool EncodeReal(const Conversion &conversion, const TypedValue &value, uint64_t *raw, std::string *why) {
    std::optional<double> number = AsReal(value);
    if (!number || !std::isfinite(*number)) {
        return Refuse(why, PlainText(value) + " is not a number that can be written");
    }
    double unscaled = Unscaled(*number, conversion.scaling);
    if (conversion.type == DataType::FLOAT32) {
        // Below half a step past the largest float a value rounds to it, so
        // the largest as printed (3.4028235e+38) is written too.
        const double roundingLimit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
        if (!(std::fabs(unscaled) < roundingLimit)) {
            return Refuse(why, OutOfRange(conversion, value));
        }
        auto single = static_cast<float>(unscaled);
        uint32_t bits = 0;
        std::memcpy(&bits, &single, sizeof bits);
        *raw = bits;
        return true;
    }
    // For FLOAT64 the unscaled value is checked again, because unscaling can turn a finite value
    // infinite.
    if (!std::isfinite(unscaled)) {
        return Refuse(why, OutOfRange(conversion, value));
    }
    std::memcpy(raw, &unscaled, sizeof *raw);
    return true;
}

bool EncodeBool(const TypedValue &value, uint64_t *raw, std::string *why) {
    if (const auto *b = std::get_if<bool>(&value.data)) {
        *raw = *b ? 1 : 0;
        return true;
    }
    std::optional<double> number = AsReal(value);
    // A numeric 0 or 1 is taken as a bool; 2 or 0.5 is refused.
    if (number && (*number == 0 || *number == 1)) {
        *raw = *number == 1 ? 1 : 0;
        return true;
    }
    return Refuse(why, PlainText(value) + " is not a bool: write true or false (or 1 or 0)");
}

} // namespace

bool DecodeWords(const Conversion &conversion, const std::vector<uint16_t> &words, TypedValue *value,
                 std::string *why) {
    DataType type = conversion.type;
    if (type == DataType::STRING) {
        return Refuse(why, "a string is read as a text item, not as words");
    }
    // The word count must match the type exactly; no padding or trimming is done.
    if (words.size() != static_cast<size_t>(WordsOf(type))) {
        return Refuse(why, std::to_string(words.size()) + (words.size() == 1 ? " word" : " words") + " for " +
                               ATypeName(type) + ", which takes " + std::to_string(WordsOf(type)));
    }
    uint64_t raw = Assemble(words, conversion.order);
    if (type == DataType::BOOL) {
        *value = TypedValue::Bool(raw != 0);
        return true;
    }
    if (IsReal(type)) {
        *value = Real(raw, type, conversion.scaling);
        return true;
    }
    uint64_t number = raw;
    // Four digits per word: 4 for BCD16, 8 for BCD32.
    if (IsBcd(type) && !BcdToNumber(raw, 4 * WordsOf(type), &number)) {
        return Refuse(why, "not BCD: the words " + WordsText(words) + " hold a digit above 9");
    }
    *value = Integer(number, type, conversion.scaling);
    return true;
}

TypedValue DecodeText(std::string_view bytes) {
    // Trailing NULs are padding and dropped, and an all-NUL area gives an empty text; NULs inside
    // the text are kept.
    size_t end = bytes.find_last_not_of('\0');
    return TypedValue::Text(std::string(end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1)));
}

bool EncodeWords(const Conversion &conversion, const TypedValue &value, std::vector<uint16_t> *words,
                 std::string *why) {
    DataType type = conversion.type;
    uint64_t raw = 0;
    if (type == DataType::STRING) {
        return Refuse(why, "a string is written as a text item, not as words");
    }
    // Only the number alternatives pass here; BOOL is let through because EncodeBool takes both a
    // bool and a number.
    if (type != DataType::BOOL && !std::holds_alternative<double>(value.data) &&
        !std::holds_alternative<int64_t>(value.data) && !std::holds_alternative<uint64_t>(value.data)) {
        return Refuse(why, ATypeName(type) + " takes a number");
    }
    bool encoded = type == DataType::BOOL ? EncodeBool(value, &raw, why)
                   : IsReal(type)         ? EncodeReal(conversion, value, &raw, why)
                                          : EncodeInteger(conversion, value, &raw, why);
    if (!encoded) {
        return false;
    }
    *words = Split(raw, static_cast<size_t>(WordsOf(type)), conversion.order);
    return true;
}

bool EncodeText(const TypedValue &value, int textLength, std::string *bytes, std::string *why) {
    const auto *text = std::get_if<std::string>(&value.data);
    if (text == nullptr) {
        return Refuse(why, "a string takes a text");
    }
    // A negative length refuses every text; a text that fits is padded with NULs to exactly
    // textLength, the reverse of DecodeText's trimming.
    if (textLength < 0 || text->size() > static_cast<size_t>(textLength)) {
        return Refuse(why, "the text has " + std::to_string(text->size()) + " bytes; the tag holds " +
                               std::to_string(textLength) + " characters");
    }
    *bytes = *text;
    bytes->resize(static_cast<size_t>(textLength), '\0');
    return true;
}

std::string EngineeringRange(const Conversion &conversion) {
    DataType type = conversion.type;
    if (type == DataType::STRING) {
        return "a text";
    }
    if (type == DataType::BOOL) {
        return "0 or 1";
    }
    double lowest = 0;
    double highest = 0;
    RealPrecision precision = RealPrecision::SCALED;
    if (IsReal(type)) {
        highest = type == DataType::FLOAT32 ? FLT_MAX : DBL_MAX;
        lowest = -highest;
        precision = type == DataType::FLOAT32 ? RealPrecision::SINGLE : RealPrecision::DOUBLE;
    } else {
        IntegerRange range = RangeOf(type);
        // Without scaling, integer bounds come from to_string, so int64 and uint64 bounds print
        // exactly.
        if (conversion.scaling.IsIdentity()) {
            return std::to_string(range.lowest) + " to " + std::to_string(range.highest);
        }
        lowest = static_cast<double>(range.lowest);
        highest = static_cast<double>(range.highest);
    }
    if (!conversion.scaling.IsIdentity()) {
        lowest = Scaled(lowest, conversion.scaling);
        highest = Scaled(highest, conversion.scaling);
    }
    // A negative scale reverses the ends: UINT16 with scale -1 gives 0 and -65535, swapped to
    // -65535 to 0.
    if (lowest > highest) {
        std::swap(lowest, highest);
    }
    return RealText(lowest, precision) + " to " + RealText(highest, precision);
}

} // namespace kelomr
