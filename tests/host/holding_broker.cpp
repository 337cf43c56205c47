/*
 * Runs the broker on one thread that polls a wake pipe, the listening socket and the current
 * client, splits the client's bytes into MQTT packets and answers or records each. Test threads
 * call Acknowledge, Deliver, Drop, WaitUntil and Snapshot alongside it: mutex_ guards what was
 * seen and the held ids, while sendMutex_ guards client_ and every write to it. Each handled
 * packet notifies changed_, which WaitUntil waits on.
 */
#include "tests/host/holding_broker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/host/cli_fixture.h"

namespace {

// MQTT packet types, as found in the high four bits of a packet's first byte; MQTT5 is the
// protocol level a version 5 client sends.
constexpr uint8_t CONNECT = 1;
constexpr uint8_t CONNACK = 2;
constexpr uint8_t PUBLISH = 3;
constexpr uint8_t PUBACK = 4;
constexpr uint8_t SUBSCRIBE = 8;
constexpr uint8_t SUBACK = 9;
constexpr uint8_t PINGREQ = 12;
constexpr uint8_t PINGRESP = 13;
constexpr uint8_t DISCONNECT = 14;
constexpr uint8_t MQTT5 = 5;

// Adds the length in MQTT's variable form, seven bits a byte with the high bit meaning more
// follows: a 200-byte body gets 0xC8 0x01.
std::string Packet(uint8_t first, const std::string &body) {
    std::string packet(1, static_cast<char>(first));
    size_t length = body.size();
    do {
        uint8_t digit = length % 128;
        length /= 128;
        packet += static_cast<char>(digit | (length > 0 ? 0x80 : 0));
    } while (length > 0);
    return packet + body;
}

std::string TwoBytes(unsigned value) {
    return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

unsigned TwoBytesAt(const std::string &text, size_t at) {
    return at + 1 < text.size() ? (static_cast<uint8_t>(text[at]) << 8) | static_cast<uint8_t>(text[at + 1]) : 0;
}

// The length of a packet's body and where it starts, once the header is
// complete; false while more bytes are needed.
bool BodyLength(const std::string &input, size_t *length, size_t *start) {
    *length = 0;
    for (size_t i = 1, shift = 0; i < input.size() && i <= 4; ++i, shift += 7) {
        uint8_t digit = static_cast<uint8_t>(input[i]);
        *length |= static_cast<size_t>(digit & 0x7F) << shift;
        if ((digit & 0x80) == 0) {
            *start = i + 1;
            return true;
        }
    }
    return false;
}

} // namespace

HoldingBroker::HoldingBroker() {
    listener_ = LoopbackSocket(true, &port_);
    EXPECT_EQ(listen(listener_, 4), 0) << std::strerror(errno);
    EXPECT_EQ(pipe2(wake_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { Serve(); });
}

// The byte in the pipe makes Serve return, and the sockets are closed only after the join, so the
// thread never polls a closed descriptor.
HoldingBroker::~HoldingBroker() {
    char stop = 1;
    [[maybe_unused]] ssize_t written = write(wake_[1], &stop, 1);
    thread_.join();
    for (int fd : {listener_, client_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void HoldingBroker::Serve() {
    for (;;) {
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {client_, POLLIN, 0}};
        // The client slot is polled only while a client is connected; an interrupted poll goes
        // round again.
        if (poll(fds, client_ >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0 && !Accept()) {
            return;
        }
        // Closed and cleared under sendMutex_ so that a Send on a test thread never writes to a
        // descriptor just closed.
        if (client_ >= 0 && fds[2].revents != 0 && !ReadPacket()) {
            std::lock_guard<std::mutex> lock(sendMutex_);
            close(client_);
            client_ = -1;
        }
    }
}

// A new connection replaces any earlier client and starts a fresh input buffer; a failed accept
// ends Serve unless it was interrupted or the peer gave up first.
bool HoldingBroker::Accept() {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return errno == EINTR || errno == ECONNABORTED;
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (client_ >= 0) {
        close(client_);
    }
    client_ = fd;
    input_.clear();
    return true;
}

// Reads what is there and handles every complete packet; false when the
// client went away.
bool HoldingBroker::ReadPacket() {
    char buffer[65536];
    ssize_t got = recv(client_, buffer, sizeof buffer, 0);
    if (got <= 0) {
        return got < 0 && errno == EINTR;
    }
    input_.append(buffer, static_cast<size_t>(got));
    size_t length = 0;
    size_t start = 0;
    // Handles every complete packet in the buffer; a partial one stays in input_ for the next
    // read.
    while (!input_.empty() && BodyLength(input_, &length, &start) && input_.size() >= start + length) {
        uint8_t first = static_cast<uint8_t>(input_[0]);
        std::string body = input_.substr(start, length);
        input_.erase(0, start + length);
        if (first >> 4 == DISCONNECT) {
            return false;
        }
        Handle(first >> 4, first & 0x0F, body);
    }
    return true;
}

void HoldingBroker::Handle(uint8_t type, uint8_t flags, const std::string &body) {
    switch (type) {
    case CONNECT: {
        // After the protocol name (two length bytes and MQTT), its level.
        bool five = body.size() > 6 && static_cast<uint8_t>(body[6]) == MQTT5;
        Send(Packet(CONNACK << 4, five ? std::string("\0\0\0", 3) : std::string("\0\0", 2)));
        std::lock_guard<std::mutex> lock(mutex_);
        ++seen_.connections;
        heldIds_.clear();
        break;
    }
    case SUBSCRIBE:
        // Echoes the SUBSCRIBE's packet id and grants QoS 1 with a single return code.
        Send(Packet((SUBACK << 4) | 0, TwoBytes(TwoBytesAt(body, 0)) + std::string(1, '\1')));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.subscribed = true;
        }
        break;
    case PUBLISH:
        TakePublish(flags, body);
        break;
    case PUBACK: {
        std::lock_guard<std::mutex> lock(mutex_);
        ++seen_.clientAcks;
        break;
    }
    case PINGREQ:
        Send(Packet(PINGRESP << 4, ""));
        break;
    default:
        break;
    }
    changed_.notify_all();
}

void HoldingBroker::TakePublish(uint8_t flags, const std::string &body) {
    unsigned topicLength = TwoBytesAt(body, 0);
    // QoS is bits 1–2 of the flags and retain is bit 0; a packet id follows the topic only when
    // QoS is above zero.
    int qos = (flags >> 1) & 3;
    size_t payloadAt = 2 + topicLength + (qos > 0 ? 2 : 0);
    if (payloadAt > body.size()) {
        return;
    }
    unsigned id = qos > 0 ? TwoBytesAt(body, 2 + topicLength) : 0;
    bool acknowledge = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.published.push_back({body.substr(2, topicLength), body.substr(payloadAt), (flags & 1) != 0});
        if (qos > 0) {
            // With acknowledging off the id is held instead of answered; QoS 0 messages are
            // recorded and never held.
            acknowledge = acknowledging_;
            if (!acknowledge) {
                heldIds_.push_back(static_cast<uint16_t>(id));
                seen_.held = heldIds_.size();
            }
        }
    }
    if (acknowledge) {
        Send(Packet(PUBACK << 4, TwoBytes(id)));
    }
}

void HoldingBroker::Send(const std::string &packet) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Loops because send may take only part; MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE, and an error other than EINTR drops the rest.
    for (size_t sent = 0; client_ >= 0 && sent < packet.size();) {
        ssize_t wrote = send(client_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno != EINTR) {
            return;
        }
        sent += wrote > 0 ? static_cast<size_t>(wrote) : 0;
    }
}

// Turning off keeps what is held; turning on takes the held ids under the lock and acknowledges
// them outside it, in the order they came.
void HoldingBroker::Acknowledge(bool on) {
    std::vector<uint16_t> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        acknowledging_ = on;
        if (on) {
            held.swap(heldIds_);
            seen_.held = 0;
        }
    }
    for (uint16_t id : held) {
        Send(Packet(PUBACK << 4, TwoBytes(id)));
    }
}

bool HoldingBroker::Deliver(const std::vector<std::pair<std::string, std::string>> &messages) {
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (client_ < 0) {
            return false;
        }
    }
    // One packet at a time, so that the server's own answers go out between.
    for (const auto &[topic, payload] : messages) {
        // Ids run 1 to 65535 and wrap back to 1, never 0: 65535 % 65535 + 1 = 1.
        nextId_ = static_cast<uint16_t>(nextId_ % 65535 + 1);
        Send(Packet((PUBLISH << 4) | 0x02,
                    TwoBytes(static_cast<unsigned>(topic.size())) + topic + TwoBytes(nextId_) + payload));
    }
    return true;
}

// shutdown rather than close: Serve then reads zero, closes the socket and clears client_ itself.
void HoldingBroker::Drop() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (client_ >= 0) {
        shutdown(client_, SHUT_RDWR);
    }
}

bool HoldingBroker::WaitUntil(const std::function<bool(const Seen &)> &done, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(seen_); });
}

HoldingBroker::Seen HoldingBroker::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}
