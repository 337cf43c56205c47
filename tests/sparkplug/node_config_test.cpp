// Configurations a session refuses, each with the reason.
#include "tests/sparkplug/session_fixture.h"

#include <cmath>

namespace sparkplugtest {
namespace {

// One change to make to a valid config, and a piece of text the refusal reason must contain; only
// that substring is checked.
struct ConfigCase {
    const char *what;
    std::function<void(NodeConfig &)> change;
    const char *reason;
};

// Each row breaks one thing: topic characters such as / # + in ids, ids and metric names that
// differ only by case, data type 16, a deadband that is negative or NaN, text that is not UTF-8, a
// missing bdSeq file, or negative store minutes. Create must then return null with a reason naming
// the problem.
TEST(NodeConfig, RefusedWithTheReason) {
    const ConfigCase cases[] = {
        {"group with a slash", [](NodeConfig &c) { c.group = "Plant/1"; }, "group id"},
        {"empty node", [](NodeConfig &c) { c.node = ""; }, "edge node id is empty"},
        {"primary host with #", [](NodeConfig &c) { c.primaryHost = "scada#"; }, "primary host id"},
        {"device with +", [](NodeConfig &c) { c.devices[0].id = "Press+"; }, "device id"},
        {"devices differing by case", [](NodeConfig &c) { c.devices[1].id = "PRESS"; }, "two devices have the id"},
        {"metrics differing by case", [](NodeConfig &c) { c.devices[0].metrics[1].name = "speed"; },
         "device Press has two metrics named speed"},
        {"empty metric name", [](NodeConfig &c) { c.devices[0].metrics[0].name = ""; }, "a metric name is empty"},
        {"data set type", [](NodeConfig &c) { c.devices[0].metrics[0].type = static_cast<DataType>(16); },
         "data type 16"},
        {"negative deadband", [](NodeConfig &c) { c.devices[0].metrics[1].deadband = -1; }, "deadband"},
        {"NaN deadband", [](NodeConfig &c) { c.devices[0].metrics[1].deadband = std::nan(""); }, "deadband"},
        {"unit not UTF-8", [](NodeConfig &c) { c.devices[0].metrics[0].unit = "\xB0"; }, "unit or description"},
        {"no bdSeq file", [](NodeConfig &c) { c.bdSeqFile = ""; }, "no bdSeq file"},
        {"negative store minutes", [](NodeConfig &c) { c.storeMinutes = -1; }, "cannot be negative"},
    };
    FakeClock clock;
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh config for each row keeps one row's change from carrying into the next.
        NodeConfig config = PlantConfig("/tmp/unused");
        c.change(config);
        std::string why;
        EXPECT_EQ(Session::Create(config, clock, &why), nullptr);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

} // namespace
} // namespace sparkplugtest
