/*
 * Keeps each scan class's next due time and round count. The caller asks Due which class to read,
 * calls Start when that round begins, and uses NextDue to learn how long to wait before asking
 * again.
 */
#include "host/engine/scan_schedule.h"

namespace kelomr {

ScanSchedule::ScanSchedule(const std::vector<Duration> &intervals, SteadyTime start, std::optional<long> rounds)
    : limit_(rounds) {
    for (Duration interval : intervals) {
        classes_.push_back({interval, start, 0});
    }
}

std::optional<size_t> ScanSchedule::Due(SteadyTime now) const {
    std::optional<size_t> chosen;
    for (size_t i = 0; i < classes_.size(); ++i) {
        const ScanClass &candidate = classes_[i];
        if (ClassDone(candidate) || candidate.due > now) {
            continue;
        }
        // Strict comparisons keep the lower index when both due time and interval are equal.
        if (!chosen || candidate.due < classes_[*chosen].due ||
            (candidate.due == classes_[*chosen].due && candidate.interval < classes_[*chosen].interval)) {
            chosen = i;
        }
    }
    return chosen;
}

std::optional<SteadyTime> ScanSchedule::NextDue() const {
    std::optional<SteadyTime> next;
    for (const ScanClass &scanClass : classes_) {
        if (!ClassDone(scanClass) && (!next || scanClass.due < *next)) {
            next = scanClass.due;
        }
    }
    return next;
}

long ScanSchedule::Start(size_t scanClass, SteadyTime now) {
    ScanClass &started = classes_[scanClass];
    // The next due time is counted from now, not from the old due time. A 100 ms class due at 0
    // and started at 250 is next due at 350, with no rounds owed.
    started.due = now + started.interval;
    return ++started.rounds;
}

bool ScanSchedule::Done() const {
    for (const ScanClass &scanClass : classes_) {
        if (!ClassDone(scanClass)) {
            return false;
        }
    }
    return true;
}

} // namespace kelomr
