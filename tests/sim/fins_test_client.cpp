/*
 * Builds FINS command frames and reads answers for the tests, and talks to a running simulator
 * over loopback through a UDP client and a TCP client. Command puts a 12-byte header in front of
 * parameter bytes built with AreaParams, Words and Concat, and EndCode, AnswerData and AnswerWords
 * read the two end-code bytes at offset 12 and the data after them. TcpClient wraps each frame in
 * a 16-byte envelope: "FINS", a length, a command and an error code. It keeps any bytes past one
 * message in buffer_, so the next Receive starts from them. On a TCP link the Handshake must come
 * before frames, which the server refuses otherwise.
 */
#include "tests/sim/fins_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

namespace fins_test {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads four big-endian bytes, so {0x00, 0x00, 0x07, 0xD0} gives 2000. p must point at four
// readable bytes.
uint32_t U32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Appends the four bytes most significant first, so 12 appends 00 00 00 0C.
void PutU32(Bytes &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// True only when poll reports the descriptor ready within waitMs. Both a timeout and a poll error
// give false.
bool Readable(int fd, int waitMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, waitMs) > 0;
}

} // namespace

// The header carries destination network, node and unit from to, sourceNode as source node with
// its network and unit left zero, sid as service id at byte 9, and the command code mrc and src at
// bytes 10 and 11. The parameters follow from byte 12.
Bytes Command(uint8_t mrc, uint8_t src, const Bytes &params, Address to, uint8_t sid, uint8_t sourceNode) {
    // Sized once for all it holds: growing a vector built from a list of
    // bytes is where GCC's optimiser loses track of its bounds.
    const uint8_t head[] = {0x80, 0x00, 0x02, to.network, to.node, to.unit, 0x00, sourceNode, 0x00, sid, mrc, src};
    Bytes frame(sizeof head + params.size());
    std::copy(std::begin(head), std::end(head), frame.begin());
    std::copy(params.begin(), params.end(), frame.begin() + static_cast<long>(sizeof head));
    return frame;
}

// Six bytes: area code, a big-endian 16-bit address, a bit number and a big-endian 16-bit count.
// Address 500 with count 3 gives {area, 0x01, 0xF4, bit, 0x00, 0x03}.
Bytes AreaParams(uint8_t area, uint16_t address, uint8_t bit, uint16_t count) {
    return {area, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
            bit,  static_cast<uint8_t>(count >> 8),   static_cast<uint8_t>(count)};
}

// Each word becomes two bytes, high byte first, so {0x0A0B} gives 0A 0B.
Bytes Words(const std::vector<uint16_t> &words) {
    Bytes bytes;
    for (uint16_t word : words) {
        bytes.push_back(static_cast<uint8_t>(word >> 8));
        bytes.push_back(static_cast<uint8_t>(word));
    }
    return bytes;
}

// a is taken by value, so the caller's vector is left as it was and the joined copy is returned.
Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Any answer under 14 bytes gives 0xFFFF. That includes the empty answer returned on a timeout, so
// a test expecting 0x0000 fails instead of reading past the end.
uint16_t EndCode(const Bytes &answer) {
    return answer.size() < 14 ? 0xFFFF : static_cast<uint16_t>(answer[12] << 8 | answer[13]);
}

// Everything after the end code. An answer too short to hold one gives an empty result.
Bytes AnswerData(const Bytes &answer) {
    return answer.size() < 14 ? Bytes() : Bytes(answer.begin() + 14, answer.end());
}

// Pairs data bytes high byte first. A lone trailing byte is dropped, so five data bytes give two
// words.
std::vector<uint16_t> AnswerWords(const Bytes &answer) {
    const Bytes data = AnswerData(answer);
    std::vector<uint16_t> words;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        words.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    }
    return words;
}

// Connecting a UDP socket fixes its peer, so Send needs no address and recv takes datagrams only
// from the server's port. A failed connect is recorded as a test failure, but the object is still
// built.
UdpClient::UdpClient(uint16_t serverPort) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in server = Loopback(serverPort);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr *>(&server), sizeof server), 0) << std::strerror(errno);
}

UdpClient::~UdpClient() {
    ::close(fd_);
}

void UdpClient::Send(const Bytes &frame) {
    ::send(fd_, frame.data(), frame.size(), 0);
}

// A wait that runs out returns an empty vector. The 65536-byte buffer holds any UDP datagram
// whole, and a recv error also ends up as an empty result.
Bytes UdpClient::Receive(int waitMs) {
    if (!Readable(fd_, waitMs)) {
        return {};
    }
    Bytes datagram(65536);
    const ssize_t got = ::recv(fd_, datagram.data(), datagram.size(), 0);
    datagram.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return datagram;
}

// If connect fails, the socket is closed at once and fd_ becomes -1, which the destructor checks
// before closing.
TcpClient::TcpClient(uint16_t serverPort) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in server = Loopback(serverPort);
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TcpClient::~TcpClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// MSG_NOSIGNAL keeps a send on a link the server has already closed from raising SIGPIPE, which
// would kill the test process. The send's result is not checked.
void TcpClient::SendRaw(const Bytes &bytes) {
    ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The length field counts the 8 bytes of command and error plus the data. A 4-byte node payload
// gives length 12 and a 20-byte message. Being static, it also lets tests build broken envelopes
// and patch them.
Bytes TcpClient::Envelope(uint32_t command, uint32_t error, const Bytes &data) {
    Bytes message = {'F', 'I', 'N', 'S'};
    PutU32(message, static_cast<uint32_t>(8 + data.size()));
    PutU32(message, command);
    PutU32(message, error);
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

// Reads until buffer_ holds at least bytes, with one deadline shared by every recv, so many small
// chunks cannot stretch the wait. It fails on timeout, poll error, peer close or recv error. Bytes
// already read stay in buffer_.
bool TcpClient::Fill(size_t bytes, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (buffer_.size() < bytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Readable(fd_, static_cast<int>(left.count()))) {
            return false;
        }
        uint8_t chunk[8192];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + got);
    }
    return true;
}

// Reads the 16-byte header first, then takes total as 8 plus the length field; length 12 gives
// total 20 with 4 data bytes. A length under 8 leaves ok false and the bytes in buffer_. Bytes
// past total stay buffered, which is how merged messages are split apart.
TcpMessage TcpClient::Receive(int waitMs) {
    TcpMessage message;
    if (!Fill(16, waitMs)) {
        return message;
    }
    const size_t total = 8 + U32(buffer_.data() + 4);
    if (total < 16 || !Fill(total, waitMs)) {
        return message;
    }
    message.command = U32(buffer_.data() + 8);
    message.error = U32(buffer_.data() + 12);
    message.data.assign(buffer_.begin() + 16, buffer_.begin() + static_cast<long>(total));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
    message.ok = true;
    return message;
}

// Sends command 0 with the wanted client node as four big-endian bytes; the tests pass 0 to let
// the server choose.
TcpMessage TcpClient::Handshake(uint32_t clientNode) {
    Bytes node;
    PutU32(node, clientNode);
    SendMessage(0, node);
    return Receive();
}

// Returns the data only for a received command-2 message. An error notice or a timeout gives an
// empty result, whose EndCode is 0xFFFF.
Bytes TcpClient::Exchange(const Bytes &frame) {
    SendMessage(2, frame);
    const TcpMessage message = Receive();
    return message.ok && message.command == 2 ? message.data : Bytes();
}

// Reads and discards data until recv reports end of stream or an error, either of which means the
// server closed the link. Nothing readable within the wait counts as still open.
bool TcpClient::ClosedByServer(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Readable(fd_, waitMs)) {
            return false;
        }
        uint8_t chunk[8192];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return true;
        }
    }
    return false;
}

} // namespace fins_test
