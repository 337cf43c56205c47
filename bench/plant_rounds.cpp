// bench_plant: a plant of controllers polled through kelomr's engine. Eight
// controllers, each a finsim server on a thread of its own that answers
// every command 5 ms late, one block of words each: the round time with a
// worker for each controller, against one worker for all (as kelomr polled
// before) and against the slowest controller alone. Then a ninth station
// that never answers: the healthy stations' update interval against the set
// interval and against one worker for all, and the latency of a write to a
// healthy station meanwhile, against the time of one exchange.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/plant.h"
#include "host/engine/engine.h"
#include "sim/simulator.h"
#include "tests/support/silent_peer.h"

namespace bench {

namespace {

// Stations 1 to 8 are the controllers, and each station number is also its FINS node number.
constexpr int CONTROLLERS = 8;
// The delay every controller adds before it answers a command.
constexpr int DELAY_MS = 5;
constexpr int BLOCK_WORDS = 100;
// Station 9 is routed to the silent peer, which never answers.
constexpr int SILENT = CONTROLLERS + 1;
// This is the number of rounds in a RoundSeconds run unless ExchangesOr finds another count in the
// options. The silent runs use it as well, at 200 ms a round, so 40 gives 8 s.
constexpr int DEFAULT_ROUNDS_A_RUN = 40;
constexpr auto INTERVAL = std::chrono::milliseconds(100);
constexpr int SILENT_TIMEOUT = 50; // 0.5 s a receive, six attempts: 3 s a try
// Goals: a worker each takes at most 1.25 times the slowest controller alone and is at least 6
// times shorter than one worker. Healthy intervals stay within 1.1 times INTERVAL, that is 110 ms,
// while the silent station times out. A write takes under 3 median exchanges.
constexpr double ALONE_GOAL = 1.25;
constexpr double SEQUENTIAL_GOAL = 6;
constexpr double INTERVAL_GOAL = 1.1;
constexpr double WRITE_GOAL = 3;

// For example, station 3 gives "03DM00000", the first word of its block.
std::string TagOf(int station) {
    char text[32];
    std::snprintf(text, sizeof text, "%02dDM00000", station);
    return text;
}

// Declared ahead so that PlantBench's methods can call it before its definition below.
void StartEngine(kelomr::Engine &engine);

const char *Met(bool met) {
    return met ? "met" : "NOT met";
}

// What a run with the silent station saw of the healthy ones.
struct SilentRun {
    double intervalMs = 0;    // mean time between two readings of a healthy tag
    double exchangeMs = 0;    // median latency of a healthy read
    double writeMedianMs = 0; // a write to station 01, from its submission to its result
    double writeMaxMs = 0;
    // The number of writes that completed during the run.
    size_t writes = 0;
};

class PlantBench {
  public:
    // roundsARun_ is fixed at construction and sets both the length of a RoundSeconds run and the
    // duration of a silent run.
    explicit PlantBench(const Options &options)
        : options_(options), roundsARun_(ExchangesOr(options, DEFAULT_ROUNDS_A_RUN)) {}
    void Run();

  private:
    void StartPlant();
    kelomr::EngineSettings Settings(int workers, int timeout) const;
    // The engine with a block of each station to read, not started yet.
    std::unique_ptr<kelomr::Engine> Open(const kelomr::EngineSettings &settings,
                                         const std::vector<int> &stations) const;
    // Seconds a round of `stations` takes, rounds without pause.
    double RoundSeconds(int workers, const std::vector<int> &stations) const;
    SilentRun WithSilentStation(int workers) const;

    Options options_;
    int roundsARun_;
    // Holds the station and routing files that every engine opened here reads.
    testsupport::TempFolder folder_{"bench-plant"};
    std::vector<std::unique_ptr<finsim::Simulator>> controllers_;
    // Its port is routed as station 9. It receives commands and never replies.
    testsupport::SilentPeer silent_;
};

// Starts the eight delayed controllers, each on its own UDP port, then writes the station and
// routing files for all nine stations into folder_. Engines opened later depend on both.
void PlantBench::StartPlant() {
    std::string stations;
    std::string routes = "local 0.250.0\n";
    std::vector<uint16_t> words(BLOCK_WORDS);
    for (int station = 1; station <= CONTROLLERS; ++station) {
        for (int i = 0; i < BLOCK_WORDS; ++i) {
            // Word i of station s holds s * 1000 + i; for example, word 42 of station 3 holds
            // 3042, so no two blocks are alike.
            words[static_cast<size_t>(i)] = static_cast<uint16_t>(station * 1000 + i);
        }
        // The station number doubles as the node number, and the block starts at DM 0.
        std::unique_ptr<finsim::Simulator> controller = UdpController(station, 0, words);
        finsim::Faults faults;
        faults.delayMs = DELAY_MS;
        controller->SetFaults(faults);
        // The route uses the port this controller was given when it started.
        routes +=
            "route 0." + std::to_string(station) + " udp 127.0.0.1:" + std::to_string(controller->UdpPort()) + "\n";
        controllers_.push_back(std::move(controller));
    }
    routes += "route 0." + std::to_string(SILENT) + " udp 127.0.0.1:" + std::to_string(silent_.Port()) + "\n";
    // All nine stations are listed, each as a CS1 at node 0.N.0, the silent one included.
    for (int station = 1; station <= SILENT; ++station) {
        char line[64];
        std::snprintf(line, sizeof line, "%02d=0.%d.0\n%02d=CS1\n", station, station, station);
        stations += line;
    }
    folder_.WriteFile("kelOMR01.int", stations);
    folder_.WriteFile("finsgw.conf", routes);
}

kelomr::EngineSettings PlantBench::Settings(int workers, int timeout) const {
    kelomr::EngineSettings settings;
    settings.driverPath = PLANT_DRIVER;
    settings.folder = folder_.Path();
    // RoundSeconds passes 100 and the silent runs pass SILENT_TIMEOUT.
    settings.timeout = timeout;
    settings.workers = workers;
    return settings;
}

std::unique_ptr<kelomr::Engine> PlantBench::Open(const kelomr::EngineSettings &settings,
                                                 const std::vector<int> &stations) const {
    kelomr::EngineError error;
    std::unique_ptr<kelomr::Engine> engine = kelomr::Engine::Open(settings, &error);
    if (!engine) {
        Die(error.text);
    }
    std::vector<kelomr::WantedTag> wantedTags;
    for (int station : stations) {
        std::string tag = TagOf(station);
        // With a round count set, tags are read back to back (interval 0); without one, each is
        // read every INTERVAL.
        std::chrono::milliseconds interval = settings.rounds ? std::chrono::milliseconds(0) : INTERVAL;
        // The name is, for example, "03DM00000:100", and the tag reads BLOCK_WORDS words from the
        // station's first DM word.
        wantedTags.push_back({tag + ":" + std::to_string(BLOCK_WORDS), {tag, BLOCK_WORDS, std::nullopt}, interval});
    }
    // SetTags gives back one PolledTag per wanted tag; any refused tag ends the benchmark.
    for (const kelomr::PolledTag &tag : engine->SetTags(wantedTags)) {
        if (!tag.Usable()) {
            Die("the driver refused " + tag.wanted.name + ": " + tag.refusal);
        }
    }
    return engine;
}

void StartEngine(kelomr::Engine &engine) {
    kelomr::EngineError error;
    if (!engine.Start(&error)) {
        Die(error.text);
    }
}

// Timing starts just before Start, so the engine's start counts. It ends when WaitEvent returns
// anything but an event, or after 60 s without one. The total is divided by the round count; for
// example, 40 rounds in 0.8 s give 0.02 s a round.
double PlantBench::RoundSeconds(int workers, const std::vector<int> &stations) const {
    kelomr::EngineSettings settings = Settings(workers, 100);
    settings.rounds = roundsARun_;
    std::unique_ptr<kelomr::Engine> engine = Open(settings, stations);
    Clock::time_point start = Clock::now();
    StartEngine(*engine);
    kelomr::Event event;
    while (engine->WaitEvent(&event, Clock::now() + std::chrono::seconds(60)) == kelomr::WaitResult::EVENT) {
        // Events other than readings are ignored, and any failed reading ends the benchmark.
        if (event.kind == kelomr::EventKind::READING && event.reading.result != RC_OK) {
            Die(engine->Tags()[event.reading.tag].wanted.name + " failed");
        }
    }
    double seconds = SecondsSince(start);
    // Finish runs after the clock is read, so it is not part of the round time.
    engine->Finish();
    return seconds / roundsARun_;
}

SilentRun PlantBench::WithSilentStation(int workers) const {
    std::vector<int> stations;
    for (int station = 1; station <= SILENT; ++station) {
        stations.push_back(station);
    }
    // All nine stations share the short time-out, so each try at the silent station takes about 3
    // s while the healthy ones keep being polled.
    std::unique_ptr<kelomr::Engine> engine = Open(Settings(workers, SILENT_TIMEOUT), stations);
    StartEngine(*engine);
    kelomr::Tag written;
    std::string reason;
    // The write target is checked once after the start. DM 200 lies outside station 1's read block
    // of words 0 to 99.
    if (engine->Check({"01DM00200", 0, std::nullopt}, &written, &reason) != RC_OK) {
        Die("the driver refused 01DM00200: " + reason);
    }
    // For example, 40 rounds give an 8 s run.
    auto duration = std::chrono::milliseconds(200) * roundsARun_;
    Clock::time_point start = Clock::now();
    Clock::time_point end = start + duration;
    // Indexed by station number, so slot 0 stays empty and the silent station has no slot.
    std::vector<std::vector<kelomr::WallTime>> readAt(CONTROLLERS + 1);
    std::vector<double> exchanges;
    std::vector<double> writes;
    // At most one write is in flight at a time. The first is due 37 ms after the start.
    bool writing = false;
    Clock::time_point submitted = start;
    Clock::time_point nextWrite = start + std::chrono::milliseconds(37);
    for (Clock::time_point now = start; now < end; now = Clock::now()) {
        if (!writing && now >= nextWrite) {
            kelomr::Value value;
            // Each write carries the count of writes done so far, so successive values differ.
            value.bits = static_cast<uint32_t>(writes.size());
            engine->SubmitWrite(written, {value}, "01DM00200");
            writing = true;
            submitted = now;
        }
        kelomr::Event event;
        // Waits at most 10 ms so that a due write goes in on time, and never past the end of the
        // run.
        if (engine->WaitEvent(&event, std::min(end, now + std::chrono::milliseconds(10))) !=
            kelomr::WaitResult::EVENT) {
            continue;
        }
        // A write is timed from its submission to its WRITE_DONE. The next is due 13 to 31 ms
        // later; for example, after the fourth write it is 13 + 4 * 3 = 25 ms.
        if (event.kind == kelomr::EventKind::WRITE_DONE && writing) {
            writes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - submitted).count());
            writing = false;
            // Staggered, so that writes meet the worker at every point of its transfer.
            nextWrite = Clock::now() + std::chrono::milliseconds(13 + static_cast<int>(writes.size() % 7) * 3);
        }
        const kelomr::Reading &reading = event.reading;
        int station = engine->Tags()[reading.tag].Station();
        // Only READING events from the eight healthy stations are recorded.
        if (event.kind != kelomr::EventKind::READING || station == SILENT) {
            continue;
        }
        // A failed read of a healthy station ends the benchmark, even while station 9 times out.
        if (reading.result != RC_OK) {
            Die(engine->Tags()[reading.tag].wanted.name + " failed");
        }
        // Readings keep the engine's wall time of each reading, which is used below for the update
        // interval.
        readAt[static_cast<size_t>(station)].push_back(reading.time);
        exchanges.push_back(reading.latencyMs);
    }
    // The engine is stopped and finished before the results are worked out, so nothing more
    // arrives.
    engine->Stop();
    engine->Finish();
    SilentRun run;
    std::vector<double> intervals;
    for (int station = 1; station <= CONTROLLERS; ++station) {
        const std::vector<kelomr::WallTime> &times = readAt[static_cast<size_t>(station)];
        // A station read fewer than twice counts as updated once in the whole run, for example
        // 8000 ms. Otherwise its mean gap is the span over the gaps; for example, 81 readings over
        // 8000 ms give 100 ms.
        double ms = times.size() < 2 ? std::chrono::duration<double, std::milli>(duration).count()
                                     : std::chrono::duration<double, std::milli>(times.back() - times.front()).count() /
                                           static_cast<double>(times.size() - 1);
        intervals.push_back(ms);
    }
    // The slowest healthy station is the one reported.
    run.intervalMs = *std::max_element(intervals.begin(), intervals.end());
    run.exchangeMs = Median(exchanges);
    run.writes = writes.size();
    run.writeMedianMs = Median(writes);
    // Without any completed write, the maximum is reported as 0.
    run.writeMaxMs = writes.empty() ? 0 : *std::max_element(writes.begin(), writes.end());
    return run;
}

// Starts the plant once, then times the rounds and the silent runs on the same controllers and
// files.
void PlantBench::Run() {
    StartPlant();
    std::vector<int> healthy;
    for (int station = 1; station <= CONTROLLERS; ++station) {
        healthy.push_back(station);
    }
    std::vector<double> parallel;
    std::vector<double> sequential;
    std::vector<double> alone;
    // The three take turns in every round of the benchmark.
    for (int round = 0; round < options_.rounds; ++round) {
        // Workers 0 is the setting the table calls a worker each, and 1 is one worker for all.
        parallel.push_back(RoundSeconds(0, healthy));
        sequential.push_back(RoundSeconds(1, healthy));
        double slowest = 0;
        // Each controller is timed alone, and the slowest of the eight counts for this round.
        for (int station : healthy) {
            slowest = std::max(slowest, RoundSeconds(0, {station}));
        }
        alone.push_back(slowest);
    }
    // Medians of seconds per round, converted to milliseconds.
    double parallelMs = Median(parallel) * 1000;
    double sequentialMs = Median(sequential) * 1000;
    double aloneMs = Median(alone) * 1000;
    Table rounds({"round of 8 controllers", "round ms", "rounds/s"});
    rounds.Add({"a worker each", Fixed(parallelMs, 2), Fixed(1000 / parallelMs, 1)});
    rounds.Add({"one worker for all (--workers 1)", Fixed(sequentialMs, 2), Fixed(1000 / sequentialMs, 1)});
    rounds.Add({"the slowest controller alone", Fixed(aloneMs, 2), Fixed(1000 / aloneMs, 1)});
    rounds.Print("8 finsim controllers, each on a thread of its own answering " + std::to_string(DELAY_MS) +
                 " ms late, one block of " + std::to_string(BLOCK_WORDS) + " words each; " +
                 std::to_string(roundsARun_) + " rounds without pause a run, median of " +
                 std::to_string(options_.rounds) + " runs each, taking turns");
    // For example, 6 ms in parallel against 5.5 ms alone gives 1.09, within 1.25.
    double againstAlone = parallelMs / aloneMs;
    // For example, 48 ms with one worker over 6 ms in parallel gives 8, which meets the goal of 6.
    double againstSequential = sequentialMs / parallelMs;
    std::printf("a worker each: %s times the slowest controller alone (goal at most %.2f: %s), %s times shorter "
                "than one worker for all (goal %.0f: %s)\n",
                Fixed(againstAlone, 2).c_str(), ALONE_GOAL, Met(againstAlone <= ALONE_GOAL),
                Fixed(againstSequential, 1).c_str(), SEQUENTIAL_GOAL, Met(againstSequential >= SEQUENTIAL_GOAL));

    // Each silent run opens and starts an engine of its own with all nine stations.
    SilentRun each = WithSilentStation(0);
    SilentRun one = WithSilentStation(1);
    Table silent(
        {"with station 09 silent", "healthy interval ms", "exchange ms", "write median ms", "write max ms", "writes"});
    silent.Add({"a worker each", Fixed(each.intervalMs, 1), Fixed(each.exchangeMs, 2), Fixed(each.writeMedianMs, 2),
                Fixed(each.writeMaxMs, 2), Whole(static_cast<double>(each.writes))});
    silent.Add({"one worker for all (--workers 1)", Fixed(one.intervalMs, 1), Fixed(one.exchangeMs, 2),
                Fixed(one.writeMedianMs, 2), Fixed(one.writeMaxMs, 2), Whole(static_cast<double>(one.writes))});
    long intervalMs = std::chrono::duration_cast<std::chrono::milliseconds>(INTERVAL).count();
    silent.Print("8 controllers as above polled every " + std::to_string(intervalMs) +
                 " ms and a ninth that never answers (time-out 0.5 s, six attempts a try), " +
                 std::to_string(200 * roundsARun_ / 1000.0).substr(0, 4) +
                 " s a run; the interval is the slowest healthy station's mean; a write to 01DM00200 goes in "
                 "whenever the last one is done");
    // For example, a 104 ms interval over the set 100 ms gives 1.04.
    double interval = each.intervalMs / static_cast<double>(intervalMs);
    // The write median in units of the median read latency of the same run.
    double writeExchanges = each.writeMedianMs / each.exchangeMs;
    std::printf("a worker each: healthy stations updated every %s times the set interval (goal at most %.1f: %s), "
                "%s times as often as with one worker for all; a write to a healthy station takes %s exchanges' "
                "time (goal under %.0f: %s)\n",
                Fixed(interval, 2).c_str(), INTERVAL_GOAL, Met(interval <= INTERVAL_GOAL),
                Fixed(one.intervalMs / each.intervalMs, 1).c_str(), Fixed(writeExchanges, 2).c_str(), WRITE_GOAL,
                Met(writeExchanges < WRITE_GOAL));
}

} // namespace

} // namespace bench

int main(int argc, char **argv) {
    return bench::BenchmarkMain(
        argc, argv,
        "A plant of 8 controllers and a silent one through kelomr's engine: a worker each against one for all.",
        [](const bench::Options &options, const char *) {
            // Main's function returns 0 when the run ends; any failure has already ended the
            // program through Die.
            bench::PlantBench(options).Run();
            return 0;
        });
}
