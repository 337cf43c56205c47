// bench_poll: poll rounds of a plant's tag list (bench/plant_tags.txt, about
// 200 tags over a CS and a classic controller) through kelomr's read plan,
// against the same rounds tag by tag, with finsim answering every command
// after a controller's delay. The two modes take turns in the same run; the
// exchanges of a round are counted by finsim.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "host/engine/read_planner.h"
#include "sim/simulator.h"

namespace bench {

namespace {

// Every command finsim answers waits this long first.
constexpr int DELAY_MS = 2;
// Goals: the tag-by-tag mode needs at least 10 times the exchanges of the planned one, and rounds
// at least 8 times as long.
constexpr double EXCHANGE_GOAL = 10;
constexpr double ROUND_GOAL = 8;

// One way to poll the list: its read plan, the time of each round and the exchanges of its latest
// round.
struct Mode {
    const char *name;
    bool tagByTag;
    std::unique_ptr<kelomr::ReadPlan> plan;
    std::vector<double> seconds;
    // Overwritten by every round, so it holds the count of the last one.
    size_t exchanges = 0;
};

// Blank lines and lines that start with # are skipped; every other line is kept whole as a tag
// text.
std::vector<std::string> PlantTags() {
    std::ifstream file(PLANT_TAGS);
    if (!file) {
        Die(std::string("cannot read the tag list ") + PLANT_TAGS);
    }
    std::vector<std::string> tags;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') {
            tags.push_back(line);
        }
    }
    return tags;
}

class PollBench {
  public:
    explicit PollBench(const Options &options) : options_(options) {}
    // Reset in the body, so the instance goes before any member is destroyed, the plans in modes_
    // included.
    ~PollBench() { instance_.reset(); }
    void Run();

  private:
    void StartPlant();
    void CheckTags();
    std::vector<kelomr::TagReading> Round(Mode &mode);
    void Print();

    Options options_;
    testsupport::WorkingFolder folder_{"bench"};
    // One simulator serves node 1 as a CS and node 2 as a classic controller.
    finsim::Simulator simulator_{{{0, 1, finsim::Series::CS}, {0, 2, finsim::Series::CLASSIC}}};
    kelomr::LogRouter log_; // the texts stay with their instance
    std::unique_ptr<kelomr::DriverLibrary> driver_;
    std::unique_ptr<kelomr::Instance> instance_;
    std::vector<kelomr::Tag> tags_;
    Mode modes_[2] = {{"planned", false, nullptr, {}, 0}, {"tag by tag", true, nullptr, {}, 0}};
};

// Words of every kind the list reads, changing from word to word.
void Preset(finsim::Simulator &simulator, uint8_t node, uint8_t area, uint32_t first, size_t count, bool flags) {
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i) {
        // With flags set, every third word is 1 and the rest 0. Otherwise nine patterns repeat;
        // for example, i = 2 gives 0x0123 + 0x0222 = 0x0345.
        words[i] = flags ? static_cast<uint16_t>(i % 3 == 0) : static_cast<uint16_t>(0x0123 + 0x0111 * (i % 9));
    }
    if (!simulator.WriteWords(0, node, area, first, words.data(), count)) {
        Die("cannot preset the simulator's memory");
    }
}

void PollBench::StartPlant() {
    Preset(simulator_, 1, 0x82, 1000, 400, false);
    Preset(simulator_, 1, 0xB2, 0, 100, false);
    Preset(simulator_, 1, 0x09, 0, 100, true);
    Preset(simulator_, 2, 0x82, 2000, 400, false);
    Preset(simulator_, 2, 0x80, 1000, 200, false);
    Preset(simulator_, 2, 0x01, 0, 100, true);
    Preset(simulator_, 2, 0x81, 0, 100, false);
    // Memory is preset and transports chosen before Start; the delay is set only once the
    // simulator runs.
    simulator_.SetTransports(true, false);
    if (!simulator_.Start()) {
        Die("finsim: " + simulator_.LastError());
    }
    finsim::Faults faults;
    faults.delayMs = DELAY_MS;
    simulator_.SetFaults(faults);
    std::string port = std::to_string(simulator_.UdpPort());
    // Station 01 gets a CS1 line and station 02 does not.
    folder_.WriteFile("kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n");
    // Both routes point at the one UDP port of the simulator that serves both nodes.
    folder_.WriteFile("finsgw.conf",
                      "local 0.250.0\nroute 0.1 udp 127.0.0.1:" + port + "\nroute 0.2 udp 127.0.0.1:" + port + "\n");
    std::string error;
    driver_ = kelomr::DriverLibrary::Open(POLL_DRIVER, &error);
    if (!driver_) {
        Die(error);
    }
    // Texts at the LOG_DRIVER levels go to log_, which the instance is built on below.
    driver_->SetLogSink(&kelomr::LogRouter::Sink, &log_);
    driver_->SetLogLevels(LOG_DRIVER);
    instance_ = std::make_unique<kelomr::Instance>(*driver_, log_);
    if (!instance_->Start(1, 100, &error)) {
        Die(error);
    }
}

void PollBench::CheckTags() {
    std::vector<std::string> texts = PlantTags();
    // tags_ is sized once, before any pointer into it is taken, so the pointers the plans keep
    // stay valid.
    tags_.resize(texts.size());
    std::vector<const kelomr::Tag *> tags;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string reason;
        if (kelomr::CheckTag(*instance_, {texts[i], 0, std::nullopt}, &tags_[i], &reason) != RC_OK) {
            Die("the driver refused " + texts[i] + ": " + reason);
        }
        tags.push_back(&tags_[i]);
    }
    for (Mode &mode : modes_) {
        // Both plans get the same tag pointers and the same checker, and differ only in the
        // tagByTag flag.
        mode.plan = std::make_unique<kelomr::ReadPlan>(tags, kelomr::PlanSettings{16, mode.tagByTag},
                                                       kelomr::CheckerOf(*instance_));
    }
}

std::vector<kelomr::TagReading> PollBench::Round(Mode &mode) {
    std::vector<kelomr::TagReading> readings;
    readings.reserve(tags_.size());
    // A round's exchanges are the growth of the simulator's areaReads counter from here to the end
    // of the round.
    uint64_t before = simulator_.GetCounters().areaReads;
    Clock::time_point start = Clock::now();
    // A fresh PlannedRound per round, read tag by tag in list order.
    kelomr::PlannedRound round(*instance_, *mode.plan);
    for (size_t i = 0; i < tags_.size(); ++i) {
        readings.push_back(round.Read(i));
    }
    // The time is taken before the results are checked, so the check is not counted.
    mode.seconds.push_back(SecondsSince(start));
    mode.exchanges = simulator_.GetCounters().areaReads - before;
    for (size_t i = 0; i < tags_.size(); ++i) {
        if (readings[i].transfer.result != RC_OK) {
            Die(tags_[i].text + " failed in a " + mode.name + " round");
        }
    }
    return readings;
}

void PollBench::Run() {
    StartPlant();
    CheckTags();
    // The first round of each mode checks that both read the same values for every tag.
    std::vector<kelomr::TagReading> planned = Round(modes_[0]);
    std::vector<kelomr::TagReading> alone = Round(modes_[1]);
    for (size_t i = 0; i < tags_.size(); ++i) {
        if (planned[i].transfer.values != alone[i].transfer.values) {
            Die(tags_[i].text + ": the planned round read another value than tag by tag");
        }
    }
    for (Mode &mode : modes_) {
        mode.seconds.clear(); // the first rounds were the check
    }
    for (int round = 0; round < options_.rounds; ++round) {
        // The modes alternate within every round, so both meet the same conditions.
        for (Mode &mode : modes_) {
            Round(mode);
        }
    }
    Print();
}

void PollBench::Print() {
    Table table({"poll round", "exchanges/round", "round ms", "rounds/s"});
    double roundSeconds[2];
    for (int i = 0; i < 2; ++i) {
        // The median over options_.rounds rounds of each mode.
        roundSeconds[i] = Median(modes_[i].seconds);
        table.Add({modes_[i].name, Whole(static_cast<double>(modes_[i].exchanges)), Fixed(roundSeconds[i] * 1000, 1),
                   Fixed(1 / roundSeconds[i], 1)});
    }
    table.Print(std::to_string(tags_.size()) + " tags (bench/plant_tags.txt) over a CS and a classic station, finsim " +
                "answering after " + std::to_string(DELAY_MS) + " ms; median of " + std::to_string(options_.rounds) +
                " rounds each, taking turns");
    // For example, 200 exchanges tag by tag against 12 planned give 16.7.
    double fewer = static_cast<double>(modes_[1].exchanges) / static_cast<double>(modes_[0].exchanges);
    // The ratio of the median round times, tag by tag over planned.
    double shorter = roundSeconds[1] / roundSeconds[0];
    std::printf("planned: %s times fewer exchanges a round (goal %.0f: %s), rounds %s times shorter (goal %.0f: %s)\n",
                Fixed(fewer, 1).c_str(), EXCHANGE_GOAL, fewer >= EXCHANGE_GOAL ? "met" : "NOT met",
                Fixed(shorter, 1).c_str(), ROUND_GOAL, shorter >= ROUND_GOAL ? "met" : "NOT met");
}

} // namespace

} // namespace bench

int main(int argc, char **argv) {
    return bench::BenchmarkMain(argc, argv, "Poll rounds of a plant's tag list: read plan against tag by tag.",
                                [](const bench::Options &options, const char *) {
                                    bench::PollBench(options).Run();
                                    return 0;
                                });
}
