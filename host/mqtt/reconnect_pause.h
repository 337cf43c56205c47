// How long a link waits before it tries the broker again: 1 s after a
// connection ends, doubling with each attempt that fails in a row up to
// 30 s, and back to 1 s once the broker accepts a connection.
#pragma once

#include <cstdint>

namespace kelomr {

class ReconnectPause {
  public:
    static constexpr int64_t FIRST_MS = 1000;
    static constexpr int64_t LONGEST_MS = 30000;

    // The pause before the next attempt; the one after it is twice as long.
    int64_t Next();
    // The broker accepted a connection.
    void Reset() { pauseMs_ = FIRST_MS; }

  private:
    int64_t pauseMs_ = FIRST_MS;
};

} // namespace kelomr
