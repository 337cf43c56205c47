// Report by exception: what counts as news.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/sparkplug/change_filter.h"

namespace sparkplugtest {
namespace {

using namespace kelomr::sparkplug;

// One comparison for IsChange: the sample last published, the one just read, the deadband, and
// whether the new one must count as news; `what` names the case when the answer is wrong.
struct ChangeCase {
    const char *what;
    Sample last;
    Sample next;
    double deadband;
    bool change;
};

TEST(ChangeFilter, DeadbandQualityAndNullness) {
    const double nan = std::nan("");
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    const int64_t highest = std::numeric_limits<int64_t>::max();
    // The cases sit at the edges. Lowest to highest spans about 1.8e19, beyond int64 and beyond
    // the 1e18 deadband. Unsigned 10 to 4 moves 6 down, past 5. A change of quality alone, or a
    // move to null, is news even within a wide deadband, while NaN to NaN and null to null are
    // not.
    const ChangeCase cases[] = {
        {"same integer", {int64_t{5}}, {int64_t{5}}, 0, false},
        {"integer moved", {int64_t{5}}, {int64_t{6}}, 0, true},
        {"integer within the deadband", {int64_t{5}}, {int64_t{7}}, 2, false},
        {"integer beyond the deadband", {int64_t{5}}, {int64_t{8}}, 2, true},
        {"integers from end to end", {lowest}, {highest}, 1e18, true},
        {"unsigned down across the deadband", {uint64_t{10}}, {uint64_t{4}}, 5, true},
        {"float within the deadband", {20.0f}, {20.4f}, 0.5, false},
        {"float beyond the deadband", {20.0f}, {20.6f}, 0.5, true},
        {"double by a hair", {1.0}, {std::nextafter(1.0, 2.0)}, 0, true},
        {"NaN stays NaN", {nan}, {nan}, 0, false},
        {"NaN to a number", {nan}, {1.0}, 100, true},
        {"to infinity", {1.0}, {HUGE_VAL}, 1e300, true},
        {"quality alone", {int64_t{5}, Quality::GOOD}, {int64_t{5}, Quality::STALE}, 0, true},
        {"to null", {int64_t{5}, Quality::BAD}, {Value(), Quality::BAD}, 100, true},
        {"null stays null", {Value(), Quality::BAD}, {Value(), Quality::BAD}, 0, false},
        {"text", {std::string("a")}, {std::string("b")}, 100, true},
        {"same text", {std::string("a")}, {std::string("a")}, 0, false},
        {"boolean", {false}, {true}, 100, true},
    };
    for (const ChangeCase &c : cases) {
        // Each case is checked even after one fails, with its text printed beside any wrong
        // answer.
        EXPECT_EQ(IsChange(c.last, c.next, c.deadband), c.change) << c.what;
    }
}

} // namespace
} // namespace sparkplugtest
