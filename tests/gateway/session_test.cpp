// What waits on a unit's socket before its first command, and what a unit
// costs before it sends. On the bound port, the answer that came too late for
// the session before (this process's, before its units were closed and opened
// again) and datagrams forged by other senders are never taken as an answer;
// a fresh socket does not number its commands from a fixed id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/gateway/gateway_fixture.h"

namespace {

constexpr int32_t SHORT_TIMEOUT_MS = 150;
const Bytes DEAD{0xDE, 0xAD};

// Waits (up to five seconds) until a datagram waits on the socket.
bool DatagramWaits(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return fd >= 0 && poll(&entry, 1, 5000) == 1;
}

bool NothingWaits(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 0;
}

// The descriptors of this process, leaving out the peer's own sockets (its
// UDP socket, its listener and the connections it accepted).
size_t DescriptorsBesidePeer(uint16_t peerPort) {
    return DescriptorsOfThisProcess() - SocketsOfThisProcess(SOCK_DGRAM, SocketEnd::LOCAL, peerPort).size() -
           SocketsOfThisProcess(SOCK_STREAM, SocketEnd::LOCAL, peerPort).size();
}

// The peer closes its end of a closed connection on a thread of its own, and
// a count taken meanwhile sees that socket in one half of the sum and not in
// the other: the count once it has come to `expected`, or after a while.
size_t DescriptorsOnceSettled(uint16_t peerPort, size_t expected) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t count = DescriptorsBesidePeer(peerPort);
    while (count != expected && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = DescriptorsBesidePeer(peerPort);
    }
    return count;
}

class SessionTest : public GatewayTest {
  protected:
    void UseBoundPort(const std::string &routes) {
        ASSERT_EQ(LoadRouting("local 0.9.0 bind " + std::to_string(bindPort_) + "\n" + routes), 0) << GwLastErrorText();
    }
    int BoundSocket() const { return SocketOfThisProcess(SOCK_DGRAM, SocketEnd::LOCAL, bindPort_); }

    const uint16_t bindPort_ = FreePort(SOCK_DGRAM);
};

struct LateCase {
    const char *name;
    bool queuedBeforeTheFirstCommand; // else it comes right before the new session's first answer
};

// The first session sends its first command and gives up on it; its units
// are closed and opened again (a driver's stop and start), and the answer
// comes now: before the new session's first command, or during its first
// exchange. The new session takes its own answer.
TEST_F(SessionTest, LateAnswerOfTheSessionBeforeIsNeverTaken) {
    const LateCase cases[] = {{"queued before the first command", true}, {"during the first exchange", false}};
    for (const LateCase &late : cases) {
        SCOPED_TRACE(late.name);
        Bytes first;
        UdpPeer peer([&first, &late](const Bytes &request, size_t index) {
            if (index == 0) {
                first = request;
                return std::vector<Bytes>{};
            }
            std::vector<Bytes> answers;
            if (!late.queuedBeforeTheFirstCommand && index == 1) {
                answers.push_back(ResponseTo(first, 0, DEAD));
            }
            answers.push_back(ResponseTo(request, 0, WORD_1234));
            return answers;
        });
        UseBoundPort(UdpRoute("0.1", peer.Port()));
        GwUnitHandle before = Open("0.1.0");
        ASSERT_NE(before, 0u) << GwLastErrorText();
        ASSERT_EQ(Run(before, TO_0_1_0, READ_DM100, SHORT_TIMEOUT_MS).error, ETIMEDOUT);
        ASSERT_EQ(GwCloseUnit(before), 0);

        GwUnitHandle unit = Open("0.1.0");
        ASSERT_NE(unit, 0u) << GwLastErrorText();
        if (late.queuedBeforeTheFirstCommand) {
            ASSERT_TRUE(peer.SendTo(bindPort_, ResponseTo(peer.Requests().at(0), 0, DEAD)));
            ASSERT_TRUE(DatagramWaits(BoundSocket())) << "the late answer waits on the new session's socket";
        }
        ExpectWord(unit);
        EXPECT_EQ(Counters(unit).discarded, 1u) << "the late answer came, and was dropped and counted";
        GwCloseUnit(unit);
    }
}

// A datagram that forges the answer to each service id there is, sent to the
// bound port from another address after the unit opened and before its first
// command: the kernel turns each away, as no socket on the port takes it,
// and the unit takes its controller's answer.
TEST_F(SessionTest, ForgeriesBeforeTheFirstCommandNeverReachTheUnit) {
    UdpPeer peer([](const Bytes &request, size_t) { return std::vector<Bytes>{ResponseTo(request, 0, WORD_1234)}; });
    UseBoundPort(UdpRoute("0.1", peer.Port()));
    GwUnitHandle unit = Open("0.1.0");
    ASSERT_NE(unit, 0u) << GwLastErrorText();

    int forger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    port.sin_port = htons(bindPort_);
    ASSERT_EQ(connect(forger, reinterpret_cast<sockaddr *>(&port), sizeof port), 0);
    int refused = 0;
    for (int sid = 0; sid < 256; ++sid) {
        Bytes command =
            Concat({0x80, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x09, 0x00, static_cast<uint8_t>(sid)}, READ_DM100);
        Bytes forged = ResponseTo(command, 0, DEAD);
        // The refusal of the one before is told by this send, which then does not go.
        while (send(forger, forged.data(), forged.size(), 0) < 0 && errno == ECONNREFUSED) {
            ++refused;
        }
    }
    pollfd error{forger, 0, 0};
    if (poll(&error, 1, 5000) == 1 && (error.revents & POLLERR) != 0) {
        uint8_t scrap;
        refused += recv(forger, &scrap, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED ? 1 : 0;
    }
    close(forger);
    EXPECT_GT(refused, 0) << "the forgeries reached the port, and nothing there took them";
    EXPECT_TRUE(NothingWaits(BoundSocket()));

    ExpectWord(unit);
    EXPECT_EQ(Counters(unit).discarded, 0u);
}

// Eight fresh sockets in turn, each the first of its kind for its unit: a
// late answer of an earlier process must not find their first ids known.
TEST_F(SessionTest, FreshSocketsDoNotStartAtOneServiceId) {
    for (const char *link : {"udp", "tcp", "udp from the bound port"}) {
        SCOPED_TRACE(link);
        const std::string kind(link);
        std::set<uint8_t> firstIds;
        for (int round = 0; round < 8; ++round) {
            ScriptedPeer peer(kind == "tcp", 1, [](const Bytes &request, size_t) {
                return std::vector<Bytes>{ResponseTo(request, 0, WORD_1234)};
            });
            const std::string bind =
                kind == "udp from the bound port" ? " bind " + std::to_string(FreePort(SOCK_DGRAM)) : "";
            ASSERT_EQ(LoadRouting("local 0.9.0" + bind + "\n" + peer.Route()), 0) << GwLastErrorText();
            GwUnitHandle unit = Open("0.1.0");
            ExpectWord(unit);
            firstIds.insert(peer.LastSid());
            GwCloseUnit(unit);
        }
        EXPECT_GT(firstIds.size(), 1u) << "eight fresh sockets all began at service id " << int{*firstIds.begin()};
    }
}

struct Cost {
    const char *name;
    bool tcp;
    bool bound;
    size_t atOpen; // descriptors the opened unit holds before it sends
    size_t afterExchange;
};

// A unit that never sends costs no descriptor, except on the bound port,
// where the socket is bound and connected to its controller when the unit
// opens, and the port held for this process (one descriptor each).
TEST_F(SessionTest, UnitCostsNoDescriptorBeforeItSends) {
    const Cost costs[] = {
        {"udp", false, false, 0, 1},
        {"tcp", true, false, 0, 1},
        {"udp from the bound port", false, true, 2, 2},
    };
    for (const Cost &cost : costs) {
        SCOPED_TRACE(cost.name);
        ScriptedPeer peer(cost.tcp, 1, [](const Bytes &request, size_t) {
            return std::vector<Bytes>{ResponseTo(request, 0, WORD_1234)};
        });
        const std::string bind = cost.bound ? " bind " + std::to_string(FreePort(SOCK_DGRAM)) : "";
        ASSERT_EQ(LoadRouting("local 0.9.0" + bind + "\n" + peer.Route()), 0) << GwLastErrorText();
        const size_t before = DescriptorsBesidePeer(peer.Port());
        GwUnitHandle unit = Open("0.1.0");
        ASSERT_NE(unit, 0u) << GwLastErrorText();
        EXPECT_EQ(DescriptorsBesidePeer(peer.Port()) - before, cost.atOpen);
        ExpectWord(unit);
        EXPECT_EQ(DescriptorsBesidePeer(peer.Port()) - before, cost.afterExchange);
        GwCloseUnit(unit);
        EXPECT_EQ(DescriptorsOnceSettled(peer.Port(), before), before) << "closing the unit gave them back";
    }
}

} // namespace
