// FINS/UDP of a Server: a datagram is a frame, its answer goes back to the
// address it came from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/answering.h"
#include "sim/server_shared.h"
#include "sim/sockets.h"

namespace finsim {

class UdpService {
  public:
    UdpService(Fd socket, Answering &answering) : socket_(std::move(socket)), answering_(answering) {}

    bool Open() const { return socket_.Valid(); }
    int Descriptor() const { return socket_.Get(); }
    uint16_t Port() const { return Open() ? BoundPort(socket_.Get()) : 0; }

    // Serves the datagrams waiting, some batches of them at most.
    void ReadWaiting();
    void Send(const Peer &peer, const uint8_t *bytes, size_t length);

  private:
    static constexpr size_t BUFFER = 4096; // anything longer than a frame reads as too long
    static constexpr int BATCH = 16;       // datagrams one receive call takes
    static constexpr int BATCHES = 4;      // batches served before the loop looks at other sockets

    Fd socket_;
    Answering &answering_;
    uint8_t datagrams_[BATCH][BUFFER];
};

} // namespace finsim
