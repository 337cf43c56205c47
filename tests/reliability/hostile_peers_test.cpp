// Peers that try to break the gateway, over FINS/UDP and FINS/TCP: answers
// with a forged service id, source or destination address, a datagram of 64 KiB, half a
// FINS/TCP frame and then silence, floods of strays, a late answer waiting
// while other units exchange, a FINS/TCP server that turns out another node. The gateway gives up at
// its time-out, writes nothing past the caller's buffer and takes none of
// them as the answer.
//
// The gateway's own tests hold the FINS/TCP length field that claims
// gigabytes and the peer that accepts a connection and never answers the
// node address request; they are not repeated here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "tests/gateway/gateway_fixture.h"

namespace {

constexpr int32_t TIMEOUT_MS = 200;
constexpr int32_t CAPACITY = 2048;
constexpr uint8_t GUARD = 0xA5;
constexpr uint8_t SERVER_NODE = 1;
constexpr uint8_t ASSIGNED_NODE = 0x23;
constexpr size_t SID = 9;

enum class Link { UDP, TCP };
const char *NameOf(Link link) {
    return link == Link::UDP ? "udp" : "tcp";
}

using Answers = std::function<std::vector<Bytes>(const Bytes &frame)>;

// What one exchange brought back, with the bytes past the capacity checked.
struct Outcome {
    int32_t result;
    int error;
    long ms;
    bool guardIntact;
    Bytes header;
    Bytes response;
};

class HostilePeers : public GatewayTest {
  protected:
    // Unit 0.1.0 to a peer that answers every command frame with answers().
    GwUnitHandle OpenToPeer(Link link, const Answers &answers) {
        peer_ = std::make_unique<ScriptedPeer>(link == Link::TCP, SERVER_NODE,
                                               [answers](const Bytes &frame, size_t) { return answers(frame); });
        return OpenUnit010(peer_->Route());
    }

    Outcome Exchange(GwUnitHandle unit, int32_t timeoutMs = TIMEOUT_MS, const Bytes &command = READ_DM100,
                     const Bytes &destination = TO_0_1_0) {
        uint8_t header[20] = {};
        std::vector<uint8_t> response(CAPACITY + 64, GUARD);
        EXPECT_EQ(GwComposeHeader(header, 0, destination.data(), -1), 0);
        Outcome outcome{0, 0, 0, true, {}, {}};
        Clock::time_point start = Clock::now();
        outcome.result = GwSend(unit, header, command.data(), static_cast<int32_t>(command.size()));
        if (outcome.result >= 0) {
            outcome.result = GwReceive(unit, header, response.data(), CAPACITY, timeoutMs);
        }
        outcome.error = errno;
        outcome.ms = MillisecondsSince(start);
        for (size_t i = CAPACITY; i < response.size(); ++i) {
            outcome.guardIntact = outcome.guardIntact && response[i] == GUARD;
        }
        if (outcome.result >= 0) {
            outcome.header.assign(header, header + 10);
            outcome.response.assign(response.begin(), response.begin() + outcome.result);
        }
        return outcome;
    }

    // Gave up at the time-out, with nothing taken and nothing written past.
    static void ExpectGaveUp(const Outcome &outcome, int32_t timeoutMs = TIMEOUT_MS) {
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.error, ETIMEDOUT) << GwLastErrorText();
        EXPECT_TRUE(outcome.guardIntact);
        EXPECT_LT(outcome.ms, timeoutMs + MARGIN_MS);
    }

    // The word 0x1234 in the answer to this very command, which went out
    // with the service id the peer saw last.
    static void ExpectTheAnswer(const Outcome &outcome, uint8_t sentSid) {
        ASSERT_EQ(outcome.result, 6) << GwLastErrorText();
        EXPECT_EQ(Hex(outcome.response), "01 01 00 00 12 34");
        EXPECT_EQ(outcome.header[SID], sentSid);
        EXPECT_TRUE(outcome.guardIntact);
    }

    std::unique_ptr<ScriptedPeer> peer_;
};

struct Forgery {
    const char *name;
    size_t at; // header byte of the answer that is changed
    int by;
};

// The destination node of a FINS/TCP answer is the client node the server
// assigned: another one is the answer to another client.
const Forgery FORGERIES[] = {
    {"earlier service id", SID, -1}, {"later service id", SID, +1},  {"source network", 6, +1},
    {"source node", 7, +1},          {"source unit", 8, +0x10},      {"destination network", 3, +1},
    {"destination node", 4, +1},     {"destination unit", 5, +0x10},
};

Bytes Forged(const Bytes &request, const Forgery &forgery) {
    Bytes answer = ResponseTo(request, 0, {0xDE, 0xAD});
    answer[forgery.at] = static_cast<uint8_t>(answer[forgery.at] + forgery.by);
    return answer;
}

// A forgery alone ends in the time-out; a forgery before the real answer
// leaves the real answer to be taken.
TEST_F(HostilePeers, ForgedServiceIdOrAddressIsNeverTheAnswer) {
    for (Link link : {Link::UDP, Link::TCP}) {
        for (const Forgery &forgery : FORGERIES) {
            for (bool answeredAfter : {false, true}) {
                SCOPED_TRACE(std::string(NameOf(link)) + ", " + forgery.name +
                             (answeredAfter ? ", then the answer" : ""));
                GwUnitHandle unit = OpenToPeer(link, [&forgery, answeredAfter](const Bytes &request) {
                    std::vector<Bytes> answers{Forged(request, forgery)};
                    if (answeredAfter) {
                        answers.push_back(ResponseTo(request, 0, WORD_1234));
                    }
                    return answers;
                });
                Outcome outcome = Exchange(unit);
                if (answeredAfter) {
                    ExpectTheAnswer(outcome, peer_->LastSid());
                } else {
                    ExpectGaveUp(outcome);
                }
                GwCounters counters = Counters(unit);
                EXPECT_EQ(counters.discarded, 1u);
                EXPECT_EQ(counters.received, answeredAfter ? 1u : 0u);
                GwCloseUnit(unit);
            }
        }
    }
}

// The largest datagram there is, headed like the answer: longer than any
// FINS frame, so it is refused whole and nothing of it reaches the buffer.
TEST_F(HostilePeers, DatagramOf64KiBIsRefusedWhole) {
    for (bool answeredAfter : {false, true}) {
        SCOPED_TRACE(answeredAfter ? "then the answer" : "alone");
        GwUnitHandle unit = OpenToPeer(Link::UDP, [answeredAfter](const Bytes &request) {
            Bytes huge(65507, 0x55);
            Bytes head = ResponseTo(request, 0, WORD_1234);
            std::copy(head.begin(), head.end(), huge.begin());
            std::vector<Bytes> answers{huge};
            if (answeredAfter) {
                answers.push_back(ResponseTo(request, 0, WORD_1234));
            }
            return answers;
        });
        Outcome outcome = Exchange(unit);
        if (answeredAfter) {
            ExpectTheAnswer(outcome, peer_->LastSid());
        } else {
            ExpectGaveUp(outcome);
        }
        EXPECT_EQ(Counters(unit).discarded, 1u);
        GwCloseUnit(unit);
    }
}

// The envelope of a 30-byte frame and 6 bytes of it, then nothing: the wait
// ends at the time-out, and the unit is of use again soon after.
TEST_F(HostilePeers, HalfTcpFrameThenSilence) {
    TcpScript script;
    script.onNodeRequest = [](const Bytes &, size_t) {
        return std::vector<Bytes>{NodeAnswer(ASSIGNED_NODE, SERVER_NODE)};
    };
    script.onFrame = [](const Bytes &frame, size_t index) {
        if (index == 0) {
            return std::vector<Bytes>{Prefix(TcpMessage(2, 0, Bytes(30, 0xC0)), 22)};
        }
        return std::vector<Bytes>{TcpFrame(ResponseTo(frame, 0, WORD_1234))};
    };
    TcpPeer peer(script);
    GwUnitHandle unit = OpenUnit010(TcpRoute("0.1", peer.Port()));
    ExpectGaveUp(Exchange(unit));
    EXPECT_EQ(Counters(unit).received, 0u);
    // The half frame waits for its rest, which the next answer's first bytes
    // seem to be; the stream is then out of step and the connection is made
    // afresh. No mixture of the two is ever taken as an answer.
    bool recovered = false;
    for (int i = 0; i < 2 && !recovered; ++i) {
        Outcome next = Exchange(unit);
        if (next.result >= 0) {
            ExpectTheAnswer(next, peer.Frames().back()[SID]);
            recovered = true;
        } else {
            EXPECT_EQ(next.error, EPROTO) << GwLastErrorText();
        }
    }
    EXPECT_TRUE(recovered);
}

const Bytes WRITE_DM100{0x01, 0x02, 0x82, 0x00, 0x64, 0x00, 0x00, 0x01, 0xAB, 0xCD};
const Bytes TO_0_2_0{0, 2, 0};
// Exchanges of another unit that bring a service id counter shared by all
// units round by a multiple of 256, together with the late command's own.
constexpr int WRAPPING_EXCHANGES = 1023;

struct LateAnswer {
    const char *name;
    Bytes command;
    bool twice;           // the first command's answer comes at once and twice, not after the time-out
    uint16_t lateEndCode; // the first command's answer
    Bytes lateData;
    uint16_t endCode; // the next command's answer, at once
    Bytes data;
    const char *taken; // what the next exchange must hand over
};

// Node 0.2 answers its first command after the time-out (or twice), while
// unit 0.1 makes its exchanges; the late answer (or the second copy) waits on
// unit 0.2 until its next exchange, which reads past it (the peer answers in
// turn, so it is queued first) and takes its own answer: the right word, the
// write's real end code.
TEST_F(HostilePeers, LateAnswerIsNeverTakenWhateverOtherUnitsExchanged) {
    const LateAnswer lateAnswers[] = {
        {"read", READ_DM100, false, 0x0000, {0xDE, 0xAD}, 0x0000, WORD_1234, "01 01 00 00 12 34"},
        {"refused write", WRITE_DM100, false, 0x0000, {}, 0x2101, {}, "01 02 21 01"},
        {"read answered twice", READ_DM100, true, 0x0000, {0xDE, 0xAD}, 0x0000, WORD_1234, "01 01 00 00 12 34"},
    };
    for (Link link : {Link::UDP, Link::TCP}) {
        for (const LateAnswer &late : lateAnswers) {
            SCOPED_TRACE(std::string(NameOf(link)) + ", " + late.name);
            ScriptedPeer busy(link == Link::TCP, 1, [](const Bytes &frame, size_t) {
                return std::vector<Bytes>{ResponseTo(frame, 0, WORD_1234)};
            });
            ScriptedPeer slow(link == Link::TCP, 2, [&late](const Bytes &frame, size_t index) {
                if (index == 0) {
                    Bytes answer = ResponseTo(frame, late.lateEndCode, late.lateData);
                    if (late.twice) {
                        return std::vector<Bytes>{answer, answer};
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(TIMEOUT_MS + 100));
                    return std::vector<Bytes>{answer};
                }
                return std::vector<Bytes>{ResponseTo(frame, late.endCode, late.data)};
            });
            UseRoutes(busy.Route() + slow.Route());
            GwUnitHandle other = Open("0.1.0");
            GwUnitHandle unit = Open("0.2.0");
            Outcome first = Exchange(unit, TIMEOUT_MS, late.command, TO_0_2_0);
            if (late.twice) {
                EXPECT_EQ(Hex(first.response), "01 01 00 00 DE AD");
            } else {
                ExpectGaveUp(first);
            }
            for (int i = 0; i < WRAPPING_EXCHANGES; ++i) {
                ASSERT_EQ(Exchange(other).result, 6) << GwLastErrorText();
            }
            Outcome next = Exchange(unit, 2000, late.command, TO_0_2_0);
            ASSERT_GE(next.result, 0) << GwLastErrorText();
            EXPECT_EQ(slow.Frames().size(), 2u);
            EXPECT_EQ(Counters(unit).discarded, 1u) << "the late answer or copy was queued, and dropped";
            EXPECT_EQ(Hex(next.response), late.taken);
            EXPECT_EQ(next.header[SID], slow.LastSid());
            GwCloseUnit(unit);
            GwCloseUnit(other);
        }
    }
}

// The address of controller 0.1 answers as node 0.7 once the connection is
// made again (another controller took the address): no frame goes to it.
TEST_F(HostilePeers, FinsTcpServerOfAnotherNodeAfterAReconnectGetsNoFrame) {
    TcpScript script;
    script.onNodeRequest = [](const Bytes &, size_t connection) {
        return std::vector<Bytes>{NodeAnswer(ASSIGNED_NODE, connection == 0 ? SERVER_NODE : 7)};
    };
    script.onFrame = [](const Bytes &frame, size_t) {
        return std::vector<Bytes>{TcpFrame(ResponseTo(frame, 0, WORD_1234))};
    };
    script.closeAfter = [](size_t index) { return index == 0; };
    TcpPeer peer(script);
    GwUnitHandle unit = OpenUnit010(TcpRoute("0.1", peer.Port()));
    Outcome first = Exchange(unit);
    ExpectTheAnswer(first, peer.Frames().back()[SID]);
    ASSERT_TRUE(peer.WaitClosed(1));
    Outcome refused = Exchange(unit);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.error, EHOSTUNREACH);
    EXPECT_EQ(std::string(GwLastErrorText()),
              "route 0.1 tcp 127.0.0.1:" + std::to_string(peer.Port()) + ": the FINS/TCP server there is node 0.7");
    EXPECT_EQ(peer.Connections(), 2u);
    EXPECT_EQ(peer.Frames().size(), 1u) << "nothing reached node 0.7";
}

// Sends strays that look like answers to earlier commands, as fast as it
// can, from the moment the command arrives until it is told to stop.
class StrayFlood {
  public:
    explicit StrayFlood(Link link) : link_(link) {
        fd_ = socket(AF_INET, link == Link::UDP ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), size), 0) << std::strerror(errno);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (link == Link::TCP) {
            listen(fd_, 4);
        }
        thread_ = std::thread([this] { link_ == Link::UDP ? FloodDatagrams() : FloodStream(); });
    }
    ~StrayFlood() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    long Sent() const { return sent_; }

  private:
    static Bytes Stray(const Bytes &request, long index) {
        Bytes stray = ResponseTo(request, 0, WORD_1234);
        stray[SID] = static_cast<uint8_t>(request[SID] + 1 + index % 255);
        return stray;
    }
    void FloodDatagrams() {
        uint8_t request[64];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t length = recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&from), &size);
        Bytes frame(request, request + (length > 0 ? length : 0));
        while (!stop_ && frame.size() >= 10) {
            Bytes stray = Stray(frame, sent_);
            if (sendto(fd_, stray.data(), stray.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), size) > 0) {
                ++sent_;
            }
        }
    }
    void FloodStream() {
        int client = accept(fd_, nullptr, nullptr);
        uint8_t request[256];
        if (client < 0 || recv(client, request, 20, MSG_WAITALL) != 20) {
            return;
        }
        Bytes welcome = NodeAnswer(ASSIGNED_NODE, SERVER_NODE);
        send(client, welcome.data(), welcome.size(), MSG_NOSIGNAL);
        ssize_t length = recv(client, request, sizeof request, 0);
        Bytes frame(request + 16, request + (length > 16 ? length : 16));
        // Whole messages only: a message cut off would be a fault of this peer.
        timeval patience{0, 50000};
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        while (!stop_ && frame.size() >= 10) {
            Bytes message = TcpFrame(Stray(frame, sent_));
            size_t done = 0;
            while (!stop_ && done < message.size()) {
                ssize_t n = send(client, message.data() + done, message.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    close(client); // the gateway let go
                    return;
                }
                done += n > 0 ? static_cast<size_t>(n) : 0;
            }
            ++sent_;
        }
        close(client);
    }

    Link link_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

// Strays that keep coming for the whole wait must not hold the caller past
// its time-out.
TEST_F(HostilePeers, EndlessFloodOfStraysEndsAtTheTimeOut) {
    for (Link link : {Link::UDP, Link::TCP}) {
        SCOPED_TRACE(NameOf(link));
        StrayFlood flood(link);
        GwUnitHandle unit =
            OpenUnit010(link == Link::UDP ? UdpRoute("0.1", flood.Port()) : TcpRoute("0.1", flood.Port()));
        Outcome outcome = Exchange(unit);
        ExpectGaveUp(outcome);
        GwCounters counters = Counters(unit);
        EXPECT_GT(flood.Sent(), 0);
        EXPECT_GT(counters.discarded, 0u);
        EXPECT_EQ(counters.received, 0u);
        GwCloseUnit(unit);
    }
}

// Twenty thousand strays, then the answer: the answer, or the time-out if it
// was lost among them, never a stray. The peer sends the strays after the
// first answer, so they are queued (as many as the socket holds) before the
// next command goes out, however long the peer takes to make them; their ids
// are all but that command's and the first one's.
TEST_F(HostilePeers, FloodOfStraysBeforeTheAnswer) {
    constexpr int STRAYS = 20000;
    UdpPeer peer([](const Bytes &request, size_t index) {
        std::vector<Bytes> answers{ResponseTo(request, 0, WORD_1234)};
        for (int i = 0; index == 0 && i < STRAYS; ++i) {
            Bytes stray = ResponseTo(request, 0, WORD_1234);
            stray[SID] = static_cast<uint8_t>(request[SID] + 2 + i % 254);
            answers.push_back(stray);
        }
        return answers;
    });
    GwUnitHandle unit = OpenUnit010(UdpRoute("0.1", peer.Port()));
    constexpr int32_t PATIENT_MS = 10000;
    Outcome first = Exchange(unit, PATIENT_MS);
    ExpectTheAnswer(first, peer.Requests().back()[SID]);
    for (int waited = 0; waited < PATIENT_MS && peer.Replies() < STRAYS + 1; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(peer.Replies(), static_cast<size_t>(STRAYS + 1));
    pollfd queue{SocketOfThisProcess(SOCK_DGRAM, SocketEnd::PEER, peer.Port()), POLLIN, 0};
    ASSERT_EQ(poll(&queue, 1, 0), 1) << "strays wait in the unit's socket before the command goes out";

    Outcome outcome = Exchange(unit);
    EXPECT_TRUE(outcome.guardIntact);
    EXPECT_GT(Counters(unit).discarded, 0u);
    if (outcome.result >= 0) {
        ExpectTheAnswer(outcome, peer.Requests().back()[SID]);
    } else {
        ExpectGaveUp(outcome);
    }
}

} // namespace
