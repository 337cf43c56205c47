// bench_allocations: heap allocations on the host's thread while the driver
// (libkelomr.so with libfinsgw.so and the host runtime) checks tags, reads
// and writes items of every kind over FINS/UDP and FINS/TCP, counted from
// right after FN_START; each write is read back and compared.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/bench_util.h"
#include "bench/driver_session.h"
#include "bench/plant.h"

namespace bench {

namespace {

// Writes and reads per kind and station when --exchanges is not given.
constexpr int DEFAULT_CALLS = 200;

struct Kind {
    const char *name;
    // Exercise prefixes the station with "%02d", so station 1 and "DM00100" give "01DM00100", and
    // the longest, "01DM00400S10", still fits its 16 bytes.
    const char *address; // after the two station digits
    int32_t valueType;
    // A nonzero count sends the kind through the block check and FN_READ_BLOCK/FN_WRITE_BLOCK with
    // this many words.
    int32_t blockCount; // 0: a single item
};

constexpr Kind KINDS[] = {
    {"word", "DM00100", TYPE_WORD, 0},
    {"bit (write: read-modify-write)", "DM0010205", TYPE_BIT, 0},
    {"timer status", "TS00007", TYPE_WORD, 0},
    {"float", "DM00200F", TYPE_FLOAT, 0},
    {"BCD", "DM00300B", TYPE_LONG, 0},
    {"text of 10", "DM00400S10", TYPE_TEXT, 0},
    {"block of 500 words", "DM01000", TYPE_WORD, 500},
};

// The value a write puts in, for call i.
void FillValues(const Kind &kind, const TagAddress &tag, int i, uint8_t *values) {
    // The whole buffer is cleared so that any compared byte the kind leaves unwritten is zero, as
    // in the cleared read buffer.
    std::memset(values, 0, 1024);
    if ((tag.areaFlags & FMT_TEXT) != 0) {
        std::snprintf(reinterpret_cast<char *>(values), 16, "text%06d", i % 1000000);
    } else if (tag.width == 32) {
        // The BCD kind's value stays below 99999999 by the modulus; the float kind's pattern rises
        // by one each call.
        uint32_t value = tag.areaFlags & FMT_BCD32 ? static_cast<uint32_t>(i * 7 % 99999999)
                                                   : 0x41200000u + static_cast<uint32_t>(i);
        std::memcpy(values, &value, 4);
    } else if (kind.blockCount > 0) {
        for (int w = 0; w < kind.blockCount; ++w) {
            uint16_t word = static_cast<uint16_t>(i + w);
            std::memcpy(values + 2 * w, &word, 2);
        }
    } else {
        // Bit items and timer status (area index 7, AREA_TS) alternate 0 and 1; a plain word takes
        // the low 16 bits of i.
        uint16_t word = static_cast<uint16_t>(tag.bit != NO_BIT || (tag.areaFlags & 0xFF) == 7 ? i % 2 : i);
        std::memcpy(values + 2, &word, 2);
    }
}

// The number of leading bytes Exercise compares is 1000 for a 500-word block, 10 for the text of
// 10, and 4 otherwise, which covers both a 32-bit value and the word FillValues puts at offset 2.
size_t ValueBytes(const Kind &kind, const TagAddress &tag) {
    if (kind.blockCount > 0) {
        return 2 * static_cast<size_t>(kind.blockCount);
    }
    return (tag.areaFlags & FMT_TEXT) != 0 ? 10 : 4;
}

class Allocations {
  public:
    explicit Allocations(const Options &options) : options_(options) {}
    void Run();

  private:
    uint64_t Exercise(int station, const Kind &kind, int calls);

    Options options_;
    testsupport::WorkingFolder folder_{"bench"};
    Plant plant_{2};
    // Its sink takes both LOG_DRIVER and LOG_DETAIL, so the counts include whatever producing
    // trace texts allocates.
    DriverSession session_{LOG_DRIVER | LOG_DETAIL};
};

void Allocations::Run() {
    // Through a pointer the compiler cannot see through, so it cannot leave
    // the allocation out.
    void *(*volatile allocate)(size_t) = ::operator new;
    // The counter is checked first: one operator new made between start and stop must count
    // exactly once, or the figures below would mean nothing.
    StartCountingAllocations();
    ::operator delete(allocate(16));
    if (StopCountingAllocations() != 1) {
        Die("the allocation counter does not see operator new");
    }
    // Station 1 fills the UDP columns and station 2 the TCP ones, as Exercise is called below.
    session_.Start(folder_, {{1, 1, false}, {2, 2, true}}, plant_.GetPorts());
    int calls = ExchangesOr(options_, DEFAULT_CALLS);
    Table table({"item kind (tag checks included)", "UDP calls", "UDP allocations", "TCP calls", "TCP allocations"});
    uint64_t total = 0;
    for (const Kind &kind : KINDS) {
        uint64_t udp = Exercise(1, kind, calls);
        uint64_t tcp = Exercise(2, kind, calls);
        total += udp + tcp;
        std::string each = std::to_string(calls) + " + " + std::to_string(calls);
        table.Add({kind.name, each, std::to_string(udp), each, std::to_string(tcp)});
    }
    char title[200];
    std::snprintf(title, sizeof title,
                  "Heap allocations on the host's thread after FN_START, reads + writes (counted by %s; log sink "
                  "takes every level)",
                  AllocationCountingMethod());
    table.Print(title);
    // Each Exercise makes calls writes and calls reads, on two stations for each of the seven
    // kinds, so the default 200 gives 2 × 2 × 200 × 7 = 5600 calls; tag checks are not in that
    // count.
    std::printf("  total: %llu allocations in %zu driver calls (the first TCP call connects); counter check: one "
                "operator new counted as 1\n",
                static_cast<unsigned long long>(total), 2 * 2 * static_cast<size_t>(calls) * std::size(KINDS));
    std::printf("  log texts the sink received: %llu trace, %llu driver\n",
                static_cast<unsigned long long>(session_.Log().detail),
                static_cast<unsigned long long>(session_.Log().driver));
}

// Checks the tag, then writes and reads it calls times each, comparing what
// comes back; returns the allocations seen.
uint64_t Allocations::Exercise(int station, const Kind &kind, int calls) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%s", station, kind.address);
    // Counting starts before the tag check, so the check's allocations fall into this kind's
    // figure.
    StartCountingAllocations();
    TagAddress tag =
        kind.blockCount > 0 ? session_.BlockTag(text, kind.blockCount) : session_.Tag(text, kind.valueType);
    int32_t count = kind.blockCount > 0 ? kind.blockCount : 1;
    int32_t readCode = kind.blockCount > 0 ? FN_READ_BLOCK : FN_READ_TAG;
    int32_t writeCode = kind.blockCount > 0 ? FN_WRITE_BLOCK : FN_WRITE_TAG;
    size_t bytes = ValueBytes(kind, tag);
    // 1024 bytes hold the largest kind, a 500-word block of 1000 bytes.
    uint8_t written[1024];
    uint8_t read[1024];
    for (int i = 0; i < calls; ++i) {
        FillValues(kind, tag, i, written);
        IoRequest write = RequestFor(text, tag, count, written);
        session_.Must(writeCode, &write, "write");
        // Cleared before each read, so a value left from the previous call cannot pass the
        // compare.
        std::memset(read, 0, sizeof read);
        IoRequest readBack = RequestFor(text, tag, count, read);
        session_.Must(readCode, &readBack, "read");
        if (std::memcmp(read, written, bytes) != 0) {
            // The counter is stopped before the message string is built and the program ends.
            StopCountingAllocations();
            Die(std::string("the value read back from ") + text + " differs from the one written");
        }
    }
    return StopCountingAllocations();
}

} // namespace

} // namespace bench

int main(int argc, char **argv) {
    return bench::BenchmarkMain(argc, argv, "Heap allocations per driver call, reads and writes of every kind.",
                                [](const bench::Options &options, const char *) {
                                    bench::Allocations(options).Run();
                                    return 0;
                                });
}
