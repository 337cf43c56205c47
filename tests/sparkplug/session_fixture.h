// A session on a fake clock with a small plant: device Press (Speed Int16
// writable, Oil/Temperature Float with a deadband of 0.5, Label String,
// Running Boolean writable) and device Oven (Level UInt32, Setpoint Double
// writable), its bdSeq file in a folder of its own, and readers of the
// actions it gives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/sparkplug/session.h"
#include "tests/support/temp_folder.h"

namespace sparkplugtest {

using namespace kelomr::sparkplug;

class FakeClock : public Clock {
  public:
    int64_t UtcMs() const override { return utc; }
    int64_t SteadyMs() const override { return steady; }
    void Advance(int64_t ms) {
        utc += ms;
        steady += ms;
    }

    int64_t utc = 1700000000000;
    int64_t steady = 5000000;
};

NodeConfig PlantConfig(const std::string &bdSeqFile);

// What a topic is for: "NBIRTH", "DDATA/Press", "STATE/scada"; the topic
// itself when it is no Sparkplug topic.
std::string What(const std::string &topic);

// A publication with its payload decoded.
struct Sent {
    std::string topic;
    ReceivedPayload payload;
    int qos = 0;
    bool retain = false;
    // "NBIRTH", "DDATA/Press" and so on.
    std::string what;
};

std::vector<Sent> Published(const Actions &actions);
std::vector<WriteRequest> Writes(const Actions &actions);
std::vector<std::string> Logs(const Actions &actions);
// One line an action, for checks of order: "subscribe DCMD/Press",
// "publish DBIRTH/Press", "disconnect", "write Press/Speed"; logs left out.
std::vector<std::string> Steps(const Actions &actions);
// The metric of that name, or else of that alias; nullptr when none.
const ReceivedMetric *FindMetric(const ReceivedPayload &payload, const std::string &name,
                                 std::optional<uint64_t> alias = std::nullopt);
// True when some log text holds `part`.
bool Logged(const Actions &actions, const std::string &part);
// Encodes a command of the given metrics, as a host would send it.
std::vector<uint8_t> Command(const std::vector<OutgoingMetric> &metrics);
OutgoingMetric CommandMetric(const std::string &name, DataType type, Value value);

class SessionTest : public ::testing::Test {
  protected:
    SessionTest() : folder("sparkplug") {}

    // Makes the session of PlantConfig, changed by `change`.
    void Make(const std::function<void(NodeConfig &)> &change = nullptr);
    // AboutToConnect then Connected: the actions of both.
    Actions Connect();
    // Both devices up with a first reading of every metric, then connected.
    Actions Online();
    Reading At(const std::string &metric, Value value, Quality quality = Quality::GOOD) const;
    Actions Arrive(const std::string &topic, const std::vector<uint8_t> &payload);
    Actions Arrive(const std::string &topic, const std::string &payload);
    std::string BdSeqPath() const { return folder.File("bdseq"); }

    testsupport::TempFolder folder;
    FakeClock clock;
    std::unique_ptr<Session> session;
    Will will;
};

} // namespace sparkplugtest
