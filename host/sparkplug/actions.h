// What a Sparkplug session asks of the program around it, in the order
// given: MQTT subscriptions, publications and a disconnect for the broker
// link, writes for the engine, and texts for the log.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "host/sparkplug/datatype.h"

namespace kelomr::sparkplug {

struct Subscribe {
    std::string topic;
    int qos = 1;
};

struct Publish {
    std::string topic;
    std::vector<uint8_t> payload;
    int qos = 0;
    bool retain = false;
};

// Close the connection cleanly (an MQTT DISCONNECT, so the broker drops
// the will); a Publish of the death certificate comes before it.
struct Disconnect {};

// A host asked for a value to be written. `value` holds the alternative of
// `type` and fits it. A write that fails is reported back with
// Session::WriteFailed.
struct WriteRequest {
    std::string device;
    std::string metric;
    DataType type = DataType::DOUBLE;
    Value value;
};

enum class LogLevel { INFO, WARNING, ERROR };

struct LogText {
    LogLevel level = LogLevel::INFO;
    std::string text;
};

using Action = std::variant<Subscribe, Publish, Disconnect, WriteRequest, LogText>;
using Actions = std::vector<Action>;

inline void Log(Actions *actions, LogLevel level, std::string text) {
    actions->push_back(LogText{level, std::move(text)});
}

// The death certificate the broker publishes when the connection ends
// without a DISCONNECT: set as the MQTT will of the CONNECT.
struct Will {
    std::string topic;
    std::vector<uint8_t> payload;
    int qos = 1;
    bool retain = false;
};

} // namespace kelomr::sparkplug
