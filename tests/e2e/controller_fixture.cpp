/*
 * Builds the ControllerTest fixture around finsim simulators. StartController starts one simulator
 * for station 01 and one per extra link, writes the station and routing files from their ports,
 * starts the driver and requires that it connected to unit 1. The other methods preset or read
 * simulator memory, check tags through the driver, and move single words through the host's
 * two-cell value area. StopSimulator saves the memory image and ports so that StartSimulatorAgain
 * can bring back an equal controller on the same ports.
 */
#include "tests/e2e/controller_fixture.h"

namespace e2e {

namespace {

constexpr int TYPE_WORD = 1; // a host value type without rules of its own

// StopSimulator and StartSimulatorAgain share this path inside the test's working folder, so the
// memory survives the restart.
std::string ImagePath(const std::string &folder) {
    return folder + "/memory.img";
}

} // namespace

std::vector<ControllerSetup> AllSetups() {
    return {{finsim::Series::CS, Link::UDP},
            {finsim::Series::CS, Link::TCP},
            {finsim::Series::CLASSIC, Link::UDP},
            {finsim::Series::CLASSIC, Link::TCP}};
}

// For example, a CS setup over TCP is named "CsTcp".
std::string SetupName(const ::testing::TestParamInfo<ControllerSetup> &info) {
    return std::string(info.param.series == finsim::Series::CS ? "Cs" : "Classic") +
           (info.param.link == Link::UDP ? "Udp" : "Tcp");
}

std::string LinkParamName(const ::testing::TestParamInfo<Link> &info) {
    return info.param == Link::UDP ? "Udp" : "Tcp";
}

void ControllerTest::StartController(ControllerSetup chosen, int32_t timeout, const std::vector<Link> &moreStations) {
    setup = chosen;
    const bool cs1 = setup.series == finsim::Series::CS;
    simulator = std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, 1, setup.series}});
    ASSERT_TRUE(simulator->Start()) << simulator->LastError();
    std::string stations = StationLines(1, 0, 1, cs1);
    std::vector<std::string> routes = {RouteLine(0, 1, setup.link, Port())};
    for (const Link link : moreStations) {
        // The first extra link gets node 2, the next node 3, and so on, so each node equals its
        // station number. Station() relies on this by looking up index station - 2.
        const uint8_t node = static_cast<uint8_t>(moreSimulators.size() + 2);
        moreSimulators.push_back(
            std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, node, setup.series}}));
        finsim::Simulator &added = *moreSimulators.back();
        ASSERT_TRUE(added.Start()) << added.LastError();
        stations += StationLines(node, 0, node, cs1);
        routes.push_back(RouteLine(0, node, link, link == Link::UDP ? added.UdpPort() : added.TcpPort()));
    }
    folder.WriteFile("kelOMR01.int", stations);
    folder.WriteFile("finsgw.conf", RoutingText(routes));
    ASSERT_EQ(driver.Start(timeout), RC_OK);
    // The log is cleared after this check so that each test sees only the texts of its own
    // transfers.
    ASSERT_TRUE(log.Holds("KelOMR: Connect to Unit 1 (0.1.0) success !!!")) << log.Dump();
    log.Clear();
}

void ControllerTest::StopSimulator() {
    std::string error;
    ASSERT_TRUE(simulator->SaveImage(ImagePath(folder.Path()), &error)) << error;
    // The ports are kept before the reset so that Port() still answers while no simulator runs,
    // and so the restart can reuse them.
    udpPort_ = simulator->UdpPort();
    tcpPort_ = simulator->TcpPort();
    simulator.reset();
}

void ControllerTest::StartSimulatorAgain() {
    simulator = std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, 1, setup.series}});
    std::string error;
    ASSERT_TRUE(simulator->LoadImage(ImagePath(folder.Path()), &error)) << error;
    // Starting on the saved ports keeps the driver's routing file valid, so it can reconnect
    // without being started again.
    ASSERT_TRUE(simulator->Start("127.0.0.1", udpPort_, tcpPort_)) << simulator->LastError();
}

uint16_t ControllerTest::Port() const {
    if (simulator == nullptr) {
        return setup.link == Link::UDP ? udpPort_ : tcpPort_;
    }
    return setup.link == Link::UDP ? simulator->UdpPort() : simulator->TcpPort();
}

finsim::Simulator &ControllerTest::Station(int station) {
    // at() throws for a station with no simulator rather than reading past the vector.
    return station == 1 ? *simulator : *moreSimulators.at(static_cast<size_t>(station - 2));
}

void ControllerTest::Preset(uint8_t area, uint32_t address, const std::vector<uint16_t> &words, int station) {
    const uint8_t node = static_cast<uint8_t>(station);
    ASSERT_TRUE(Station(station).WriteWords(0, node, area, address, words.data(), words.size()))
        << "station " << station << " area " << std::hex << int{area} << std::dec << " address " << address;
}

std::vector<uint16_t> ControllerTest::Memory(uint8_t area, uint32_t address, size_t count, int station) {
    std::vector<uint16_t> words(count);
    const uint8_t node = static_cast<uint8_t>(station);
    EXPECT_TRUE(Station(station).ReadWords(0, node, area, address, words.data(), count))
        << "station " << station << " area " << std::hex << int{area} << std::dec << " address " << address;
    return words;
}

TagAddress ControllerTest::Tag(const std::string &text, int32_t valueType) {
    TagAddress tag{};
    EXPECT_EQ(driver.CheckTag(text, valueType, &tag), RC_OK) << text;
    return tag;
}

TagAddress ControllerTest::BlockTag(const std::string &text, int32_t valueType, int32_t count) {
    TagAddress tag{};
    EXPECT_EQ(driver.CheckBlock(text, valueType, count, &tag), RC_OK) << text << " count " << count;
    return tag;
}

// A 16-bit item lives in the second cell of the host's value area.
WordRead ControllerTest::ReadWord(const std::string &text) {
    // Both cells start as UNTOUCHED_CELL, so a read that writes nothing shows as that value. The
    // first cell must stay unchanged because it belongs to the host.
    uint16_t cells[2] = {UNTOUCHED_CELL, UNTOUCHED_CELL};
    int32_t result = driver.Transfer(FN_READ_TAG, text, Tag(text, TYPE_WORD), 1, cells);
    EXPECT_EQ(cells[0], UNTOUCHED_CELL) << text << ": the first cell is the host's";
    return {result, cells[1]};
}

int32_t ControllerTest::WriteWord(const std::string &text, uint16_t value) {
    // The value sits in the second cell, as on a read; the first holds the host's untouched
    // pattern.
    uint16_t cells[2] = {UNTOUCHED_CELL, value};
    return driver.Transfer(FN_WRITE_TAG, text, Tag(text, TYPE_WORD), 1, cells);
}

GwCounters ControllerTest::Gateway(int station) const {
    GwCounters counters{};
    // unitHandle is indexed by station number, so the default of 1 gives station 01's unit.
    EXPECT_EQ(GwUnitCounters(driver.Data()->unitHandle[station], &counters), 0) << GwLastErrorText();
    return counters;
}

} // namespace e2e
