// What a tag may be named: levels of letters, digits, '_', '-' and '.'
// separated by '/', as in line1/oven/temperature, so that every name is a
// valid MQTT topic below the connector's prefix and an InfluxDB tag value
// without escapes, and never one of the connector's own topics.
#pragma once

#include <string>

namespace kelomr {

constexpr size_t LONGEST_TAG_NAME = 200;

// False with what is wrong and what to write instead.
bool CheckTagName(const std::string &name, std::string *what, std::string *fix);

} // namespace kelomr
