/*
 * Relays TCP between clients and a broker on loopback, so tests can cut the broker link and bring
 * it back. A thread runs Serve, which polls a wake pipe, the listening socket and both ends of
 * each link, and copies bytes across with Pass. Shut, Open and the destructor hand their order to
 * that thread through Carry, which sets order_ under mutex_, writes one byte to the pipe and waits
 * until Serve puts order_ back to NONE. Once the thread runs, only Serve touches the listener and
 * links_; Open reads listening_ under the lock.
 */
#include "tests/sparkplug/broker_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

void Close(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

// Listen runs before the thread starts, so the gate's port is known when the constructor returns.
BrokerGate::BrokerGate(int brokerPort) : brokerPort_(brokerPort) {
    EXPECT_EQ(pipe(wake_), 0);
    EXPECT_TRUE(Listen()) << "the gate found no free port";
    thread_ = std::thread([this] { Serve(); });
}

// END makes Serve close every socket and return, so the join does not block forever.
BrokerGate::~BrokerGate() {
    Carry(Order::END);
    thread_.join();
    Close(wake_[0]);
    Close(wake_[1]);
}

// After the first bind, port_ holds the bound port, so reopening binds the same port and clients
// can reconnect there. SO_REUSEADDR lets that rebind succeed while closed connections linger.
bool BrokerGate::Listen() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(port_);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        Close(listener_);
        return false;
    }
    port_ = ntohs(address.sin_port);
    listening_ = true;
    return true;
}

void BrokerGate::Shut() {
    Carry(Order::SHUT);
}

// Once Serve has handled OPEN, listening_ tells whether the listener is up.
bool BrokerGate::Open() {
    Carry(Order::OPEN);
    std::lock_guard<std::mutex> lock(mutex_);
    return listening_;
}

// The wait releases mutex_ so Serve can take it. Serve sets order_ to NONE and notifies only after
// acting, so the caller returns once the order is done.
void BrokerGate::Carry(Order order) {
    std::unique_lock<std::mutex> lock(mutex_);
    order_ = order;
    const char byte = 1;
    EXPECT_EQ(write(wake_[1], &byte, 1), 1);
    done_.wait(lock, [this] { return order_ == Order::NONE; });
}

void BrokerGate::CloseAll() {
    for (auto &[client, broker] : links_) {
        Close(client);
        Close(broker);
    }
    links_.clear();
}

// Each accepted client gets its own new connection to the broker. If that connect fails, the
// client is closed too.
void BrokerGate::Accept() {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(brokerPort_);
    if (connect(broker, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // No broker behind the gate: the client finds none either.
        Close(client);
        Close(broker);
        return;
    }
    links_.emplace_back(client, broker);
}

// Copies one read's worth and loops until every byte is written. End of stream, a read error or a
// failed write returns false, and the caller then closes the link.
bool BrokerGate::Pass(int from, int to) {
    char buffer[16384];
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0) {
        return false;
    }
    for (ssize_t sent = 0; sent < got;) {
        const ssize_t put = write(to, buffer + sent, static_cast<size_t>(got - sent));
        if (put <= 0) {
            return false;
        }
        sent += put;
    }
    return true;
}

// The poll list is rebuilt each round because links change. Its order (wake pipe, listener if
// open, then client and broker per link) is what the index arithmetic below relies on.
void BrokerGate::Serve() {
    for (;;) {
        std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}};
        if (listener_ >= 0) {
            watched.push_back({listener_, POLLIN, 0});
        }
        for (const auto &[client, broker] : links_) {
            watched.push_back({client, POLLIN, 0});
            watched.push_back({broker, POLLIN, 0});
        }
        // A failed poll, for example one cut short by a signal, simply goes around again.
        if (poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        // An order takes priority. Other events from this round are picked up by the next poll,
        // since the descriptors stay readable.
        if (watched[0].revents != 0) {
            char byte = 0;
            (void)read(wake_[0], &byte, 1);
            std::lock_guard<std::mutex> lock(mutex_);
            if (order_ == Order::SHUT || order_ == Order::END) {
                CloseAll();
                Close(listener_);
                listening_ = false;
            } else if (order_ == Order::OPEN && listener_ < 0) {
                Listen();
            }
            const bool end = order_ == Order::END;
            order_ = Order::NONE;
            done_.notify_all();
            if (end) {
                return;
            }
            continue;
        }
        // Accept runs after the link loop, so a new link never shifts the indices being read from
        // watched.
        const bool arriving = listener_ >= 0 && watched[1].revents != 0;
        size_t next = listener_ >= 0 ? 2 : 1;
        std::vector<std::pair<int, int>> kept;
        for (auto &[client, broker] : links_) {
            // A side with no event keeps the link. A failed Pass either way closes both ends of
            // it.
            const bool clientOk = watched[next++].revents == 0 || Pass(client, broker);
            const bool brokerOk = watched[next++].revents == 0 || Pass(broker, client);
            if (clientOk && brokerOk) {
                kept.emplace_back(client, broker);
            } else {
                Close(client);
                Close(broker);
            }
        }
        links_ = kept;
        if (arriving) {
            Accept();
        }
    }
}
