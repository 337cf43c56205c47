// A host runs one worker thread per controller, each with a driver instance
// of its own started from the same station file, all in the shipped
// libkelomr.so: transfers of different instances run at the same time, and
// another instance starts, checks tags and stops meanwhile. Every value an
// instance reads back is the one it wrote for its own station, never another
// instance's; every text a transfer logs reaches the host's sink on the
// thread of that transfer. The ThreadSanitizer build runs this test too.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime/kelhost.h"
#include "sim/simulator.h"
#include "tests/e2e/e2e_support.h"
#include "tests/gateway/peers.h"
#include "tests/support/temp_folder.h"

namespace e2e {
namespace {

constexpr int STATIONS = 8; // one worker thread and one controller each
constexpr int ROUNDS = 50;
constexpr int STARTER_CYCLES = 2; // the workers go on until the starter has done this many
constexpr int32_t OTHER = 1;      // a host value type without rules of its own
constexpr uint8_t DM = 0x82;      // the DM area code of both series

using Bytes = std::vector<uint8_t>;

// A 16-bit value lies in the second cell of the host's four-byte area.
Bytes SecondCell(uint16_t value) {
    return CellBytes({0, value});
}

uint16_t Word(int station, int round, int index = 0) {
    return static_cast<uint16_t>(station * 1000 + round * 20 + index);
}

float Float(int number) {
    return static_cast<float>(number);
}

// Word 110 keeps the station's own pattern in its high byte; bit 5 follows the round.
uint16_t BitWord(int station, int round) {
    return static_cast<uint16_t>(station << 8 | (round & 1) << 5);
}

// One item of a station's round: written (unless readOnly), then read back,
// and the value area read must equal value(station, round).
struct Item {
    const char *address; // after the station's two digits
    int32_t valueType;
    int32_t blockCount; // 0: one item through FN_WRITE_TAG and FN_READ_TAG
    bool readOnly;
    Bytes (*value)(int station, int round);
};

const Item ITEMS[] = {
    {"DM00100", OTHER, 0, false, [](int s, int r) { return SecondCell(Word(s, r)); }},
    // A bit written as a read-modify-write of its word: the word's other bits
    // must stay the station's own, not take another instance's word.
    {"DM0011005", TYPE_BIT, 0, false, [](int, int r) { return SecondCell(static_cast<uint16_t>(r & 1)); }},
    {"DM00110", OTHER, 0, true, [](int s, int r) { return SecondCell(BitWord(s, r)); }},
    {"DM00120F", TYPE_FLOAT, 0, false, [](int s, int r) { return FloatBytes({Float(s) + 0.25f * Float(r)}); }},
    {"DM00130B", TYPE_LONG, 0, false, [](int s, int r) { return LongBytes({static_cast<uint32_t>(s * 1000000 + r)}); }},
    {"DM00140S08", TYPE_TEXT, 0, false,
     [](int s, int r) {
         char text[16];
         std::snprintf(text, sizeof text, "S%d-R%04d", s, r);
         return TextBytes(text);
     }},
    {"DM00200", OTHER, 20, false,
     [](int s, int r) {
         std::vector<uint16_t> words;
         for (int i = 0; i < 20; ++i) {
             words.push_back(Word(s, r, i));
         }
         return CellBytes(words);
     }},
    {"DM00300B", TYPE_LONG, 4, false,
     [](int s, int r) {
         std::vector<uint32_t> values;
         for (int i = 0; i < 4; ++i) {
             values.push_back(static_cast<uint32_t>(s * 10000000 + r * 10 + i));
         }
         return LongBytes(values);
     }},
    {"DM00320F", TYPE_FLOAT, 4, false,
     [](int s, int r) {
         return FloatBytes({-Float(s), 0.5f * Float(r), 1.0e6f * Float(s), Float(s * r)});
     }},
};

std::string TagText(int station, const Item &item) {
    char text[24];
    std::snprintf(text, sizeof text, "%02d%s", station, item.address);
    return text;
}

// The station of the worker on this thread, 0 elsewhere: the host's own
// context, which its sink reads to tell whose transfer a text belongs to.
thread_local int workerStation = 0;

// Counts, per station, the transfer texts that reached the sink on the
// thread of that station's worker, and every transfer text that reached it
// on another thread.
struct TextsByThread {
    std::atomic<int> own[STATIONS + 1] = {};
    std::atomic<int> foreign{0};

    static void Sink(void *context, int, const char *text) {
        auto *texts = static_cast<TextsByThread *>(context);
        const char *tag = std::strstr(text, "tag '");
        if (tag == nullptr) {
            return; // start and connection texts name no tag
        }
        int station = (tag[5] - '0') * 10 + (tag[6] - '0');
        if (station == workerStation) {
            texts->own[station]++;
        } else {
            texts->foreign++;
        }
    }
};

struct Station {
    int number;
    Link link;
    finsim::Series series;
    std::unique_ptr<finsim::Simulator> simulator;
};

// What a worker found: its first fault, if any, and how far it got.
struct WorkerReport {
    std::string fault;
    int rounds = 0;
};

// Where the UDP units send from: a port of their own each, or one bound port
// whose socket the units of all instances to one controller share.
enum class SourcePort { OWN, BOUND };

class ConcurrentInstances : public ::testing::TestWithParam<SourcePort> {
  protected:
    void SetUp() override {
        entry_ = library_.Entry();
        ASSERT_NE(entry_, nullptr) << library_.Error();
        // Both links and both series: odd stations over UDP, even over TCP,
        // stations 3, 4, 7 and 8 classic controllers.
        std::string stationFile;
        std::vector<std::string> routes;
        for (int number = 1; number <= STATIONS; ++number) {
            Link link = number % 2 == 1 ? Link::UDP : Link::TCP;
            finsim::Series series = (number - 1) / 2 % 2 == 0 ? finsim::Series::CS : finsim::Series::CLASSIC;
            auto node = static_cast<uint8_t>(number);
            auto simulator = std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, node, series}});
            ASSERT_TRUE(simulator->Start()) << simulator->LastError();
            stationFile += StationLines(number, 0, node, series == finsim::Series::CS);
            routes.push_back(RouteLine(0, node, link, link == Link::UDP ? simulator->UdpPort() : simulator->TcpPort()));
            stations_.push_back({number, link, series, std::move(simulator)});
        }
        folder_.WriteFile("kelOMR01.int", stationFile);
        std::string routing = RoutingText(routes);
        if (GetParam() == SourcePort::BOUND) {
            const std::string local = "local 0.250.0";
            routing.insert(routing.find(local) + local.size(), " bind " + std::to_string(FreePort(SOCK_DGRAM)));
        }
        folder_.WriteFile("finsgw.conf", routing);
        KelHostSetLogSink(TextsByThread::Sink, &texts_);
        KelHostSetLogLevels(-1);
    }

    void TearDown() override { KelHostSetLogSink(nullptr, nullptr); }

    // Starts its instance and checks its station's items, then runs the
    // rounds and stops. It stops at its first fault; the others go on.
    void RunWorker(int station, WorkerReport *report) {
        workerStation = station;
        DriverInstance driver(entry_);
        std::vector<TagAddress> tags;
        {
            std::lock_guard<std::mutex> oneAtATime(startsAndChecks_);
            if (driver.Start(PATIENT_TIMEOUT) != RC_OK) {
                report->fault = "start failed";
            }
            for (const Item &item : ITEMS) {
                tags.push_back(Check(driver, station, item, &report->fault));
            }
        }
        for (int round = 0; report->fault.empty() && (round < ROUNDS || StarterStillToRun()); ++round) {
            for (size_t index = 0; index < std::size(ITEMS) && report->fault.empty(); ++index) {
                Transfer(driver, station, round, ITEMS[index], tags[index], &report->fault);
            }
            report->rounds = round + 1;
        }
        std::lock_guard<std::mutex> oneAtATime(startsAndChecks_);
        driver.Stop();
        workersDone_++;
    }

    bool StarterStillToRun() const { return starterCycles_ < STARTER_CYCLES && !starterDone_; }

    // Another instance starts, checks every station's items and stops again,
    // over and over, until the workers are done.
    void RunStarter(std::string *fault) {
        DriverInstance driver(entry_);
        while (workersDone_ < STATIONS && fault->empty()) {
            std::lock_guard<std::mutex> oneAtATime(startsAndChecks_);
            if (driver.Start(PATIENT_TIMEOUT) != RC_OK) {
                *fault = "start failed";
            }
            for (int station = 1; station <= STATIONS; ++station) {
                for (const Item &item : ITEMS) {
                    Check(driver, station, item, fault);
                }
            }
            driver.Stop();
            starterCycles_++;
        }
        starterDone_ = true;
    }

    static TagAddress Check(DriverInstance &driver, int station, const Item &item, std::string *fault) {
        TagAddress tag{};
        std::string text = TagText(station, item);
        int32_t result = item.blockCount > 0 ? driver.CheckBlock(text, item.valueType, item.blockCount, &tag)
                                             : driver.CheckTag(text, item.valueType, &tag);
        if (result != RC_OK || tag.station != station) {
            *fault =
                "check of " + text + " gave " + std::to_string(result) + " for station " + std::to_string(tag.station);
        }
        return tag;
    }

    static void Transfer(DriverInstance &driver, int station, int round, const Item &item, const TagAddress &tag,
                         std::string *fault) {
        std::string text = TagText(station, item);
        int32_t count = item.blockCount > 0 ? item.blockCount : 1;
        Bytes written = item.value(station, round);
        if (!item.readOnly) {
            int32_t result =
                driver.Transfer(item.blockCount > 0 ? FN_WRITE_BLOCK : FN_WRITE_TAG, text, tag, count, written.data());
            if (result != RC_OK) {
                *fault = "round " + std::to_string(round) + ": writing " + text + " gave " + std::to_string(result);
                return;
            }
        }
        Bytes read(written.size(), 0);
        int32_t result =
            driver.Transfer(item.blockCount > 0 ? FN_READ_BLOCK : FN_READ_TAG, text, tag, count, read.data());
        if (result != RC_OK || read != written) {
            *fault = "round " + std::to_string(round) + ": reading " + text + " gave " + std::to_string(result) +
                     " and " + Hex(read) + ", want " + Hex(written);
        }
    }

    std::vector<Station> stations_;
    TextsByThread texts_;
    std::mutex startsAndChecks_; // the host's side of the contract: one at a time
    std::atomic<int> workersDone_{0};
    std::atomic<int> starterCycles_{0};
    std::atomic<bool> starterDone_{false};

  private:
    testsupport::WorkingFolder folder_{"concurrent"};
    DriverLibrary library_{DRIVER_LIBRARY};
    EntryPoint entry_ = nullptr;
};

TEST_P(ConcurrentInstances, EachInstanceMovesItsOwnStationsValuesWhileAnotherStartsAndChecks) {
    for (const Station &station : stations_) {
        uint16_t pattern = BitWord(station.number, 1);
        ASSERT_TRUE(station.simulator->WriteWords(0, static_cast<uint8_t>(station.number), DM, 110, &pattern, 1));
    }
    std::vector<WorkerReport> reports(STATIONS + 1);
    std::string starterFault;
    std::vector<std::thread> threads;
    for (int station = 1; station <= STATIONS; ++station) {
        threads.emplace_back([this, station, &reports] { RunWorker(station, &reports[station]); });
    }
    threads.emplace_back([this, &starterFault] { RunStarter(&starterFault); });
    for (std::thread &thread : threads) {
        thread.join();
    }

    EXPECT_EQ(starterFault, "");
    EXPECT_GE(starterCycles_, STARTER_CYCLES) << "the starter must have run while the workers transferred";
    for (const Station &station : stations_) {
        SCOPED_TRACE("station " + std::to_string(station.number) + " over " + LinkName(station.link));
        const WorkerReport &report = reports[station.number];
        EXPECT_EQ(report.fault, "");
        ASSERT_GE(report.rounds, ROUNDS);
        // The controller itself holds what its own instance wrote last.
        uint16_t word = 0;
        ASSERT_TRUE(station.simulator->ReadWords(0, static_cast<uint8_t>(station.number), DM, 100, &word, 1));
        EXPECT_EQ(word, Word(station.number, report.rounds - 1));
        EXPECT_GT(texts_.own[station.number], 0) << "the worker's transfer texts reached the sink on its thread";
    }
    EXPECT_EQ(texts_.foreign, 0) << "transfer texts delivered on a thread other than the transfer's";
}

INSTANTIATE_TEST_SUITE_P(SourcePorts, ConcurrentInstances, ::testing::Values(SourcePort::OWN, SourcePort::BOUND),
                         [](const ::testing::TestParamInfo<SourcePort> &source) {
                             return std::string(source.param == SourcePort::OWN ? "OwnPorts" : "BoundPort");
                         });

} // namespace
} // namespace e2e
