#include "host/sparkplug/payload_decoder.h"

#include <cstdlib>
#include <memory>

#include "host/sparkplug/refusal.h"
#include "host/sparkplug/wire_check.h"
#include "host/sparkplug/wire_names.h"

namespace kelomr::sparkplug {
namespace {

// protobuf-c allocates each decoded record: a payload of many tiny metrics
// needs many times its size. Beyond this the payload is refused.
constexpr size_t MOST_DECODING_BYTES = 8 * 1024 * 1024;

struct Budget {
    size_t left;
    bool exceeded;
};

void *BudgetAllocate(void *data, size_t size) {
    auto *budget = static_cast<Budget *>(data);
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

WireValue MetricValue(const wire::Metric &metric) {
    WireValue value;
    switch (metric.value_case) {
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE__NOT_SET:
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_INT_VALUE:
        value.field = WireValue::Field::INT;
        value.bits = metric.int_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_LONG_VALUE:
        value.field = WireValue::Field::LONG;
        value.bits = metric.long_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_FLOAT_VALUE:
        value.field = WireValue::Field::FLOAT;
        value.number = metric.float_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE:
        value.field = WireValue::Field::DOUBLE;
        value.number = metric.double_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE:
        value.field = WireValue::Field::BOOLEAN;
        value.boolean = metric.boolean_value != 0;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_STRING_VALUE:
        value.field = WireValue::Field::STRING;
        value.text = metric.string_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__METRIC__VALUE_BYTES_VALUE:
        value.field = WireValue::Field::BYTES;
        value.text.assign(reinterpret_cast<const char *>(metric.bytes_value.data), metric.bytes_value.len);
        break;
    default:
        value.field = WireValue::Field::OTHER;
        break;
    }
    return value;
}

WireValue PropertyValue(const wire::PropertyValue &property) {
    WireValue value;
    switch (property.value_case) {
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE__NOT_SET:
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_INT_VALUE:
        value.field = WireValue::Field::INT;
        value.bits = property.int_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_LONG_VALUE:
        value.field = WireValue::Field::LONG;
        value.bits = property.long_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_FLOAT_VALUE:
        value.field = WireValue::Field::FLOAT;
        value.number = property.float_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_DOUBLE_VALUE:
        value.field = WireValue::Field::DOUBLE;
        value.number = property.double_value;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_BOOLEAN_VALUE:
        value.field = WireValue::Field::BOOLEAN;
        value.boolean = property.boolean_value != 0;
        break;
    case ORG__ECLIPSE__TAHU__PROTOBUF__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE:
        value.field = WireValue::Field::STRING;
        value.text = property.string_value;
        break;
    default:
        value.field = WireValue::Field::OTHER;
        break;
    }
    return value;
}

// Keys and values pair up by position; a set with more of one than the
// other keeps the pairs it has.
void CopyProperties(const wire::PropertySet *set, ReceivedMetric *metric) {
    if (set == nullptr) {
        return;
    }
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
    if (!CheckWire(data, size, &org__eclipse__tahu__protobuf__payload__descriptor, &fault)) {
        return Refuse(why, "the payload is not Sparkplug B protobuf: " + fault);
    }
    Budget budget{MOST_DECODING_BYTES, false};
    ProtobufCAllocator allocator{BudgetAllocate, BudgetFree, &budget};
    const auto release = [&allocator](wire::Payload *unpacked) {
        org__eclipse__tahu__protobuf__payload__free_unpacked(unpacked, &allocator);
    };
    std::unique_ptr<wire::Payload, decltype(release)> in(
        org__eclipse__tahu__protobuf__payload__unpack(&allocator, size, data), release);
    if (!in) {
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
    payload->metrics.reserve(in->n_metrics);
    for (size_t i = 0; i < in->n_metrics; ++i) {
        payload->metrics.push_back(CopyMetric(*in->metrics[i]));
    }
    return true;
}

} // namespace kelomr::sparkplug
