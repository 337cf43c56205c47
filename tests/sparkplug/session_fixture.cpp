/*
 * Gives the session tests their plant, their session and readers for the actions it returns. Make
 * builds a Session from PlantConfig, which may be changed first, on the fixture's fake clock;
 * Connect and Online then drive it to its births. Published, Writes, Logs and Steps each walk an
 * Actions list once and pick out one kind of action. Make has to run before any other fixture
 * call, because all of them use `session`. Connect keeps the will from AboutToConnect in `will` so
 * that tests can decode it later.
 */
#include "tests/sparkplug/session_fixture.h"

namespace sparkplugtest {

NodeConfig PlantConfig(const std::string &bdSeqFile) {
    NodeConfig config;
    config.group = "Plant";
    config.node = "Line1";
    config.bdSeqFile = bdSeqFile;
    DeviceConfig press;
    press.id = "Press";
    press.metrics = {
        {"Speed", DataType::INT16, "rpm", "", true, 0, ""},
        {"Oil/Temperature", DataType::FLOAT, "°C", "Öltemperatur", false, 0.5, ""},
        {"Label", DataType::STRING, "", "", false, 0, ""},
        {"Running", DataType::BOOLEAN, "", "", true, 0, ""},
    };
    DeviceConfig oven;
    oven.id = "Oven";
    oven.metrics = {
        {"Level", DataType::UINT32, "", "", false, 0, ""},
        {"Setpoint", DataType::DOUBLE, "", "", true, 0, ""},
    };
    // Device and metric order fix the aliases the tests expect: Press gets 1 to 4 (Speed,
    // Oil/Temperature, Label, Running) and Oven goes on with Level 5 and Setpoint 6.
    config.devices = {press, oven};
    return config;
}

// For example, "spBv1.0/Plant/DDATA/Line1/Press" gives "DDATA/Press" and "spBv1.0/STATE/scada"
// gives "STATE/scada". A topic that ParseTopic rejects comes back unchanged.
std::string What(const std::string &topic) {
    const std::optional<Topic> parsed = ParseTopic(topic);
    if (!parsed) {
        return topic;
    }
    if (parsed->type == MessageType::STATE) {
        return "STATE/" + parsed->host;
    }
    return std::string(MessageTypeName(parsed->type)) + (parsed->device.empty() ? "" : "/" + parsed->device);
}

// A payload that fails to decode is a non-fatal test failure, but its Sent is still appended, so
// index i of the result still matches the i-th publish.
std::vector<Sent> Published(const Actions &actions) {
    std::vector<Sent> sent;
    for (const Action &action : actions) {
        if (const auto *publish = std::get_if<Publish>(&action)) {
            Sent one;
            one.topic = publish->topic;
            one.qos = publish->qos;
            one.retain = publish->retain;
            one.what = What(publish->topic);
            std::string why;
            EXPECT_TRUE(DecodePayload(publish->payload.data(), publish->payload.size(), &one.payload, &why))
                << publish->topic << ": " << why;
            sent.push_back(std::move(one));
        }
    }
    return sent;
}

std::vector<WriteRequest> Writes(const Actions &actions) {
    std::vector<WriteRequest> writes;
    for (const Action &action : actions) {
        if (const auto *write = std::get_if<WriteRequest>(&action)) {
            writes.push_back(*write);
        }
    }
    return writes;
}

std::vector<std::string> Logs(const Actions &actions) {
    std::vector<std::string> texts;
    for (const Action &action : actions) {
        if (const auto *log = std::get_if<LogText>(&action)) {
            texts.push_back(log->text);
        }
    }
    return texts;
}

// This is a substring match over every LogText, so tests can check just a telling part of a longer
// message.
bool Logged(const Actions &actions, const std::string &part) {
    for (const std::string &text : Logs(actions)) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// LogText actions match no branch and are dropped, so Steps compares only what goes to the broker
// or the engine.
std::vector<std::string> Steps(const Actions &actions) {
    std::vector<std::string> steps;
    for (const Action &action : actions) {
        if (const auto *subscribe = std::get_if<Subscribe>(&action)) {
            steps.push_back("subscribe " + What(subscribe->topic));
        } else if (const auto *publish = std::get_if<Publish>(&action)) {
            steps.push_back("publish " + What(publish->topic));
        } else if (std::holds_alternative<Disconnect>(action)) {
            steps.push_back("disconnect");
        } else if (const auto *write = std::get_if<WriteRequest>(&action)) {
            steps.push_back("write " + write->device + "/" + write->metric);
        }
    }
    return steps;
}

// The first metric in payload order that matches either the name or the alias is returned, so an
// earlier alias match comes before a later name match.
const ReceivedMetric *FindMetric(const ReceivedPayload &payload, const std::string &name,
                                 std::optional<uint64_t> alias) {
    for (const ReceivedMetric &metric : payload.metrics) {
        if ((metric.name && *metric.name == name) || (alias && metric.alias == alias)) {
            return &metric;
        }
    }
    return nullptr;
}

// sendDatatype stays false, the way the hosts in these tests send commands; a test that needs the
// datatype on the wire sets it afterwards.
OutgoingMetric CommandMetric(const std::string &name, DataType type, Value value) {
    OutgoingMetric metric;
    metric.name = name;
    metric.type = type;
    metric.sendDatatype = false;
    metric.value = std::move(value);
    return metric;
}

// The timestamp is fixed, so encoded commands come out the same whatever the fake clock shows.
std::vector<uint8_t> Command(const std::vector<OutgoingMetric> &metrics) {
    OutgoingPayload payload;
    payload.timestamp = 1700000000000;
    payload.metrics = metrics;
    return EncodePayload(payload);
}

// A test that calls Make twice replaces the session, and both sessions use the same bdseq file in
// the fixture's folder.
void SessionTest::Make(const std::function<void(NodeConfig &)> &change) {
    NodeConfig config = PlantConfig(BdSeqPath());
    if (change) {
        change(config);
    }
    std::string why;
    session = Session::Create(config, clock, &why);
    ASSERT_TRUE(session) << why;
}

// The will has to be taken from AboutToConnect before Connected is called, and the two action
// lists are joined in call order, so subscriptions come before births.
Actions SessionTest::Connect() {
    Session::Connecting connecting = session->AboutToConnect();
    will = connecting.will;
    Actions connected = session->Connected();
    connecting.actions.insert(connecting.actions.end(), connected.begin(), connected.end());
    return connecting.actions;
}

// Both devices come up before Connect, so the first births hold every metric with these readings,
// such as Speed -5 and Oil/Temperature 20.0.
Actions SessionTest::Online() {
    session->DeviceUp("Press", {At("Speed", int64_t{-5}), At("Oil/Temperature", 20.0f), At("Label", std::string("A")),
                                At("Running", true)});
    session->DeviceUp("Oven", {At("Level", uint64_t{7}), At("Setpoint", 180.0)});
    return Connect();
}

// The timestamp is clock.utc when At is called, so a test that advances the clock must do it
// before it builds the reading.
Reading SessionTest::At(const std::string &metric, Value value, Quality quality) const {
    return Reading{metric, std::move(value), quality, clock.utc};
}

Actions SessionTest::Arrive(const std::string &topic, const std::vector<uint8_t> &payload) {
    return session->MessageArrived(topic, payload.data(), payload.size());
}

// This lets text payloads, such as STATE JSON, go in as their raw bytes.
Actions SessionTest::Arrive(const std::string &topic, const std::string &payload) {
    return session->MessageArrived(topic, reinterpret_cast<const uint8_t *>(payload.data()), payload.size());
}

} // namespace sparkplugtest
