// FINS over UDP: one datagram is one frame. The socket is connected to the
// controller, so the kernel drops datagrams from other addresses and reports
// a closed port at once (ECONNREFUSED) instead of letting the wait run out.
// It is a blocking socket whose receive time-out bounds the wait: an exchange
// costs one send and one receive call.
//
// A unit's socket is made at its first send, so a unit that never sends costs
// no descriptor. Units that send from the bound port share the socket of
// their controller address instead, made, bound and connected when the first
// of them opens, so that from then on only their controller reaches it.
// Whatever waits on a socket before its first command went out cannot answer
// that command (on the bound port, it may answer a command of an earlier
// session, with an id the new one is about to use): it is dropped.
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "gateway/error_text.h"
#include "gateway/port_claim.h"
#include "gateway/socket.h"
#include "gateway/transport.h"

namespace finsgw {

namespace {

// Enough to empty any socket's queue; a peer that keeps sending while it is
// emptied is read past by the exchange like any stray.
constexpr int MOST_DROPPED_AT_FIRST_SEND = 4096;

// A socket and its state, with the channel of the units that send through it.
struct UdpEndpoint {
    explicit UdpEndpoint(std::shared_ptr<Channel> shared) : channel(std::move(shared)) {}
    PortClaim claim; // on the bound port; let go after the socket closed
    Socket socket;
    bool connected = false;
    bool drained = false; // what waited before the first command was dropped
    int armedMs = -1;     // the socket's receive time-out as set last
    std::shared_ptr<Channel> channel;
};

bool Connect(UdpEndpoint &endpoint, const sockaddr_in &peer) {
    endpoint.connected = connect(endpoint.socket.Fd(), reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0;
    return endpoint.connected;
}

void DropQueued(UdpEndpoint &endpoint, UnitCounters &counters) {
    uint8_t scrap;
    for (int dropped = 0; dropped < MOST_DROPPED_AT_FIRST_SEND; ++dropped) {
        if (recv(endpoint.socket.Fd(), &scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
            counters.discarded++;
        } else if (errno != ECONNREFUSED && errno != EINTR) {
            break; // EAGAIN: nothing left
        }
    }
    endpoint.drained = true;
}

class UdpTransport final : public Transport {
  public:
    UdpTransport(const TransportSetup &setup, std::shared_ptr<UdpEndpoint> endpoint)
        : Transport(endpoint->channel), setup_(setup), endpoint_(std::move(endpoint)) {}

    int Send(uint8_t *frame, size_t length) override {
        if (!Ready()) {
            return -1;
        }
        ssize_t sent = SendOnce(frame, length);
        // A refusal left over from an earlier datagram says nothing about
        // this one, and reporting it has cleared it; the answer to this one tells.
        if (sent < 0 && errno == ECONNREFUSED) {
            sent = SendOnce(frame, length);
        }
        if (sent != static_cast<ssize_t>(length)) {
            return FailWithErrno(sent < 0 ? errno : EMSGSIZE, setup_.label);
        }
        setup_.counters->sent++;
        return 0;
    }

    Received Receive(uint8_t *buffer, size_t capacity, const Deadline &deadline) override {
        // MSG_TRUNC gives a datagram's real length, so one too long for a
        // FINS frame is seen and dropped rather than cut short.
        ssize_t length =
            ReceiveBefore(endpoint_->socket.Fd(), buffer, capacity, MSG_TRUNC, deadline, &endpoint_->armedMs);
        if (length >= 0) {
            if (static_cast<size_t>(length) > capacity) {
                setup_.counters->discarded++;
                return {Arrival::DISCARDED, 0};
            }
            return {Arrival::FRAME, static_cast<size_t>(length)};
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {Arrival::TIMED_OUT, 0};
        }
        FailWithErrno(errno, setup_.label);
        return {Arrival::FAILED, 0};
    }

  private:
    // The socket made and connected, and emptied before its first command.
    bool Ready() {
        UdpEndpoint &endpoint = *endpoint_;
        if (!endpoint.socket.IsOpen()) {
            endpoint.socket = OpenSocket(SOCK_DGRAM, true);
            if (!endpoint.socket.IsOpen()) {
                FailWithErrno(errno, setup_.label);
                return false;
            }
        }
        if (!endpoint.connected && !Connect(endpoint, setup_.peer)) {
            FailWithErrno(errno, setup_.label);
            return false;
        }
        if (!endpoint.drained) {
            DropQueued(endpoint, *setup_.counters);
        }
        return true;
    }

    ssize_t SendOnce(const uint8_t *frame, size_t length) {
        return send(endpoint_->socket.Fd(), frame, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    TransportSetup setup_;
    std::shared_ptr<UdpEndpoint> endpoint_;
};

// The endpoints on bound ports, by port and controller address. Two sockets
// bound to one port and connected to one controller cannot be told apart by
// the kernel: one of them would get every answer. So there is one endpoint
// for each, which the units sending there share; it closes with the last.
// Its channel stays: when units for that controller open again (the host
// stopped and started), their ids go on from where the last ones stopped,
// past those of any answer still on its way.
struct BoundEndpoint {
    uint16_t bindPort;
    uint32_t peerAddress;
    uint16_t peerPort;
    std::weak_ptr<UdpEndpoint> endpoint;
    std::shared_ptr<Channel> channel;
};

struct BoundEndpoints {
    std::mutex lock;
    std::vector<BoundEndpoint> known;
};

// With the lock held: the entry for the setup's port and controller, made
// when there is none.
BoundEndpoint &EntryFor(BoundEndpoints &endpoints, const TransportSetup &setup) {
    for (BoundEndpoint &entry : endpoints.known) {
        if (entry.bindPort == setup.bindPort && entry.peerAddress == setup.peer.sin_addr.s_addr &&
            entry.peerPort == setup.peer.sin_port) {
            return entry;
        }
    }
    endpoints.known.push_back(
        {setup.bindPort, setup.peer.sin_addr.s_addr, setup.peer.sin_port, {}, std::make_shared<Channel>()});
    return endpoints.known.back();
}

// A connection the network refuses now (no route yet) is tried again at the
// first send, and its failure told there; until then the unit is open.
std::shared_ptr<UdpEndpoint> OpenBoundEndpoint(const TransportSetup &setup, std::shared_ptr<Channel> channel) {
    auto endpoint = std::make_shared<UdpEndpoint>(std::move(channel));
    if (!endpoint->claim.Take(setup.bindPort, setup.label, setup.routingFile)) {
        return nullptr;
    }
    endpoint->socket = OpenSocket(SOCK_DGRAM, true);
    if (!endpoint->socket.IsOpen()) {
        FailWithErrno(errno, setup.label);
        return nullptr;
    }
    if (!endpoint->claim.Bind(endpoint->socket.Fd(), setup.label)) {
        return nullptr;
    }
    Connect(*endpoint, setup.peer);
    return endpoint;
}

std::shared_ptr<UdpEndpoint> SharedBoundEndpoint(const TransportSetup &setup) {
    static BoundEndpoints endpoints;
    std::lock_guard<std::mutex> guard(endpoints.lock);
    BoundEndpoint &entry = EntryFor(endpoints, setup);
    if (std::shared_ptr<UdpEndpoint> shared = entry.endpoint.lock()) {
        return shared;
    }
    std::shared_ptr<UdpEndpoint> endpoint = OpenBoundEndpoint(setup, entry.channel);
    if (endpoint != nullptr) {
        entry.endpoint = endpoint;
    }
    return endpoint;
}

} // namespace

std::unique_ptr<Transport> MakeUdpTransport(const TransportSetup &setup) {
    std::shared_ptr<UdpEndpoint> endpoint =
        setup.bindPort != 0 ? SharedBoundEndpoint(setup) : std::make_shared<UdpEndpoint>(std::make_shared<Channel>());
    if (endpoint == nullptr) {
        return nullptr;
    }
    return std::make_unique<UdpTransport>(setup, std::move(endpoint));
}

} // namespace finsgw
