// kelomr mqtt against a real mosquitto broker on loopback and finsim as the
// controller, over FINS/UDP and FINS/TCP: typed retained values, changes
// within a round, guarded writes and their answers, a controller and a
// broker that go away and come back, the last will, and a broker that
// wants a password.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "tests/host/cli_fixture.h"
#include "tests/host/mqtt_broker.h"

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

constexpr milliseconds SOON{3000};       // a few rounds of 200 ms, with room for a slow machine
constexpr milliseconds RECONNECT{12000}; // the connector's first pauses before it tries again: 1 s, 2 s, 4 s

bool Is(const std::string &payload, const std::string &expected) {
    return payload == expected;
}

std::function<bool(const std::string &)> Equals(const std::string &expected) {
    return [expected](const std::string &payload) { return Is(payload, expected); };
}

std::function<bool(const std::string &)> ValueIs(const json &expected) {
    return [expected](const std::string &payload) {
        json message = json::parse(payload, nullptr, false);
        return message.is_object() && message["value"] == expected;
    };
}

class MqttTest : public KelomrTest {
  protected:
    void SetUp() override {
        KelomrTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (MosquittoProgram().empty()) {
            GTEST_SKIP() << "the mosquitto broker is not installed (scripts/setup-debian installs it)";
        }
        StartBroker("allow_anonymous true\n");
    }
    void TearDown() override {
        connector_.reset();
        broker_.reset();
        KelomrTest::TearDown();
    }

    void StartBroker(const std::string &settings, const std::string &second = "") {
        broker_ = std::make_unique<MosquittoBroker>(folder_, settings, second);
        std::string why;
        ASSERT_TRUE(broker_->Start(&why)) << why;
    }

    // kelomr mqtt with the test's broker (or `url`), prefix plant, 200 ms rounds.
    void StartConnector(std::vector<std::string> arguments, const std::string &url = "") {
        std::vector<std::string> command = {"mqtt",     "--broker",  url.empty() ? broker_->Url() : url,
                                            "--prefix", "plant",     "--interval",
                                            "200",      "--timeout", "10"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        connector_ = std::make_unique<ChildRun>(KelomrCommand(command), RunSettings{});
    }

    std::unique_ptr<MqttWatcher> Watch(const std::string &user = "", const std::string &password = "") {
        return std::make_unique<MqttWatcher>(broker_->Port(), "plant/#", user, password);
    }

    RunOutcome StopConnector() {
        connector_->Signal(SIGTERM);
        return connector_->Finish(std::chrono::seconds(10));
    }

    std::unique_ptr<MosquittoBroker> broker_;
    std::unique_ptr<ChildRun> connector_;
};

class MqttTransportTest : public MqttTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        MqttTest::SetUp();
        if (!IsSkipped() && GetParam() == "tcp") {
            RouteTo("tcp", simulator_.TcpPort());
        }
    }
};

TEST_P(MqttTransportTest, ValuesArriveTypedAndRetainedAndChangesWithinARound) {
    Preset(CS_DM, 100, {1234, 0x0020});
    Preset(CS_DM, 104, {0x0000, 0x4020}); // 2.5, low word first
    Preset(CS_DM, 110, {0x4142, 0x4300}); // "ABC" padded with a NUL
    Preset(CS_DM, 130, {1, 2, 3});
    Preset(CS_TIMER_FLAG, 5, {1});
    StartConnector({"01DM00100", "01DM0010105", "01DM00104F", "01DM00110S4", "01DM00130:3", "01TS00005"});
    auto first = Watch();
    ASSERT_TRUE(first->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();

    // A subscriber that comes later gets every tag from the broker's store.
    auto late = Watch();
    const std::vector<std::pair<std::string, json>> expected = {
        {"01DM00100", 1234},    {"01DM0010105", true},      {"01DM00104F", 2.5},
        {"01DM00110S4", "ABC"}, {"01DM00130:3", {1, 2, 3}}, {"01TS00005", true},
    };
    for (const auto &item : expected) {
        const std::string &tag = item.first;
        const json &value = item.second;
        auto message = late->WaitFor([&](const MqttMessage &m) { return m.topic == "plant/" + tag; }, SOON);
        ASSERT_TRUE(message) << tag;
        EXPECT_TRUE(message->retained) << tag;
        json payload = message->Json();
        EXPECT_EQ(payload["value"], value) << tag << ": " << message->payload;
        EXPECT_EQ(payload["result"], "RC_OK") << tag;
        EXPECT_TRUE(payload["latency_ms"].is_number()) << message->payload;
        std::string time = payload["time"];
        EXPECT_EQ(time.size(), 24u) << time;
        EXPECT_EQ(time.back(), 'Z') << time;
    }
    auto status = late->WaitOn("plant/status", Equals("online"), SOON);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->retained);

    size_t seen = late->Count();
    Preset(CS_DM, 100, {4321});
    EXPECT_TRUE(late->WaitOn("plant/01DM00100", ValueIs(4321), SOON, seen));

    RunOutcome outcome = StopConnector();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(late->WaitOn("plant/status", Equals("offline"), SOON));
}

struct SetCase {
    const char *tag;
    const char *payload;
    const char *result;
    const char *reasonPart; // "" when the answer has no reason
    uint32_t address;       // DM words to check afterwards
    std::vector<uint16_t> words;
};

TEST_P(MqttTransportTest, WritesReachOnlyWritableTagsAndAreAnswered) {
    Preset(CS_DM, 298, {9, 9, 9, 9});
    // A set message kept by the broker may be old: it is not carried out
    // when it is delivered at (re)connection.
    auto watcher = Watch();
    watcher->Publish("plant/01DM00226/set", "9", true);
    StartConnector({"--writable", "01DM002*", "--writable", "01dm0021?", "01DM00200", "01DM00300"});
    ASSERT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();
    auto stored = watcher->WaitOn(
        "plant/01DM00226/set/result", [](const std::string &) { return true; }, SOON);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Json()["result"], "refused") << stored->payload;
    EXPECT_EQ(Memory(CS_DM, 226, 1), std::vector<uint16_t>{0});
    watcher->Publish("plant/01DM00226/set", "", true); // clears the broker's store

    const std::vector<SetCase> cases = {
        {"01DM00200", "1234", "RC_OK", "", 200, {1234}},
        {"01DM00201", "0x10", "RC_OK", "", 201, {0x10}}, // not polled, still writable
        {"01DM00202", "-2", "RC_OK", "", 202, {0xFFFE}},
        {"01DM00204:2", "[5, 6]", "RC_OK", "", 204, {5, 6}},
        {"01DM00206:2", "7 8", "RC_OK", "", 206, {7, 8}},
        {"01DM0021003", "true", "RC_OK", "", 210, {0x0008}}, // a lower-case pattern, a JSON boolean
        {"01DM00212F", "1.5", "RC_OK", "", 212, {0x0000, 0x3FC0}},
        {"01DM00300", "5", "not writable", "matches no --writable", 300, {9}},
        {"01DM00298:4", "1 2 3 4", "not writable", "01DM00300", 298, {9, 9, 9, 9}},
        {"01DM00220", "abc", "bad value", "not a whole number", 220, {0}},
        {"01DM00220", "70000", "bad value", "a word holds", 220, {0}},
        {"01DM00222:2", "1", "bad value", "takes 2 values", 222, {0, 0}},
        {"01DM00224", "", "bad value", "empty", 224, {0}},
        {"01DM00224", "{\"value\": 1}", "bad value", "a JSON value here", 224, {0}},
        {"01XX00226", "9", "not writable", "matches no", 0, {}},
        {"01DM002", "9", "RC_ITEM_ERROR", "", 0, {}},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " <- '" + c.payload + "'");
        size_t seen = watcher->Count();
        watcher->Publish(std::string("plant/") + c.tag + "/set", c.payload);
        auto answer = watcher->WaitFor(
            [&](const MqttMessage &m) { return m.topic == std::string("plant/") + c.tag + "/set/result"; }, SOON, seen);
        ASSERT_TRUE(answer) << connector_->OutputSoFar();
        EXPECT_FALSE(answer->retained);
        json payload = answer->Json();
        EXPECT_EQ(payload["result"], c.result) << answer->payload;
        if (*c.reasonPart != '\0') {
            EXPECT_NE(payload.value("reason", "").find(c.reasonPart), std::string::npos) << answer->payload;
        }
        if (!c.words.empty()) {
            EXPECT_EQ(Memory(CS_DM, c.address, c.words.size()), c.words);
        }
    }

    // Writes to one tag are carried out in the order they arrive.
    size_t seen = watcher->Count();
    for (const char *value : {"11", "12", "13"}) {
        watcher->Publish("plant/01DM00200/set", value);
    }
    EXPECT_TRUE(watcher->WaitOn("plant/01DM00200", ValueIs(13), SOON, seen));
    EXPECT_EQ(Memory(CS_DM, 200, 1), std::vector<uint16_t>{13});
}

TEST_P(MqttTransportTest, AStoppedControllerTurnsItsStationDownAndBackToOk) {
    StartConnector({"01DM00100", "01DM00101"});
    auto watcher = Watch();
    ASSERT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();
    uint16_t udp = simulator_.UdpPort();
    uint16_t tcp = simulator_.TcpPort();

    size_t seen = watcher->Count();
    simulator_.Stop();
    auto down = watcher->WaitOn(
        "plant/station/01", [](const std::string &p) { return p.rfind("down: ", 0) == 0; }, SOON, seen);
    ASSERT_TRUE(down) << connector_->OutputSoFar();
    EXPECT_NE(down->payload.find("RC_LINK_ERROR"), std::string::npos) << down->payload;
    auto failed = watcher->WaitOn(
        "plant/01DM00100", [](const std::string &p) { return json::parse(p)["result"] == "RC_LINK_ERROR"; }, SOON,
        seen);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->Json()["value"].is_null());
    EXPECT_FALSE(failed->Json().value("reason", "").empty()) << failed->payload;

    seen = watcher->Count();
    ASSERT_TRUE(simulator_.Start("127.0.0.1", udp, tcp)) << simulator_.LastError();
    EXPECT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON, seen)) << connector_->OutputSoFar();
}

INSTANTIATE_TEST_SUITE_P(Transports, MqttTransportTest, ::testing::Values("udp", "tcp"),
                         [](const auto &transport) { return transport.param; });

TEST_F(MqttTest, AFloodOfWritesIsBoundedAndEveryOneAnswered) {
    StartConnector({"--writable", "01DM002*", "01DM00200"});
    auto watcher = Watch();
    ASSERT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();
    // A slow controller: the writes pile up faster than they are carried out.
    finsim::Faults slow;
    slow.delayMs = 20;
    simulator_.SetFaults(slow);
    constexpr int FLOOD = 200;
    size_t seen = watcher->Count();
    for (int i = 1; i <= FLOOD; ++i) {
        watcher->Publish("plant/01DM00201/set", std::to_string(i));
    }
    int answers = 0;
    int written = 0;
    int refused = 0;
    auto last = watcher->WaitFor(
        [&](const MqttMessage &m) {
            if (m.topic != "plant/01DM00201/set/result") {
                return false;
            }
            json answer = m.Json();
            ++answers;
            written += answer["result"] == "RC_OK" ? 1 : 0;
            refused += answer["result"] == "refused" &&
                               answer.value("reason", "").find("writes are waiting") != std::string::npos
                           ? 1
                           : 0;
            return answers == FLOOD;
        },
        std::chrono::seconds(20), seen);
    ASSERT_TRUE(last) << answers << " of " << FLOOD << " answered";
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(written + refused, FLOOD);
    RunOutcome outcome = StopConnector();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
}

TEST_F(MqttTest, ABrokerRestartIsSurvivedAndEveryValueRepublished) {
    Preset(CS_DM, 100, {1});
    StartConnector({"01DM00100", "01DM00101"});
    {
        auto watcher = Watch();
        ASSERT_TRUE(watcher->WaitOn("plant/01DM00100", ValueIs(1), SOON)) << connector_->OutputSoFar();
    }
    // The broker keeps nothing across the restart (persistence off): what a
    // subscriber finds afterwards was published again after the reconnect.
    broker_->Stop();
    Preset(CS_DM, 100, {2});
    Preset(CS_DM, 101, {7});
    std::string why;
    ASSERT_TRUE(broker_->Start(&why)) << why;
    auto watcher = Watch();
    EXPECT_TRUE(watcher->WaitOn("plant/status", Equals("online"), RECONNECT)) << connector_->OutputSoFar();
    EXPECT_TRUE(watcher->WaitOn("plant/01DM00100", ValueIs(2), SOON));
    EXPECT_TRUE(watcher->WaitOn("plant/01DM00101", ValueIs(7), SOON));
    EXPECT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON));
    RunOutcome outcome = StopConnector();
    EXPECT_NE(outcome.err.find("lost broker"), std::string::npos) << outcome.err;
}

TEST_F(MqttTest, AKilledConnectorLeavesOfflineThroughItsLastWill) {
    StartConnector({"01DM00100"});
    auto watcher = Watch();
    ASSERT_TRUE(watcher->WaitOn("plant/status", Equals("online"), SOON)) << connector_->OutputSoFar();
    size_t seen = watcher->Count();
    connector_->Signal(SIGKILL);
    auto will = watcher->WaitOn("plant/status", Equals("offline"), SOON, seen);
    ASSERT_TRUE(will);
    auto late = Watch();
    auto kept = late->WaitOn(
        "plant/status", [](const std::string &) { return true; }, SOON);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, "offline");
}

TEST_F(MqttTest, ABrokerThatWantsAPasswordIsReachedWithThePasswordFile) {
    std::string passwd = folder_ + "/broker.passwd";
    RunOutcome made = RunToEnd({MosquittoProgram("mosquitto_passwd"), "-b", "-c", passwd, "plc", "s3cret word"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    broker_.reset();
    StartBroker("allow_anonymous false\npassword_file " + passwd + "\n");
    WriteFile(folder_ + "/wrong", "guess\n");
    WriteFile(folder_ + "/right", "s3cret word\n");
    chmod((folder_ + "/right").c_str(), 0600);

    StartConnector({"--username", "plc", "--password-file", folder_ + "/wrong", "01DM00100"});
    EXPECT_TRUE(connector_->WaitForErrorOutput("refused the connection", SOON));
    StopConnector();

    StartConnector({"--username", "plc", "--password-file", folder_ + "/right", "01DM00100"});
    auto watcher = Watch("plc", "s3cret word");
    EXPECT_TRUE(watcher->WaitOn("plant/status", Equals("online"), SOON)) << connector_->OutputSoFar();
    EXPECT_TRUE(watcher->WaitFor([](const MqttMessage &m) { return m.topic == "plant/01DM00100"; }, SOON));
    RunOutcome outcome = StopConnector();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos);
}

// openssl in `folder`: a certificate authority ca.crt, a server certificate
// for 127.0.0.1 it signed (server.crt, server.key), and an authority of no
// relation, other.crt. False with the reason when openssl fails.
bool MakeCertificates(const std::string &folder, std::string *why) {
    const std::string openssl = "/usr/bin/openssl";
    if (access(openssl.c_str(), X_OK) != 0) {
        *why = "openssl is not installed";
        return false;
    }
    auto newKey = [&folder](const std::string &name) {
        return std::vector<std::string>{"-newkey",
                                        "ec",
                                        "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1",
                                        "-nodes",
                                        "-keyout",
                                        folder + "/" + name + ".key"};
    };
    auto authority = [&](const std::string &name) {
        std::vector<std::string> step = {openssl,
                                         "req",
                                         "-x509",
                                         "-days",
                                         "2",
                                         "-subj",
                                         "/CN=kelomr test " + name,
                                         "-out",
                                         folder + "/" + name + ".crt"};
        std::vector<std::string> key = newKey(name);
        step.insert(step.end(), key.begin(), key.end());
        return step;
    };
    std::vector<std::string> request = {openssl, "req", "-subj", "/CN=127.0.0.1", "-out", folder + "/server.csr"};
    std::vector<std::string> key = newKey("server");
    request.insert(request.end(), key.begin(), key.end());
    WriteFile(folder + "/server.ext", "subjectAltName=IP:127.0.0.1\n");
    const std::vector<std::vector<std::string>> steps = {
        authority("ca"),
        authority("other"),
        request,
        {openssl, "x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.crt", "-CAkey",
         folder + "/ca.key", "-CAcreateserial", "-out", folder + "/server.crt", "-days", "2", "-extfile",
         folder + "/server.ext"},
    };
    for (const auto &step : steps) {
        RunOutcome made = RunToEnd(step);
        if (made.exitCode != 0) {
            *why = "openssl " + step[1] + ": " + made.err;
            return false;
        }
    }
    return true;
}

TEST_F(MqttTest, AnMqttsBrokerIsReachedWithItsCaFileAndNotWithAnother) {
    std::string why;
    ASSERT_TRUE(MakeCertificates(folder_, &why)) << why;
    broker_.reset();
    // The watcher listens on a plain listener of the same broker.
    StartBroker("allow_anonymous true\n", "allow_anonymous true\ncafile " + folder_ + "/ca.crt\ncertfile " + folder_ +
                                              "/server.crt\nkeyfile " + folder_ + "/server.key\n");
    std::string url = "mqtts://127.0.0.1:" + std::to_string(broker_->SecondPort());
    auto watcher = Watch();

    StartConnector({"--cafile", folder_ + "/other.crt", "01DM00100"}, url);
    EXPECT_TRUE(connector_->WaitForErrorOutput("not reached", SOON));
    StopConnector();
    EXPECT_FALSE(watcher->WaitOn("plant/status", Equals("online"), milliseconds(0)));

    StartConnector({"--cafile", folder_ + "/ca.crt", "01DM00100"}, url);
    EXPECT_TRUE(watcher->WaitOn("plant/status", Equals("online"), SOON)) << connector_->OutputSoFar();
    EXPECT_TRUE(watcher->WaitFor([](const MqttMessage &m) { return m.topic == "plant/01DM00100"; }, SOON));
    EXPECT_EQ(StopConnector().exitCode, 0);
}

} // namespace
