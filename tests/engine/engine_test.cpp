// The engine against controllers in-process: every station gets its rounds
// in parallel, a silent station is set aside instead of holding up the
// others (and, with one worker for all, holds them up as before), a station
// that answers again is back at once, writes do not wait behind another
// station's time-outs, a stop ends the transfer in hand, and each driver text
// names the station and tag of its own worker's transfer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "tests/engine/engine_fixture.h"

namespace {

using namespace std::chrono_literals;
using enginetest::AREA_DM;
using enginetest::CountOf;
using enginetest::EngineTest;
using enginetest::Readings;
using enginetest::ReadingsOf;
using kelomr::Event;
using kelomr::EventKind;
using kelomr::Reading;

// Binds a loopback UDP socket to port 0 so the system picks a free port, reads the port back and
// closes the socket; gives 0 when socket, bind or getsockname fails. Nothing listens on the port
// afterwards, so requests sent to it go unanswered.
int FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

bool Has(const std::vector<Event> &events, EventKind kind) {
    return CountOf(events, kind) > 0;
}

class EngineRunTest : public EngineTest {
  protected:
    // Events until the engine ends after a stop.
    void StopAndDrain(kelomr::Engine &engine, std::vector<Event> *events = nullptr) {
        // Without a predicate Collect runs until the engine ends, so every event after the stop is
        // kept.
        engine.Stop();
        std::vector<Event> rest = Collect(engine, nullptr);
        if (events != nullptr) {
            events->insert(events->end(), rest.begin(), rest.end());
        }
    }
};

// Names the cases by the workers setting: 0 gives one worker per controller address and 1 one
// worker for all stations, as WorkerCount shows in the tests.
std::string WorkersName(const ::testing::TestParamInfo<int> &param) {
    return param.param == 0 ? "OneEach" : "OneForAll";
}

// Two healthy stations, three readable tags and one in area DX; station 01's DM 100 and 101 and
// station 02's DM 150 read 1000, 1001 and 2050 from MakePlant's fill in each of three rounds.
TEST_F(EngineRunTest, EveryStationGetsItsRoundsEachOnAWorkerOfItsOwn) {
    MakePlant(2);
    kelomr::EngineSettings settings = Settings();
    settings.rounds = 3;
    std::unique_ptr<kelomr::Engine> engine = Started(settings, {Wanted("01DM00100", 10ms), Wanted("01DM00101", 10ms),
                                                                Wanted("02DM00150", 10ms), Wanted("02DX00100", 10ms)});
    ASSERT_TRUE(engine);
    EXPECT_FALSE(engine->Tags()[3].Usable());
    // The refusal text names the area it could not take.
    EXPECT_NE(engine->Tags()[3].refusal.find("DX"), std::string::npos) << engine->Tags()[3].refusal;
    EXPECT_EQ(engine->WorkerCount(), 2u);
    std::vector<Event> events = Collect(*engine, nullptr);

    const uint32_t expected[] = {1000, 1001, 2050};
    for (size_t tag = 0; tag < 3; ++tag) {
        std::vector<Reading> readings = ReadingsOf(events, tag);
        ASSERT_EQ(readings.size(), 3u) << "tag " << tag;
        for (size_t i = 0; i < readings.size(); ++i) {
            EXPECT_EQ(readings[i].round, static_cast<long>(i) + 1);
            EXPECT_EQ(readings[i].result, RC_OK);
            EXPECT_TRUE(readings[i].transferred);
            ASSERT_EQ(readings[i].values.size(), 1u);
            EXPECT_EQ(readings[i].values[0].bits, expected[tag]);
        }
    }
    EXPECT_TRUE(ReadingsOf(events, 3).empty()) << "a refused tag is never read";
    // Three rounds for each of the two stations.
    EXPECT_EQ(CountOf(events, EventKind::ROUND_END), 6u);
    EXPECT_FALSE(Has(events, EventKind::STATION_DOWN));

    engine->Finish();
    std::vector<kelomr::TagTally> tags = engine->TagTallies();
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].outcomes[0], 3);
    EXPECT_TRUE(tags[3].refused);
    std::vector<kelomr::StationTally> stations = engine->StationTallies();
    ASSERT_EQ(stations.size(), 2u);
    for (const kelomr::StationTally &station : stations) {
        EXPECT_EQ(station.roundMs.Count(), 3) << station.station;
        EXPECT_EQ(station.asideSeconds, 0);
        ASSERT_TRUE(station.counters);
        // Station 01's DM 100 and 101 lie side by side and share one block, and station 02 has a
        // single tag, so each station counts three received blocks.
        EXPECT_EQ(station.counters->received, 3u) << "one block a round";
    }
}

TEST_F(EngineRunTest, TheStationsOfOneAddressShareAWorker) {
    MakePlant(2);
    // Stations 01 and 03 are one controller; 02 another.
    folder_.WriteFile("kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n02=CS1\n03=0.1.0\n03=CS1\n");
    for (int workers : {0, 1}) {
        SCOPED_TRACE(workers);
        kelomr::EngineSettings settings = Settings();
        settings.rounds = 1;
        settings.workers = workers;
        std::unique_ptr<kelomr::Engine> engine =
            Started(settings, {Wanted("01DM00100", 10ms), Wanted("02DM00100", 10ms), Wanted("03DM00101", 10ms)});
        ASSERT_TRUE(engine);
        // Stations 01 and 03 share address 0.1.0, so one worker each makes two workers for three
        // stations.
        EXPECT_EQ(engine->WorkerCount(), workers == 1 ? 1u : 2u);
        std::vector<Event> events = Collect(*engine, nullptr);
        EXPECT_EQ(Readings(events).size(), 3u);
        for (const Reading &reading : Readings(events)) {
            EXPECT_EQ(reading.result, RC_OK) << reading.tag;
        }
    }
}

// Station 01 answers; 02 is silent: a transfer of it takes six time-outs.
// With a worker each, 01 is read at its interval meanwhile; with one
// worker for both (as before), 01 waits for 02's time-outs every round.
class SilentStationTest : public EngineRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(SilentStationTest, ASilentStationIsSetAsideAndHoldsUpOthersOnlyWithOneWorker) {
    bool parallel = GetParam() == 0;
    MakePlant(1, {2});
    kelomr::EngineSettings settings = Settings(20); // 0.2 s a time-out, 1.2 s a transfer
    settings.workers = GetParam();
    std::unique_ptr<kelomr::Engine> engine =
        Started(settings, {Wanted("01DM00100", 20ms), Wanted("02DM00100", 20ms), Wanted("02DM00101", 20ms)});
    ASSERT_TRUE(engine);
    // Waits until each of station 02's tags has three readings, so several of the silent station's
    // rounds have passed.
    std::vector<Event> events = Collect(*engine, [](const std::vector<Event> &seen) {
        return ReadingsOf(seen, 1).size() >= 3 && ReadingsOf(seen, 2).size() >= 3;
    });
    StopAndDrain(*engine, &events);

    // Counts tag 0's readings before tag 1's first one: with a worker each, station 01 is read
    // every 20 ms during 02's 1.2 s transfer; with one worker it gets one reading and then waits.
    size_t healthyFirst = 0;
    for (const Event &event : events) {
        if (event.kind == EventKind::READING && event.reading.tag == 1) {
            break;
        }
        healthyFirst += event.kind == EventKind::READING && event.reading.tag == 0 ? 1 : 0;
    }
    if (parallel) {
        EXPECT_GE(healthyFirst, 3u) << "station 01 is read while 02's first transfer waits";
    } else {
        EXPECT_EQ(healthyFirst, 1u) << "one worker: station 01 waits for 02";
    }

    // Only one down event in the whole run, and each one must be for station 02 with a reason.
    EXPECT_EQ(CountOf(events, EventKind::STATION_DOWN), 1u);
    for (const Event &event : events) {
        if (event.kind == EventKind::STATION_DOWN) {
            EXPECT_EQ(event.change.station, 2);
            EXPECT_FALSE(event.change.reason.empty());
        }
    }
    // A set-aside reading explains itself as down since a clock time, with either the wait to the
    // next try or that it was tried again now.
    const std::regex DOWN(R"(^station 02 down since \d\d:\d\d:\d\d, (next try in \d+ m?s|tried again now)$)");
    int transfers = 0;
    int setAside = 0;
    // Readings of the silent tags either made a transfer or were given from the set-aside state
    // without one and with zero latency; both kinds carry a link error.
    for (size_t tag : {1, 2}) {
        for (const Reading &reading : ReadingsOf(events, tag)) {
            EXPECT_EQ(reading.result, RC_LINK_ERROR);
            transfers += reading.transferred ? 1 : 0;
            if (!reading.transferred) {
                ++setAside;
                ASSERT_FALSE(reading.explanation.empty());
                EXPECT_TRUE(std::regex_match(reading.explanation[0], DOWN)) << reading.explanation[0];
                EXPECT_EQ(reading.latencyMs, 0);
            }
        }
    }
    EXPECT_GE(setAside, 3) << "read without a transfer while set aside";
    EXPECT_FALSE(ReadingsOf(events, 2).front().transferred) << "a failed station costs one transfer, not one a tag";
    // Each transfer sends at least one request and, with six time-outs, at most six, so the silent
    // peer's count lies between the transfer count and six times it.
    int requests = silent_.Received();
    EXPECT_GE(requests, transfers);
    EXPECT_LE(requests, 6 * transfers);
    for (const Reading &reading : ReadingsOf(events, 0)) {
        EXPECT_EQ(reading.result, RC_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, SilentStationTest, ::testing::Values(0, 1), WorkersName);

TEST_F(EngineRunTest, AStationThatAnswersAgainIsBackAtOnce) {
    MakePlant(1);
    // A free port with nothing on it yet, so station 02 stays silent until a simulator is started
    // there.
    int port = FreeUdpPort();
    ASSERT_NE(port, 0);
    folder_.WriteFile("kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n02=CS1\n");
    // Only station 01 has a simulator; the routes send station 02 to the free port instead of the
    // silent peer.
    folder_.WriteFile("finsgw.conf", "local 0.250.0\nroute 0.1 udp 127.0.0.1:" + std::to_string(Station(1).UdpPort()) +
                                         "\nroute 0.2 udp 127.0.0.1:" + std::to_string(port) + "\n");
    std::unique_ptr<kelomr::Engine> engine =
        Started(Settings(10), {Wanted("02DM00100", 20ms), Wanted("02DM00101", 20ms)});
    ASSERT_TRUE(engine);
    // Waits until station 02 is set aside and tag 1 has two readings.
    std::vector<Event> events = Collect(*engine, [](const std::vector<Event> &seen) {
        return Has(seen, EventKind::STATION_DOWN) && ReadingsOf(seen, 1).size() >= 2;
    });
    ASSERT_TRUE(Has(events, EventKind::STATION_DOWN));

    // A simulator for node 2 on the port station 02 is routed to, with DM 100 and 101 set to 4242
    // and 4243.
    finsim::Simulator revived({{0, 2, finsim::Series::CS}});
    revived.SetTransports(true, false);
    ASSERT_TRUE(revived.Start("127.0.0.1", static_cast<uint16_t>(port))) << revived.LastError();
    const uint16_t words[] = {4242, 4243};
    ASSERT_TRUE(revived.WriteWords(0, 2, AREA_DM, 100, words, 2));
    size_t before = events.size();
    // Collects until the station is back and tag 1's latest reading is good.
    std::vector<Event> after = Collect(*engine, [](const std::vector<Event> &seen) {
        return Has(seen, EventKind::STATION_BACK) && !ReadingsOf(seen, 1).empty() &&
               ReadingsOf(seen, 1).back().result == RC_OK;
    });
    StopAndDrain(*engine);
    revived.Stop();
    // On failure the count of events before the revival is shown.
    ASSERT_TRUE(Has(after, EventKind::STATION_BACK)) << before;

    // The read that answered brings the station back, and its other tag is
    // read in that same round.
    auto back =
        std::find_if(after.begin(), after.end(), [](const Event &e) { return e.kind == EventKind::STATION_BACK; });
    // The station must have spent time aside before it answered again.
    EXPECT_GT(back->change.asideSeconds, 0);
    std::vector<Event> rest(back + 1, after.end());
    std::vector<Reading> readings = Readings(rest);
    ASSERT_GE(readings.size(), 2u);
    EXPECT_EQ(readings[0].result, RC_OK);
    // Tag 0 is DM 100 and reads 4242; tag 1 is DM 101 and reads 4243.
    EXPECT_EQ(readings[0].values[0].bits, readings[0].tag == 0 ? 4242u : 4243u);
    const Reading &other = readings[0].tag == 0 ? readings[1] : readings[0];
    EXPECT_EQ(other.result, RC_OK);
    EXPECT_TRUE(other.transferred);
    engine->Finish();
    ASSERT_EQ(engine->StationTallies().size(), 1u);
    EXPECT_GT(engine->StationTallies()[0].asideSeconds, 0);
}

// A write to station 01 comes while 02's transfer waits for its time-outs.
class WriteWhileSilentTest : public EngineRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(WriteWhileSilentTest, AWriteToAHealthyStationWaitsOnlyWithOneWorkerForAll) {
    bool parallel = GetParam() == 0;
    MakePlant(1, {2});
    kelomr::EngineSettings settings = Settings(50); // 3 s a silent transfer
    settings.workers = GetParam();
    std::unique_ptr<kelomr::Engine> engine = Started(settings, {Wanted("01DM00100", 20ms), Wanted("02DM00100", 20ms)});
    ASSERT_TRUE(engine);
    ASSERT_GE(silent_.Received(30s), 1) << "station 02's transfer is in hand";

    kelomr::Tag tag;
    std::string reason;
    // Check turns the address text into the tag the write needs; DM 110 is not among the read
    // tags.
    ASSERT_EQ(engine->Check({"01DM00110", 0, std::nullopt}, &tag, &reason), RC_OK) << reason;
    kelomr::Value value;
    value.bits = 777;
    // The ticket returned here must come back in the write's WRITE_DONE event.
    uint64_t ticket = engine->SubmitWrite(tag, {value}, "01DM00110");
    std::vector<Event> events =
        Collect(*engine, [](const std::vector<Event> &seen) { return Has(seen, EventKind::WRITE_DONE); });
    StopAndDrain(*engine);

    ASSERT_TRUE(Has(events, EventKind::WRITE_DONE));
    // Collect stops at the first WRITE_DONE, so it is the last event gathered.
    const Event &done = events.back();
    EXPECT_EQ(done.write.ticket, ticket);
    EXPECT_EQ(done.write.result, RC_OK);
    EXPECT_TRUE(done.write.sent);
    size_t silentReadings = ReadingsOf(events, 1).size();
    // Station 02's first transfer takes 3 s, so with a worker each the write is done before any of
    // its readings; with one worker the write queues behind that transfer.
    if (parallel) {
        EXPECT_EQ(silentReadings, 0u) << "written before station 02's time-outs ended";
    } else {
        EXPECT_GE(silentReadings, 1u) << "one worker: the write waited for station 02";
    }
    uint16_t word = 0;
    // Reads the word back from the simulator itself, not through the engine.
    ASSERT_TRUE(Station(1).ReadWords(0, 1, AREA_DM, 110, &word, 1));
    EXPECT_EQ(word, 777);
}

INSTANTIATE_TEST_SUITE_P(Workers, WriteWhileSilentTest, ::testing::Values(0, 1), WorkersName);

TEST_F(EngineRunTest, AStopEndsTheTransferInHandAndTellsQueuedWritesAsNotSent) {
    // No healthy station, only silent station 02, so the one transfer in hand never gets an
    // answer.
    MakePlant(0, {2});
    kelomr::StopToken stop;
    kelomr::EngineSettings settings = Settings(50);
    // The stop comes through the token in the settings rather than through a call on the engine.
    settings.stop = stop;
    std::unique_ptr<kelomr::Engine> engine = Started(settings, {Wanted("02DM00100", 20ms)});
    ASSERT_TRUE(engine);
    ASSERT_GE(silent_.Received(30s), 1) << "the transfer is in hand";
    // A write submitted while the read transfer still waits for its time-outs.
    uint64_t ticket = engine->SubmitWrite(engine->Tags()[0].tag, {kelomr::Value{}}, "02DM00100");
    stop.RequestStop();
    std::vector<Event> events = Collect(*engine, nullptr);
    ASSERT_EQ(CountOf(events, EventKind::WRITE_DONE), 1u);
    const Event &done = *std::find_if(events.begin(), events.end(),
                                      [](const Event &event) { return event.kind == EventKind::WRITE_DONE; });
    EXPECT_EQ(done.write.ticket, ticket);
    EXPECT_FALSE(done.write.sent);
    ASSERT_FALSE(done.write.explanation.empty());
    EXPECT_NE(done.write.explanation[0].find("nothing was written"), std::string::npos);
    std::vector<Reading> readings = ReadingsOf(events, 0);
    ASSERT_EQ(readings.size(), 1u) << "the transfer in hand ends and is told";
    EXPECT_TRUE(readings[0].transferred);
    EXPECT_EQ(readings[0].result, RC_LINK_ERROR);
    // At most one transfer's six requests reached the peer, so no transfer began after the stop.
    EXPECT_LE(silent_.Received(), 6);

    // The engine has already ended here; a late write still gets its own WRITE_DONE, marked as not
    // sent.
    uint64_t late = engine->SubmitWrite(engine->Tags()[0].tag, {kelomr::Value{}}, "02DM00100");
    std::vector<Event> after = Collect(*engine, nullptr);
    ASSERT_EQ(after.size(), 1u) << "a write after the stop is told at once";
    EXPECT_EQ(after[0].write.ticket, late);
    EXPECT_FALSE(after[0].write.sent);
}

TEST_F(EngineRunTest, ScanClassesKeepTheirOwnIntervals) {
    MakePlant(1);
    kelomr::EngineSettings settings = Settings();
    settings.rounds = 3;
    // Two classes on one station: DM 100 every 100 ms and DM 101 every 20 ms, each for three
    // rounds, on one worker.
    std::unique_ptr<kelomr::Engine> engine = Started(settings, {Wanted("01DM00100", 100ms), Wanted("01DM00101", 20ms)});
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->WorkerCount(), 1u);
    std::vector<Event> events = Collect(*engine, nullptr);
    std::vector<Reading> slow = ReadingsOf(events, 0);
    std::vector<Reading> fast = ReadingsOf(events, 1);
    ASSERT_EQ(slow.size(), 3u);
    ASSERT_EQ(fast.size(), 3u);
    std::vector<Reading> all = Readings(events);
    // Index among all readings of a tag's reading in a given round.
    auto position = [&all](size_t tag, long round) {
        return std::find_if(all.begin(), all.end(),
                            [&](const Reading &r) { return r.tag == tag && r.round == round; }) -
               all.begin();
    };
    EXPECT_LT(position(1, 3), position(0, 2)) << "the fast class's third round before the slow one's second";
    // Three rounds end for each class.
    EXPECT_EQ(CountOf(events, EventKind::ROUND_END), 6u);
}

TEST_F(EngineRunTest, AWriteToAStationNotPolledGetsAWorker) {
    MakePlant(3);
    // Only station 01 is polled; the write to 03 adds a second worker, checked once the write is
    // done.
    std::unique_ptr<kelomr::Engine> engine = Started(Settings(), {Wanted("01DM00100", 50ms)});
    ASSERT_TRUE(engine);
    kelomr::Tag tag;
    std::string reason;
    ASSERT_EQ(engine->Check({"03DM00105", 0, std::nullopt}, &tag, &reason), RC_OK) << reason;
    kelomr::Value value;
    value.bits = 31337;
    engine->SubmitWrite(tag, {value}, "03DM00105");
    std::vector<Event> events =
        Collect(*engine, [](const std::vector<Event> &seen) { return Has(seen, EventKind::WRITE_DONE); });
    EXPECT_EQ(engine->WorkerCount(), 2u);
    StopAndDrain(*engine);
    ASSERT_TRUE(Has(events, EventKind::WRITE_DONE));
    EXPECT_EQ(events.back().write.result, RC_OK);
    uint16_t word = 0;
    ASSERT_TRUE(Station(3).ReadWords(0, 3, AREA_DM, 105, &word, 1));
    EXPECT_EQ(word, 31337);
}

// Two workers read at once; every trace text that names a tag is told with
// that tag's station and tag, never another worker's.
TEST_F(EngineRunTest, EachDriverTextNamesItsOwnWorkersTransfer) {
    // Each tag is read by a transfer of its own, with a 0 ms interval, for 20 rounds on two
    // stations, so the two workers produce driver texts alongside each other.
    MakePlant(2);
    kelomr::EngineSettings settings = Settings();
    settings.rounds = 20;
    settings.logLevels = LOG_DETAIL | LOG_DRIVER;
    settings.reading.tagByTag = true;
    std::unique_ptr<kelomr::Engine> engine = Started(settings, {Wanted("01DM00100", 0ms), Wanted("02DM00120", 0ms)});
    ASSERT_TRUE(engine);
    Collect(*engine, nullptr);
    engine->Finish();
    // Matches texts naming a tag such as 01DM00100, capturing its two station digits and its DM
    // address.
    const std::regex NAMED(R"(tag '(\d\d)(DM\d{5})')");
    std::map<std::string, int> named;
    for (const enginetest::RecordingLog::Text &text : log_.Texts()) {
        std::smatch match;
        if (!std::regex_search(text.text, match, NAMED)) {
            continue;
        }
        std::string tag = match[1].str() + match[2].str();
        ++named[tag];
        EXPECT_EQ(text.context.tag, tag) << text.text;
        // The station in the context must be the number in the tag's first two digits, and the
        // worker number at least 1.
        EXPECT_EQ(text.context.station, std::stoi(match[1].str())) << text.text;
        EXPECT_GE(text.context.worker, 1) << text.text;
    }
    // At least one named text per tag for each of the 20 rounds.
    EXPECT_GE(named["01DM00100"], 20);
    EXPECT_GE(named["02DM00120"], 20);
}

} // namespace
