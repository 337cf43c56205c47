// Readings as InfluxDB line protocol, one line each, as Telegraf's execd
// input reads them from `kelomr poll --format influx`:
//
//   kelomr,name=line1/oven/temperature,station=01,unit=degC value=21.5 1718000000000000000
//   kelomr,name=line1/oven/temperature,station=01,unit=degC error="no answer" 1718000000000000000
//
// The field's type follows the tag's type, never the value, so a series
// keeps one type: float for reals and scaled numbers, integers with the i
// suffix, uint64 with u (exact above int64's range, and Telegraf's parser
// takes it), true/false, strings in quotes. The unit is a tag: it belongs to
// the series, not to each value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/engine/typed_value.h"

namespace kelomr {

struct InfluxReading {
    std::string name;
    int station = 0;
    std::string unit; // no unit tag when empty
    std::optional<TypedValue> value;
    std::string error; // why the reading failed, when there is no value
    int64_t timeNs = 0;
};

// The line without its line feed. A real that is not finite cannot be
// stored, so it comes as the error field. Control characters and bytes that
// are not UTF-8 are written as escapes (\n, \x01) that read back as text.
std::string InfluxLine(const InfluxReading &reading);

} // namespace kelomr
