// What the parts of a Server share: the counters and faults the Simulator's
// callers read and set, where an answer goes, and the two things the event
// loop does for the transports (watching their sockets, carrying answers).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sim/simulator.h"

namespace finsim {

struct ServerShared {
    std::atomic<uint64_t> requests{0}, answered{0}, dropped{0}, busySent{0}, staleSent{0}, malformedSent{0},
        duplicatesSent{0}, notForUs{0}, unusable{0}, tcpAccepted{0}, tcpRefused{0};
    std::mutex faultsMutex;
    Faults faults;
    std::atomic<bool> faultsChanged{false};
};

inline void Bump(std::atomic<uint64_t> &counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
}

// Where an answer goes: a UDP peer, or a FINS/TCP connection by id.
struct Peer {
    uint64_t connection = 0; // 0: the UDP peer at address
    sockaddr_storage address{};
    socklen_t addressLength = 0;
};

// Carries an answer to its peer over the peer's transport.
class AnswerCarrier {
  public:
    virtual void Carry(const Peer &peer, const uint8_t *bytes, size_t length) = 0;

  protected:
    ~AnswerCarrier() = default;
};

// The event loop's watch over a socket: events come back under the id.
class SocketWatch {
  public:
    virtual void Watch(int fd, uint64_t id, uint32_t events) = 0;
    virtual void Rearm(int fd, uint64_t id, uint32_t events) = 0;
    virtual void Forget(int fd) = 0;

  protected:
    ~SocketWatch() = default;
};

} // namespace finsim
