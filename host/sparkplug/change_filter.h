// Report by exception: which readings are news to the hosts.
#pragma once

#include "host/sparkplug/datatype.h"

namespace kelomr::sparkplug {

struct Sample {
    Value value;
    Quality quality = Quality::GOOD;
};

// True when `next` is news against `last`: its quality or null-ness
// changed, or its value moved by more than `deadband` engineering units (a
// deadband of 0: by anything at all). Texts and booleans change or do not;
// NaN is no change from NaN.
bool IsChange(const Sample &last, const Sample &next, double deadband);

} // namespace kelomr::sparkplug
