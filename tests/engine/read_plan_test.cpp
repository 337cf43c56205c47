// The read plan against a simulator with random memory, in-process: for
// random tag lists of every kind, over CS and classic stations, every tag
// read through the plan gets the value, result and explanation that a read
// of the tag alone gives, and the simulator counts as many memory area reads
// as the plan says it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "host/engine/read_planner.h"
#include "sim/simulator.h"
#include "tests/support/temp_folder.h"

namespace {

using kelomr::CheckerOf;
using kelomr::CheckTag;
using kelomr::DriverLibrary;
using kelomr::Instance;
using kelomr::PlannedRound;
using kelomr::PlanSettings;
using kelomr::ReadPlan;
using kelomr::Tag;
using kelomr::TagReading;
using kelomr::TagRequest;

enum class Series { CS, CLASSIC };

struct Station {
    int number;
    uint8_t node;
    Series series;
};

const Station STATIONS[] = {{1, 1, Series::CS}, {2, 2, Series::CLASSIC}, {3, 3, Series::CS}};

// The areas a tag may name, with the last word address that the
// simulator's controller of each series holds for them (LR on a CS station
// lands in the work area from word 1000: never held).
struct AreaEnd {
    const char *name;
    int csEnd;
    int classicEnd;
};

const AreaEnd AREAS[] = {
    {"DM", 32767, 32767}, {"IR", 6143, 2555},   {"IO", 6143, 2555},   {"HR", 511, 1491},
    {"AR", 959, 1391},    {"LR", 0, 1555},      {"TS", 4095, 2047},   {"TV", 4095, 2047},
    {"EM", 32767, 32767}, {"E0", 32767, 32767}, {"E1", 32767, 32767}, {"E8", 32767, 0},
};

// Word areas of each series and their sizes, filled with random words.
struct Region {
    uint8_t code;
    uint32_t first;
    uint32_t count;
    bool flags;
};

const std::vector<Region> CS_REGIONS = {
    {0x82, 0, 32768, false}, {0xB0, 0, 6144, false},      {0xB1, 0, 512, false}, {0xB2, 0, 512, false},
    {0xB3, 0, 960, false},   {0x89, 0, 4096, false},      {0x09, 0, 4096, true}, {0x98, 0, 32768, false},
    {0xA1, 0, 32768, false}, {0x89, 0x8000, 4096, false},
};
const std::vector<Region> CLASSIC_REGIONS = {
    {0x82, 0, 32768, false}, {0x80, 0, 2556, false},  {0x81, 0, 2048, false},
    {0x01, 0, 2048, true},   {0x98, 0, 32768, false}, {0x91, 0, 32768, false},
};

std::string TagText(int station, const char *area, int address, const std::string &suffix) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d%s%05d%s", station, area, address, suffix.c_str());
    return text;
}

class ReadPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(DRIVER_LIBRARY).empty()) {
            GTEST_SKIP() << "the shipped driver is not part of this build";
        }
        simulator_ = std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{
            {0, 1, finsim::Series::CS}, {0, 2, finsim::Series::CLASSIC}, {0, 3, finsim::Series::CS}});
        simulator_->SetTransports(true, false);
        ASSERT_TRUE(simulator_->Start()) << simulator_->LastError();
        FillRandomMemory();
        folder_.WriteFile("kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n03=0.3.0\n03=CS1\n04=0.4.0\n");
        int port = simulator_->UdpPort();
        std::string routes = "local 0.250.0\n";
        for (int node = 1; node <= 3; ++node) {
            routes += "route 0." + std::to_string(node) + " udp 127.0.0.1:" + std::to_string(port) + "\n";
        }
        routes += "route 0.4 udp 127.0.0.1:" + std::to_string(ClosedUdpPort()) + "\n";
        folder_.WriteFile("finsgw.conf", routes);
    }

    void TearDown() override {
        instance_.reset();
        driver_.reset();
        if (simulator_) {
            simulator_->Stop();
        }
    }

    // Starts instance 1 in the test's folder; quiet logs explain failures
    // with the driver's own texts.
    void StartInstance(bool quiet) {
        std::string error;
        driver_ = DriverLibrary::Open(DRIVER_LIBRARY, &error);
        ASSERT_TRUE(driver_) << error;
        driver_->SetLogSink(&kelomr::LogRouter::Sink, &log_);
        driver_->SetLogLevels(LOG_DRIVER);
        std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(folder_.Path());
        instance_ = std::make_unique<Instance>(*driver_, log_);
        instance_->ExplainWithDriverTexts(quiet);
        bool started = instance_->Start(1, 10, &error);
        std::filesystem::current_path(previous);
        ASSERT_TRUE(started) << error;
    }

    static int ClosedUdpPort() {
        finsim::Simulator closed;
        closed.SetTransports(true, false);
        closed.Start();
        int port = closed.UdpPort();
        closed.Stop();
        return port;
    }

    void FillRandomMemory() {
        std::mt19937 random(20261211);
        for (const Station &station : STATIONS) {
            for (const Region &region : station.series == Series::CS ? CS_REGIONS : CLASSIC_REGIONS) {
                std::vector<uint16_t> words(region.count);
                for (uint16_t &word : words) {
                    word = static_cast<uint16_t>(region.flags ? random() & 1 : random());
                }
                // Some float and BCD pairs hold decimal digits only.
                for (size_t i = 0; !region.flags && i + 1 < words.size(); i += 7) {
                    words[i] = 0x1234;
                    words[i + 1] = 0x0567;
                }
                ASSERT_TRUE(
                    simulator_->WriteWords(0, station.node, region.code, region.first, words.data(), words.size()))
                    << int(region.code);
            }
        }
    }

    uint64_t AreaReads() { return simulator_->GetCounters().areaReads; }

    // A random list: clusters of tags around a few centres, some of them
    // at the ends of their areas, of every kind.
    std::vector<TagRequest> RandomList(std::mt19937 &random) {
        std::vector<TagRequest> list;
        int clusters = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < clusters; ++c) {
            const Station &station = STATIONS[random() % 3];
            const AreaEnd &area = AREAS[random() % (sizeof AREAS / sizeof AREAS[0])];
            int end = station.series == Series::CS ? area.csEnd : area.classicEnd;
            int centre = random() % 2 ? std::max(0, end - static_cast<int>(random() % 30))
                                      : static_cast<int>(random() % static_cast<unsigned>(std::max(end, 1)));
            int tags = 2 + static_cast<int>(random() % 25);
            for (int t = 0; t < tags; ++t) {
                int address = std::clamp(centre + static_cast<int>(random() % 60) - 10, 0, 99999);
                list.push_back(RandomTag(random, station.number, area.name, address));
            }
        }
        std::shuffle(list.begin(), list.end(), random);
        return list;
    }

    // Words (plain, and a block of its own now and then), bits, floats and
    // BCD numbers (DM only), texts.
    static TagRequest RandomTag(std::mt19937 &random, int station, const char *area, int address) {
        bool dm = std::string(area) == "DM";
        char bit[8];
        std::snprintf(bit, sizeof bit, "%02u", static_cast<unsigned>(random() % 16));
        switch (random() % 10) {
        case 0:
        case 1:
            return {TagText(station, area, address, bit), 0, {}};
        case 2:
            return {TagText(station, dm ? "DM" : area, address & ~1, dm ? "F" : ""), 0, {}};
        case 3:
            return {TagText(station, dm ? "DM" : area, address & ~1, dm ? "B" : ""), 0, {}};
        case 4:
            return {TagText(station, area, address, "S0" + std::to_string(2 * (1 + random() % 4))), 0, {}};
        case 5:
            return {TagText(station, area, address, ""), 1 + static_cast<int>(random() % 4), {}};
        default:
            return {TagText(station, area, address, ""), 0, {}};
        }
    }

    std::unique_ptr<finsim::Simulator> simulator_;
    testsupport::TempFolder folder_{"plan"};
    kelomr::LogRouter log_;
    std::unique_ptr<DriverLibrary> driver_;
    std::unique_ptr<Instance> instance_;
};

struct CheckedList {
    std::vector<Tag> tags;
    std::vector<const Tag *> usable;
};

CheckedList Check(Instance &instance, const std::vector<TagRequest> &list) {
    CheckedList checked;
    checked.tags.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        std::string reason;
        bool ok = CheckTag(instance, list[i], &checked.tags[i], &reason) == RC_OK;
        checked.usable.push_back(ok ? &checked.tags[i] : nullptr);
    }
    return checked;
}

TagReading ReadAlone(Instance &instance, const Tag &tag) {
    TagReading reading;
    reading.transfer = kelomr::ReadTag(instance, tag);
    if (reading.transfer.result != RC_OK) {
        reading.explanation = kelomr::ExplainFailure(instance, tag, reading.transfer.result);
    }
    return reading;
}

void ExpectSameReading(const TagReading &planned, const TagReading &alone, const std::string &tag) {
    EXPECT_EQ(planned.transfer.result, alone.transfer.result) << tag;
    EXPECT_EQ(planned.transfer.values, alone.transfer.values) << tag;
    EXPECT_EQ(planned.explanation, alone.explanation) << tag;
}

// Reads every usable tag of the list through a round of the plan.
std::vector<TagReading> ReadRound(PlannedRound &round, const CheckedList &checked) {
    std::vector<TagReading> readings(checked.tags.size());
    for (size_t i = 0; i < readings.size(); ++i) {
        if (checked.usable[i] != nullptr) {
            readings[i] = round.Read(i);
        }
    }
    return readings;
}

TEST_F(ReadPlanTest, RandomListsReadThroughThePlanAsTagByTag) {
    StartInstance(true);
    std::mt19937 random(14);
    const int gaps[] = {0, 1, 16, 16, 100};
    int splitLists = 0;
    int blocks = 0;
    for (int list = 0; list < 300; ++list) {
        std::vector<TagRequest> requests = RandomList(random);
        CheckedList checked = Check(*instance_, requests);
        PlanSettings settings{gaps[random() % 5], false};
        ReadPlan plan(checked.usable, settings, CheckerOf(*instance_));
        size_t planned = plan.Exchanges();
        blocks += static_cast<int>(checked.usable.size() -
                                   std::count(checked.usable.begin(), checked.usable.end(), nullptr)) -
                  static_cast<int>(planned);

        // The first round asks for the tags in a random order.
        std::vector<size_t> order(requests.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::shuffle(order.begin(), order.end(), random);
        std::vector<TagReading> first(requests.size());
        uint64_t before = AreaReads();
        PlannedRound round(*instance_, plan);
        for (size_t index : order) {
            if (checked.usable[index] != nullptr) {
                first[index] = round.Read(index);
            }
        }
        ASSERT_EQ(AreaReads() - before, round.Exchanges()) << "list " << list;
        splitLists += plan.Exchanges() > planned ? 1 : 0;

        // Later rounds plan the tags of refused blocks again; by the third
        // the plan is settled and makes exactly its exchanges.
        std::vector<std::vector<TagReading>> later;
        for (int again = 0; again < 2; ++again) {
            before = AreaReads();
            PlannedRound next(*instance_, plan);
            later.push_back(ReadRound(next, checked));
            ASSERT_EQ(AreaReads() - before, next.Exchanges()) << "list " << list;
        }
        ASSERT_EQ(AreaReads() - before, plan.Exchanges()) << "list " << list;

        for (size_t i = 0; i < requests.size(); ++i) {
            if (checked.usable[i] == nullptr) {
                continue;
            }
            TagReading alone = ReadAlone(*instance_, checked.tags[i]);
            std::string where = requests[i].text + " in list " + std::to_string(list);
            ExpectSameReading(first[i], alone, where);
            ExpectSameReading(later[0][i], alone, where + ", second round");
            ExpectSameReading(later[1][i], alone, where + ", third round");
        }
        if (HasFailure()) {
            for (const std::string &line : plan.Describe()) {
                ADD_FAILURE() << line;
            }
            return;
        }
    }
    // Not vacuous: blocks saved exchanges, and some were refused and split.
    EXPECT_GT(blocks, 1000);
    EXPECT_GT(splitLists, 5);
}

struct ShapeCase {
    std::vector<const char *> tags;
    int maxGap;
    size_t exchanges;
};

void PrintTo(const ShapeCase &c, std::ostream *out) {
    for (const char *tag : c.tags) {
        *out << tag << " ";
    }
    *out << "gap " << c.maxGap;
}

class PlanShapeTest : public ReadPlanTest, public ::testing::WithParamInterface<ShapeCase> {};

// Which tags share a block: the gap counts the words between two tags, a
// block holds at most 500 words, and station, area and kind must agree.
TEST_P(PlanShapeTest, TagsShareABlockOnlyWhereTheRulesAllow) {
    StartInstance(true);
    const ShapeCase &c = GetParam();
    std::vector<TagRequest> requests;
    for (const char *tag : c.tags) {
        std::string text = tag;
        size_t colon = text.find(':');
        requests.push_back(
            {text.substr(0, colon), colon == std::string::npos ? 0 : std::stoi(text.substr(colon + 1)), {}});
    }
    CheckedList checked = Check(*instance_, requests);
    ASSERT_EQ(std::count(checked.usable.begin(), checked.usable.end(), nullptr), 0);
    ReadPlan plan(checked.usable, {c.maxGap, false}, CheckerOf(*instance_));
    EXPECT_EQ(plan.Exchanges(), c.exchanges);
    uint64_t before = AreaReads();
    PlannedRound round(*instance_, plan);
    ReadRound(round, checked);
    EXPECT_EQ(AreaReads() - before, c.exchanges);
    ReadPlan tagByTag(checked.usable, {c.maxGap, true}, CheckerOf(*instance_));
    EXPECT_EQ(tagByTag.Exchanges(), c.tags.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PlanShapeTest,
    ::testing::Values(ShapeCase{{"01DM00100", "01DM00117"}, 16, 1}, ShapeCase{{"01DM00100", "01DM00118"}, 16, 2},
                      ShapeCase{{"01DM00100", "01DM00101", "01DM00101"}, 0, 1},
                      ShapeCase{{"01DM00100", "01DM00102"}, 0, 2},
                      ShapeCase{{"01DM00100", "01DM0010015", "01DM0010100"}, 16, 1},
                      ShapeCase{{"01DM00100", "01DM00100F", "01DM00102F", "01DM00104B"}, 16, 3},
                      ShapeCase{{"01DM00100F", "01DM00118F"}, 16, 1}, ShapeCase{{"01DM00100F", "01DM00120F"}, 17, 2},
                      ShapeCase{{"01DM00100F", "01DM00120F"}, 18, 1}, ShapeCase{{"01DM00100", "03DM00100"}, 16, 2},
                      ShapeCase{{"01DM00100", "01HR00100", "01E000100"}, 16, 3},
                      ShapeCase{{"01DM00000", "01DM00499"}, 500, 1}, ShapeCase{{"01DM00000", "01DM00500"}, 500, 2},
                      ShapeCase{{"01DM00000F", "01DM00498F"}, 500, 1}, ShapeCase{{"01DM00000F", "01DM00500F"}, 500, 2},
                      ShapeCase{{"01TS00007", "01TS00008", "01TS0000705"}, 16, 1},
                      ShapeCase{{"01TS00007", "01TV00007"}, 16, 2},
                      ShapeCase{{"01DM00100S4", "01DM00100", "01DM00101:3", "01DM00102"}, 16, 3},
                      ShapeCase{{"02HR00010", "02HR00011", "02LR00010"}, 16, 2}));

// A gap that runs past the end of an area: the controller refuses the
// block, its tags are read alone, each getting what it gets alone (the words
// inside the area their values, the one beyond its refusal), and from the
// next round on the tags that answered share a block without the other.
TEST_F(ReadPlanTest, ABlockRefusedAtTheEndOfAnAreaFallsBackToTagByTag) {
    StartInstance(true);
    uint16_t words[] = {505, 0, 0, 0, 0, 0, 511};
    ASSERT_TRUE(simulator_->WriteWords(0, 1, 0xB2, 505, words, 7));
    CheckedList checked = Check(*instance_, {{"01HR00505", 0, {}}, {"01HR00511", 0, {}}, {"01HR00514", 0, {}}});
    ReadPlan plan(checked.usable, {}, CheckerOf(*instance_));
    ASSERT_EQ(plan.Exchanges(), 1u);

    for (uint64_t exchanges : {4u, 2u, 2u}) {
        uint64_t before = AreaReads();
        PlannedRound round(*instance_, plan);
        std::vector<TagReading> readings = ReadRound(round, checked);
        EXPECT_EQ(AreaReads() - before, exchanges);
        ASSERT_EQ(readings[0].transfer.values.size(), 1u);
        EXPECT_EQ(readings[0].transfer.values[0].bits, 505u);
        ASSERT_EQ(readings[1].transfer.values.size(), 1u);
        EXPECT_EQ(readings[1].transfer.values[0].bits, 511u);
        EXPECT_EQ(readings[2].transfer.result, RC_ITEM_ERROR);
        ExpectSameReading(readings[2], ReadAlone(*instance_, checked.tags[2]), "01HR00514");
    }
    EXPECT_EQ(plan.Exchanges(), 2u);
    EXPECT_EQ(plan.Describe(),
              (std::vector<std::string>{
                  "read plan: 3 tags in 2 exchanges a round (tags at most 16 words apart share a block)",
                  "  01HR00505:7 words: 01HR00505 01HR00511", "  read alone: 01HR00514"}));
}

// A block whose station does not answer fails each of its tags as a read of
// the tag alone would, with the same explanation, in one exchange.
TEST_F(ReadPlanTest, ABlockWithoutAnswerFailsEachTagAsAloneWithOneExchange) {
    StartInstance(false);
    CheckedList checked =
        Check(*instance_, {{"04DM00100", 0, {}}, {"04DM00102F", 0, {}}, {"04DM00103", 0, {}}, {"01DM00100", 0, {}}});
    ReadPlan plan(checked.usable, {}, CheckerOf(*instance_));
    ASSERT_EQ(plan.Exchanges(), 3u);
    PlannedRound round(*instance_, plan);
    std::vector<TagReading> readings;
    for (size_t i = 0; i < 4; ++i) {
        readings.push_back(round.Read(i));
    }
    EXPECT_EQ(round.Exchanges(), 3u);
    EXPECT_EQ(readings[3].transfer.result, RC_OK);
    for (size_t i = 0; i < 3; ++i) {
        TagReading alone = ReadAlone(*instance_, checked.tags[i]);
        EXPECT_EQ(alone.transfer.result, RC_LINK_ERROR);
        ExpectSameReading(readings[i], alone, checked.tags[i].text);
        EXPECT_FALSE(readings[i].explanation.empty());
    }
    EXPECT_EQ(plan.Exchanges(), 3u) << "a link failure splits no block";
}

} // namespace
