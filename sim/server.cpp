/*
 * Runs the FINS servers on one background thread. Start binds the requested UDP and TCP sockets; a
 * Loop then owns them and waits in epoll for its wake-up eventfd, UDP datagrams, new TCP
 * connections and connection events. Each event goes to the UDP or TCP service, which passes
 * frames to the shared Answering, and answers come back through Carry, which picks the transport
 * by the peer's connection id. Faults and counters live in ServerShared, which the caller's thread
 * reads and sets while the loop runs.
 */
#include "sim/server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "sim/answering.h"
#include "sim/server_shared.h"
#include "sim/sockets.h"
#include "sim/tcp_service.h"
#include "sim/udp_service.h"

namespace finsim {

namespace {

// Event ids: connections take the ids from FIRST_CONNECTION_ID on.
constexpr uint64_t WAKE_ID = 0;
constexpr uint64_t UDP_ID = 1;
constexpr uint64_t LISTEN_ID = 2;
constexpr uint64_t FIRST_CONNECTION_ID = 16;

} // namespace

// The server's thread: one epoll loop over the wake-up, the UDP socket, the
// TCP listener and its connections, woken early for delayed answers.
class Server::Loop final : public AnswerCarrier, public SocketWatch {
  public:
    // Members are built in declaration order, answering_ first, because both services take a
    // reference to it.
    Loop(NodeSet &nodes, ServerShared &shared, Fd udp, Fd listener)
        : answering_(nodes, shared, *this), udp_(std::move(udp), answering_),
          tcp_(std::move(listener), nodes.At(0).Config().node, FIRST_CONNECTION_ID, shared, answering_, *this) {}
    // Sets stopping_ and wakes epoll_wait so the thread leaves its loop before the join; the
    // services and descriptors are destroyed only after the thread ends.
    ~Loop() {
        stopping_ = true;
        Wake();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The epoll and eventfd are created and the open sockets are watched before the thread starts,
    // so the thread never sees a half-built loop.
    bool Begin(std::string *error) {
        epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
        wake_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!epoll_.Valid() || !wake_.Valid()) {
            *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
            return false;
        }
        Watch(wake_.Get(), WAKE_ID, EPOLLIN);
        if (udp_.Open()) {
            Watch(udp_.Descriptor(), UDP_ID, EPOLLIN);
        }
        if (tcp_.Open()) {
            Watch(tcp_.Descriptor(), LISTEN_ID, EPOLLIN);
        }
        // If Begin fails earlier, no thread exists, and Start's unique_ptr destroys the Loop.
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    uint16_t UdpPort() const { return udp_.Port(); }
    uint16_t TcpPort() const { return tcp_.Port(); }
    // Adding 1 to the eventfd makes epoll report WAKE_ID; if the write fails because the counter
    // is full, the eventfd is still readable, so the result is ignored.
    void Wake() {
        const uint64_t one = 1;
        if (wake_.Valid()) {
            [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
        }
    }

    void Watch(int fd, uint64_t id, uint32_t events) override { Control(EPOLL_CTL_ADD, fd, id, events); }
    void Rearm(int fd, uint64_t id, uint32_t events) override { Control(EPOLL_CTL_MOD, fd, id, events); }
    void Forget(int fd) override { ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr); }

    // Connection 0 means the UDP peer at peer.address; any other id names a TCP connection.
    void Carry(const Peer &peer, const uint8_t *bytes, size_t length) override {
        if (peer.connection == 0) {
            udp_.Send(peer, bytes, length);
        } else {
            tcp_.Send(peer.connection, bytes, length);
        }
    }

  private:
    void Control(int operation, int fd, uint64_t id, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = id;
        ::epoll_ctl(epoll_.Get(), operation, fd, &event);
    }

    void Run() {
        epoll_event events[64];
        while (!stopping_) {
            // The timeout comes from Answering, so the wait can end when a delayed answer falls
            // due even without traffic.
            const int count = ::epoll_wait(epoll_.Get(), events, 64, answering_.NextTimeout());
            // stopping_ is checked between events, so a stop does not wait for the rest of the
            // batch.
            for (int i = 0; i < count && !stopping_; ++i) {
                Dispatch(events[i]);
            }
            // Runs after every wait, whether it timed out or saw events.
            answering_.SendDue();
            tcp_.Reap();
        }
    }

    void Dispatch(const epoll_event &event) {
        switch (event.data.u64) {
        case WAKE_ID: {
            uint64_t value = 0;
            // Reading resets the eventfd counter so it stops reporting readiness; the wake's only
            // job was to end the wait.
            [[maybe_unused]] ssize_t n = ::read(wake_.Get(), &value, sizeof value);
            return;
        }
        case UDP_ID:
            return udp_.ReadWaiting();
        case LISTEN_ID:
            return tcp_.Accept();
        default:
            // Any other id is a connection id, from FIRST_CONNECTION_ID on.
            return tcp_.ConnectionEvent(event.data.u64, event.events);
        }
    }

    Answering answering_;
    UdpService udp_;
    TcpService tcp_;
    Fd epoll_, wake_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

Server::Server(NodeSet &nodes) : nodes_(nodes), shared_(std::make_unique<ServerShared>()) {}

Server::~Server() {
    Stop();
}

bool Server::Start(const std::string &host, uint16_t udpPort, uint16_t tcpPort, bool udp, bool tcp,
                   std::string *error) {
    // A second Start while running is refused; Stop must come first.
    if (loop_) {
        *error = "already running";
        return false;
    }
    Fd udpFd, tcpFd;
    // Only enabled transports are bound, and a bind failure returns before any thread exists.
    if (udp && !(udpFd = OpenBound(host, udpPort, SOCK_DGRAM, error)).Valid()) {
        return false;
    }
    if (tcp && !(tcpFd = OpenBound(host, tcpPort, SOCK_STREAM, error)).Valid()) {
        return false;
    }
    shared_->faultsChanged = true; // the loop starts with the faults set so far
    auto loop = std::make_unique<Loop>(nodes_, *shared_, std::move(udpFd), std::move(tcpFd));
    if (!loop->Begin(error)) {
        return false;
    }
    loop_ = std::move(loop);
    return true;
}

void Server::Stop() {
    // Destroying the Loop stops and joins its thread; after that both ports read 0.
    loop_.reset();
}

uint16_t Server::UdpPort() const {
    return loop_ ? loop_->UdpPort() : 0;
}
uint16_t Server::TcpPort() const {
    return loop_ ? loop_->TcpPort() : 0;
}

// The faults are copied under faultsMutex, and the flag is raised after the copy, so a reader that
// sees the flag finds the new faults; Wake makes a running loop notice without waiting for
// traffic.
void Server::SetFaults(const Faults &faults) {
    {
        std::lock_guard<std::mutex> lock(shared_->faultsMutex);
        shared_->faults = faults;
    }
    shared_->faultsChanged = true;
    if (loop_) {
        loop_->Wake();
    }
}

// Each counter is loaded on its own, so while the loop runs the result is not a single snapshot.
Counters Server::GetCounters() const {
    const ServerShared &s = *shared_;
    Counters c;
    c.requests = s.requests;
    c.answered = s.answered;
    c.dropped = s.dropped;
    c.busySent = s.busySent;
    c.staleSent = s.staleSent;
    c.malformedSent = s.malformedSent;
    c.duplicatesSent = s.duplicatesSent;
    c.notForUs = s.notForUs;
    c.unusable = s.unusable;
    c.tcpAccepted = s.tcpAccepted;
    c.tcpRefused = s.tcpRefused;
    return c;
}

// Each counter is zeroed separately while the loop may keep counting.
void Server::ResetCounters() {
    ServerShared &s = *shared_;
    for (std::atomic<uint64_t> *counter :
         {&s.requests, &s.answered, &s.dropped, &s.busySent, &s.staleSent, &s.malformedSent, &s.duplicatesSent,
          &s.notForUs, &s.unusable, &s.tcpAccepted, &s.tcpRefused}) {
        *counter = 0;
    }
}

} // namespace finsim
