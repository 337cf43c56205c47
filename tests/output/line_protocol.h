// A reader of InfluxDB line protocol written from its rules, strict enough
// to refuse what InfluxDB and Telegraf refuse:
//   measurement[,tag=value...] field=value[,field=value...] [timestamp]
// Measurements escape commas and spaces; tag keys, tag values and field
// keys also equals signs; string fields escape double quotes and
// backslashes; elsewhere two backslashes read as one. Integers end in i,
// unsigned integers in u; other numbers are floats; booleans are t, T,
// true, True, TRUE and the like.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace linetest {

using FieldValue = std::variant<double, int64_t, uint64_t, bool, std::string>;

struct Point {
    std::string measurement;
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::pair<std::string, FieldValue>> fields;
    bool hasTime = false;
    int64_t time = 0;
};

// False with the reason when `line` is not one line of line protocol.
bool ParseLine(const std::string &line, Point *point, std::string *why);

} // namespace linetest
