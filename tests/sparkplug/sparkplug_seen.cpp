/*
 * Reads a broker's recorded Sparkplug messages for the tests. AwaitMessage finds the index of a
 * message kind in an MqttWatcher's log. DecodeMessages sends all non-STATE payloads to Tahu in one
 * call and wraps each message as a Seen JSON object. MetricIndex, BdSeq, Alias and RawValue then
 * pick fields out of those objects, and ExpectOneSeq checks the seq counter across the whole
 * sequence.
 */
#include "tests/sparkplug/sparkplug_seen.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/sparkplug/session_fixture.h"

namespace sparkplugtest {

using nlohmann::json;

// WaitFor only reports that a matching message arrived, so the log is scanned again from `from` to
// find its index. A timeout gives NONE.
size_t AwaitMessage(MqttWatcher &watcher, const std::string &what, size_t from, std::chrono::milliseconds wait) {
    if (!watcher.WaitFor([&](const MqttMessage &m) { return What(m.topic) == what; }, wait, from)) {
        return NONE;
    }
    const std::vector<MqttMessage> all = watcher.Messages();
    for (size_t i = from; i < all.size(); ++i) {
        if (What(all[i].topic) == what) {
            return i;
        }
    }
    return NONE;
}

// STATE messages are not sent to Tahu and keep empty "decoded" and "raw" objects. `which` maps
// each payload's position back to its message, and if Tahu returns fewer results, the remaining
// messages stay empty.
std::vector<Seen> DecodeMessages(TahuScript &tahu, const std::vector<MqttMessage> &messages) {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<size_t> which;
    std::vector<Seen> seen(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        seen[i] = {{"what", What(messages[i].topic)}, {"decoded", json::object()}, {"raw", json::object()}};
        // rfind with position 0 is a prefix test, so "STATE/..." topics of any suffix are skipped.
        if (What(messages[i].topic).rfind("STATE", 0) != 0) {
            payloads.emplace_back(messages[i].payload.begin(), messages[i].payload.end());
            which.push_back(i);
        }
    }
    const std::vector<json> decoded = tahu.Decode(payloads);
    for (size_t i = 0; i < which.size() && i < decoded.size(); ++i) {
        seen[which[i]]["decoded"] = decoded[i].value("decoded", json());
        seen[which[i]]["raw"] = decoded[i].value("raw", json());
    }
    return seen;
}

// NDEATH and STATE are not listed, so both count as carrying no seq.
bool CarriesSeq(const std::string &what) {
    for (const char *type : {"NBIRTH", "NDATA", "DBIRTH", "DDATA", "DDEATH"}) {
        if (what.rfind(type, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Raw 32-bit fields hold two's-complement bits and are narrowed by cast. For example, intValue
// 4294967294 read as INT16 gives -2. 64-bit fields may come as a JSON string or a number. UINT32
// takes longValue if present, else intValue. Every unlisted type is read from stringValue.
Value RawValue(const json &metric, DataType type) {
    if (metric.value("isNull", false)) {
        return Value();
    }
    const auto wide = [&](const char *field) {
        const json &value = metric.at(field);
        return value.is_string() ? std::stoull(value.get<std::string>()) : value.get<uint64_t>();
    };
    const auto narrow = [&] { return metric.at("intValue").get<uint32_t>(); };
    switch (type) {
    case DataType::INT8:
        return int64_t{static_cast<int8_t>(narrow())};
    case DataType::INT16:
        return int64_t{static_cast<int16_t>(narrow())};
    case DataType::INT32:
        return int64_t{static_cast<int32_t>(narrow())};
    case DataType::INT64:
        return static_cast<int64_t>(wide("longValue"));
    case DataType::UINT8:
    case DataType::UINT16:
        return uint64_t{narrow()};
    case DataType::UINT32:
        return metric.contains("longValue") ? wide("longValue") : uint64_t{narrow()};
    case DataType::UINT64:
    case DataType::DATETIME:
        return wide("longValue");
    case DataType::FLOAT:
        return metric.at("floatValue").get<float>();
    case DataType::DOUBLE:
        return metric.at("doubleValue").get<double>();
    case DataType::BOOLEAN:
        return metric.at("booleanValue").get<bool>();
    default:
        return metric.at("stringValue").get<std::string>();
    }
}

// ADD_FAILURE records a failure without stopping the test, so callers must still check for NONE.
size_t MetricIndex(const json &payload, const std::string &name) {
    const json &metrics = payload.at("metrics");
    for (size_t i = 0; i < metrics.size(); ++i) {
        if (metrics[i].value("name", "") == name) {
            return i;
        }
    }
    ADD_FAILURE() << "no metric " << name << " in " << payload.dump();
    return NONE;
}

std::string BdSeq(const Seen &seen) {
    const size_t index = MetricIndex(seen["decoded"], "bdSeq");
    // Gives an empty string when the payload has no bdSeq.
    return index == NONE ? "" : seen["decoded"]["metrics"][index].value("value", "");
}

uint64_t Alias(const Seen &birth, const std::string &name) {
    const size_t index = MetricIndex(birth["decoded"], name);
    // Tahu gives the alias as a decimal string, and the result is 0 when the metric is missing.
    return index == NONE ? 0 : std::stoull(birth["decoded"]["metrics"][index]["alias"].get<std::string>());
}

// Each NBIRTH must carry 0. Every other message with a seq must be the previous one plus 1 modulo
// 256, and any such message before the first NBIRTH is a failure. A missing seq reads as -1. A
// step from 255 to 0 counts one wrap, but an NBIRTH after 255 does not.
size_t ExpectOneSeq(const std::vector<Seen> &seen) {
    std::optional<int> last;
    size_t wraps = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!CarriesSeq(seen[i]["what"].get<std::string>())) {
            continue;
        }
        const int seq = std::stoi(seen[i]["decoded"].value("seq", std::string("-1")));
        if (seen[i]["what"] == "NBIRTH") {
            EXPECT_EQ(seq, 0) << "message " << i;
        } else if (!last) {
            ADD_FAILURE() << seen[i]["what"] << " before any NBIRTH, message " << i;
        } else {
            EXPECT_EQ(seq, (*last + 1) % 256) << seen[i]["what"] << ", message " << i;
            wraps += *last == 255 && seq == 0 ? 1 : 0;
        }
        last = seq;
    }
    return wraps;
}

} // namespace sparkplugtest
