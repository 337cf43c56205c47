/*
 * Keeps readings in a deque in arrival order, with bytes_ the sum of their footprints. Add and
 * Prune drop from the front, and TakeDevice pulls one device's readings out.
 */
#include "host/sparkplug/history_store.h"

#include <algorithm>

namespace kelomr::sparkplug {

namespace {

// The struct's size plus a text's bytes, kept in the entry so that removal takes off what was
// added.
size_t Footprint(const StoredReading &reading) {
    const auto *text = std::get_if<std::string>(&reading.value);
    return sizeof(StoredReading) + (text == nullptr ? 0 : text->size());
}

} // namespace

void HistoryStore::DropOldest() {
    bytes_ -= readings_.front().bytes;
    readings_.pop_front();
}

void HistoryStore::Add(StoredReading reading, int64_t nowMs) {
    // A maxAgeMs of 600000 at now 1,000,000 drops readings captured before 400,000.
    if (limits_.maxAgeMs <= 0 || reading.captured < nowMs - limits_.maxAgeMs) {
        ++droppedOld_;
        return;
    }
    const size_t footprint = Footprint(reading);
    // A reading bigger than maxBytes is refused without evicting anything.
    if (limits_.maxEntries == 0 || footprint > limits_.maxBytes) {
        ++droppedFull_;
        return;
    }
    // Evicts until both the count and the bytes leave room, and each eviction counts as dropped
    // for being full.
    while (!readings_.empty() && (readings_.size() >= limits_.maxEntries || bytes_ + footprint > limits_.maxBytes)) {
        DropOldest();
        ++droppedFull_;
    }
    readings_.push_back(Entry{std::move(reading), footprint});
    bytes_ += footprint;
}

void HistoryStore::Prune(int64_t nowMs) {
    const int64_t oldest = nowMs - limits_.maxAgeMs;
    // Readings come in roughly in the order they were captured, so the old
    // ones are at the front; one out of order waits for those before it.
    while (!readings_.empty() && readings_.front().reading.captured < oldest) {
        DropOldest();
        ++droppedOld_;
    }
}

std::vector<StoredReading> HistoryStore::TakeDevice(size_t device) {
    std::vector<StoredReading> taken;
    std::deque<Entry> kept;
    for (Entry &entry : readings_) {
        if (entry.reading.device == device) {
            bytes_ -= entry.bytes;
            taken.push_back(std::move(entry.reading));
        } else {
            kept.push_back(std::move(entry));
        }
    }
    readings_.swap(kept);
    // Stable, so equal capture times keep their arrival order.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const StoredReading &a, const StoredReading &b) { return a.captured < b.captured; });
    return taken;
}

void HistoryStore::Clear() {
    readings_.clear();
    bytes_ = 0;
}

} // namespace kelomr::sparkplug
