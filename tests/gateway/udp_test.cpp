// FINS/UDP exchanges: only the response to the command last sent is handed
// over; everything else is discarded and counted.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "tests/gateway/gateway_fixture.h"

namespace {

using UdpTest = GatewayTest;

// 150 ms; the text checked at 722 names "150 ms", so the two must change together.
constexpr int32_t SHORT_TIMEOUT_MS = 150;

TEST_F(UdpTest, AnswerComesBackWithItsHeader) {
    UdpPeer peer([](const Bytes &request, size_t) { return std::vector<Bytes>{ResponseTo(request, 0, WORD_1234)}; });
    GwUnitHandle unit = OpenUnit010(UdpRoute("0.1", peer.Port()));
    Exchange got = Run(unit, TO_0_1_0);
    ASSERT_EQ(got.result, 6) << got.errorText;
    EXPECT_EQ(Hex(got.response), "01 01 00 00 12 34");
    ASSERT_EQ(peer.Requests().size(), 1u);
    Bytes request = peer.Requests()[0];
    // Source node 09 is the local node. Comparing from byte 10 on skips byte 9, the service id,
    // which changes with every command.
    EXPECT_EQ(Hex(Prefix(request, 9)), "80 00 02 00 01 00 00 09 00");
    EXPECT_EQ(Hex(Bytes(request.begin() + 10, request.end())), Hex(READ_DM100));
    // The header handed back is the first 10 bytes of the response, not those of the command.
    EXPECT_EQ(Hex(got.header), Hex(Prefix(ResponseTo(request), 10)));
    GwCounters counters = Counters(unit);
    EXPECT_EQ(counters.sent, 1u);
    EXPECT_EQ(counters.received, 1u);
    EXPECT_EQ(counters.discarded, 0u);
    GwUnitLink link{};
    ASSERT_EQ(GwUnitInfo(unit, &link), 0) << GwLastErrorText();
    EXPECT_EQ(link.transport, GW_TRANSPORT_UDP);
    EXPECT_EQ(std::string(link.host) + ":" + std::to_string(link.port), "127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_EQ(link.nodesAnswered, 0) << "FINS/UDP has no node address exchange";
}

struct Stray {
    const char *name;
    std::function<Bytes(const Bytes &request)> make;
};

// The frame is taken by value, so the caller's response is left untouched. at() throws if the
// offset lies past the end, for example on a truncated frame.
Bytes Changed(Bytes frame, size_t at, uint8_t value) {
    frame.at(at) = value;
    return frame;
}

// Each stray differs from the right answer in one respect: the service id (9), source (6 to 8),
// destination (3 to 5), command (10, 11), or the response flag (0), or it is cut to 10, 12 or 13
// bytes, is empty, or is far too long.
const Stray STRAYS[] = {
    {"stale service id", [](const Bytes &r) { return Changed(ResponseTo(r), 9, static_cast<uint8_t>(r[9] - 1)); }},
    {"forged source network", [](const Bytes &r) { return Changed(ResponseTo(r), 6, 1); }},
    {"forged source node", [](const Bytes &r) { return Changed(ResponseTo(r), 7, 2); }},
    {"forged source unit", [](const Bytes &r) { return Changed(ResponseTo(r), 8, 0x10); }},
    {"to another network", [](const Bytes &r) { return Changed(ResponseTo(r), 3, 1); }},
    {"to another node", [](const Bytes &r) { return Changed(ResponseTo(r), 4, 8); }},
    {"to another unit", [](const Bytes &r) { return Changed(ResponseTo(r), 5, 0x10); }},
    {"other command", [](const Bytes &r) { return Changed(ResponseTo(r), 11, 0x02); }},
    {"other main command", [](const Bytes &r) { return Changed(ResponseTo(r), 10, 0x05); }},
    {"command frame, not a response", [](const Bytes &r) { return Changed(ResponseTo(r), 0, 0x80); }},
    {"no end code", [](const Bytes &r) { return Prefix(ResponseTo(r), 12); }},
    {"half an end code", [](const Bytes &r) { return Prefix(ResponseTo(r), 13); }},
    {"header only", [](const Bytes &r) { return Prefix(ResponseTo(r), 10); }},
    {"three bytes",
     [](const Bytes &) {
         // Three bytes are shorter than any header.
         return Bytes{0xC0, 0, 2};
     }},
    {"empty datagram", [](const Bytes &) { return Bytes{}; }},
    {"longer than any frame", [](const Bytes &r) { return ResponseTo(r, 0, Bytes(3000, 0x55)); }},
};

TEST_F(UdpTest, StrayFramesAreDiscardedAndCountedBeforeTheAnswer) {
    for (const Stray &stray : STRAYS) {
        SCOPED_TRACE(stray.name);
        UdpPeer peer([&stray](const Bytes &request, size_t) {
            // The stray comes first and the real answer second, so the unit must read past exactly
            // one datagram: one discard and one receive.
            return std::vector<Bytes>{stray.make(request), ResponseTo(request, 0, WORD_1234)};
        });
        GwUnitHandle unit = OpenUnit010(UdpRoute("0.1", peer.Port()));
        ExpectWord(unit);
        GwCounters counters = Counters(unit);
        EXPECT_EQ(counters.discarded, 1u);
        EXPECT_EQ(counters.received, 1u);
        GwCloseUnit(unit);
    }
}

TEST_F(UdpTest, OnlyStraysEndInTimeOut) {
    UdpPeer peer([](const Bytes &request, size_t) {
        // Only a stale service id, a forged source node and a wrong destination network arrive.
        // With no real answer, all 3 are discarded and the exchange times out.
        return std::vector<Bytes>{STRAYS[0].make(request), STRAYS[2].make(request), STRAYS[4].make(request)};
    });
    GwUnitHandle unit = OpenUnit010(UdpRoute("0.1", peer.Port()));
    Exchange got = Run(unit, TO_0_1_0, READ_DM100, SHORT_TIMEOUT_MS);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, ETIMEDOUT);
    GwCounters counters = Counters(unit);
    EXPECT_EQ(counters.discarded, 3u);
    EXPECT_EQ(counters.timeouts, 1u);
    EXPECT_EQ(counters.received, 0u);
}

// The answer to an attempt that timed out arrives during the next attempt:
// it is that earlier command's answer, not this one's.
TEST_F(UdpTest, LateAnswerToEarlierAttemptIsNotTaken) {
    Bytes first;
    // first is captured by reference, so request 0, which goes unanswered, can be answered late
    // while request 1 is being answered.
    UdpPeer peer([&first](const Bytes &request, size_t index) {
        if (index == 0) {
            first = request;
            return std::vector<Bytes>{};
        }
        return std::vector<Bytes>{ResponseTo(first, 0, {0xDE, 0xAD}), ResponseTo(request, 0, WORD_1234)};
    });
    GwUnitHandle unit = OpenUnit010(UdpRoute("0.1", peer.Port()));
    EXPECT_EQ(Run(unit, TO_0_1_0, READ_DM100, SHORT_TIMEOUT_MS).error, ETIMEDOUT);
    ExpectWord(unit);
    EXPECT_EQ(Counters(unit).discarded, 1u);
}

TEST_F(UdpTest, SilentPeerTimesOutWithinTheTimeOut) {
    UdpPeer peer([](const Bytes &, size_t) { return std::vector<Bytes>{}; });
    GwUnitHandle unit = OpenUnit010(UdpRoute("0.1", peer.Port()));
    Clock::time_point start = Clock::now();
    Exchange got = Run(unit, TO_0_1_0, READ_DM100, SHORT_TIMEOUT_MS);
    long elapsed = MillisecondsSince(start);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, ETIMEDOUT);
    EXPECT_EQ(got.errorText, "unit 0.1.0: no answer within 150 ms");
    // The elapsed time must be at least the time-out: the unit does not give up early.
    EXPECT_GE(elapsed, SHORT_TIMEOUT_MS);
    EXPECT_LT(elapsed, SHORT_TIMEOUT_MS + MARGIN_MS);
    EXPECT_EQ(Counters(unit).timeouts, 1u);
}

TEST_F(UdpTest, ClosedPortIsRefusedAtOnce) {
    UseRoutes(UdpRoute("0.1", FreePort(SOCK_DGRAM)));
    GwUnitHandle unit = Open("0.1.0");
    ASSERT_NE(unit, 0u) << "a unit whose controller is down can be opened";
    constexpr int32_t LONG_TIMEOUT_MS = 10000;
    Clock::time_point start = Clock::now();
    Exchange got = Run(unit, TO_0_1_0, READ_DM100, LONG_TIMEOUT_MS);
    // The refusal ends the exchange long before the 10 s time-out, so under half of it must pass.
    EXPECT_LT(MillisecondsSince(start), LONG_TIMEOUT_MS / 2);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, ECONNREFUSED);
    EXPECT_NE(got.errorText.find("unit 0.1.0 (127.0.0.1:"), std::string::npos) << got.errorText;
    EXPECT_NE(got.errorText.find(" udp): connection refused"), std::string::npos) << got.errorText;
}

// Waits (up to five seconds) until an error, such as the refusal of the
// datagram sent last, is pending on the socket; looking does not clear it.
bool ErrorPending(int fd) {
    // With no events requested, poll still reports POLLERR. The result is true only when this
    // single descriptor is ready with POLLERR set, and poll leaves the pending error in place.
    pollfd entry{fd, 0, 0};
    return poll(&entry, 1, 5000) == 1 && (entry.revents & POLLERR) != 0;
}

// The refusal of a datagram whose answer nobody waited for is no failure of
// the next send.
TEST_F(UdpTest, EarlierRefusalDoesNotFailTheNextSend) {
    const uint16_t closedPort = FreePort(SOCK_DGRAM);
    UseRoutes(UdpRoute("0.1", closedPort));
    GwUnitHandle unit = Open("0.1.0");
    uint8_t header[20];
    ASSERT_EQ(GwComposeHeader(header, 0, TO_0_1_0.data(), -1), 0);
    ASSERT_EQ(GwSend(unit, header, READ_DM100.data(), static_cast<int32_t>(READ_DM100.size())),
              static_cast<int32_t>(READ_DM100.size()));
    // The unit's socket is found by its connected peer port, which is the closed port.
    const int fd = SocketOfThisProcess(SOCK_DGRAM, SocketEnd::PEER, closedPort);
    ASSERT_GE(fd, 0) << "the unit's socket is connected to the controller's port";
    ASSERT_TRUE(ErrorPending(fd)) << "the refusal came back before the next send";
    // The first datagram's refusal is pending; this send must not report it as its own failure,
    // and both sends are counted.
    EXPECT_EQ(GwSend(unit, header, READ_DM100.data(), static_cast<int32_t>(READ_DM100.size())),
              static_cast<int32_t>(READ_DM100.size()))
        << GwLastErrorText();
    EXPECT_EQ(Counters(unit).sent, 2u);
}

TEST_F(UdpTest, AnswerLongerThanTheBufferIsRefusedWithoutWritingPastIt) {
    // The answer is 2 command bytes, 2 end code bytes and 20 data bytes, 24 bytes in all, against
    // a 16-byte buffer, hence EMSGSIZE and the 24/16 in the text.
    UdpPeer peer([](const Bytes &request, size_t) { return std::vector<Bytes>{ResponseTo(request, 0, Bytes(20, 7))}; });
    GwUnitHandle unit = OpenUnit010(UdpRoute("0.1", peer.Port()));
    uint8_t header[20];
    ASSERT_EQ(GwComposeHeader(header, 0, TO_0_1_0.data(), -1), 0);
    ASSERT_EQ(GwSend(unit, header, READ_DM100.data(), 8), 8);
    uint8_t area[64];
    // The buffer is the 16 bytes at area + 8, with 8 guard bytes before it and 40 after. All 64
    // bytes must still read 0xEE, so nothing is written, not even into the buffer itself.
    std::memset(area, 0xEE, sizeof area);
    uint8_t receivedHeader[20];
    errno = 0;
    EXPECT_EQ(GwReceive(unit, receivedHeader, area + 8, 16, 2000), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(std::string(GwLastErrorText()), "unit 0.1.0: answer of 24 bytes does not fit the buffer of 16 bytes");
    EXPECT_EQ(Hex(Bytes(area, area + sizeof area)), Hex(Bytes(sizeof area, 0xEE)));
}

TEST_F(UdpTest, BindSendsFromTheLocalPort) {
    UdpPeer peer([](const Bytes &request, size_t) { return std::vector<Bytes>{ResponseTo(request)}; });
    uint16_t localPort = FreePort(SOCK_DGRAM);
    // Two routes lead to the same peer, and both units must send from the one bound port.
    ASSERT_EQ(LoadRouting("local 0.9.0 bind " + std::to_string(localPort) + "\n" + UdpRoute("0.1", peer.Port()) +
                          UdpRoute("0.2", peer.Port())),
              0)
        << GwLastErrorText();
    GwUnitHandle first = Open("0.1.0");
    GwUnitHandle second = Open("0.2.0");
    ASSERT_NE(first, 0u) << GwLastErrorText();
    ASSERT_NE(second, 0u) << "units share the bound port: " << GwLastErrorText();
    // ResponseTo without data gives only the command and end code, 4 bytes.
    ASSERT_EQ(Run(first, TO_0_1_0).result, 4);
    // The peer sees the datagram arrive from the bound port, not from an ephemeral one.
    EXPECT_EQ(peer.LastSourcePort(), localPort);
}

} // namespace
