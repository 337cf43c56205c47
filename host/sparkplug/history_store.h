// Readings kept while no host can see them (the broker is away, or the
// primary host is offline), to be sent as history once the births of the
// next connection are out. Bounded by age, by count and by bytes: when full,
// the oldest go first, and every reading lost is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "host/sparkplug/datatype.h"

namespace kelomr::sparkplug {

struct StoredReading {
    size_t device = 0;
    size_t metric = 0;
    Value value;
    Quality quality = Quality::GOOD;
    // UTC milliseconds.
    int64_t captured = 0;
};

struct StoreLimits {
    // Readings captured longer ago than this are dropped; 0 keeps nothing.
    int64_t maxAgeMs = 0;
    size_t maxEntries = 0;
    size_t maxBytes = 0;
};

class HistoryStore {
  public:
    explicit HistoryStore(StoreLimits limits) : limits_(limits) {}

    // Keeps the reading, dropping the oldest to make room; one that is too
    // old already is dropped at once.
    void Add(StoredReading reading, int64_t nowMs);
    // Drops what has grown older than the age limit.
    void Prune(int64_t nowMs);
    // One device's readings, oldest first, taken out of the store.
    std::vector<StoredReading> TakeDevice(size_t device);
    // Everything, as when the node stops.
    void Clear();

    size_t Entries() const { return readings_.size(); }
    size_t Bytes() const { return bytes_; }
    // Readings dropped since the store was made: too old, or no room.
    uint64_t DroppedOld() const { return droppedOld_; }
    uint64_t DroppedFull() const { return droppedFull_; }

  private:
    // A reading with the bytes it was counted as when it came in.
    struct Entry {
        StoredReading reading;
        size_t bytes;
    };

    void DropOldest();

    StoreLimits limits_;
    std::deque<Entry> readings_;
    size_t bytes_ = 0;
    uint64_t droppedOld_ = 0;
    uint64_t droppedFull_ = 0;
};

} // namespace kelomr::sparkplug
