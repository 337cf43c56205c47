/*
 * Builds an in-process plant and engine for the engine tests. MakePlant starts one simulator per
 * healthy station with its DM words filled, then writes kelOMR01.int and finsgw.conf so healthy
 * stations route to their simulator's UDP port and silent ones to the SilentPeer's port. Settings
 * points an engine at that folder, the driver and the RecordingLog, and Open or Started builds it;
 * Collect then pulls events until a predicate is met or the engine ends, and the free helpers
 * filter them. RecordingLog stores every driver text and notice under one mutex, and TearDown
 * stops the simulators.
 */
#include "tests/engine/engine_fixture.h"

#include <algorithm>

namespace enginetest {

using namespace std::chrono_literals;

// Appends under the lock, so texts from several threads and a Texts() call never interleave.
void RecordingLog::DriverText(int level, const std::string &text, const kelomr::LogContext &context) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back({level, text, context});
}

// A notice is kept with level 0 and an empty context; its own level is dropped.
void RecordingLog::Notice(kelomr::NoticeLevel, const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back({0, text, {}});
}

// Returns a copy taken under the lock, so the caller may go through it while texts still arrive.
std::vector<RecordingLog::Text> RecordingLog::Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

void EngineTest::SetUp() {
    // DRIVER_LIBRARY comes from the build; when it is empty every test of this fixture is skipped.
    if (std::string(DRIVER_LIBRARY).empty()) {
        GTEST_SKIP() << "the shipped driver is not part of this build";
    }
    // Silent stations are routed to this port, so it must be bound.
    ASSERT_NE(silent_.Port(), 0);
}

void EngineTest::TearDown() {
    for (std::unique_ptr<finsim::Simulator> &simulator : simulators_) {
        simulator->Stop();
    }
}

void EngineTest::MakePlant(int healthy, const std::vector<int> &silent) {
    std::string stations;
    std::string routes = "local 0.250.0\n";
    for (int station = 1; station <= healthy; ++station) {
        // Each healthy station is node `station` on network 0 of a simulator of its own.
        auto node = static_cast<uint8_t>(station);
        auto simulator =
            std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, node, finsim::Series::CS}});
        simulator->SetTransports(true, false);
        ASSERT_TRUE(simulator->Start()) << simulator->LastError();
        // DM 100 to 299 hold station * 1000 + offset, so station 2's DM 150 reads 2050.
        std::vector<uint16_t> words(200);
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = static_cast<uint16_t>(station * 1000 + i);
        }
        ASSERT_TRUE(simulator->WriteWords(0, node, AREA_DM, 100, words.data(), words.size()));
        routes +=
            "route 0." + std::to_string(station) + " udp 127.0.0.1:" + std::to_string(simulator->UdpPort()) + "\n";
        simulators_.push_back(std::move(simulator));
    }
    std::vector<int> all;
    for (int station = 1; station <= healthy; ++station) {
        all.push_back(station);
    }
    for (int station : silent) {
        all.push_back(station);
        routes += "route 0." + std::to_string(station) + " udp 127.0.0.1:" + std::to_string(silent_.Port()) + "\n";
    }
    // The station file lists healthy and silent stations together in ascending order.
    std::sort(all.begin(), all.end());
    for (int station : all) {
        char line[64];
        std::snprintf(line, sizeof line, "%02d=0.%d.0\n%02d=CS1\n", station, station, station);
        stations += line;
    }
    folder_.WriteFile("kelOMR01.int", stations);
    folder_.WriteFile("finsgw.conf", routes);
}

kelomr::EngineSettings EngineTest::Settings(int timeout) {
    kelomr::EngineSettings settings;
    settings.driverPath = DRIVER_LIBRARY;
    settings.folder = folder_.Path();
    settings.timeout = timeout;
    settings.log = &log_;
    return settings;
}

// EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions returning void;
// callers check the null themselves.
std::unique_ptr<kelomr::Engine> EngineTest::Open(const kelomr::EngineSettings &settings) {
    kelomr::EngineError error;
    std::unique_ptr<kelomr::Engine> engine = kelomr::Engine::Open(settings, &error);
    EXPECT_TRUE(engine) << error.text;
    return engine;
}

std::unique_ptr<kelomr::Engine> EngineTest::Started(const kelomr::EngineSettings &settings,
                                                    const std::vector<kelomr::WantedTag> &tags) {
    // Open has already recorded a failure when it returns null.
    std::unique_ptr<kelomr::Engine> engine = Open(settings);
    if (!engine) {
        return nullptr;
    }
    engine->SetTags(tags);
    kelomr::EngineError error;
    if (!engine->Start(&error)) {
        ADD_FAILURE() << error.text;
        return nullptr;
    }
    return engine;
}

kelomr::WantedTag EngineTest::Wanted(const std::string &text, std::chrono::milliseconds interval) {
    kelomr::WantedTag wanted;
    wanted.name = text;
    // The address text serves as both the tag's name and its request.
    wanted.request.text = text;
    wanted.interval = interval;
    return wanted;
}

std::vector<kelomr::Event> EngineTest::Collect(kelomr::Engine &engine,
                                               const std::function<bool(const std::vector<kelomr::Event> &)> &enough) {
    std::vector<kelomr::Event> events;
    for (;;) {
        kelomr::Event event;
        // The 60 s bound applies to each event, not to the whole collection.
        kelomr::WaitResult result = engine.WaitEvent(&event, std::chrono::steady_clock::now() + 60s);
        if (result == kelomr::WaitResult::ENDED) {
            return events;
        }
        if (result == kelomr::WaitResult::TIMEOUT) {
            ADD_FAILURE() << "no event for 60 s";
            return events;
        }
        events.push_back(std::move(event));
        // A null `enough` collects until the engine ends.
        if (enough && enough(events)) {
            return events;
        }
    }
}

std::vector<kelomr::Reading> Readings(const std::vector<kelomr::Event> &events) {
    std::vector<kelomr::Reading> readings;
    for (const kelomr::Event &event : events) {
        if (event.kind == kelomr::EventKind::READING) {
            readings.push_back(event.reading);
        }
    }
    return readings;
}

std::vector<kelomr::Reading> ReadingsOf(const std::vector<kelomr::Event> &events, size_t tag) {
    std::vector<kelomr::Reading> readings;
    for (const kelomr::Reading &reading : Readings(events)) {
        if (reading.tag == tag) {
            readings.push_back(reading);
        }
    }
    return readings;
}

size_t CountOf(const std::vector<kelomr::Event> &events, kelomr::EventKind kind) {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [kind](const kelomr::Event &event) { return event.kind == kind; }));
}

} // namespace enginetest
