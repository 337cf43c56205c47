// A host that starts an instance again without stopping it first: every start
// closes the units of the start before, so a thousand restarts of an instance
// with several stations keep the process's descriptors and the gateway's unit
// table where the first start left them, and the stations still answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_folder.h"

namespace e2e {
namespace {

constexpr int STATIONS = 5;
constexpr int RESTARTS = 1000;

size_t OpenDescriptors() {
    size_t count = 0;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/fd");
         entry != std::filesystem::directory_iterator(); ++entry) {
        ++count;
    }
    return count;
}

// The furthest place in the gateway's unit table (the low 16 bits of a
// handle) that the instance's units take.
uint32_t FurthestUnitPlace(const InstanceData *instance) {
    uint32_t furthest = 0;
    for (int station = 1; station <= STATIONS; ++station) {
        furthest = std::max(furthest, instance->unitHandle[station] & 0xFFFFu);
    }
    return furthest;
}

TEST(RestartWithoutStop, KeepsDescriptorsAndUnitsFlat) {
    testsupport::WorkingFolder folder{"restart"};
    LogCapture log;
    finsim::Simulator simulator;
    simulator.SetTransports(true, false);
    ASSERT_TRUE(simulator.Start()) << simulator.LastError();
    std::string stations;
    std::vector<std::string> routes;
    for (uint8_t node = 1; node <= STATIONS; ++node) {
        stations += StationLines(node, 0, node, true);
        routes.push_back(RouteLine(0, node, Link::UDP, simulator.UdpPort()));
    }
    folder.WriteFile("kelOMR01.int", stations);
    folder.WriteFile("finsgw.conf", RoutingText(routes));
    DriverInstance driver(KelMain);
    ASSERT_EQ(driver.Start(QUICK_TIMEOUT), RC_OK);
    const size_t descriptors = OpenDescriptors();
    const uint32_t places = FurthestUnitPlace(driver.Data());

    for (int restart = 0; restart < RESTARTS; ++restart) {
        ASSERT_EQ(driver.Start(QUICK_TIMEOUT), RC_OK);
        log.Clear();
    }

    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(FurthestUnitPlace(driver.Data()), places);
    for (int station = 1; station <= STATIONS; ++station) {
        EXPECT_NE(driver.Data()->unitHandle[station], 0u) << "station " << station;
    }
    TagAddress tag{};
    ASSERT_EQ(driver.CheckTag("01DM00100", 1, &tag), RC_OK);
    uint16_t cells[2] = {};
    EXPECT_EQ(driver.Transfer(FN_READ_TAG, "01DM00100", tag, 1, cells), RC_OK) << log.Dump();
}

} // namespace
} // namespace e2e
