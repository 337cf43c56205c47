/*
 * Serves FINS/TCP clients on the listener and the watch. Accept registers each new socket under a
 * fresh id, and ConnectionEvent flushes queued output and reads input into the connection's
 * buffer. TakeMessages cuts that input into envelopes: the first must be the node handshake, later
 * frames go to Answering, and answers come back through Send. Faults only mark a connection gone
 * or closeWhenFlushed, and Reap erases the gone ones afterwards, so a connection is never removed
 * while a method still holds a reference to it.
 */
#include "sim/tcp_service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace finsim {

namespace {

constexpr size_t MAX_SOCKETS = 128;      // connections held at once
constexpr size_t MAX_CLIENTS = 64;       // of them, clients past the handshake
constexpr size_t MAX_BACKLOG = 4u << 20; // unsent answers before a client counts as gone

} // namespace

TcpService::TcpService(Fd listener, uint8_t serverNode, uint64_t firstId, ServerShared &shared, Answering &answering,
                       SocketWatch &watch)
    : listener_(std::move(listener)), shared_(shared), answering_(answering), watch_(watch), registry_(serverNode),
      nextId_(firstId) {}

void TcpService::Accept() {
    while (true) {
        // Loops until accept4 fails, which on the non-blocking listener ends the round once no
        // connection is waiting.
        Fd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            return;
        }
        // Past the limit, the socket is neither watched nor kept, and it only counts as refused.
        if (connections_.size() >= MAX_SOCKETS) {
            Bump(shared_.tcpRefused);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Ids only grow, so a late Send for an erased connection cannot reach a newer one.
        const uint64_t id = nextId_++;
        watch_.Watch(fd.Get(), id, EPOLLIN | EPOLLRDHUP);
        connections_[id].fd = std::move(fd);
    }
}

void TcpService::ConnectionEvent(uint64_t id, uint32_t events) {
    const auto found = connections_.find(id);
    // A connection marked gone gets no more events served until Reap removes it.
    if (found == connections_.end() || found->second.gone) {
        return;
    }
    Connection &connection = found->second;
    if (events & EPOLLOUT) {
        Flush(id, connection);
    }
    // Hang-ups and errors also go through Receive, where recv returns 0 or an error and marks the
    // connection gone.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        Receive(id, connection);
    }
}

void TcpService::Send(uint64_t id, const uint8_t *frame, size_t length) {
    const auto found = connections_.find(id);
    if (found == connections_.end() || found->second.gone) {
        return; // the client left while its answer waited
    }
    PutTcpHeader(envelope_, TCP_FRAME, TCP_OK, length);
    // envelope_ is shared by all connections, so length must not exceed MAX_FRAME. Reusing it is
    // fine because Write sends the bytes or copies them into out before returning.
    std::memcpy(envelope_ + TCP_HEADER_BYTES, frame, length);
    Write(id, found->second, envelope_, TCP_HEADER_BYTES + length);
}

void TcpService::Receive(uint64_t id, Connection &connection) {
    while (!connection.gone && !connection.closeWhenFlushed) {
        const ssize_t got = ::recv(connection.fd.Get(), connection.in.data() + connection.inLength,
                                   connection.in.size() - connection.inLength, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            connection.gone = true;
            return;
        }
        if (got < 0) {
            return;
        }
        // Example: with 100 of 4112 bytes held, 4012 are free, and a read of 30 means the socket
        // is empty for now. A full buffer always starts with one whole message, because the parse
        // refuses any message longer than the buffer, so the room asked of recv never drops to 0.
        const bool drained = static_cast<size_t>(got) < connection.in.size() - connection.inLength;
        connection.inLength += static_cast<size_t>(got);
        TakeMessages(id, connection);
        // Less than there was room for: nothing more is waiting now, and
        // the level-triggered loop reports whatever comes next.
        if (drained) {
            return;
        }
    }
}

void TcpService::TakeMessages(uint64_t id, Connection &connection) {
    size_t start = 0;
    while (!connection.closeWhenFlushed && !connection.gone) {
        TcpMessage message{};
        size_t consumed = 0;
        const TcpParse parse =
            ParseTcpMessage(connection.in.data() + start, connection.inLength - start, &message, &consumed);
        if (parse == TcpParse::NEED_MORE) {
            break;
        }
        if (parse != TcpParse::MESSAGE) {
            Refuse(id, connection, TCP_FRAME_ERROR, parse == TcpParse::TOO_LONG ? TCP_TOO_LONG : TCP_NOT_FINS);
            break;
        }
        OnMessage(id, connection, message);
        start += consumed;
    }
    // Moves the unparsed tail, at most one partial message, to the front of the buffer.
    std::memmove(connection.in.data(), connection.in.data() + start, connection.inLength - start);
    connection.inLength -= start;
}

void TcpService::OnMessage(uint64_t id, Connection &connection, const TcpMessage &message) {
    if (!connection.handshaken) {
        return Handshake(id, connection, message);
    }
    // Answering answers later through Send, using the id held in peer.connection. Any other
    // command gets a notice, but the connection stays open.
    if (message.command == TCP_FRAME) {
        Peer peer;
        peer.connection = id;
        return answering_.ServeFrame(peer, message.data, message.length);
    }
    uint8_t notice[TCP_HEADER_BYTES];
    PutTcpHeader(notice, TCP_FRAME_ERROR, TCP_UNSUPPORTED, 0);
    Write(id, connection, notice, sizeof notice);
}

void TcpService::Handshake(uint64_t id, Connection &connection, const TcpMessage &message) {
    if (message.command != TCP_NODE_REQUEST) {
        return Refuse(id, connection, TCP_FRAME_ERROR, TCP_UNSUPPORTED);
    }
    // The request's data is exactly the 4-byte node asked for; any other length is refused.
    if (message.length != 4) {
        return Refuse(id, connection, TCP_NODE_ANSWER, TCP_TOO_LONG);
    }
    const uint32_t requested = GetU32(message.data);
    uint32_t node = 0;
    // The client limit is checked first, so a full service takes no node from the registry.
    const uint32_t error = clients_ >= MAX_CLIENTS ? uint32_t{TCP_ALL_IN_USE} : registry_.Claim(requested, &node);
    uint8_t answer[TCP_HEADER_BYTES + 8];
    PutTcpHeader(answer, TCP_NODE_ANSWER, error, 8);
    // On success this holds the granted node, for example 2 for a request of 0 when the server is
    // node 1; on refusal it echoes the request.
    PutU32(answer + TCP_HEADER_BYTES, error == TCP_OK ? node : requested);
    PutU32(answer + TCP_HEADER_BYTES + 4, registry_.ServerNode());
    if (error != TCP_OK) {
        return Refuse(id, connection, answer, sizeof answer);
    }
    connection.handshaken = true;
    connection.clientNode = node;
    ++clients_;
    Bump(shared_.tcpAccepted);
    Write(id, connection, answer, sizeof answer);
}

void TcpService::Refuse(uint64_t id, Connection &connection, uint32_t command, uint32_t error) {
    uint8_t notice[TCP_HEADER_BYTES];
    PutTcpHeader(notice, command, error, 0);
    Refuse(id, connection, notice, sizeof notice);
}

// Says why, then closes once the words are out.
void TcpService::Refuse(uint64_t id, Connection &connection, const uint8_t *bytes, size_t length) {
    // If Write left nothing queued, because the send completed or failed, the connection is gone
    // at once. Otherwise Flush marks it gone once the queue drains.
    Bump(shared_.tcpRefused);
    Write(id, connection, bytes, length);
    connection.closeWhenFlushed = true;
    if (connection.outOffset == connection.out.size()) {
        connection.gone = true;
    }
}

void TcpService::Write(uint64_t id, Connection &connection, const uint8_t *bytes, size_t length) {
    // Sends directly only when nothing is queued, so the bytes on the wire keep their order. The
    // drained queue is reset here rather than in Flush.
    if (connection.outOffset == connection.out.size()) {
        connection.out.clear();
        connection.outOffset = 0;
        const ssize_t sent = ::send(connection.fd.Get(), bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            connection.gone = true;
            return;
        }
        const size_t done = sent < 0 ? 0 : static_cast<size_t>(sent);
        bytes += done;
        length -= done;
        if (length == 0) {
            return;
        }
    }
    // Counts what is still unsent plus the new bytes against the 4 MiB limit.
    if (connection.out.size() - connection.outOffset + length > MAX_BACKLOG) {
        connection.gone = true; // the client stopped reading its answers
        return;
    }
    connection.out.insert(connection.out.end(), bytes, bytes + length);
    // Arms EPOLLOUT once per backlog. Flush disarms it when drained, since a level-triggered
    // writable socket would otherwise wake the loop again and again.
    if (!connection.writeArmed) {
        connection.writeArmed = true;
        watch_.Rearm(connection.fd.Get(), id, EPOLLIN | EPOLLRDHUP | EPOLLOUT);
    }
}

void TcpService::Flush(uint64_t id, Connection &connection) {
    while (connection.outOffset < connection.out.size()) {
        const ssize_t sent = ::send(connection.fd.Get(), connection.out.data() + connection.outOffset,
                                    connection.out.size() - connection.outOffset, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                connection.gone = true;
            }
            return;
        }
        connection.outOffset += static_cast<size_t>(sent);
    }
    connection.writeArmed = false;
    watch_.Rearm(connection.fd.Get(), id, EPOLLIN | EPOLLRDHUP);
    if (connection.closeWhenFlushed) {
        connection.gone = true;
    }
}

void TcpService::Reap() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (!it->second.gone) {
            ++it;
            continue;
        }
        // Only handshaken connections hold a node and count in clients_.
        if (it->second.handshaken) {
            registry_.Release(it->second.clientNode);
            --clients_;
        }
        // Removed from the watch while the connection still holds its descriptor, before erase
        // destroys it.
        watch_.Forget(it->second.fd.Get());
        it = connections_.erase(it);
    }
}

} // namespace finsim
