// Answers that come too late wait on their station's unit; whatever the other
// stations exchange meanwhile, the station's next transfer drops them and
// takes its own answer, also when two stations with one FINS address share
// the bound local port, and when the instance was stopped and started again
// in between. A FINS/TCP route whose server is another node reaches no
// controller at all.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "gateway/finsgw.h"
#include "tests/e2e/controller_fixture.h"
#include "tests/gateway/frames.h"
#include "tests/gateway/peers.h"

namespace e2e {
namespace {

constexpr uint8_t DM = 0x82;
constexpr int ATTEMPTS = 6;
// As many reads of station 01 as bring one service id counter shared by all
// stations round by a multiple of 256, together with station 02's attempts.
constexpr int WRAPPING_READS = 1023;
// Longer than the time-out of QUICK_TIMEOUT (100 ms): every attempt's answer is late.
constexpr int LATE_MS = 150;

class LateAnswers : public ControllerTest, public ::testing::WithParamInterface<Link> {
  protected:
    void SetUp() override { StartController({finsim::Series::CS, GetParam()}, QUICK_TIMEOUT, {GetParam()}); }

    // Station 02 answers every attempt of one transfer late; the transfer
    // fails (each attempt drops the late answer of the one before), and once
    // the last attempt's late answer has arrived, station 01 is read.
    void AnsweredLate(const std::function<int32_t()> &transfer) {
        finsim::Faults late;
        late.delayMs = LATE_MS;
        Station(2).SetFaults(late);
        EXPECT_EQ(transfer(), RC_LINK_ERROR) << log.Dump();
        EXPECT_EQ(Station(2).GetCounters().answered, static_cast<uint64_t>(ATTEMPTS));
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * LATE_MS));
        Station(2).SetFaults(finsim::Faults{});
        for (int i = 0; i < WRAPPING_READS; ++i) {
            ASSERT_EQ(ReadWord("01DM00100").result, RC_OK) << log.Dump();
        }
    }
};

TEST_P(LateAnswers, ReadTakesTheValueOfNow) {
    Preset(DM, 100, {0x1111}, 2);
    ASSERT_NO_FATAL_FAILURE(AnsweredLate([this] { return ReadWord("02DM00100").result; }));
    Preset(DM, 100, {0x2222}, 2);
    const uint64_t discarded = Gateway(2).discarded;
    const WordRead read = ReadWord("02DM00100");
    EXPECT_EQ(Gateway(2).discarded - discarded, 1u) << "the last attempt's late answer was waiting, and was dropped";
    EXPECT_EQ(read.result, RC_OK) << log.Dump();
    EXPECT_EQ(read.value, 0x2222) << "not the late answer's 0x1111";
}

// The late answers say "written"; the controller refuses the next write
// (DM 40000 lies beyond its DM), and the host hears the refusal.
TEST_P(LateAnswers, RefusedWriteReportsTheControllersEndCode) {
    ASSERT_NO_FATAL_FAILURE(AnsweredLate([this] { return WriteWord("02DM00101", 0x0BAD); }));
    const uint64_t discarded = Gateway(2).discarded;
    log.Clear();
    EXPECT_EQ(WriteWord("02DM40000", 0x1234), RC_ITEM_ERROR) << log.Dump();
    EXPECT_EQ(Gateway(2).discarded - discarded, 1u);
    EXPECT_TRUE(log.Holds("KelOMR: Read/Write gate 02DM40000 failed 1103")) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(Links, LateAnswers, ::testing::Values(Link::UDP, Link::TCP), LinkParamName);

// Stations 01 and 02 are both node 0.1 (one controller), and every unit
// sends from the bound port, so the answers to both come back to one socket.
// Station 02's transfer is answered late; station 01, whose reads would have
// brought its own ids up to the late answer's, still reads its own word.
class SharedBoundPort : public ControllerTest {};

TEST_F(SharedBoundPort, LateAnswerOfOneStationIsNotTheOthersValue) {
    simulator = std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, 1, finsim::Series::CS}});
    ASSERT_TRUE(simulator->Start()) << simulator->LastError();
    folder.WriteFile("kelOMR01.int", StationLines(1, 0, 1, true) + StationLines(2, 0, 1, true));
    const std::string local = "local 0.250.0\n";
    std::string routing = RoutingText({RouteLine(0, 1, Link::UDP, simulator->UdpPort())});
    routing.replace(routing.find(local), local.size(),
                    "local 0.250.0 bind " + std::to_string(FreePort(SOCK_DGRAM)) + "\n");
    folder.WriteFile("finsgw.conf", routing);
    ASSERT_EQ(driver.Start(QUICK_TIMEOUT), RC_OK) << log.Dump();
    Preset(DM, 100, {0x1111});
    Preset(DM, 200, {0x2222});
    for (int i = 0; i < ATTEMPTS - 1; ++i) {
        ASSERT_EQ(ReadWord("01DM00100").value, 0x1111) << log.Dump();
    }
    finsim::Faults late;
    late.delayMs = LATE_MS;
    simulator->SetFaults(late);
    EXPECT_EQ(ReadWord("02DM00200").result, RC_LINK_ERROR) << log.Dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * LATE_MS));
    simulator->SetFaults(finsim::Faults{});

    const uint64_t discarded = Gateway(1).discarded;
    const WordRead read = ReadWord("01DM00100");
    EXPECT_EQ(read.result, RC_OK) << log.Dump();
    EXPECT_EQ(read.value, 0x1111) << "not station 02's 0x2222";
    EXPECT_EQ(Gateway(1).discarded - discarded, 1u) << "station 02's last late answer was waiting, and was dropped";
    EXPECT_EQ(ReadWord("02DM00200").value, 0x2222) << log.Dump();
}

// Station 01 sends from the bound port. Its controller answers the first
// attempt of the instance's first read too late; the instance is stopped and
// started again, and the answer (the value of then) comes now, before the
// new start's first command. The read after the start takes the value of now.
TEST_F(SharedBoundPort, LateAnswerOfTheStartBeforeIsNotTheValue) {
    std::atomic<uint16_t> value{0x1111};
    UdpPeer controller([&value](const Bytes &command, size_t index) {
        if (index == 0) {
            return std::vector<Bytes>{};
        }
        const uint16_t now = value;
        return std::vector<Bytes>{ResponseTo(command, 0, {static_cast<uint8_t>(now >> 8), static_cast<uint8_t>(now)})};
    });
    const uint16_t bindPort = FreePort(SOCK_DGRAM);
    folder.WriteFile("kelOMR01.int", StationLines(1, 0, 1, true));
    folder.WriteFile("finsgw.conf", "local 0.250.0 bind " + std::to_string(bindPort) + "\n" +
                                        RouteLine(0, 1, Link::UDP, controller.Port()));
    ASSERT_EQ(driver.Start(QUICK_TIMEOUT), RC_OK) << log.Dump();
    ASSERT_EQ(ReadWord("01DM00100").value, 0x1111) << "at the second attempt\n" << log.Dump();
    ASSERT_EQ(driver.Stop(), RC_OK);
    ASSERT_EQ(driver.Start(QUICK_TIMEOUT), RC_OK) << log.Dump();

    ASSERT_TRUE(controller.SendTo(bindPort, ResponseTo(controller.Requests().at(0), 0, {0x11, 0x11})));
    pollfd queue{SocketOfThisProcess(SOCK_DGRAM, SocketEnd::LOCAL, bindPort), POLLIN, 0};
    ASSERT_EQ(poll(&queue, 1, 5000), 1) << "the late answer waits on the socket of the new start";
    value = 0x2222;
    const WordRead read = ReadWord("01DM00100");
    EXPECT_EQ(read.result, RC_OK) << log.Dump();
    EXPECT_EQ(read.value, 0x2222) << "not the late answer's 0x1111";
    EXPECT_EQ(Gateway(1).discarded, 1u) << "the late answer was dropped and counted";
}

// Station 02 is node 0.20, but the FINS/TCP server its route leads to is
// node 0.10: the driver reports a link error with the gateway's reason, and
// node 0.10 gets no command.
class WrongFinsTcpNode : public ControllerTest {};

TEST_F(WrongFinsTcpNode, RouteToAnotherNodesServerReachesNothing) {
    simulator = std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, 10, finsim::Series::CS}});
    ASSERT_TRUE(simulator->Start()) << simulator->LastError();
    folder.WriteFile("kelOMR01.int", StationLines(2, 0, 20, true));
    folder.WriteFile("finsgw.conf", RoutingText({RouteLine(0, 20, Link::TCP, simulator->TcpPort())}));
    ASSERT_EQ(driver.Start(QUICK_TIMEOUT), RC_OK);
    uint16_t before = 0;
    ASSERT_TRUE(simulator->ReadWords(0, 10, DM, 100, &before, 1));

    EXPECT_EQ(WriteWord("02DM00100", static_cast<uint16_t>(~before)), RC_LINK_ERROR) << log.Dump();
    EXPECT_EQ(std::string(GwLastErrorText()), "route 0.20 tcp 127.0.0.1:" + std::to_string(simulator->TcpPort()) +
                                                  ": the FINS/TCP server there is node 0.10");
    EXPECT_EQ(ReadWord("02DM00100").result, RC_LINK_ERROR);
    uint16_t after = 0;
    ASSERT_TRUE(simulator->ReadWords(0, 10, DM, 100, &after, 1));
    EXPECT_EQ(after, before);
    EXPECT_EQ(simulator->GetCounters().requests, 0u);
    EXPECT_GT(simulator->GetCounters().tcpAccepted, 0u) << "the server was reached, and refused";
}

} // namespace
} // namespace e2e
