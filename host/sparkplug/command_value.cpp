/*
 * Reads a command's metric value as the Value its configured data type holds. ValueAs refuses
 * null, missing or wrong-kind fields, then hands integers to IntegerAs and floats to FloatAs.
 * IntegerAs picks the sign and width the bits were meant with, reads them with ReadInteger, moves
 * the number to the metric's alternative with Retyped, and lets ValueFits judge the range.
 */
#include "host/sparkplug/command_value.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "host/engine/refusal.h"

namespace kelomr::sparkplug {
namespace {

struct IntegerShape {
    bool isSigned;
    unsigned bits;
};

std::optional<IntegerShape> ShapeOf(DataType type) {
    switch (type) {
    case DataType::INT8:
        return IntegerShape{true, 8};
    case DataType::INT16:
        return IntegerShape{true, 16};
    case DataType::INT32:
        return IntegerShape{true, 32};
    case DataType::INT64:
        return IntegerShape{true, 64};
    case DataType::UINT8:
        return IntegerShape{false, 8};
    case DataType::UINT16:
        return IntegerShape{false, 16};
    case DataType::UINT32:
        return IntegerShape{false, 32};
    case DataType::UINT64:
    case DataType::DATETIME:
        return IntegerShape{false, 64};
    default:
        return std::nullopt;
    }
}

// The number the field's bits stand for when read as `shape`: signed
// numbers sign-extended from the field's width, or else, in an int_value,
// cast from their own width (some encoders send Int8 -1 as 0xFF). A
// long_value has room to sign-extend any of them and is read as it is.
Value ReadInteger(uint64_t bits, unsigned fieldBits, IntegerShape shape) {
    if (!shape.isSigned) {
        return bits;
    }
    // An int_value has 32 bits: sign-extending from bit 31 turns 0xFFFFFFFF into -1. A
    // long_value's 64 bits are taken as they are.
    const int64_t extended =
        fieldBits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(bits)) : static_cast<int64_t>(bits);
    if (shape.bits >= fieldBits || fieldBits == 64) {
        return extended;
    }
    // Only a width under 32 in an int_value gets here: Int8 gives -128 to 127, Int16 gives -32768
    // to 32767.
    const int64_t low = -(int64_t{1} << (shape.bits - 1));
    const int64_t high = (int64_t{1} << (shape.bits - 1)) - 1;
    if (extended >= low && extended <= high) {
        return extended;
    }
    // A number sent narrow: Int8 -1 as 0xFF is 255. Flipping the sign bit 0x80 gives 0x7F, which
    // is 127, and taking 128 away gives -1.
    if (bits < (uint64_t{1} << shape.bits)) {
        const uint64_t signBit = uint64_t{1} << (shape.bits - 1);
        return static_cast<int64_t>(bits ^ signBit) - static_cast<int64_t>(signBit);
    }
    // Neither reading fits, as with 0x1FF for Int8, so the sign-extended number is returned and
    // the range check against the metric's type decides.
    return extended;
}

// The same number as the alternative `type` holds, when it has one.
Value Retyped(const Value &number, IntegerShape shape) {
    if (const auto *value = std::get_if<int64_t>(&number)) {
        // A negative number meant for an unsigned type keeps its int64_t, so the refusal shows it
        // as -1 and not as a huge unsigned number.
        if (shape.isSigned || *value >= 0) {
            return shape.isSigned ? Value(*value) : Value(static_cast<uint64_t>(*value));
        }
        return number;
    }
    // Otherwise the number is uint64_t. Above the int64_t range it stays unsigned, and a signed
    // type refuses it.
    const uint64_t value = std::get<uint64_t>(number);
    if (!shape.isSigned || value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return shape.isSigned ? Value(static_cast<int64_t>(value)) : Value(value);
    }
    return number;
}

bool IntegerAs(DataType type, IntegerShape shape, const ReceivedMetric &metric, Value *value, std::string *why) {
    // A datatype the host names tells how it meant the bits; without one
    // they are read as the metric's own type.
    IntegerShape meant = shape;
    // A named datatype this node does not know is ignored, and a known non-integer one falls back
    // to the metric's shape. UInt32 named Int32 with int_value 0xFFFFFFFF reads as -1 and is
    // refused.
    if (metric.datatype) {
        if (auto named = DataTypeOfNumber(*metric.datatype)) {
            meant = ShapeOf(*named).value_or(shape);
        }
    }
    const unsigned fieldBits = metric.value.field == WireValue::Field::INT ? 32 : 64;
    const Value number = Retyped(ReadInteger(metric.value.bits, fieldBits, meant), shape);
    std::string reason;
    if (!ValueFits(type, number, &reason)) {
        // The reason is built from the shape and the number as read, not from ValueFits's own
        // reason.
        return Refuse(why, DataTypeName(type) + std::string(" holds ") + (shape.isSigned ? "signed" : "unsigned") +
                               " " + std::to_string(shape.bits) + "-bit numbers, not " + ValueText(number));
    }
    *value = number;
    return true;
}

bool FloatAs(DataType type, const ReceivedMetric &metric, Value *value, std::string *why) {
    const double number = metric.value.number;
    if (type == DataType::DOUBLE) {
        *value = number;
        return true;
    }
    // A finite number beyond FLT_MAX would cast to infinity, so it is refused. NaN and infinities
    // pass as they are.
    if (std::isfinite(number) && std::fabs(number) > FLT_MAX) {
        return Refuse(why, "Float holds up to " + ValueText(Value(FLT_MAX)) + ", not " + ValueText(Value(number)));
    }
    *value = static_cast<float>(number);
    return true;
}

const char *FieldName(WireValue::Field field) {
    // Picked by the enumerator's number, so the names follow the order of WireValue::Field.
    static const char *const NAMES[] = {"no value",       "an int_value",   "a long_value",
                                        "a float_value",  "a double_value", "a boolean_value",
                                        "a string_value", "a bytes_value",  "a data set, template or extension"};
    return NAMES[static_cast<size_t>(field)];
}

} // namespace

bool ValueAs(DataType type, const ReceivedMetric &metric, Value *value, std::string *why) {
    using Field = WireValue::Field;
    const Field field = metric.value.field;
    if (metric.isNull) {
        return Refuse(why, "the value is null");
    }
    const std::optional<IntegerShape> shape = ShapeOf(type);
    bool accepted = false;
    // Integer types take int_value or long_value. Float and Double take either float field,
    // Boolean takes only boolean_value, and every other type takes a string.
    if (shape) {
        accepted = field == Field::INT || field == Field::LONG;
    } else if (type == DataType::FLOAT || type == DataType::DOUBLE) {
        accepted = field == Field::FLOAT || field == Field::DOUBLE;
    } else if (type == DataType::BOOLEAN) {
        accepted = field == Field::BOOLEAN;
    } else {
        accepted = field == Field::STRING;
    }
    // A missing value gets its own reason rather than "comes as no value".
    if (field == Field::NONE) {
        return Refuse(why, "the metric carries no value");
    }
    if (!accepted) {
        return Refuse(why, std::string("the value comes as ") + FieldName(field) + ", which " + DataTypeName(type) +
                               " metrics do not take");
    }
    if (shape) {
        return IntegerAs(type, *shape, metric, value, why);
    }
    if (field == Field::FLOAT || field == Field::DOUBLE) {
        return FloatAs(type, metric, value, why);
    }
    if (field == Field::BOOLEAN) {
        *value = metric.value.boolean;
    } else {
        *value = metric.value.text;
    }
    return true;
}

} // namespace kelomr::sparkplug
