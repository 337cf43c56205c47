/*
 * Decides whether a new sample differs enough from the last one to be passed on. A change of
 * quality or of value type always counts, and values that are not numbers count when they are
 * unequal. Numbers count when their distance exceeds the deadband.
 */
#include "host/sparkplug/change_filter.h"

#include <cmath>

namespace kelomr::sparkplug {
namespace {

// The distance between two numbers of one alternative, exact for integers
// up to 2^64.
long double Distance(const Value &a, const Value &b) {
    if (const auto *x = std::get_if<int64_t>(&a)) {
        const int64_t y = std::get<int64_t>(b);
        // Subtracting as unsigned, larger minus smaller, avoids signed overflow, so -1 and
        // INT64_MAX come out 2^63 apart.
        return static_cast<long double>(*x > y ? static_cast<uint64_t>(*x) - static_cast<uint64_t>(y)
                                               : static_cast<uint64_t>(y) - static_cast<uint64_t>(*x));
    }
    if (const auto *x = std::get_if<uint64_t>(&a)) {
        const uint64_t y = std::get<uint64_t>(b);
        return static_cast<long double>(*x > y ? *x - y : y - *x);
    }
    const double x = std::holds_alternative<float>(a) ? std::get<float>(a) : std::get<double>(a);
    const double y = std::holds_alternative<float>(b) ? std::get<float>(b) : std::get<double>(b);
    // Two NaNs count as equal, so a value stuck at NaN is not sent again; a NaN or an infinity
    // against any other value is infinitely far.
    if (x == y || (std::isnan(x) && std::isnan(y))) {
        return 0;
    }
    if (std::isnan(x) || std::isnan(y) || std::isinf(x) || std::isinf(y)) {
        return HUGE_VALL;
    }
    return std::fabs(static_cast<long double>(x) - static_cast<long double>(y));
}

bool IsNumber(const Value &value) {
    return std::holds_alternative<int64_t>(value) || std::holds_alternative<uint64_t>(value) ||
           std::holds_alternative<float>(value) || std::holds_alternative<double>(value);
}

} // namespace

bool IsChange(const Sample &last, const Sample &next, double deadband) {
    if (last.quality != next.quality || last.value.index() != next.value.index()) {
        return true;
    }
    if (!IsNumber(next.value)) {
        return last.value != next.value;
    }
    const long double distance = Distance(last.value, next.value);
    // A deadband of 0 or less passes any difference; with 0.5, a move from 10 to 10.5 is held back
    // and one from 10 to 10.6 is sent.
    return deadband > 0 ? distance > deadband : distance != 0;
}

} // namespace kelomr::sparkplug
