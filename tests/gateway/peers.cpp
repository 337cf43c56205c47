#include "tests/gateway/peers.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/gateway/frames.h"

namespace {

// Each poll waits at most this long, so a worker loop sees stop_ within about 20 ms of a
// destructor setting it.
constexpr int POLL_STEP_MS = 20;
// Counted in rounds of WaitTillClientHasRead, each of which sleeps at least 1 ms, so a client that
// never reads holds the peer for five seconds or more.
constexpr int TAKEN_WAIT_MS = 5000;
// The client node that the handshake answer assigns; routing_test expects it as the source node of
// TCP frames.
constexpr uint32_t ASSIGNED_CLIENT_NODE = 0x23;

// Builds an address in network byte order; port 0 lets bind pick a free port.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

int BoundSocket(int type, uint16_t *port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Returns false both on timeout and on a poll error, so the calling loop just goes round and
// checks stop_ again.
bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, POLL_STEP_MS) > 0;
}

// Returns 0 when the call fails (for example getpeername on an unconnected socket) or when the
// socket is not IPv4.
uint16_t PortOf(int fd, int (*name)(int, sockaddr *, socklen_t *)) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    return name(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0 && address.sin_family == AF_INET
               ? ntohs(address.sin_port)
               : 0;
}

// Bytes waiting: unsent or unacknowledged ones (SIOCOUTQ), or unread ones (FIONREAD).
int Queued(int fd, unsigned long request) {
    // Returns -1 on ioctl failure, which never equals 0, so a waiter keeps waiting.
    int bytes = 0;
    return ioctl(fd, request, &bytes) == 0 ? bytes : -1;
}

// Waits until the client's end of the connection (a socket of this process)
// has read everything sent so far, so the next chunk reaches it in a read
// of its own. A client that never reads is not waited for longer.
bool WaitTillClientHasRead(int connection) {
    // The client's socket is the local stream socket whose own port is this connection's peer
    // port; when no such socket is in this process, the result is -1, the loop is skipped and
    // false is returned.
    const int client = SocketOfThisProcess(SOCK_STREAM, SocketEnd::LOCAL, PortOf(connection, getpeername));
    for (int waited = 0; client >= 0 && waited < TAKEN_WAIT_MS; ++waited) {
        // Both checks are needed: an empty send queue means the client's kernel has acknowledged
        // everything, and an empty receive queue on the client means the client has also read it.
        if (Queued(connection, SIOCOUTQ) == 0 && Queued(client, FIONREAD) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Big-endian 32-bit read; for example, bytes 00 00 00 0C give 12.
uint32_t WordAt(const uint8_t *data) {
    return static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
           static_cast<uint32_t>(data[2]) << 8 | data[3];
}

} // namespace

// Entries that are not sockets fail getsockopt and are skipped, and that includes the directory's
// own descriptor.
std::vector<int> SocketsOfThisProcess(int type, SocketEnd end, uint16_t port) {
    std::vector<int> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int actualType = 0;
        socklen_t size = sizeof actualType;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &actualType, &size) == 0 && actualType == type &&
            PortOf(fd, end == SocketEnd::LOCAL ? getsockname : getpeername) == port) {
            found.push_back(fd);
        }
    }
    return found;
}

size_t DescriptorsOfThisProcess() {
    size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    // The folder's own descriptor was open while it was read.
    return count - 1;
}

// The first match in directory order, or -1 when there is none.
int SocketOfThisProcess(int type, SocketEnd end, uint16_t port) {
    std::vector<int> found = SocketsOfThisProcess(type, end, port);
    return found.empty() ? -1 : found.front();
}

// The port is free only at the moment it is closed; something else can take it before the caller
// binds.
uint16_t FreePort(int type) {
    uint16_t port = 0;
    close(BoundSocket(type, &port));
    return port;
}

// The socket is bound before the thread starts, so Port() is valid as soon as the constructor
// returns.
UdpPeer::UdpPeer(Handler handler) : handler_(std::move(handler)) {
    fd_ = BoundSocket(SOCK_DGRAM, &port_);
    thread_ = std::thread([this] { Run(); });
}

// Close comes after join, so Run never uses a closed descriptor.
UdpPeer::~UdpPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
}

// Returns a copy taken under the lock, because Run appends to the list concurrently.
std::vector<Bytes> UdpPeer::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

uint16_t UdpPeer::LastSourcePort() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastSourcePort_;
}

bool UdpPeer::SendTo(uint16_t port, const Bytes &datagram) {
    sockaddr_in to = Loopback(port);
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
}

// Records the request and its source port under the lock, then calls the handler outside it, so a
// handler may call Requests() without deadlock. Replies go back to the sender's address, and
// replies_ counts every reply attempted.
void UdpPeer::Run() {
    uint8_t buffer[4096];
    while (!stop_) {
        if (!Readable(fd_)) {
            continue;
        }
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t length = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
        if (length < 0) {
            continue;
        }
        Bytes request(buffer, buffer + length);
        size_t index;
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
            lastSourcePort_ = ntohs(from.sin_port);
            // Zero-based: the first datagram gets index 0.
            index = requests_.size() - 1;
        }
        for (const Bytes &reply : handler_(request, index)) {
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), size);
            replies_++;
        }
    }
}

// Connections are served one at a time, so later clients wait in the backlog of 4.
TcpPeer::TcpPeer(TcpScript script) : script_(std::move(script)) {
    listener_ = BoundSocket(SOCK_STREAM, &port_);
    listen(listener_, 4);
    thread_ = std::thread([this] { Run(); });
}

TcpPeer::~TcpPeer() {
    stop_ = true;
    thread_.join();
    close(listener_);
}

// Up to 500 steps of 10 ms, which is about five seconds.
bool TcpPeer::WaitClosed(size_t count) const {
    for (int step = 0; step < 500 && closed_ < count; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return closed_ >= count;
}

std::vector<Bytes> TcpPeer::NodeRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    return nodeRequests_;
}

std::vector<Bytes> TcpPeer::Frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
}

// closed_ is raised only after close, so when WaitClosed succeeds this end really is closed.
void TcpPeer::Run() {
    while (!stop_) {
        if (!Readable(listener_)) {
            continue;
        }
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        connections_++;
        Serve(connection);
        close(connection);
        closed_++;
    }
}

// The first chunk goes out at once; each later chunk first waits for the client to read everything
// before it. It is still sent if that wait gives up, but it is then not counted in
// chunksReadApart_.
bool TcpPeer::WriteChunks(int connection, const std::vector<Bytes> &chunks) {
    for (size_t index = 0; index < chunks.size(); ++index) {
        if (index > 0 && WaitTillClientHasRead(connection)) {
            chunksReadApart_++;
        }
        // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE that
        // would end the test process.
        if (send(connection, chunks[index].data(), chunks[index].size(), MSG_NOSIGNAL) < 0) {
            return false;
        }
    }
    return true;
}

// Reads whole FINS/TCP messages: the first is the node address request,
// the others carry frames.
void TcpPeer::Serve(int connection) {
    Bytes stream;
    size_t messages = 0;
    // Run has already counted this connection, so the first connection gets index 0.
    size_t connectionIndex = connections_ - 1;
    while (!stop_) {
        // A message is complete once the 8-byte start and the length word at offset 4 are covered.
        // For example, a length word of 12 needs 20 bytes buffered; with only 19, the loop reads
        // more.
        if (stream.size() >= 8 && stream.size() >= 8 + WordAt(stream.data() + 4)) {
            size_t total = 8 + WordAt(stream.data() + 4);
            Bytes message(stream.begin(), stream.begin() + static_cast<long>(total));
            stream.erase(stream.begin(), stream.begin() + static_cast<long>(total));
            std::vector<Bytes> answer;
            size_t frameIndex = 0;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // messages counts per connection, so every new connection records its own node
                // address request.
                if (messages++ == 0) {
                    nodeRequests_.push_back(message);
                } else {
                    // Frames are stored without the first 16 bytes of the message.
                    frames_.emplace_back(message.begin() + 16, message.end());
                    frameIndex = frames_.size() - 1;
                }
            }
            if (messages == 1) {
                // Without onNodeRequest, answer stays empty and nothing is written, so the client
                // gets no handshake answer.
                answer = script_.onNodeRequest ? script_.onNodeRequest(message, connectionIndex) : answer;
            } else {
                answer = script_.onFrame(Bytes(message.begin() + 16, message.end()), frameIndex);
            }
            // closeAfter is asked only for frames and only after the answer is written; returning
            // makes Run close the connection.
            if (!WriteChunks(connection, answer) || (messages > 1 && script_.closeAfter(frameIndex))) {
                return;
            }
            // Checks the buffer again before reading, so two messages that arrived in one read are
            // both answered.
            continue;
        }
        if (!Readable(connection)) {
            continue;
        }
        uint8_t buffer[4096];
        ssize_t length = recv(connection, buffer, sizeof buffer, 0);
        // 0 means the client closed and a negative value is an error; either one ends the
        // connection.
        if (length <= 0) {
            return;
        }
        stream.insert(stream.end(), buffer, buffer + length);
    }
}

// On UDP the script is the handler itself; on TCP it is wrapped in a TcpScript.
ScriptedPeer::ScriptedPeer(bool tcp, uint8_t node, const Script &script) : node_(node) {
    if (!tcp) {
        udp_ = std::make_unique<UdpPeer>(script);
        return;
    }
    TcpScript messages;
    // The handshake answer names the fixed client node together with this peer's node.
    messages.onNodeRequest = [node](const Bytes &, size_t) {
        return std::vector<Bytes>{NodeAnswer(ASSIGNED_CLIENT_NODE, node)};
    };
    // The script is captured by copy, because the constructor only holds a reference to it. Its
    // answers are each framed and joined into one chunk, so they go out in a single send; an empty
    // answer list writes nothing.
    messages.onFrame = [script](const Bytes &frame, size_t index) {
        Bytes framed;
        for (const Bytes &answer : script(frame, index)) {
            framed = Concat(framed, TcpFrame(answer));
        }
        return framed.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{framed};
    };
    tcp_ = std::make_unique<TcpPeer>(messages);
}

uint16_t ScriptedPeer::Port() const {
    return udp_ ? udp_->Port() : tcp_->Port();
}

std::string ScriptedPeer::Route() const {
    return "route 0." + std::to_string(node_) + (udp_ ? " udp" : " tcp") + " 127.0.0.1:" + std::to_string(Port()) +
           "\n";
}

std::vector<Bytes> ScriptedPeer::Frames() {
    return udp_ ? udp_->Requests() : tcp_->Frames();
}

uint8_t ScriptedPeer::LastSid() {
    std::vector<Bytes> frames = Frames();
    // Reads byte 9 of the stored frame; TCP frames are stored without their 16-byte message start,
    // so the offset is the same on both transports.
    return frames.empty() ? 0 : frames.back()[9];
}
