/*
 * One process-wide SystemClock, built on first call and shared afterwards.
 */
#include "host/engine/clock.h"

namespace kelomr {

const Clock &TheSystemClock() {
    static const SystemClock clock;
    return clock;
}

} // namespace kelomr
