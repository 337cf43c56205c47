// FINS over UDP: one datagram is one frame. The socket is connected to the
// controller, so the kernel drops datagrams from other addresses and reports
// a closed port at once (ECONNREFUSED) instead of letting the wait run out.
// It is a blocking socket whose receive time-out bounds the wait: an exchange
// costs one send and one receive call.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "gateway/error_text.h"
#include "gateway/socket.h"
#include "gateway/transport.h"

namespace finsgw {

namespace {

// A socket and its state, with the channel of the units that send through it.
struct UdpEndpoint {
    explicit UdpEndpoint(Socket opened) : socket(std::move(opened)) {}
    Socket socket;
    bool connected = false;
    int armedMs = -1; // the socket's receive time-out as set last
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
};

class UdpTransport final : public Transport {
  public:
    UdpTransport(const TransportSetup &setup, std::shared_ptr<UdpEndpoint> endpoint)
        : Transport(endpoint->channel), setup_(setup), endpoint_(std::move(endpoint)) {}

    int Send(uint8_t *frame, size_t length) override {
        if (!endpoint_->connected && !Connect()) {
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
    ssize_t SendOnce(const uint8_t *frame, size_t length) {
        return send(endpoint_->socket.Fd(), frame, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    bool Connect() {
        if (connect(endpoint_->socket.Fd(), reinterpret_cast<const sockaddr *>(&setup_.peer), sizeof setup_.peer) !=
            0) {
            FailWithErrno(errno, setup_.label);
            return false;
        }
        endpoint_->connected = true;
        return true;
    }

    TransportSetup setup_;
    std::shared_ptr<UdpEndpoint> endpoint_;
};

std::shared_ptr<UdpEndpoint> OpenEndpoint(const TransportSetup &setup) {
    Socket socket = OpenSocket(SOCK_DGRAM, true);
    if (!socket.IsOpen()) {
        FailWithErrno(errno, setup.label);
        return nullptr;
    }
    return std::make_shared<UdpEndpoint>(std::move(socket));
}

// Several endpoints may send from the same bound port (one per controller).
bool BindLocalPort(int fd, uint16_t port, const std::string &label) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        char reason[128];
        int error = errno;
        Fail(error, "%s: cannot bind local UDP port %u: %s", label.c_str(), port,
             ErrorName(error, reason, sizeof reason));
        return false;
    }
    return true;
}

// The endpoints on bound ports, by port and controller address. Two sockets
// bound to one port and connected to one controller cannot be told apart by
// the kernel: one of them would get every answer. So there is one endpoint
// for each, which the units sending there share; it closes with the last.
struct BoundEndpoint {
    uint16_t bindPort;
    uint32_t peerAddress;
    uint16_t peerPort;
    std::weak_ptr<UdpEndpoint> endpoint;
};

struct BoundEndpoints {
    std::mutex lock;
    std::vector<BoundEndpoint> open;
};

std::shared_ptr<UdpEndpoint> SharedBoundEndpoint(const TransportSetup &setup) {
    static BoundEndpoints endpoints;
    std::lock_guard<std::mutex> guard(endpoints.lock);
    endpoints.open.erase(std::remove_if(endpoints.open.begin(), endpoints.open.end(),
                                        [](const BoundEndpoint &entry) { return entry.endpoint.expired(); }),
                         endpoints.open.end());
    for (const BoundEndpoint &entry : endpoints.open) {
        if (entry.bindPort == setup.bindPort && entry.peerAddress == setup.peer.sin_addr.s_addr &&
            entry.peerPort == setup.peer.sin_port) {
            if (std::shared_ptr<UdpEndpoint> shared = entry.endpoint.lock()) {
                return shared;
            }
        }
    }
    std::shared_ptr<UdpEndpoint> endpoint = OpenEndpoint(setup);
    if (endpoint == nullptr || !BindLocalPort(endpoint->socket.Fd(), setup.bindPort, setup.label)) {
        return nullptr;
    }
    endpoints.open.push_back({setup.bindPort, setup.peer.sin_addr.s_addr, setup.peer.sin_port, endpoint});
    return endpoint;
}

} // namespace

std::unique_ptr<Transport> MakeUdpTransport(const TransportSetup &setup) {
    std::shared_ptr<UdpEndpoint> endpoint = setup.bindPort != 0 ? SharedBoundEndpoint(setup) : OpenEndpoint(setup);
    if (endpoint == nullptr) {
        return nullptr;
    }
    return std::make_unique<UdpTransport>(setup, std::move(endpoint));
}

} // namespace finsgw
