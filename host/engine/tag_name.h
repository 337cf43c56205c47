// What a tag may be named: levels of letters, digits, '_', '-' and '.'
// separated by '/', as in line1/oven/temperature, so that every name is a
// valid MQTT topic below the connector's prefix and an InfluxDB tag value
// without escapes, and never one of the connector's own topics.
#pragma once

#include <string>

namespace kelomr {

constexpr size_t LONGEST_TAG_NAME = 200;
constexpr size_t LONGEST_DEVICE_NAME = 64;

// False with what is wrong and what to write instead.
bool CheckTagName(const std::string &name, std::string *what, std::string *fix);

// The device a row names for its station (a Sparkplug B device id): empty,
// or one level of the characters a name takes, so that it is a topic level
// of its own. False with what is wrong and what to write instead.
bool CheckDeviceName(const std::string &device, std::string *what, std::string *fix);

} // namespace kelomr
