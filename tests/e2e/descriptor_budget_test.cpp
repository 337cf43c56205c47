// A host with one worker a controller: each worker has a driver instance of
// its own, started from the same station file, so each opens a unit for
// every station; worker k reads station k only. The units a worker never
// uses cost no descriptor: the process holds about two descriptors a station,
// not one for each unit of every instance.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/call_blocks.h"
#include "sim/simulator.h"
#include "tests/e2e/e2e_support.h"
#include "tests/gateway/peers.h"
#include "tests/support/temp_folder.h"

namespace e2e {
namespace {

constexpr int STATIONS = 50;
constexpr int32_t TYPE_WORD = 1;

using Controllers = std::vector<std::unique_ptr<finsim::Simulator>>;

// This process's descriptors, leaving out the controllers' FINS/TCP
// connections: they run in the process here, on machines of their own there.
size_t Descriptors(const Controllers &controllers) {
    size_t count = DescriptorsOfThisProcess();
    for (const auto &controller : controllers) {
        count -= SocketsOfThisProcess(SOCK_STREAM, SocketEnd::LOCAL, controller->TcpPort()).size();
    }
    return count;
}

struct Workers {
    const char *name;
    Link link;
    bool bound; // every UDP unit sends from the bound port
};

TEST(DescriptorBudget, InstancesThatEachUseOneStationHoldAboutTwoDescriptorsAStation) {
    const Workers setups[] = {{"udp", Link::UDP, false}, {"tcp", Link::TCP, false}, {"udp bound", Link::UDP, true}};
    for (const Workers &setup : setups) {
        SCOPED_TRACE(setup.name);
        testsupport::WorkingFolder folder{"descriptors"};
        LogCapture log;
        // A controller for each station, as FINS/TCP wants the server to be the station's node.
        Controllers controllers;
        std::string stations;
        std::vector<std::string> routes;
        for (int station = 1; station <= STATIONS; ++station) {
            const auto node = static_cast<uint8_t>(station);
            controllers.push_back(
                std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, node, finsim::Series::CS}}));
            finsim::Simulator &controller = *controllers.back();
            ASSERT_TRUE(controller.Start()) << controller.LastError();
            stations += StationLines(station, 0, node, true);
            routes.push_back(
                RouteLine(0, node, setup.link, setup.link == Link::UDP ? controller.UdpPort() : controller.TcpPort()));
        }
        std::string routing = RoutingText(routes);
        if (setup.bound) {
            const std::string local = "local 0.250.0\n";
            routing.replace(routing.find(local), local.size(),
                            "local 0.250.0 bind " + std::to_string(FreePort(SOCK_DGRAM)) + "\n");
        }
        folder.WriteFile("kelOMR01.int", stations);
        folder.WriteFile("finsgw.conf", routing);

        const size_t before = Descriptors(controllers);
        std::vector<std::unique_ptr<DriverInstance>> workers;
        for (int worker = 1; worker <= STATIONS; ++worker) {
            workers.push_back(std::make_unique<DriverInstance>(KelMain));
            ASSERT_EQ(workers.back()->Start(PATIENT_TIMEOUT), RC_OK);
        }
        for (int worker = 1; worker <= STATIONS; ++worker) {
            char text[16];
            std::snprintf(text, sizeof text, "%02dDM00100", worker);
            TagAddress tag{};
            ASSERT_EQ(workers[worker - 1]->CheckTag(text, TYPE_WORD, &tag), RC_OK) << text;
            uint16_t cells[2] = {0, 0};
            ASSERT_EQ(workers[worker - 1]->Transfer(FN_READ_TAG, text, tag, 1, cells), RC_OK) << text << "\n"
                                                                                              << log.Dump();
        }
        const size_t grown = Descriptors(controllers) - before;
        EXPECT_LE(grown, static_cast<size_t>(2 * STATIONS))
            << grown << " descriptors for " << STATIONS << " instances of " << STATIONS << " stations";
        for (const auto &controller : controllers) {
            EXPECT_EQ(controller->GetCounters().requests, 1u) << "one read of each station";
        }
    }
}

} // namespace
} // namespace e2e
