// One way of carrying FINS frames to a controller and back. A unit holds one
// and never asks which kind it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <netinet/in.h>

#include "gateway/channel.h"
#include "gateway/deadline.h"
#include "gateway/unit_counters.h"

namespace finsgw {

enum class Arrival {
    FRAME,     // a FINS frame is in the buffer
    DISCARDED, // something arrived that carries no frame; already counted
    TIMED_OUT, // nothing within the deadline
    FAILED,    // errno and the error text are set
};

// What a FINS/TCP server said in its last node address answer.
struct NodeAnswer {
    bool answered = false;
    uint32_t client = 0;
    uint32_t server = 0;
};

struct Received {
    Arrival arrival;
    size_t length; // of the frame, for FRAME
};

class Transport {
  public:
    explicit Transport(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    virtual ~Transport() = default;

    // The channel of the socket this transport sends through, shared with
    // every other unit's transport that sends through the same socket.
    const std::shared_ptr<Channel> &SharedChannel() const { return channel_; }

    // Sends a whole frame, or takes it on to send as soon as the connection
    // is made; never blocks. The transport may rewrite the source node in
    // frame to what its link needs, so that frame holds what really went out
    // once the next Receive has started. frame stays valid until the next
    // Send. -1 with errno and the error text on failure.
    virtual int Send(uint8_t *frame, size_t length) = 0;

    // Finishes what Send began, then waits until the deadline for the next
    // FINS frame and puts it into buffer (at most capacity bytes).
    virtual Received Receive(uint8_t *buffer, size_t capacity, const Deadline &deadline) = 0;

    // Links without a node address exchange have none.
    virtual NodeAnswer LastNodeAnswer() const { return {}; }

  private:
    std::shared_ptr<Channel> channel_;
};

struct TransportSetup {
    sockaddr_in peer;
    uint16_t bindPort;       // UDP: local port to send from, 0 for any
    std::string routingFile; // the file the route and the port are from
    std::string label;       // "unit 0.1.0 (127.0.0.1:9600 udp)", starts every message
    uint8_t routeNetwork;    // the FINS node the route names
    uint8_t routeNode;
    std::string routeText; // "route 0.1 udp 127.0.0.1:9600"
    UnitCounters *counters;
};

// nullptr with errno and the error text when the transport cannot be made.
std::unique_ptr<Transport> MakeUdpTransport(const TransportSetup &setup);
std::unique_ptr<Transport> MakeTcpTransport(const TransportSetup &setup);

} // namespace finsgw
