/*
 * Hands back the pause, then doubles it up to 30 s: 1, 2, 4, 8, 16, 30 s.
 */
#include "host/mqtt/reconnect_pause.h"

#include <algorithm>

namespace kelomr {

int64_t ReconnectPause::Next() {
    const int64_t pause = pauseMs_;
    pauseMs_ = std::min(pauseMs_ * 2, LONGEST_MS);
    return pause;
}

} // namespace kelomr
