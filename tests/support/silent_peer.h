// A UDP port on loopback that takes requests and never answers, as a
// controller that is switched off behind a switch that still forwards.
#pragma once

#include <chrono>

namespace testsupport {

class SilentPeer {
  public:
    SilentPeer();
    ~SilentPeer();
    SilentPeer(const SilentPeer &) = delete;
    SilentPeer &operator=(const SilentPeer &) = delete;

    int Port() const { return port_; }
    // Datagrams that arrived since the last call, waiting up to `limit` for one.
    int Received(std::chrono::milliseconds limit = std::chrono::milliseconds(0));

  private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace testsupport
