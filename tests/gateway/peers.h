// Small FINS peers on 127.0.0.1 for the gateway tests: each runs on its own
// thread, records what it received and answers from a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A socket this process holds, of the type (SOCK_DGRAM, SOCK_STREAM), whose
// own or peer port is the port; -1 when there is none. Tests look at the
// gateway's sockets through it to see that what they wait for has happened.
enum class SocketEnd { LOCAL, PEER };
int SocketOfThisProcess(int type, SocketEnd end, uint16_t port);
// Every such socket.
std::vector<int> SocketsOfThisProcess(int type, SocketEnd end, uint16_t port);
// How many descriptors this process holds.
size_t DescriptorsOfThisProcess();

// A free port on 127.0.0.1 of the given socket type, found by binding port 0.
uint16_t FreePort(int type);

// Answers each datagram with the datagrams the handler returns (in order).
class UdpPeer {
  public:
    using Handler = std::function<std::vector<Bytes>(const Bytes &request, size_t index)>;
    explicit UdpPeer(Handler handler);
    ~UdpPeer();
    uint16_t Port() const { return port_; }
    std::vector<Bytes> Requests();
    uint16_t LastSourcePort();
    // The datagrams it has sent so far.
    size_t Replies() const { return replies_; }
    // Sends a datagram from the peer's own address to 127.0.0.1:port, as the
    // controller sends an answer that comes late; false when it did not go.
    bool SendTo(uint16_t port, const Bytes &datagram);

  private:
    void Run();
    Handler handler_;
    int fd_ = -1;
    uint16_t port_ = 0;
    uint16_t lastSourcePort_ = 0;
    std::mutex lock_;
    std::vector<Bytes> requests_;
    std::atomic<size_t> replies_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A FINS/TCP server taking one connection at a time. Every answer is a list
// of chunks, each written by its own send once the client has read the one
// before, so the client sees them in separate reads.
struct TcpScript {
    // Chunks to write after the node address request; empty: stay silent.
    std::function<std::vector<Bytes>(const Bytes &request, size_t connection)> onNodeRequest;
    // Chunks to write for each FINS frame (the message data) received.
    std::function<std::vector<Bytes>(const Bytes &frame, size_t index)> onFrame;
    // Close the connection after answering a frame.
    std::function<bool(size_t index)> closeAfter = [](size_t) { return false; };
};

class TcpPeer {
  public:
    explicit TcpPeer(TcpScript script);
    ~TcpPeer();
    uint16_t Port() const { return port_; }
    size_t Connections() const { return connections_; }
    // Chunks written after the client had read all before them.
    size_t ChunksReadApart() const { return chunksReadApart_; }
    // Waits (up to five seconds) until the peer has closed count connections,
    // so a test's next send never races a close that is on its way.
    bool WaitClosed(size_t count) const;
    std::vector<Bytes> NodeRequests();
    std::vector<Bytes> Frames();

  private:
    void Run();
    void Serve(int connection);
    bool WriteChunks(int connection, const std::vector<Bytes> &chunks);
    TcpScript script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<size_t> connections_{0};
    std::atomic<size_t> closed_{0};
    std::atomic<size_t> chunksReadApart_{0};
    std::mutex lock_;
    std::vector<Bytes> nodeRequests_;
    std::vector<Bytes> frames_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Controller node 0.N over FINS/UDP or FINS/TCP, answering each command frame
// with what the script gives, at once; over FINS/TCP each answer is a message
// of its own, all in one write, and the server names node N in the handshake.
class ScriptedPeer {
  public:
    using Script = std::function<std::vector<Bytes>(const Bytes &frame, size_t index)>;
    ScriptedPeer(bool tcp, uint8_t node, const Script &script);
    uint16_t Port() const;
    // "route 0.N udp 127.0.0.1:PORT" and a line feed.
    std::string Route() const;
    // The command frames it read.
    std::vector<Bytes> Frames();
    // The service id of the last command it read; 0 before any.
    uint8_t LastSid();

  private:
    uint8_t node_;
    std::unique_ptr<UdpPeer> udp_;
    std::unique_ptr<TcpPeer> tcp_;
};
