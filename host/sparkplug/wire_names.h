// Short names for the types protoc-c generates from sparkplug_b.proto.
#pragma once

#include "sparkplug_b.pb-c.h"

namespace kelomr::sparkplug::wire {

using Payload = Org__Eclipse__Tahu__Protobuf__Payload;
using Metric = Org__Eclipse__Tahu__Protobuf__Payload__Metric;
using PropertySet = Org__Eclipse__Tahu__Protobuf__Payload__PropertySet;
using PropertyValue = Org__Eclipse__Tahu__Protobuf__Payload__PropertyValue;

} // namespace kelomr::sparkplug::wire
