// Rows of the tag file as Sparkplug B metrics: the data type a row is
// published as, its values in that type, and a host's value for a write
// back in the row's own terms.
//
// A row's type gives the metric's (int16 Int16, uint32 UInt32, float64
// Double, bcd32 UInt32, ...); a scaled row (scale not 1 or offset not 0)
// is a Double whatever its words, since its values are fractions.
#pragma once

#include <string>

#include "host/engine/tag_addresses.h"
#include "host/engine/typed_value.h"
#include "host/sparkplug/datatype.h"

namespace kelomr {

sparkplug::DataType MetricType(const ResolvedTag &tag);

// The value a row's reading is published with, in the metric's data type.
// A text that is not UTF-8 gets each byte as the character of its number,
// as JSON outputs give it, and a NUL inside it becomes U+2400, the symbol
// for NUL, since Sparkplug strings hold none.
sparkplug::Value MetricValue(sparkplug::DataType type, const TypedValue &value);

// A host's value for the metric (one that fits its data type, as the
// session has checked) as the row's engineering value; false with the
// reason when it is of another data type.
bool WrittenValue(sparkplug::DataType type, const sparkplug::Value &value, TypedValue *typed, std::string *why);

// "station01": the device of a station whose rows name none.
std::string StationDevice(int station);

} // namespace kelomr
