// Units that send from one bound local port to one controller address: the
// kernel cannot tell their answers apart, so each unit must still get only
// the answers to its own commands, whichever of them reads the socket.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/gateway/gateway_fixture.h"

namespace {

constexpr int32_t SHORT_TIMEOUT_MS = 150;

const Bytes READ_DM200{0x01, 0x01, 0x82, 0x00, 0xC8, 0x00, 0x00, 0x01};
const Bytes WRITE_DM100{0x01, 0x02, 0x82, 0x00, 0x64, 0x00, 0x00, 0x01, 0xAB, 0xCD};
const Bytes WRITE_DM200{0x01, 0x02, 0x82, 0x00, 0xC8, 0x00, 0x00, 0x01, 0xAB, 0xCD};

bool IsWrite(const Bytes &frame) {
    return frame[11] == 0x02;
}

// Controller 0.1: a read gets the word address it names as its value, so
// every answer tells which command it belongs to; a write is refused with
// end code 2101. With lateFirst, the first command is accepted, but only
// after its unit has given up on it.
class SharedPortPeer {
  public:
    explicit SharedPortPeer(bool lateFirst)
        : peer_([lateFirst](const Bytes &frame, size_t index) {
              bool late = lateFirst && index == 0;
              if (late) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(SHORT_TIMEOUT_MS + 100));
              }
              if (IsWrite(frame)) {
                  return std::vector<Bytes>{ResponseTo(frame, late ? 0x0000 : 0x2101)};
              }
              return std::vector<Bytes>{ResponseTo(frame, 0, {frame[13], frame[14]})};
          }) {}
    uint16_t Port() const { return peer_.Port(); }
    size_t Requests() { return peer_.Requests().size(); }

  private:
    UdpPeer peer_;
};

class SharedPortTest : public GatewayTest {
  protected:
    // Two units of station 0.1.0 (two stations with one FINS address, or two
    // instances in one process), both sending from the bound port.
    void OpenTwins(uint16_t peerPort) {
        ASSERT_EQ(LoadRouting("local 0.9.0 bind " + std::to_string(bindPort_) + "\n" + UdpRoute("0.1", peerPort)), 0)
            << GwLastErrorText();
        first_ = GwOpenUnit("0.1.0");
        second_ = GwOpenUnit("0.1.0");
        ASSERT_NE(first_, 0u) << GwLastErrorText();
        ASSERT_NE(second_, 0u) << GwLastErrorText();
    }

    void TearDown() override {
        GwCloseUnit(first_);
        GwCloseUnit(second_);
        GatewayTest::TearDown();
    }

    size_t SocketsOnBoundPort() const { return SocketsOfThisProcess(SOCK_DGRAM, SocketEnd::LOCAL, bindPort_).size(); }

    const uint16_t bindPort_ = FreePort(SOCK_DGRAM);
    GwUnitHandle first_ = 0;
    GwUnitHandle second_ = 0;
};

struct LateCase {
    const char *name;
    Bytes lateCommand; // the second unit's, answered after its time-out
    Bytes command;     // the first unit's, sent while that answer is on its way
    const char *taken; // what the first unit must get
};

// The second unit's late answer carries the same command code and source as
// the first unit's answer; the first unit reads past it and takes its own:
// its word, not the other's, and the refusal of its write, not the other's
// acceptance.
TEST_F(SharedPortTest, LateAnswerOfOneUnitIsNeverTakenByTheOther) {
    const LateCase cases[] = {
        {"read", READ_DM200, READ_DM100, "01 01 00 00 00 64"},
        {"refused write", WRITE_DM200, WRITE_DM100, "01 02 21 01"},
    };
    for (const LateCase &late : cases) {
        SCOPED_TRACE(late.name);
        SharedPortPeer peer(true);
        OpenTwins(peer.Port());
        Exchange gaveUp = Run(second_, TO_0_1_0, late.lateCommand, SHORT_TIMEOUT_MS);
        EXPECT_EQ(gaveUp.error, ETIMEDOUT) << gaveUp.errorText;

        Exchange own = Run(first_, TO_0_1_0, late.command);
        ASSERT_GE(own.result, 0) << own.errorText;
        EXPECT_EQ(Hex(own.response), late.taken);
        EXPECT_EQ(peer.Requests(), 2u);
        EXPECT_EQ(Counters(first_).discarded, 1u) << "the late answer was read past and dropped";

        Exchange next = Run(second_, TO_0_1_0, READ_DM200);
        ASSERT_GE(next.result, 0) << next.errorText;
        EXPECT_EQ(Hex(next.response), "01 01 00 00 00 C8");
        GwCounters second = Counters(second_);
        EXPECT_EQ(second.timeouts, 1u);
        EXPECT_EQ(second.received, 1u);
        EXPECT_EQ(second.discarded, 0u);
        GwCloseUnit(first_);
        GwCloseUnit(second_);
    }
}

// One socket carries both units' commands; closing one unit leaves it to the
// other, and the last one closes it.
TEST_F(SharedPortTest, SocketIsSharedAndClosedWithTheLastUnit) {
    SharedPortPeer peer(false);
    OpenTwins(peer.Port());
    ASSERT_EQ(Run(first_, TO_0_1_0).result, 6);
    ASSERT_EQ(Run(second_, TO_0_1_0, READ_DM200).result, 6);
    EXPECT_EQ(SocketsOnBoundPort(), 1u);

    ASSERT_EQ(GwCloseUnit(first_), 0);
    EXPECT_EQ(SocketsOnBoundPort(), 1u);
    Exchange after = Run(second_, TO_0_1_0, READ_DM200);
    ASSERT_EQ(after.result, 6) << after.errorText;
    EXPECT_EQ(Hex(after.response), "01 01 00 00 00 C8");

    ASSERT_EQ(GwCloseUnit(second_), 0);
    EXPECT_EQ(SocketsOnBoundPort(), 0u);
}

// The first unit's command goes out and it does not come for the answer: the
// other unit's exchange waits for it a second at most, or not at all once
// the first unit is closed, and the answer it reads past is not its own.
TEST_F(SharedPortTest, UnitThatDoesNotComeForItsAnswerHoldsTheOtherBackBriefly) {
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed after sending" : "left open");
        SharedPortPeer peer(false);
        OpenTwins(peer.Port());
        uint8_t header[20];
        ASSERT_EQ(GwComposeHeader(header, 0, TO_0_1_0.data(), -1), 0);
        ASSERT_EQ(GwSend(first_, header, READ_DM100.data(), 8), 8) << GwLastErrorText();
        if (closed) {
            GwCloseUnit(first_);
        }
        Clock::time_point start = Clock::now();
        Exchange other = Run(second_, TO_0_1_0, READ_DM200);
        long waited = MillisecondsSince(start);
        ASSERT_EQ(other.result, 6) << other.errorText;
        EXPECT_EQ(Hex(other.response), "01 01 00 00 00 C8");
        EXPECT_EQ(Counters(second_).discarded, 1u) << "the first unit's answer was read past";
        if (closed) {
            EXPECT_LT(waited, 500);
        } else {
            EXPECT_GE(waited, 900);
            EXPECT_LT(waited, 1000 + MARGIN_MS);
            EXPECT_EQ(Receive(first_, SHORT_TIMEOUT_MS).error, ETIMEDOUT);
        }
        GwCloseUnit(first_);
        GwCloseUnit(second_);
    }
}

// A unit that let its turn pass and then comes for its answer after all
// reads nothing: what waits on the socket now answers the other unit.
TEST_F(SharedPortTest, UnitThatLostItsTurnLeavesTheOthersAnswerAlone) {
    SharedPortPeer peer(false);
    OpenTwins(peer.Port());
    uint8_t header[20];
    ASSERT_EQ(GwComposeHeader(header, 0, TO_0_1_0.data(), -1), 0);
    ASSERT_EQ(GwSend(first_, header, READ_DM100.data(), 8), 8) << GwLastErrorText();
    ASSERT_EQ(GwComposeHeader(header, 0, TO_0_1_0.data(), -1), 0);
    ASSERT_EQ(GwSend(second_, header, READ_DM200.data(), 8), 8) << GwLastErrorText(); // after a second's wait
    EXPECT_EQ(Receive(first_, SHORT_TIMEOUT_MS).error, ETIMEDOUT);
    Exchange other = Receive(second_, SHORT_TIMEOUT_MS);
    ASSERT_EQ(other.result, 6) << other.errorText;
    EXPECT_EQ(Hex(other.response), "01 01 00 00 00 C8");
    GwCloseUnit(first_);
    GwCloseUnit(second_);
}

// Two hosts' threads, one unit each, exchange at once: every exchange gets
// its own word at the first attempt (a thread stops at its first failure).
TEST_F(SharedPortTest, ExchangesFromTwoThreadsAreSerialised) {
    constexpr int EXCHANGES = 200;
    SharedPortPeer peer(false);
    OpenTwins(peer.Port());
    auto exchanges = [](GwUnitHandle unit, const Bytes &command, const char *word, int *wrong) {
        for (int i = 0; i < EXCHANGES && *wrong == 0; ++i) {
            uint8_t header[20];
            uint8_t response[64];
            GwComposeHeader(header, 0, TO_0_1_0.data(), -1);
            int32_t length = GwSend(unit, header, command.data(), static_cast<int32_t>(command.size()));
            // A host thread may lose the processor between the two calls.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            length = length < 0 ? length : GwReceive(unit, header, response, sizeof response, 1000);
            if (length != 6 || Hex(Bytes(response + 4, response + 6)) != word) {
                ++*wrong;
            }
        }
    };
    int wrong[2] = {0, 0};
    std::thread other(exchanges, second_, READ_DM200, "00 C8", &wrong[1]);
    exchanges(first_, READ_DM100, "00 64", &wrong[0]);
    other.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    for (GwUnitHandle unit : {first_, second_}) {
        GwCounters counters = Counters(unit);
        EXPECT_EQ(counters.received, static_cast<uint64_t>(EXCHANGES));
        EXPECT_EQ(counters.timeouts, 0u);
        EXPECT_EQ(counters.discarded, 0u);
    }
}

// Another program on the bound port (a FINS tool, or a gateway of an older
// build) would be handed answers meant for this one's units: no unit that
// sends from the port opens while it holds it, and the reason names the port
// and what to do. Once it lets go, the unit opens.
TEST_F(SharedPortTest, PortHeldByAnotherProgramIsRefusedAtOpen) {
    for (bool sharing : {true, false}) {
        SCOPED_TRACE(sharing ? "held with SO_REUSEADDR" : "held alone");
        SharedPortPeer peer(false);
        ASSERT_EQ(LoadRouting("local 0.9.0 bind " + std::to_string(bindPort_) + "\n" + UdpRoute("0.1", peer.Port())), 0)
            << GwLastErrorText();
        int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        if (sharing) {
            ASSERT_EQ(setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
        }
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(bindPort_);
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&any), sizeof any), 0) << "the other program holds it";

        errno = 0;
        EXPECT_EQ(GwOpenUnit("0.1.0"), 0u);
        EXPECT_EQ(errno, EADDRINUSE);
        const std::string text = GwLastErrorText();
        EXPECT_NE(text.find("another program holds local UDP port " + std::to_string(bindPort_)), std::string::npos)
            << text;
        EXPECT_NE(text.find("stop "), std::string::npos) << text;
        EXPECT_EQ(SocketsOnBoundPort(), 1u) << "only the other program's";

        close(other);
        first_ = GwOpenUnit("0.1.0");
        EXPECT_NE(first_, 0u) << GwLastErrorText();
        GwCloseUnit(first_);
    }
}

} // namespace
