/*
 * Builds the protobuf-c records of one Sparkplug payload from an OutgoingPayload and packs them
 * into bytes. EncodePayload gives each metric a wire::Metric and a PropertyRecords. SetMetric
 * fills the metric's header fields, SetValue picks the value field from the data type, and
 * SetProperties links up to three properties. Every record points into the caller's strings or
 * into vectors local to EncodePayload, so none of it may outlive the pack call, and the payload's
 * strings must stay unchanged until EncodePayload returns.
 */
#include "host/sparkplug/payload_encoder.h"

#include <array>

#include "host/sparkplug/wire_names.h"

namespace kelomr::sparkplug {
namespace {

// The unit, description and Quality properties make three. Each Add call takes the next slot by
// n_keys, so a fourth kind of property would need this raised.
constexpr size_t MOST_PROPERTIES = 3;

// The protobuf-c records of one metric's properties, alive while the
// payload is packed.
struct PropertyRecords {
    wire::PropertySet set;
    // Slot i of keys names values[i]; pointers holds &values[i], because protobuf-c takes the
    // values as an array of pointers.
    std::array<char *, MOST_PROPERTIES> keys;
    std::array<wire::PropertyValue, MOST_PROPERTIES> values;
    std::array<wire::PropertyValue *, MOST_PROPERTIES> pointers;
};

// protobuf-c takes texts as char * but only reads them while packing.
char *Chars(const std::string &text) {
    // The const_cast holds up only because packing never writes through the pointer; the string
    // must stay alive and unchanged until packing ends.
    return const_cast<char *>(text.c_str());
}

// Signed types go sign-extended to the field's width, so -1 as Int8 is
// 0xFFFFFFFF as other Sparkplug peers send it; UInt32 goes in long_value,
// where they read it.
void SetValue(const OutgoingMetric &metric, wire::Metric *out) {
    // The reason ValueFits gives is not wanted here: a value that does not fit simply goes as
    // null.
    std::string unused;
    // An empty value and one outside the type's range both leave value_case at none, as set by the
    // init in SetMetric, so only is_null is packed.
    if (std::holds_alternative<std::monostate>(metric.value) || !ValueFits(metric.type, metric.value, &unused)) {
        out->has_is_null = 1;
        out->is_null = 1;
        return;
    }
    switch (metric.type) {
    case DataType::INT8:
    case DataType::INT16:
    case DataType::INT32:
        out->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE;
        // The value is narrowed to int32 first and then reinterpreted, so Int8 -128 goes out as
        // 0xFFFFFF80.
        out->int_value = static_cast<uint32_t>(static_cast<int32_t>(std::get<int64_t>(metric.value)));
        break;
    case DataType::INT64:
        out->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_LONG_VALUE;
        out->long_value = static_cast<uint64_t>(std::get<int64_t>(metric.value));
        break;
    case DataType::UINT8:
    case DataType::UINT16:
        out->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE;
        // Unsigned narrow types zero-extend: UInt8 200 goes out as 200.
        out->int_value = static_cast<uint32_t>(std::get<uint64_t>(metric.value));
        break;
    case DataType::UINT32:
    case DataType::UINT64:
    case DataType::DATETIME:
        out->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_LONG_VALUE;
        // std::get throws bad_variant_access when the variant holds another alternative, so the
        // check above must have tied the alternative to the type.
        out->long_value = std::get<uint64_t>(metric.value);
        break;
    case DataType::FLOAT:
        out->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_FLOAT_VALUE;
        out->float_value = std::get<float>(metric.value);
        break;
    case DataType::DOUBLE:
        out->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE;
        out->double_value = std::get<double>(metric.value);
        break;
    case DataType::BOOLEAN:
        out->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
        out->boolean_value = std::get<bool>(metric.value) ? 1 : 0;
        break;
    case DataType::STRING:
    case DataType::TEXT:
    case DataType::UUID:
        out->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_STRING_VALUE;
        // String, Text and UUID share string_value; the pointer borrows the metric's own string.
        out->string_value = Chars(std::get<std::string>(metric.value));
        break;
    }
}

void AddText(PropertyRecords *records, const char *key, const std::string &text) {
    // n_keys doubles as the count of filled slots; the post-increment yields the index of the slot
    // this call fills.
    const size_t at = records->set.n_keys++;
    wire::PropertyValue *value = &records->values[at];
    // The init clears the value, so only the fields set below are packed.
    org__eclipse__tahu__protobuf__payload__property_value__init(value);
    value->has_type = 1;
    value->type = static_cast<uint32_t>(DataType::STRING);
    value->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE;
    value->string_value = Chars(text);
    // The keys are string literals; the cast only meets protobuf-c's char * and nothing writes
    // through it.
    records->keys[at] = const_cast<char *>(key);
}

void AddQuality(PropertyRecords *records, Quality quality) {
    const size_t at = records->set.n_keys++;
    wire::PropertyValue *value = &records->values[at];
    org__eclipse__tahu__protobuf__payload__property_value__init(value);
    value->has_type = 1;
    value->type = static_cast<uint32_t>(DataType::INT32);
    value->value_case = ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE;
    // The Quality enumerator's integer value goes out as the Int32 value.
    value->int_value = static_cast<uint32_t>(quality);
    records->keys[at] = const_cast<char *>("Quality");
}

void SetProperties(const OutgoingMetric &metric, PropertyRecords *records, wire::Metric *out) {
    // The set is initialised on every call, so n_keys starts at zero even when no property
    // follows.
    org__eclipse__tahu__protobuf__payload__property_set__init(&records->set);
    if (!metric.unit.empty()) {
        AddText(records, "unit", metric.unit);
    }
    if (!metric.description.empty()) {
        AddText(records, "description", metric.description);
    }
    if (metric.quality) {
        AddQuality(records, *metric.quality);
    }
    // With no property, out->properties stays null from the metric's init, and no empty property
    // set is packed.
    if (records->set.n_keys == 0) {
        return;
    }
    for (size_t i = 0; i < records->set.n_keys; ++i) {
        records->pointers[i] = &records->values[i];
    }
    records->set.keys = records->keys.data();
    // protobuf-c keeps separate counts for keys and values; they must be equal, pairing keys[i]
    // with values[i].
    records->set.n_values = records->set.n_keys;
    records->set.values = records->pointers.data();
    out->properties = &records->set;
}

void SetMetric(const OutgoingMetric &metric, PropertyRecords *records, wire::Metric *out) {
    // The init starts every has_ flag at 0, so optional fields that are not set below are left out
    // of the packed bytes.
    org__eclipse__tahu__protobuf__payload__metric__init(out);
    // An empty name leaves name null and unpacked: the metric goes by its alias alone.
    if (!metric.name.empty()) {
        out->name = Chars(metric.name);
    }
    out->has_alias = metric.alias.has_value() ? 1 : 0;
    out->alias = metric.alias.value_or(0);
    // The timestamp is always sent, even when it is 0.
    out->has_timestamp = 1;
    out->timestamp = metric.timestamp;
    if (metric.sendDatatype) {
        out->has_datatype = 1;
        out->datatype = static_cast<uint32_t>(metric.type);
    }
    if (metric.historical) {
        out->has_is_historical = 1;
        out->is_historical = 1;
    }
    SetValue(metric, out);
    SetProperties(metric, records, out);
}

} // namespace

std::vector<uint8_t> EncodePayload(const OutgoingPayload &payload) {
    const size_t count = payload.metrics.size();
    // All three vectors are sized before any pointer into them is taken, so no reallocation can
    // move a record that another one points to.
    std::vector<wire::Metric> metrics(count);
    std::vector<wire::Metric *> pointers(count);
    std::vector<PropertyRecords> properties(count);
    for (size_t i = 0; i < count; ++i) {
        SetMetric(payload.metrics[i], &properties[i], &metrics[i]);
        pointers[i] = &metrics[i];
    }
    wire::Payload out;
    org__eclipse__tahu__protobuf__payload__init(&out);
    out.has_timestamp = 1;
    out.timestamp = payload.timestamp;
    // seq is packed only when present, so a death goes without one.
    out.has_seq = payload.seq.has_value() ? 1 : 0;
    out.seq = payload.seq.value_or(0);
    out.n_metrics = count;
    out.metrics = pointers.data();
    // The buffer is sized to the exact packed size, then filled by the pack call.
    std::vector<uint8_t> bytes(org__eclipse__tahu__protobuf__payload__get_packed_size(&out));
    org__eclipse__tahu__protobuf__payload__pack(&out, bytes.data());
    return bytes;
}

} // namespace kelomr::sparkplug
