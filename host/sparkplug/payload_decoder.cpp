/*
 * DecodePayload bounds the size, checks the wire form with CheckWire, then unpacks with protobuf-c
 * through an allocator that charges every allocation to a Budget. Each metric is copied into a
 * ReceivedMetric, with ValueOf turning the value oneof into a WireValue, so the unpacked records
 * can be freed when DecodePayload returns.
 */
#include "host/sparkplug/payload_decoder.h"

#include <cstdlib>
#include <memory>

#include "host/engine/refusal.h"
#include "host/sparkplug/wire_check.h"
#include "host/sparkplug/wire_names.h"

namespace kelomr::sparkplug {
namespace {

// protobuf-c allocates each decoded record: a payload of many tiny metrics
// needs many times its size. Beyond this the payload is refused.
constexpr size_t MOST_DECODING_BYTES = 8 * 1024 * 1024;

// left counts down from MOST_DECODING_BYTES, and exceeded tells a refusal by the budget apart from
// a malformed payload.
struct Budget {
    size_t left;
    bool exceeded;
};

void *BudgetAllocate(void *data, size_t size) {
    auto *budget = static_cast<Budget *>(data);
    // Frees give nothing back, so the budget bounds everything one unpack allocates.
    if (size > budget->left) {
        budget->exceeded = true;
        return nullptr;
    }
    budget->left -= size;
    return std::malloc(size);
}

void BudgetFree(void * /*data*/, void *pointer) {
    std::free(pointer);
}

// A metric's and a property's value fields share their names and order:
// int, long, float, double, boolean and string from `intCase` on.
template <typename Record> WireValue ValueOf(const Record &record, int intCase) {
    using Field = WireValue::Field;
    WireValue value;
    // value_case 0 means no value is set, and the default WireValue is returned.
    if (record.value_case == 0) {
        return value;
    }
    // Each case is read by its distance from intCase, int_value being 0 and string_value 5. Any
    // other set case, such as a data set or template, becomes OTHER.
    switch (static_cast<int>(record.value_case) - intCase) {
    case 0:
        value.field = Field::INT;
        value.bits = record.int_value;
        break;
    case 1:
        value.field = Field::LONG;
        value.bits = record.long_value;
        break;
    case 2:
        value.field = Field::FLOAT;
        value.number = record.float_value;
        break;
    case 3:
        value.field = Field::DOUBLE;
        value.number = record.double_value;
        break;
    case 4:
        value.field = Field::BOOLEAN;
        value.boolean = record.boolean_value != 0;
        break;
    case 5:
        value.field = Field::STRING;
        value.text = record.string_value;
        break;
    default:
        value.field = Field::OTHER;
        break;
    }
    return value;
}

WireValue MetricValue(const wire::Metric &metric) {
    // Only a metric has bytes_value, so it is handled before the shared mapping. The
    // length-counted copy keeps any zero bytes.
    if (metric.value_case == ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BYTES_VALUE) {
        WireValue value;
        value.field = WireValue::Field::BYTES;
        value.text.assign(reinterpret_cast<const char *>(metric.bytes_value.data), metric.bytes_value.len);
        return value;
    }
    return ValueOf(metric, ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE);
}

WireValue PropertyValue(const wire::PropertyValue &property) {
    return ValueOf(property, ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE);
}

// Keys and values pair up by position; a set with more of one than the
// other keeps the pairs it has.
void CopyProperties(const wire::PropertySet *set, ReceivedMetric *metric) {
    if (set == nullptr) {
        return;
    }
    // Three keys and two values give two pairs.
    const size_t count = set->n_keys < set->n_values ? set->n_keys : set->n_values;
    for (size_t i = 0; i < count; ++i) {
        metric->properties.emplace_back(set->keys[i], PropertyValue(*set->values[i]));
    }
}

ReceivedMetric CopyMetric(const wire::Metric &in) {
    ReceivedMetric metric;
    if (in.name != nullptr) {
        metric.name = in.name;
    }
    if (in.has_alias) {
        metric.alias = in.alias;
    }
    if (in.has_timestamp) {
        metric.timestamp = in.timestamp;
    }
    if (in.has_datatype) {
        metric.datatype = in.datatype;
    }
    // Each flag counts only when its has_ marker is set.
    metric.isNull = in.has_is_null && in.is_null;
    metric.historical = in.has_is_historical && in.is_historical;
    metric.transient = in.has_is_transient && in.is_transient;
    metric.value = MetricValue(in);
    CopyProperties(in.properties, &metric);
    return metric;
}

} // namespace

bool DecodePayload(const uint8_t *data, size_t size, ReceivedPayload *payload, std::string *why) {
    *payload = ReceivedPayload();
    if (size > MOST_RECEIVED_BYTES) {
        return Refuse(why, "the payload has " + std::to_string(size) + " bytes, more than the " +
                               std::to_string(MOST_RECEIVED_BYTES) + " this node reads");
    }
    std::string fault;
    // CheckWire runs before unpack, so protobuf-c sees only what it passed.
    if (!CheckWire(data, size, &org__eclipse__tahu__protobuf__payload__descriptor, &fault)) {
        return Refuse(why, "the payload is not Sparkplug B protobuf: " + fault);
    }
    Budget budget{MOST_DECODING_BYTES, false};
    ProtobufCAllocator allocator{BudgetAllocate, BudgetFree, &budget};
    // Frees go through the same allocator. allocator is declared before the unique_ptr, so it
    // outlives the release.
    const auto release = [&allocator](wire::Payload *unpacked) {
        org__eclipse__tahu__protobuf__payload__free_unpacked(unpacked, &allocator);
    };
    std::unique_ptr<wire::Payload, decltype(release)> in(
        org__eclipse__tahu__protobuf__payload__unpack(&allocator, size, data), release);
    if (!in) {
        // A null unpack is blamed on the budget only when the budget marked itself exceeded.
        return Refuse(why, budget.exceeded ? "the payload needs more than " + std::to_string(MOST_DECODING_BYTES) +
                                                 " bytes of memory to decode"
                                           : std::string("the payload is not Sparkplug B protobuf"));
    }
    if (in->has_timestamp) {
        payload->timestamp = in->timestamp;
    }
    if (in->has_seq) {
        payload->seq = in->seq;
    }
    // The metrics are copied out before the unique_ptr frees the records on return.
    payload->metrics.reserve(in->n_metrics);
    for (size_t i = 0; i < in->n_metrics; ++i) {
        payload->metrics.push_back(CopyMetric(*in->metrics[i]));
    }
    return true;
}

} // namespace kelomr::sparkplug
