// FINS/TCP of a Server: the listener, the client connections with their
// node handshake, and the answers written to them, as far as each client
// reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/answering.h"
#include "sim/frame.h"
#include "sim/server_shared.h"
#include "sim/sockets.h"
#include "sim/tcp_link.h"

namespace finsim {

class TcpService {
  public:
    // Connection events come back from the watch under ids from firstId on.
    TcpService(Fd listener, uint8_t serverNode, uint64_t firstId, ServerShared &shared, Answering &answering,
               SocketWatch &watch);

    bool Open() const { return listener_.Valid(); }
    int Descriptor() const { return listener_.Get(); }
    uint16_t Port() const { return Open() ? BoundPort(listener_.Get()) : 0; }

    void Accept();
    void ConnectionEvent(uint64_t id, uint32_t events);
    // Sends a frame in its envelope; dropped when the client has left.
    void Send(uint64_t id, const uint8_t *frame, size_t length);
    // Closes the connections marked gone, outside any walk over their buffers.
    void Reap();

  private:
    struct Connection {
        Fd fd;
        std::vector<uint8_t> in = std::vector<uint8_t>(TCP_MAX_MESSAGE);
        size_t inLength = 0;
        std::vector<uint8_t> out;
        size_t outOffset = 0;
        bool writeArmed = false;
        bool handshaken = false;
        bool closeWhenFlushed = false;
        bool gone = false;
        uint32_t clientNode = 0;
    };

    void Receive(uint64_t id, Connection &connection);
    void TakeMessages(uint64_t id, Connection &connection);
    void OnMessage(uint64_t id, Connection &connection, const TcpMessage &message);
    void Handshake(uint64_t id, Connection &connection, const TcpMessage &message);
    void Refuse(uint64_t id, Connection &connection, uint32_t command, uint32_t error);
    void Refuse(uint64_t id, Connection &connection, const uint8_t *bytes, size_t length);
    void Write(uint64_t id, Connection &connection, const uint8_t *bytes, size_t length);
    void Flush(uint64_t id, Connection &connection);

    Fd listener_;
    ServerShared &shared_;
    Answering &answering_;
    SocketWatch &watch_;
    NodeRegistry registry_;
    std::unordered_map<uint64_t, Connection> connections_;
    uint64_t nextId_;
    size_t clients_ = 0;
    uint8_t envelope_[TCP_HEADER_BYTES + MAX_FRAME];
};

} // namespace finsim
