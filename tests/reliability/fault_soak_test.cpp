// Reads and writes of every kind against three stations, each a finsim of
// its own that drops, delays, duplicates, spoils and refuses answers in its
// own turn, with a restart half way, over UDP and TCP. Late and stale answers
// of one station wait on its unit while the others are read and written. No
// read reported RC_OK may differ from the controller's memory, no write
// reported RC_OK may be missing from it, no transfer may outlast six time-outs
// and the busy pause, and nothing may be left open or allocated.
//
// KELOMR_SOAK_TRANSFERS sets the number of transfers a link (default 1500).
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/runtime/kelhost.h"
#include "tests/e2e/controller_fixture.h"

namespace e2e {
namespace {

constexpr int32_t TIMEOUT_UNITS = 10; // 100 ms
constexpr double BOUND_MS = 6 * 100 + 1000;
constexpr uint8_t DM = 0x82, TIMER_FLAGS = 0x09;
constexpr int STATIONS = 3;

int OpenDescriptors() {
    int count = 0;
    if (DIR *folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr) {
            ++count;
        }
        closedir(folder);
    }
    return count;
}

int TransfersPerLink() {
    const char *text = std::getenv("KELOMR_SOAK_TRANSFERS");
    return text != nullptr ? std::atoi(text) : 1500;
}

// What a write of a kind gives: any words, 0 or 1, or an 8-digit number.
enum class Written { WORDS, ONE_BIT, DECIMAL };

// What a transfer of one kind sends and what the controller must then hold.
// Slot s of a kind at a station is its tag numbered base + stride * s (the
// format takes the station, then that number), held from word
// memoryBase + memoryStride * s of the area on.
struct KindCase {
    const char *name;
    const char *tagFormat;
    int base, stride;
    int32_t valueType;
    int32_t count; // above 1: a block transfer
    Written written;
    uint8_t area;
    int memoryBase, memoryStride, words;
    // Whether the words held agree with the host's cells (or text) at the slot.
    bool (*agrees)(const std::vector<uint16_t> &held, const uint16_t *cells, const uint8_t *text, int slot);
};

uint32_t BcdOf(uint32_t decimal) {
    uint32_t bcd = 0;
    for (int shift = 0; shift < 32; shift += 4, decimal /= 10) {
        bcd |= (decimal % 10) << shift;
    }
    return bcd;
}

bool WordAgrees(const std::vector<uint16_t> &held, const uint16_t *cells, const uint8_t *, int) {
    return held[0] == cells[1];
}

bool BitAgrees(const std::vector<uint16_t> &held, const uint16_t *cells, const uint8_t *, int slot) {
    return ((held[0] >> slot) & 1) == cells[1];
}

bool WordsAgree(const std::vector<uint16_t> &held, const uint16_t *cells, const uint8_t *, int) {
    return std::equal(held.begin(), held.end(), cells);
}

bool BcdAgrees(const std::vector<uint16_t> &held, const uint16_t *cells, const uint8_t *, int) {
    const uint32_t controller = static_cast<uint32_t>(held[0] | held[1] << 16);
    return controller == BcdOf(static_cast<uint32_t>(cells[0] | cells[1] << 16));
}

bool TextAgrees(const std::vector<uint16_t> &held, const uint16_t *, const uint8_t *text, int) {
    for (size_t i = 0; i < 2 * held.size(); ++i) {
        if (text[i] != static_cast<uint8_t>(held[i / 2] >> (i % 2 == 0 ? 8 : 0))) {
            return false;
        }
    }
    return true;
}

const KindCase KINDS[] = {
    {"word", "%02dDM%05d", 1000, 1, 1, 1, Written::WORDS, DM, 1000, 1, 1, WordAgrees},
    {"bit", "%02dDM01100%02d", 0, 1, TYPE_BIT, 1, Written::ONE_BIT, DM, 1100, 0, 1, BitAgrees},
    {"TS status", "%02dTS%05d", 0, 1, 1, 1, Written::ONE_BIT, TIMER_FLAGS, 0, 1, 1, WordAgrees},
    {"float", "%02dDM%05dF", 1200, 2, TYPE_FLOAT, 1, Written::WORDS, DM, 1200, 2, 2, WordsAgree},
    {"BCD", "%02dDM%05dB", 1300, 2, TYPE_LONG, 1, Written::DECIMAL, DM, 1300, 2, 2, BcdAgrees},
    {"text", "%02dDM%05dS10", 1400, 10, TYPE_TEXT, 1, Written::WORDS, DM, 1400, 10, 5, TextAgrees},
    {"block", "%02dDM%05d", 1500, 10, 1, 10, Written::WORDS, DM, 1500, 10, 10, WordsAgree},
};
const KindCase &WORD = KINDS[0];

struct Tally {
    long transfers = 0;
    long results[3] = {0, 0, 0};
    long wrongValues = 0;
    long lostWrites = 0;
    double longestMs = 0;
};

class FaultSoak : public ControllerTest, public ::testing::WithParamInterface<Link> {
  protected:
    // The faults of each stretch of the run, in turn.
    finsim::Faults FaultsFor(int stretch) {
        finsim::Faults faults;
        faults.seed = static_cast<uint32_t>(stretch + 1);
        switch (stretch % 6) {
        case 0:
            faults.dropRate = 0.05;
            break;
        case 1:
            faults.duplicateEvery = 3;
            break;
        case 2:
            faults.staleBeforeAnswer = true;
            break;
        case 3:
            faults.malformedEvery = 4;
            break;
        case 4:
            faults.dropEvery = 5;
            faults.duplicateEvery = 7;
            break;
        default:
            break;
        }
        return faults;
    }

    // The faults of a stretch for each station: each in another turn.
    void SetStretchFaults(int stretch) {
        for (int station = 1; station <= STATIONS; ++station) {
            Station(station).SetFaults(FaultsFor(stretch + station - 1));
        }
    }

    // One read of each station answered late: the late answers wait while
    // the other stations go on. Then station 01 is busy once.
    void LateAndBusy(std::mt19937 &random, Tally &tally) {
        finsim::Faults late;
        late.delayMs = 120;
        for (int station = 1; station <= STATIONS; ++station) {
            Station(station).SetFaults(late);
            ASSERT_NO_FATAL_FAILURE(Transfer(station, WORD, false, random, tally));
            Station(station).SetFaults(finsim::Faults{});
        }
        finsim::Faults busy;
        busy.busyCount = 1;
        simulator->SetFaults(busy);
    }

    // One transfer of the kind to the station, checked against its memory.
    void Transfer(int station, const KindCase &kind, bool write, std::mt19937 &random, Tally &tally) {
        const int slot = static_cast<int>(random() % 8);
        uint16_t cells[16] = {};
        uint8_t text[10] = {};
        char name[32];
        std::snprintf(name, sizeof name, kind.tagFormat, station, kind.base + kind.stride * slot);
        const std::string tagText = name;
        const bool block = kind.count > 1;
        const TagAddress tag = block ? BlockTag(tagText, kind.valueType, kind.count) : Tag(tagText, kind.valueType);
        int32_t function = block ? (write ? FN_WRITE_BLOCK : FN_READ_BLOCK) : (write ? FN_WRITE_TAG : FN_READ_TAG);
        void *values = kind.valueType == TYPE_TEXT ? static_cast<void *>(text) : cells;
        uint32_t decimal = static_cast<uint32_t>(random() % 100000000);
        if (write) {
            for (uint16_t &cell : cells) {
                cell = static_cast<uint16_t>(random());
            }
            for (uint8_t &c : text) {
                c = static_cast<uint8_t>('A' + random() % 26);
            }
            if (kind.written == Written::ONE_BIT) {
                cells[1] &= 1;
            }
            if (kind.written == Written::DECIMAL) {
                cells[0] = static_cast<uint16_t>(decimal), cells[1] = static_cast<uint16_t>(decimal >> 16);
            }
        }
        // A write must leave what was given in the controller, a read what came back.
        uint16_t given[16];
        uint8_t givenText[10];
        std::copy(std::begin(cells), std::end(cells), given);
        std::copy(std::begin(text), std::end(text), givenText);
        auto start = std::chrono::steady_clock::now();
        int32_t result = driver.Transfer(function, tagText, tag, kind.count, values);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        tally.longestMs = std::max(tally.longestMs, ms);
        ++tally.transfers;
        ASSERT_TRUE(result >= 0 && result <= 2) << result;
        ++tally.results[result];
        if (result != RC_OK) {
            return;
        }
        const std::vector<uint16_t> held =
            Memory(kind.area, static_cast<uint32_t>(kind.memoryBase + kind.memoryStride * slot), kind.words, station);
        if (!kind.agrees(held, write ? given : cells, write ? givenText : text, slot)) {
            (write ? tally.lostWrites : tally.wrongValues)++;
            ADD_FAILURE() << (write ? "write " : "read ") << kind.name << " " << tagText
                          << " reported RC_OK but the controller holds otherwise";
        }
    }
};

TEST_P(FaultSoak, EveryReportedValueAndWriteHolds) {
    // Counted with nothing started, compared once the instance is stopped
    // and the simulator gone: whatever the driver and the gateway opened.
    const int descriptorsBefore = OpenDescriptors();
    StartController({finsim::Series::CS, GetParam()}, TIMEOUT_UNITS, std::vector<Link>(STATIONS - 1, GetParam()));
    KelHostSetLogLevels(0);
    const size_t heapBefore = mallinfo2().uordblks;
    std::mt19937 random(20261211);
    Tally tally;
    const int transfers = TransfersPerLink();
    const int stretch = 150;
    for (int i = 0; i < transfers; ++i) {
        if (i % stretch == 0) {
            SetStretchFaults(i / stretch);
        }
        if (i == transfers / 2) {
            StopSimulator();
            StartSimulatorAgain();
            simulator->SetFaults(finsim::Faults{});
        }
        if (i == transfers / 3) {
            ASSERT_NO_FATAL_FAILURE(LateAndBusy(random, tally));
        }
        const int station = 1 + static_cast<int>(random() % STATIONS);
        ASSERT_NO_FATAL_FAILURE(
            Transfer(station, KINDS[random() % std::size(KINDS)], random() % 2 == 0, random, tally));
    }
    KelHostSetLogLevels(-1);
    const size_t heapAfter = mallinfo2().uordblks;
    GwCounters units[STATIONS];
    GwCounters gateway{};
    for (int station = 1; station <= STATIONS; ++station) {
        units[station - 1] = Gateway(station);
        gateway.sent += units[station - 1].sent;
        gateway.timeouts += units[station - 1].timeouts;
        gateway.discarded += units[station - 1].discarded;
    }
    EXPECT_EQ(driver.Stop(), RC_OK);
    simulator.reset();
    moreSimulators.clear();
    const int descriptorsAfter = OpenDescriptors();
    std::printf("soak %s: %ld transfers to %d stations, RC_OK %ld, RC_ITEM_ERROR %ld, RC_LINK_ERROR %ld, "
                "wrong values %ld, lost writes %ld, longest %.0f ms (bound %.0f ms), descriptors %d -> %d, "
                "heap %zu -> %zu bytes; gateway: %llu sent, %llu time-outs, %llu frames discarded\n",
                LinkName(GetParam()), tally.transfers, STATIONS, tally.results[0], tally.results[1], tally.results[2],
                tally.wrongValues, tally.lostWrites, tally.longestMs, BOUND_MS, descriptorsBefore, descriptorsAfter,
                heapBefore, heapAfter, static_cast<unsigned long long>(gateway.sent),
                static_cast<unsigned long long>(gateway.timeouts), static_cast<unsigned long long>(gateway.discarded));
    for (int station = 1; station <= STATIONS; ++station) {
        SCOPED_TRACE("station " + std::to_string(station));
        EXPECT_GT(units[station - 1].timeouts, 0u) << "its answers came late or not at all";
        EXPECT_GT(units[station - 1].discarded, 0u) << "late, stale, duplicated and malformed answers arrived";
    }
    EXPECT_EQ(tally.wrongValues, 0);
    EXPECT_EQ(tally.lostWrites, 0);
    EXPECT_GT(tally.results[RC_OK], tally.transfers / 2) << "the faults leave most transfers whole";
    EXPECT_GT(tally.results[RC_LINK_ERROR] + tally.results[RC_ITEM_ERROR], 0) << "the faults did happen";
    // A loaded machine may add scheduling delay to the bound, not multiples of it.
    EXPECT_LT(tally.longestMs, BOUND_MS + 500);
    EXPECT_EQ(descriptorsAfter, descriptorsBefore);
#if !defined(__SANITIZE_ADDRESS__)
    // The restarted simulator's own buffers are the only growth allowed.
    EXPECT_LT(heapAfter, heapBefore + size_t{256} * 1024);
#endif
}

INSTANTIATE_TEST_SUITE_P(Links, FaultSoak, ::testing::Values(Link::UDP, Link::TCP), LinkParamName);

} // namespace
} // namespace e2e
