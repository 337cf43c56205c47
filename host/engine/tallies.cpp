/*
 * Keeps polling statistics in constant memory. Each latency tally holds 1200 geometric buckets,
 * each 2 % wider than the one before it, starting at 1 µs, with the exact min and max beside them.
 * TagTally::Count counts every result by outcome and adds only successful ones to the histogram.
 * Median walks the buckets up to the middle count and returns that bucket's geometric middle,
 * clamped into the observed range.
 */
#include "host/engine/tallies.h"

#include <algorithm>
#include <cmath>

#include "driver/call_blocks.h"

namespace kelomr {

namespace {

constexpr double SMALLEST_MS = 0.001; // the first bucket's lower edge: 1 µs
constexpr double STEP = 1.02;

// Values at or below 1 µs, and NaN (which fails the comparison), go to bucket 0. Otherwise the
// index is the base-1.02 logarithm of the ratio: 1 ms (ratio 1000) gives about 348.8, so bucket
// 348. Values past the last bucket stay in it.
size_t BucketOf(double milliseconds, size_t buckets) {
    if (!(milliseconds > SMALLEST_MS)) {
        return 0;
    }
    double index = std::log(milliseconds / SMALLEST_MS) / std::log(STEP);
    return std::min(static_cast<size_t>(index), buckets - 1);
}

// The geometric middle of a bucket.
double MiddleOf(size_t bucket) {
    return SMALLEST_MS * std::pow(STEP, static_cast<double>(bucket) + 0.5);
}

} // namespace

Outcome OutcomeOf(int resultCode) {
    switch (resultCode) {
    case RC_OK:
        return Outcome::OK;
    case RC_ITEM_ERROR:
        return Outcome::ITEM_ERROR;
    default:
        return Outcome::LINK_ERROR;
    }
}

void LatencyTally::Add(double milliseconds) {
    // The first value sets both min and max; otherwise their starting 0 would stick.
    min_ = count_ == 0 ? milliseconds : std::min(min_, milliseconds);
    max_ = count_ == 0 ? milliseconds : std::max(max_, milliseconds);
    ++count_;
    ++buckets_[BucketOf(milliseconds, BUCKETS)];
}

double LatencyTally::Median() const {
    // half is the median's rank: 5 values give 3, and 4 give 2, the lower middle.
    long half = (count_ + 1) / 2;
    long seen = 0;
    for (size_t bucket = 0; bucket < BUCKETS; ++bucket) {
        seen += buckets_[bucket];
        // With no values, count_ > 0 keeps bucket 0 from being chosen; the loop falls through and
        // returns max_, which is still 0.
        if (seen >= half && count_ > 0) {
            // The clamp keeps the estimate inside what was seen: a single 5 ms reading returns
            // exactly 5, not its bucket's middle.
            return std::clamp(MiddleOf(bucket), min_, max_);
        }
    }
    return max_;
}

long TagTally::Reads() const {
    long reads = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        // Skipped results are left out; COUNT only sizes the array.
        reads += i == static_cast<size_t>(Outcome::SKIPPED) ? 0 : outcomes[i];
    }
    return reads;
}

void TagTally::Count(Outcome outcome, double latencyMs) {
    ++outcomes[static_cast<size_t>(outcome)];
    if (outcome == Outcome::OK) {
        latency.Add(latencyMs);
    }
}

} // namespace kelomr
