// kelomr on the bound port (`local ... bind PORT`), which one program at a
// time may send from: a second kelomr started in the same folder while a
// poll runs there (an integrator's read beside an MQTT service, say) opens
// no unit, says why at start, and takes no answer of the poll's.
#include <sys/socket.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/gateway/peers.h"
#include "tests/host/cli_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class KelomrBoundPortTest : public KelomrTest {
  protected:
    void BindPort() {
        WriteFile(folder_ + "/finsgw.conf", "local 0.250.0 bind " + std::to_string(bindPort_) +
                                                "\nroute 0.1 udp 127.0.0.1:" + std::to_string(simulator_.UdpPort()) +
                                                "\n");
    }

    // Waits (up to twenty seconds) until the controller has had count commands.
    bool RequestsReach(uint64_t count) {
        for (int waited = 0; waited < 2000 && Requests() < count; ++waited) {
            std::this_thread::sleep_for(10ms);
        }
        return Requests() >= count;
    }

    const uint16_t bindPort_ = FreePort(SOCK_DGRAM);
};

TEST_F(KelomrBoundPortTest, SecondProgramFailsAtStartAndThePollLosesNoAnswer) {
    BindPort();
    Preset(CS_DM, 100, {7});
    Preset(CS_DM, 200, {8});
    const std::string stats = folder_ + "/stats.json";
    ChildRun poll(KelomrCommand({"poll", "-q", "--interval", "5", "--timeout", "100", "--stats", stats, "01DM00100"}),
                  {});
    ASSERT_TRUE(RequestsReach(10)) << poll.OutputSoFar();
    // Long enough to overlap many of the poll's rounds, were it let exchange.
    std::vector<std::string> others = {"read", "-q", "--tag-by-tag"};
    others.insert(others.end(), 200, "01DM00200");
    RunOutcome second = Kelomr(others);
    ASSERT_TRUE(RequestsReach(Requests() + 10)) << "the poll went on after the second program ended";
    poll.Signal(SIGINT);
    RunOutcome run = poll.Finish(20s);

    EXPECT_EQ(second.exitCode, 2) << second.err;
    EXPECT_EQ(second.out, "");
    const std::string port = std::to_string(bindPort_);
    EXPECT_EQ(LinesWith(second.err, "station 01 (0.1.0): the gateway could not open its unit: unit 0.1.0 (127.0.0.1:" +
                                        std::to_string(simulator_.UdpPort()) + " udp): another program (kelomr, pid " +
                                        std::to_string(poll.Pid()) + ") holds local UDP port " + port)
                  .size(),
              1u)
        << second.err;

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const size_t reads = LinesWith(run.out, ",01DM00100,").size();
    EXPECT_GE(reads, 20u);
    EXPECT_EQ(LinesWith(run.out, ",01DM00100,7,RC_OK,").size(), reads) << "every read of the poll got its own value";
    json summary = json::parse(ReadFile(stats), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << ReadFile(stats);
    const json &station = summary["stations"][0];
    EXPECT_EQ(station["timeouts"], 0);
    EXPECT_EQ(station["discarded"], 0);
    EXPECT_EQ(station["received"], station["sent"]);

    RunOutcome after = Kelomr({"read", "01DM00200"});
    EXPECT_EQ(after.exitCode, 0) << "the port is free once the poll ended\n" << after.err;
}

} // namespace
