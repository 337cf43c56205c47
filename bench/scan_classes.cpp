// bench_scan_classes: rows of a tag file in two scan classes, counted at the
// controllers. Station 01's rows are read every 100 ms, station 02's every
// 1000 ms, both on one worker (so that the classes share its time) and then
// with a worker each; each finsim server counts the memory area reads it
// served while the slow class makes ten rounds (ten seconds). The fast class
// should be read ten times as often.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/plant.h"
#include "host/engine/engine.h"
#include "sim/simulator.h"

namespace bench {

namespace {

constexpr int FAST_MS = 100;
constexpr int SLOW_MS = 1000;
constexpr int DEFAULT_SLOW_ROUNDS = 10;
constexpr double RATIO_GOAL = static_cast<double>(SLOW_MS) / FAST_MS;
constexpr double RATIO_TOLERANCE = 0.1; // within 10 % of the goal

// Twenty rows a station, of several types, close enough to share a block;
// double words at even addresses.
std::string TagFileText() {
    struct Type {
        const char *name;
        int words;
    };
    const Type types[] = {{"int16", 1},   {"uint16", 1}, {"int32", 2},   {"uint32", 2},
                          {"float32", 2}, {"int64", 4},  {"float64", 4}, {"bcd16", 1}};
    std::string text = "name,address,type,interval\n";
    for (int station = 1; station <= 2; ++station) {
        int word = 100;
        for (int row = 0; row < 20; ++row) {
            const Type &type = types[row % 8];
            word += type.words > 1 && word % 2 != 0 ? 1 : 0;
            char line[128];
            std::snprintf(line, sizeof line, "s%d/row%02d,%02dDM%05d,%s,%d\n", station, row, station, word, type.name,
                          station == 1 ? FAST_MS : SLOW_MS);
            text += line;
            word += type.words;
        }
    }
    return text;
}

struct ClassRun {
    uint64_t fastReads = 0; // memory area reads station 01's controller served
    uint64_t slowReads = 0;
    double seconds = 0;
};

class ScanClassBench {
  public:
    explicit ScanClassBench(const Options &options) : slowRounds_(ExchangesOr(options, DEFAULT_SLOW_ROUNDS)) {}
    void Run(const Options &options);

  private:
    void StartPlant();
    ClassRun RunOnce(int workers);

    int slowRounds_;
    testsupport::TempFolder folder_{"bench-scan"};
    std::vector<std::unique_ptr<finsim::Simulator>> controllers_;
};

void ScanClassBench::StartPlant() {
    std::string routes = "local 0.250.0\n";
    std::vector<uint16_t> words(100, 0x0012);
    for (int station = 1; station <= 2; ++station) {
        std::unique_ptr<finsim::Simulator> controller = UdpController(station, 100, words);
        routes +=
            "route 0." + std::to_string(station) + " udp 127.0.0.1:" + std::to_string(controller->UdpPort()) + "\n";
        controllers_.push_back(std::move(controller));
    }
    folder_.WriteFile("kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n02=CS1\n");
    folder_.WriteFile("finsgw.conf", routes);
}

ClassRun ScanClassBench::RunOnce(int workers) {
    kelomr::EngineSettings settings;
    settings.driverPath = SCAN_DRIVER;
    settings.folder = folder_.Path();
    settings.workers = workers;
    kelomr::EngineError error;
    std::unique_ptr<kelomr::Engine> engine = kelomr::Engine::Open(settings, &error);
    if (!engine) {
        Die(error.text);
    }
    kelomr::TagList list = engine->ResolveTagFile(kelomr::ParseTagFile("scan.csv", TagFileText()));
    if (!list.findings.empty()) {
        Die(kelomr::FindingText(list.findings.front()));
    }
    std::vector<kelomr::WantedTag> wantedTags;
    for (const kelomr::ResolvedTag &tag : list.tags) {
        wantedTags.push_back(kelomr::WantedRow(tag, std::chrono::seconds(1)));
    }
    engine->SetTags(wantedTags);
    for (std::unique_ptr<finsim::Simulator> &controller : controllers_) {
        controller->ResetCounters();
    }
    Clock::time_point start = Clock::now();
    if (!engine->Start(&error)) {
        Die(error.text);
    }
    kelomr::Event event;
    for (;;) {
        if (engine->WaitEvent(&event, Clock::now() + std::chrono::seconds(30)) != kelomr::WaitResult::EVENT) {
            Die("no event for 30 s");
        }
        if (event.kind == kelomr::EventKind::READING && event.reading.result != RC_OK) {
            Die(engine->Tags()[event.reading.tag].wanted.name + " failed");
        }
        if (event.kind == kelomr::EventKind::ROUND_END && event.roundEnd.intervalMs == SLOW_MS &&
            event.roundEnd.round >= slowRounds_) {
            break;
        }
    }
    // Counted just before the slow class's next round is due: the fast class
    // has had as many intervals of its own as fit in the slow rounds' time.
    Clock::time_point end = start + std::chrono::milliseconds(slowRounds_ * SLOW_MS - FAST_MS / 2);
    while (Clock::now() < end) {
        engine->WaitEvent(&event, end);
    }
    ClassRun run;
    run.seconds = SecondsSince(start);
    run.fastReads = controllers_[0]->GetCounters().areaReads;
    run.slowReads = controllers_[1]->GetCounters().areaReads;
    engine->Stop();
    engine->Finish();
    return run;
}

void ScanClassBench::Run(const Options &options) {
    StartPlant();
    Table table({"workers", "seconds", "reads at 100 ms", "reads at 1000 ms", "ratio"});
    double worst = RATIO_GOAL;
    for (int run = 0; run < options.rounds; ++run) {
        for (int workers : {1, 0}) {
            ClassRun result = RunOnce(workers);
            double ratio = static_cast<double>(result.fastReads) / static_cast<double>(result.slowReads);
            worst = std::fabs(ratio - RATIO_GOAL) > std::fabs(worst - RATIO_GOAL) ? ratio : worst;
            table.Add({workers == 1 ? "one for both" : "a worker each", Fixed(result.seconds, 2),
                       Whole(static_cast<double>(result.fastReads)), Whole(static_cast<double>(result.slowReads)),
                       Fixed(ratio, 2)});
        }
    }
    table.Print("20 typed rows a station (one block a round each), station 01 every " + std::to_string(FAST_MS) +
                " ms, station 02 every " + std::to_string(SLOW_MS) + " ms, until the slow class has made " +
                std::to_string(slowRounds_) + " rounds; reads counted by each finsim server");
    bool met = std::fabs(worst - RATIO_GOAL) <= RATIO_TOLERANCE * RATIO_GOAL;
    std::printf("the fast class is read %s times as often as the slow one at worst (goal %.0f within %.0f %%: %s)\n",
                Fixed(worst, 2).c_str(), RATIO_GOAL, RATIO_TOLERANCE * 100, met ? "met" : "NOT met");
}

} // namespace

} // namespace bench

int main(int argc, char **argv) {
    return bench::BenchmarkMain(argc, argv,
                                "Two scan classes of a tag file (100 ms and 1000 ms), counted at the controllers.",
                                [](const bench::Options &options, const char *) {
                                    bench::ScanClassBench(options).Run(options);
                                    return 0;
                                });
}
