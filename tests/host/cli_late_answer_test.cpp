// kelomr against a station that answers late: whatever kelomr reads from
// other stations in the same run, and when the answer comes in the next run,
// a late answer never becomes a value.
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/gateway/frames.h"
#include "tests/gateway/peers.h"
#include "tests/host/cli_fixture.h"

namespace {

constexpr int ATTEMPTS = 6;
// As many reads of station 01 as bring one service id counter shared by all
// stations round by a multiple of 256, together with station 02's attempts.
constexpr size_t WRAPPING_READS = 1023;

// Station 02 (node 0.2, a scripted peer) answers none of the six attempts of
// kelomr's first read of it in time: their answers (0x1111) come just before
// the answer to its next command. Meanwhile kelomr reads station 01, all tag by
// tag in one run, with one worker (and one instance) for both stations.
TEST_F(KelomrTest, LateAnswerOfAStationNeverBecomesItsValue) {
    for (const char *link : {"udp", "tcp"}) {
        SCOPED_TRACE(link);
        const bool tcp = std::string(link) == "tcp";
        std::vector<Bytes> late;
        ScriptedPeer station2(tcp, 2, [&late](const Bytes &frame, size_t index) {
            late.push_back(ResponseTo(frame, 0, {0x11, 0x11}));
            if (index < ATTEMPTS) {
                return std::vector<Bytes>{};
            }
            late.back() = ResponseTo(frame, 0, {0x22, 0x22});
            return late;
        });
        WriteFile(folder_ + "/kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n02=CS1\n");
        RouteTo(link, tcp ? simulator_.TcpPort() : simulator_.UdpPort());
        WriteFile(folder_ + "/finsgw.conf", ReadFile(folder_ + "/finsgw.conf") + station2.Route());
        Preset(CS_DM, 100, {7});

        std::vector<std::string> arguments = {"read", "-q",        "--tag-by-tag", "--workers",
                                              "1",    "--timeout", "10",           "02DM00100"};
        arguments.insert(arguments.end(), WRAPPING_READS, "01DM00100");
        arguments.push_back("02DM00100");
        RunOutcome run = Kelomr(arguments);
        EXPECT_EQ(run.exitCode, 2) << "the first read of station 02 failed\n" << run.err;
        EXPECT_EQ(LinesWith(run.out, "01DM00100     7 (0x0007)").size(), WRAPPING_READS);
        EXPECT_EQ(LinesWith(run.out, "02DM00100").size(), 1u) << run.out.substr(run.out.size() - 200);
        EXPECT_NE(run.out.find("02DM00100     8738 (0x2222)\n"), std::string::npos) << "not the late 0x1111";
        EXPECT_EQ(station2.Frames().size(), static_cast<size_t>(ATTEMPTS + 1));
    }
}

// On the bound port a run's socket has the port and its controller's address
// of the run before: the six answers that came too late for kelomr's read of
// station 02 (0x1111) come while the next kelomr reads station 01 first, and
// wait on its socket for station 02. Its first command to station 02 takes
// that station's answer of now (0x2222).
TEST_F(KelomrTest, LateAnswerOfTheRunBeforeOnTheBoundPortNeverBecomesAValue) {
    const uint16_t bindPort = FreePort(SOCK_DGRAM);
    UdpPeer station2([](const Bytes &frame, size_t index) {
        return index < ATTEMPTS ? std::vector<Bytes>{} : std::vector<Bytes>{ResponseTo(frame, 0, {0x22, 0x22})};
    });
    std::atomic<size_t> lateSent{0};
    UdpPeer station1([&station2, &lateSent, bindPort](const Bytes &frame, size_t) {
        for (const Bytes &command : station2.Requests()) {
            lateSent += station2.SendTo(bindPort, ResponseTo(command, 0, {0x11, 0x11})) ? 1 : 0;
        }
        return std::vector<Bytes>{ResponseTo(frame, 0, {0x00, 0x01})};
    });
    WriteFile(folder_ + "/kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n02=CS1\n");
    WriteFile(folder_ + "/finsgw.conf", "local 0.250.0 bind " + std::to_string(bindPort) +
                                            "\nroute 0.1 udp 127.0.0.1:" + std::to_string(station1.Port()) +
                                            "\nroute 0.2 udp 127.0.0.1:" + std::to_string(station2.Port()) + "\n");
    RunOutcome before = Kelomr({"read", "-q", "--timeout", "10", "02DM00100"});
    ASSERT_EQ(before.exitCode, 2) << before.err;
    ASSERT_EQ(station2.Requests().size(), static_cast<size_t>(ATTEMPTS));

    const std::string stats = folder_ + "/stats.json";
    // One worker reads station 01 before station 02, so the late answers wait.
    RunOutcome run = Kelomr(
        {"poll", "-q", "--count", "1", "--tag-by-tag", "--workers", "1", "--stats", stats, "01DM00100", "02DM00100"});
    EXPECT_EQ(lateSent.load(), static_cast<size_t>(ATTEMPTS)) << "the late answers came before station 02's read";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(LinesWith(run.out, ",02DM00100,8738,RC_OK,").size(), 1u) << "not the late 0x1111\n" << run.out;
    nlohmann::json summary = nlohmann::json::parse(ReadFile(stats), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << ReadFile(stats);
    EXPECT_EQ(summary["stations"][1]["discarded"], ATTEMPTS) << "they waited on the socket, and were dropped";
    EXPECT_EQ(station2.Requests().size(), static_cast<size_t>(ATTEMPTS + 1));
}

} // namespace
