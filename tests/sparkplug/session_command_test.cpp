// Commands from hosts: Rebirth, writes by name or alias, refusals that
// write nothing and publish nothing, and this node's own death.
#include "tests/sparkplug/session_fixture.h"

#include "tests/sparkplug/wire_bytes.h"

namespace sparkplugtest {
namespace {

// These are the command topics of node Line1 in group Plant: one for the node, one for each
// device.
const char *const NCMD = "spBv1.0/Plant/NCMD/Line1";
const char *const PRESS = "spBv1.0/Plant/DCMD/Line1/Press";
const char *const OVEN = "spBv1.0/Plant/DCMD/Line1/Oven";

// A value of false still goes out as a well-formed Rebirth command, so tests can check that it is
// refused.
std::vector<uint8_t> Rebirth(bool value = true) {
    return Command({CommandMetric("Node Control/Rebirth", DataType::BOOLEAN, value)});
}

TEST_F(SessionTest, RebirthRepeatsTheBirthsFromSeqZeroWithTheSameBdSeq) {
    Make();
    Online();
    // Speed 12 is published as data with seq 3 before the rebirth.
    session->Readings("Press", {At("Speed", int64_t{12})});
    clock.Advance(10000);
    const Actions actions = Arrive(NCMD, Rebirth());
    EXPECT_EQ(Steps(actions),
              (std::vector<std::string>{"publish NBIRTH", "publish DBIRTH/Press", "publish DBIRTH/Oven"}));
    const std::vector<Sent> sent = Published(actions);
    // A rebirth starts seq again at 0 but keeps bdSeq 0, because the connection is the same.
    EXPECT_EQ(sent[0].payload.seq, 0u);
    EXPECT_EQ(sent[0].payload.metrics[0].value.bits, 0u);
    EXPECT_EQ(sent[1].payload.seq, 1u);
    // The repeated DBIRTH shows the latest value, 12, not the first birth's -5.
    EXPECT_EQ(FindMetric(sent[1].payload, "Speed")->value.bits, 12u);
    // After the three rebirths (0 to 2), data goes on at 3.
    EXPECT_EQ(Published(session->Readings("Press", {At("Speed", int64_t{13})}))[0].payload.seq, 3u);
    EXPECT_EQ(session->BdSeq(), 0);
}

// The births were at time t. A request at t+1000 is told "again in 4000 ms", so the debounce lasts
// 5000 ms. A second request at t+2000 adds nothing. A Tick at t+4999 is still early. At t+5000 one
// Tick serves both requests with three births, and the next Tick has nothing left to do.
TEST_F(SessionTest, RebirthRequestsSoonAfterBirthsAreServedOnceWhenTheDebounceEnds) {
    Make();
    Online();
    clock.Advance(1000);
    Actions actions = Arrive(NCMD, Rebirth());
    EXPECT_TRUE(Steps(actions).empty());
    EXPECT_TRUE(Logged(actions, "again in 4000 ms"));
    clock.Advance(1000);
    EXPECT_TRUE(Steps(Arrive(NCMD, Rebirth())).empty());
    clock.Advance(2999);
    EXPECT_TRUE(Steps(session->Tick()).empty());
    clock.Advance(1);
    EXPECT_EQ(Steps(session->Tick()).size(), 3u);
    EXPECT_TRUE(Steps(session->Tick()).empty());
    clock.Advance(5000);
    EXPECT_EQ(Steps(Arrive(NCMD, Rebirth())).size(), 3u) << "after the debounce, at once";
}

TEST_F(SessionTest, NodeCommandsOtherThanARebirthAreRefused) {
    Make();
    Online();
    clock.Advance(10000);
    // Rebirth(false) has no log text to check, but like every case here it must publish nothing.
    const std::pair<std::vector<uint8_t>, const char *> cases[] = {
        {Rebirth(false), nullptr},
        {Command({CommandMetric("Node Control/Rebirth", DataType::STRING, std::string("true"))}),
         "refused: the value comes as a string_value"},
        {Command({CommandMetric("Node Control/Reboot", DataType::BOOLEAN, true)}),
         "Node Control/Reboot refused: this node carries out Node Control/Rebirth alone"},
        {Bytes(Nested(2, Nested(1, "\xFF"))), "an NCMD refused: the payload is not Sparkplug B protobuf"},
    };
    for (const auto &[payload, log] : cases) {
        const Actions actions = Arrive(NCMD, payload);
        EXPECT_TRUE(Steps(actions).empty());
        if (log != nullptr) {
            EXPECT_TRUE(Logged(actions, log)) << log;
        }
    }
    // An NCMD for another node, Line2, is logged and ignored.
    EXPECT_TRUE(Logged(Arrive("spBv1.0/Plant/NCMD/Line2", Rebirth()), "this node does not take it"));
}

// Describes one command case: `payload` is raw bytes. `value` is checked only when `write` is not
// empty, and a null `log` skips the log check.
struct WriteCase {
    const char *what;
    const char *topic;
    std::string payload;
    // "device/metric" of the write, or empty for a refusal.
    std::string write;
    Value value;
    const char *log;
};

TEST_F(SessionTest, WritesGoToTheEngineTypedRefusalsWriteAndPublishNothing) {
    Make();
    Online();
    // Wraps an optional name in field 1, an optional alias in field 2, and a given value inside a
    // Nested(2, ...) metric. An empty name or a missing alias leaves that part out, so cases can
    // send by name, by alias, by both, or by neither.
    const auto metric = [](const std::string &name, std::optional<uint64_t> alias, const std::string &value) {
        return Nested(2, (name.empty() ? "" : Nested(1, name)) + (alias ? Number(2, *alias) : "") + value);
    };
    // 0xFFFFFFFD is 2^32 - 3, so a signed 32-bit reading of it gives -3 for the Int16 Speed. Alias
    // 5 is Oven's Level and is refused on Press. Name Speed with alias 2 points at two different
    // metrics.
    const WriteCase cases[] = {
        {"by name, sign-extended", PRESS, metric("Speed", {}, Number(10, 0xFFFFFFFD)), "Press/Speed", int64_t{-3},
         "writes -3 to device Press metric Speed"},
        {"by alias", PRESS, metric("", 4, Number(14, 1)), "Press/Running", true, nullptr},
        {"by alias on the other device", OVEN, metric("", 6, Key(13, 1) + std::string("\0\0\0\0\0\0\x24\x40", 8)),
         "Oven/Setpoint", 10.0, nullptr},
        {"not writable", PRESS, metric("Label", {}, Nested(15, "B")), "", Value(),
         "device Press metric Label refused: it is not writable; nothing written"},
        {"does not fit", PRESS, metric("Speed", {}, Number(11, 40000)), "", Value(),
         "Int16 holds signed 16-bit numbers, not 40000"},
        {"another device's alias", PRESS, metric("", 5, Number(11, 1)), "", Value(),
         "device Press has no metric of alias 5"},
        {"name and alias of two metrics", PRESS, metric("Speed", 2, Number(10, 1)), "", Value(),
         "its name Speed and its alias 2 are two metrics"},
        {"no such metric", PRESS, metric("Pressure", {}, Number(10, 1)), "", Value(),
         "device Press has no metric Pressure"},
        {"neither name nor alias", PRESS, metric("", {}, Number(10, 1)), "", Value(), "neither name nor alias"},
        {"no such device", "spBv1.0/Plant/DCMD/Line1/Mill", metric("Speed", {}, Number(10, 1)), "", Value(),
         "device Mill, which this node does not publish"},
        {"not a payload", PRESS, std::string("\x12\x05", 2), "", Value(), "runs past the end of the payload"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Actions actions = Arrive(c.topic, Bytes(c.payload));
        // No case may publish: accepted writes go to the engine as WriteRequest, and refusals are
        // only logged.
        EXPECT_TRUE(Published(actions).empty());
        const std::vector<WriteRequest> writes = Writes(actions);
        if (c.write.empty()) {
            EXPECT_TRUE(writes.empty());
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].device + "/" + writes[0].metric, c.write);
            EXPECT_EQ(writes[0].value, c.value);
        }
        if (c.log != nullptr) {
            // When the check fails, the first log text is shown to help diagnose.
            EXPECT_TRUE(Logged(actions, c.log)) << (Logs(actions).empty() ? "" : Logs(actions)[0]);
        }
    }
}

TEST_F(SessionTest, AfterARefusedOrFailedWriteTheNextReadingIsPublishedUnchanged) {
    Make();
    Online();
    // Unchanged readings are no news.
    ASSERT_TRUE(Published(session->Readings("Press", {At("Label", std::string("A"))})).empty());

    // A refused write to Label, which is not writable, marks it, so the next reading of A is
    // published even though it has not changed.
    Arrive(PRESS, Command({CommandMetric("Label", DataType::STRING, std::string("B"))}));
    std::vector<Sent> sent = Published(session->Readings("Press", {At("Label", std::string("A"))}));
    ASSERT_EQ(sent.size(), 1u) << "a host that showed B sees A again";
    EXPECT_EQ(sent[0].payload.metrics[0].value.text, "A");

    ASSERT_EQ(Writes(Arrive(PRESS, Command({CommandMetric("Speed", DataType::INT16, int64_t{10})}))).size(), 1u);
    // A write that fails in the engine also marks Speed. Speed -5 is then sent again (alias 1),
    // while Label A, which was just sent again, is not.
    const Actions failed = session->WriteFailed("Press", "Speed", "RC_ITEM_ERROR: the controller refused it");
    EXPECT_TRUE(Logged(failed, "RC_ITEM_ERROR: the controller refused it"));
    EXPECT_TRUE(Steps(failed).empty());
    sent = Published(session->Readings("Press", {At("Speed", int64_t{-5}), At("Label", std::string("A"))}));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].payload.metrics.size(), 1u);
    EXPECT_EQ(sent[0].payload.metrics[0].alias, 1u);
    // The mark is cleared once the value has gone out, so the same -5 again is no news.
    EXPECT_TRUE(Published(session->Readings("Press", {At("Speed", int64_t{-5})})).empty());
}

TEST_F(SessionTest, CommandsBeforeTheBirthsOrToADeviceThatIsDownWriteNothing) {
    Make([](NodeConfig &config) { config.primaryHost = "scada"; });
    // With a primary host configured, Connect stops before the births, so writes and rebirths are
    // refused until the host's STATE says online.
    session->DeviceUp("Press", {});
    Connect();
    const std::vector<uint8_t> write = Command({CommandMetric("Speed", DataType::INT16, int64_t{1})});
    Actions actions = Arrive(PRESS, write);
    EXPECT_TRUE(Steps(actions).empty());
    EXPECT_TRUE(Logged(actions, "this node's births are not out"));
    EXPECT_TRUE(Steps(Arrive(NCMD, Rebirth())).empty());
    Arrive("spBv1.0/STATE/scada", std::string(R"({"online":true,"timestamp":1})"));
    // After the STATE online, the births are out and the same write goes through.
    EXPECT_EQ(Writes(Arrive(PRESS, write)).size(), 1u);
    // Oven never came up in this test, so its commands are refused.
    actions = Arrive(OVEN, Command({CommandMetric("Setpoint", DataType::DOUBLE, 1.0)}));
    EXPECT_TRUE(Steps(actions).empty());
    EXPECT_TRUE(Logged(actions, "the device is down"));
}

TEST_F(SessionTest, ItsOwnDeathWhileOnlineBringsTheBirthsBack) {
    Make();
    Online();
    OutgoingMetric bdSeq = CommandMetric("bdSeq", DataType::INT64, int64_t{0});
    bdSeq.sendDatatype = true;
    // An NDEATH for this node that carries the bdSeq of the current connection, 0, makes the node
    // publish all its births again.
    const Actions actions = Arrive("spBv1.0/Plant/NDEATH/Line1", Command({bdSeq}));
    EXPECT_EQ(Steps(actions),
              (std::vector<std::string>{"publish NBIRTH", "publish DBIRTH/Press", "publish DBIRTH/Oven"}));
    bdSeq.value = int64_t{255};
    // bdSeq 255 does not match the current 0, so the node ignores it.
    EXPECT_TRUE(Steps(Arrive("spBv1.0/Plant/NDEATH/Line1", Command({bdSeq}))).empty())
        << "an earlier connection's will";
    EXPECT_TRUE(Steps(Arrive("spBv1.0/Plant/NDEATH/Line1", std::string("\x0b"))).empty());
}

} // namespace
} // namespace sparkplugtest
