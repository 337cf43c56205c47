// The value a received metric carries, as the data type its metric was born
// with. Hosts may leave the datatype out, send a signed number narrow (Int8
// -1 as 0xFF) or sign-extended (0xFFFFFFFF), UInt32 in int_value or in
// long_value, and a Float as a double: each is read as that data type's
// value, and a value that does not fit it is refused.
#pragma once

#include <string>

#include "host/sparkplug/datatype.h"
#include "host/sparkplug/payload_decoder.h"

namespace kelomr::sparkplug {

// False with the reason when the metric carries no value (or null), a value
// of another kind, or one out of the data type's range.
bool ValueAs(DataType type, const ReceivedMetric &metric, Value *value, std::string *why);

} // namespace kelomr::sparkplug
