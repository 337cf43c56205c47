// bdSeq: one more for each CONNECT a broker may have seen, the same again
// after a try that reached none, kept across restarts and kills.
#include "tests/sparkplug/session_fixture.h"

#include <fstream>
#include <sstream>

namespace sparkplugtest {
namespace {

// Steps that drive a session; each one calling AboutToConnect records the bdSeq its will carries.
enum class Step {
    CONNECTED,      // CONNECT accepted
    NOT_SENT,       // the TCP connection failed: no CONNECT left
    REFUSED,        // CONNACK refused
    LOST,           // an accepted connection ends
    KILLED_CONNECT, // AboutToConnect, then the process dies
    RESTART,        // a new session from the same file
};

struct BdSeqCase {
    const char *what;
    const char *file; // nullptr: none
    std::vector<Step> steps;
    // The will's bdSeq of each AboutToConnect.
    std::vector<int> bdSeqs;
};

// Steps run against the fixture's session; Make() replaces it with a new session reading the same
// file, which stands for a restart or a kill.
class BdSeqTest : public SessionTest {
  protected:
    std::vector<int> Run(const std::vector<Step> &steps) {
        std::vector<int> seen;
        const auto connect = [&] {
            // The will's first metric holds bdSeq in its bits; -1 is recorded if it has none, so a
            // missing metric fails the comparison instead of crashing.
            const Session::Connecting connecting = session->AboutToConnect();
            ReceivedPayload death;
            std::string why;
            EXPECT_TRUE(DecodePayload(connecting.will.payload.data(), connecting.will.payload.size(), &death, &why));
            seen.push_back(death.metrics.empty() ? -1 : static_cast<int>(death.metrics[0].value.bits));
            // The session's own BdSeq must agree with the will it has just built.
            EXPECT_EQ(session->BdSeq(), seen.back());
        };
        for (Step step : steps) {
            switch (step) {
            case Step::CONNECTED: {
                connect();
                // The first birth's first metric must carry the same bdSeq as the will.
                const std::vector<Sent> births = Published(session->Connected());
                EXPECT_EQ(births.at(0).payload.metrics.at(0).value.bits, static_cast<uint64_t>(seen.back()));
                break;
            }
            case Step::NOT_SENT:
                connect();
                session->ConnectNotSent("connection refused");
                break;
            case Step::REFUSED:
                connect();
                session->ConnectionLost("not authorised");
                break;
            case Step::LOST:
                session->ConnectionLost("keep-alive time-out");
                break;
            case Step::KILLED_CONNECT:
                connect();
                // Making a new session with no outcome reported stands for a process dying
                // mid-connect: the CONNECT may have reached the broker, so the next session must
                // move on to the next number.
                Make();
                break;
            case Step::RESTART:
                Make();
                break;
            }
        }
        return seen;
    }
};

// Each row gives the file's starting content and the bdSeq expected at each AboutToConnect. Tries
// that reached no broker reuse the number; a refused CONNECT or a kill while connecting does not.
// After 255 comes 0, and a restart continues from the file (255, 0, then 1); a file without a
// number starts at 0.
TEST_F(BdSeqTest, NextNumberForEachConnectABrokerMayHaveSeen) {
    using S = Step;
    const BdSeqCase cases[] = {
        {"first connection", nullptr, {S::CONNECTED}, {0}},
        {"reconnect after a loss", nullptr, {S::CONNECTED, S::LOST, S::CONNECTED}, {0, 1}},
        {"retries that reached no broker", nullptr, {S::NOT_SENT, S::NOT_SENT, S::CONNECTED}, {0, 0, 0}},
        {"a refused CONNECT reached the broker", nullptr, {S::REFUSED, S::CONNECTED}, {0, 1}},
        {"a restart", nullptr, {S::CONNECTED, S::RESTART, S::CONNECTED}, {0, 1}},
        {"killed while connecting", nullptr, {S::KILLED_CONNECT, S::CONNECTED}, {0, 1}},
        {"a restart after a try that reached no broker", nullptr, {S::NOT_SENT, S::RESTART, S::CONNECTED}, {0, 0}},
        {"the file's number", "41\n", {S::CONNECTED, S::LOST, S::CONNECTED}, {41, 42}},
        {"after 255 comes 0", "255", {S::CONNECTED, S::LOST, S::CONNECTED, S::RESTART, S::CONNECTED}, {255, 0, 1}},
        {"a broken file", "forty-two", {S::CONNECTED}, {0}},
    };
    for (const BdSeqCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from no file, or from the row's content written fresh.
        std::remove(BdSeqPath().c_str());
        if (c.file != nullptr) {
            folder.WriteFile("bdseq", c.file);
        }
        Make();
        EXPECT_EQ(Run(c.steps), c.bdSeqs);
    }
}

// A missing file is logged once, on the first AboutToConnect only; content that is not a number
// gets its own message giving the range.
TEST_F(BdSeqTest, WhatTheFileLacksIsLogged) {
    Make();
    EXPECT_TRUE(Logged(session->AboutToConnect().actions, "no bdSeq file"));
    EXPECT_TRUE(session->AboutToConnect().actions.empty()) << "told once";
    folder.WriteFile("bdseq", "x");
    Make();
    EXPECT_TRUE(Logged(session->AboutToConnect().actions, "does not hold a number from 0 to 255"));

    // A file that cannot be written is an error the operator must hear of:
    // a restart would reuse the number.
    std::string why;
    // The folder "gone" does not exist, so the file cannot be written, yet Create still succeeds.
    NodeConfig config = PlantConfig(folder.File("gone/bdseq"));
    session = Session::Create(config, clock, &why);
    ASSERT_TRUE(session) << why;
    const Actions actions = session->AboutToConnect().actions;
    EXPECT_TRUE(Logged(actions, "a restart would connect with bdSeq 0 again"));
    // At least one of the actions must be a LogText at ERROR level.
    bool error = false;
    for (const Action &action : actions) {
        const auto *log = std::get_if<LogText>(&action);
        error = error || (log != nullptr && log->level == LogLevel::ERROR);
    }
    EXPECT_TRUE(error);
}

// With no file, the first connect uses 0, and the file already holds 1 once AboutToConnect
// returns, so a kill before the CONNECT completes cannot lead to 0 again.
TEST_F(BdSeqTest, TheNextNumberIsOnDiskBeforeTheConnect) {
    Make();
    session->AboutToConnect();
    std::ifstream file(BdSeqPath());
    std::stringstream contents;
    contents << file.rdbuf();
    EXPECT_EQ(contents.str(), "1\n");
}

} // namespace
} // namespace sparkplugtest
