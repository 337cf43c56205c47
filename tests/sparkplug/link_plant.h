// The plant of the link's tests, in the test process and in the node
// program the tests kill: group Plant, node Line1; device Press with a
// metric of every data type the node publishes (Types/Int8 and so on, not
// writable), Speed (Int16, writable) and Label (String, not writable);
// device Oven with Setpoint (Double, writable). Rebirths are not held back.
#pragma once

#include <string>
#include <vector>

#include "host/sparkplug/session.h"

namespace sparkplugtest {

using namespace kelomr::sparkplug;

struct TypedValue {
    DataType type;
    Value value;
};

// The value each Types/ metric first reads, at the edges of its range
// where that shows a fault (signs, the top bit), and another value for it.
const std::vector<TypedValue> &EveryType();
const std::vector<TypedValue> &EveryTypeAgain();
std::string TypeMetric(DataType type);

NodeConfig LinkPlant(const std::string &bdSeqFile);
// A first reading of each metric of the device, captured at `utcMs`.
std::vector<Reading> FirstReadings(const std::string &device, int64_t utcMs);

} // namespace sparkplugtest
