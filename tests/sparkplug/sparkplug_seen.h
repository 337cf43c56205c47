// Sparkplug messages as the tests see them on a real broker: each read by
// Eclipse Tahu's sparkplug-payload, and the checks every edge node's stream
// must pass (one seq over the node's topics, bdSeq, values by the birth's
// data types).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/sparkplug/datatype.h"
#include "tests/host/mqtt_broker.h"
#include "tests/sparkplug/tahu_script.h"

namespace sparkplugtest {

using kelomr::sparkplug::DataType;
using kelomr::sparkplug::Value;

constexpr size_t NONE = static_cast<size_t>(-1);

// Whether a message of this kind ("DDATA/Press") carries a seq.
bool CarriesSeq(const std::string &what);

// The index of the first message on `what` ("DBIRTH/Press", as What gives
// it) from index `from` on, waiting up to `wait`; NONE when none came.
size_t AwaitMessage(MqttWatcher &watcher, const std::string &what, size_t from, std::chrono::milliseconds wait);

// A message as the tests read it: a JSON object with "what" (as What
// gives it), "decoded" (by decodePayload) and "raw" (field by field).
using Seen = nlohmann::json;

// Every message, the Sparkplug payloads read by Tahu (STATE's JSON left
// as it is).
std::vector<Seen> DecodeMessages(TahuScript &tahu, const std::vector<MqttMessage> &messages);

// The value a raw metric carries, read by the data type of its birth, as
// a host reads data that carries no datatype.
Value RawValue(const nlohmann::json &metric, DataType type);

// The index of the metric of that name in a decoded payload's metrics;
// NONE, and a test failure, when there is none.
size_t MetricIndex(const nlohmann::json &payload, const std::string &name);

// The bdSeq metric's value of an NBIRTH or NDEATH, as Tahu gives it.
std::string BdSeq(const Seen &seen);
uint64_t Alias(const Seen &birth, const std::string &name);

// One seq for the node over all its topics: 0 in each NBIRTH, then one
// more in each message that carries one, 255 wrapping to 0. How often it
// wrapped.
size_t ExpectOneSeq(const std::vector<Seen> &seen);

} // namespace sparkplugtest
