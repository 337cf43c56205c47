// The store of readings no host has seen: bounded by age, count and bytes,
// the oldest dropped first and every loss counted.
#include <gtest/gtest.h>

#include "host/sparkplug/history_store.h"

namespace sparkplugtest {
namespace {

using namespace kelomr::sparkplug;

// A fixed current time in milliseconds, so every age in these tests is exact.
constexpr int64_t NOW = 1700000000000;

// Metric index 0 and GOOD quality; the default integer value means the reading's size is just
// sizeof(StoredReading), with no text added.
StoredReading At(size_t device, int64_t captured, Value value = int64_t{1}) {
    return StoredReading{device, 0, std::move(value), Quality::GOOD, captured};
}

std::vector<int64_t> Times(const std::vector<StoredReading> &readings) {
    std::vector<int64_t> times;
    for (const StoredReading &reading : readings) {
        times.push_back(reading.captured);
    }
    return times;
}

// Limits are 60000 ms of age, 3 readings and 1 MiB; five adds keep the newest three and count two
// drops for fullness, and taking all of device 0 brings Bytes back to 0.
TEST(HistoryStore, FullDropsTheOldestAndCountsThem) {
    HistoryStore store(StoreLimits{60000, 3, 1 << 20});
    for (int64_t t = 1; t <= 5; ++t) {
        store.Add(At(0, NOW + t), NOW + t);
    }
    EXPECT_EQ(store.Entries(), 3u);
    EXPECT_EQ(store.DroppedFull(), 2u);
    EXPECT_EQ(Times(store.TakeDevice(0)), (std::vector<int64_t>{NOW + 3, NOW + 4, NOW + 5}));
    EXPECT_EQ(store.Bytes(), 0u);
}

TEST(HistoryStore, BytesCountTextsAndBoundThem) {
    const size_t one = sizeof(StoredReading);
    // Room for three plain readings plus 1000 bytes of text. The second 600-byte text would bring
    // the total to 3 * one + 1200, so the test expects both the plain reading and the first text
    // to go; a 5000-byte text exceeds the whole bound and is dropped without evicting NOW + 2.
    HistoryStore store(StoreLimits{60000, 100, 3 * one + 1000});
    store.Add(At(0, NOW), NOW);
    store.Add(At(0, NOW + 1, std::string(600, 'x')), NOW);
    EXPECT_EQ(store.Bytes(), 2 * one + 600);
    store.Add(At(0, NOW + 2, std::string(600, 'y')), NOW);
    EXPECT_EQ(store.DroppedFull(), 2u) << "the two oldest make room for the second text";
    EXPECT_EQ(store.Entries(), 1u);
    store.Add(At(0, NOW + 3, std::string(5000, 'z')), NOW);
    EXPECT_EQ(store.DroppedFull(), 3u) << "a reading larger than the store is dropped itself";
    EXPECT_EQ(Times(store.TakeDevice(0)), std::vector<int64_t>{NOW + 2});
}

// With an age limit of 60000 ms a reading 60001 ms old is dropped as it is added. Pruning at NOW +
// 60000 keeps the reading captured at NOW, since an age equal to the limit is kept, and at NOW +
// 60001 drops it. A limit of 0 stores nothing, not even a reading of age 0.
TEST(HistoryStore, AgeLimitDropsOldReadings) {
    HistoryStore store(StoreLimits{60000, 100, 1 << 20});
    store.Add(At(0, NOW - 60001), NOW);
    EXPECT_EQ(store.DroppedOld(), 1u) << "too old when it came";
    store.Add(At(0, NOW), NOW);
    store.Add(At(1, NOW + 30000), NOW + 30000);
    store.Prune(NOW + 60000);
    EXPECT_EQ(store.Entries(), 2u);
    store.Prune(NOW + 60001);
    EXPECT_EQ(store.Entries(), 1u);
    EXPECT_EQ(store.DroppedOld(), 2u);
    HistoryStore none(StoreLimits{0, 100, 1 << 20});
    none.Add(At(0, NOW), NOW);
    EXPECT_EQ(none.Entries(), 0u);
}

// Readings go in out of time order; TakeDevice returns one device's readings sorted by capture
// time and removes only those. Both devices hold two readings of equal size, so taking one of them
// halves Bytes.
TEST(HistoryStore, TakesOneDeviceOldestFirstAndKeepsTheOthers) {
    HistoryStore store(StoreLimits{60000, 100, 1 << 20});
    store.Add(At(1, NOW + 5), NOW);
    store.Add(At(0, NOW + 3), NOW);
    store.Add(At(1, NOW + 1), NOW);
    store.Add(At(0, NOW + 2), NOW);
    const size_t bytes = store.Bytes();
    EXPECT_EQ(Times(store.TakeDevice(1)), (std::vector<int64_t>{NOW + 1, NOW + 5}));
    EXPECT_EQ(store.Bytes(), bytes / 2);
    EXPECT_EQ(Times(store.TakeDevice(0)), (std::vector<int64_t>{NOW + 2, NOW + 3}));
    EXPECT_EQ(store.Entries(), 0u);
}

} // namespace
} // namespace sparkplugtest
