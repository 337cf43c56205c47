// Deadlines on a clock the test runs: what is left of a wait, when it has
// passed, and that a receive bounded by it neither blocks past it nor sets
// the socket's time-out more often than the time left changes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "gateway/deadline.h"

namespace finsgw {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// The fake clock: stands still unless moved, or moves by step at each reading.
TimePoint fakeNow{std::chrono::hours(1)};
nanoseconds stepPerReading{0};

// The longest clock tick of a Linux kernel (100 Hz).
constexpr int TICK_MS = 10;

TimePoint FakeReading() {
    TimePoint reading = fakeNow;
    fakeNow += stepPerReading;
    return reading;
}

class DeadlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stepPerReading = nanoseconds(0);
        SetClockForTests(FakeReading);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sockets_), 0);
    }
    void TearDown() override {
        SetClockForTests(nullptr);
        close(sockets_[0]);
        close(sockets_[1]);
    }

    // The receive time-out the socket holds now, in milliseconds; the kernel
    // keeps it in clock ticks, so it may read a few milliseconds more.
    int ArmedOnSocket() const {
        timeval limit{};
        socklen_t size = sizeof limit;
        EXPECT_EQ(getsockopt(sockets_[1], SOL_SOCKET, SO_RCVTIMEO, &limit, &size), 0);
        return static_cast<int>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
    }
    void SendByte(uint8_t byte) const { ASSERT_EQ(send(sockets_[0], &byte, 1, 0), 1); }

    int sockets_[2] = {-1, -1};
};

struct Moment {
    nanoseconds after;
    int remainingMs;
    bool passed;
};

TEST_F(DeadlineTest, RemainingTimeRoundsUpAndEndsAtTheDeadline) {
    const Moment moments[] = {
        {nanoseconds(0), 100, false},
        {nanoseconds(1), 100, false},
        {milliseconds(99) + nanoseconds(1), 1, false},
        {milliseconds(100) - nanoseconds(1), 1, false},
        {milliseconds(100), 0, true},
        {milliseconds(5000), 0, true},
    };
    for (const Moment &moment : moments) {
        SCOPED_TRACE(moment.after.count());
        const TimePoint start = fakeNow;
        const Deadline deadline = Deadline::After(100);
        fakeNow = start + moment.after;
        EXPECT_EQ(deadline.RemainingMs(), moment.remainingMs);
        EXPECT_EQ(deadline.Passed(), moment.passed);
        EXPECT_EQ(deadline.timeoutMs, 100);
    }
}

TEST_F(DeadlineTest, PassedDeadlineTakesOnlyWhatIsThere) {
    const Deadline deadline = Deadline::After(100);
    fakeNow += milliseconds(100);
    int armedMs = -1;
    uint8_t byte = 0;
    // A socket time-out of 0 would wait for ever: this must come back at once.
    errno = 0;
    EXPECT_EQ(ReceiveBefore(sockets_[1], &byte, 1, 0, deadline, &armedMs), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    SendByte(7);
    EXPECT_EQ(ReceiveBefore(sockets_[1], &byte, 1, 0, deadline, &armedMs), 1);
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(armedMs, -1) << "nothing armed for a wait that has no time left";
    EXPECT_EQ(WaitFor(sockets_[1], POLLIN, deadline), WaitResult::TIMED_OUT);
}

TEST_F(DeadlineTest, SocketTimeOutIsSetOnlyWhenTheTimeLeftChanges) {
    const Deadline deadline = Deadline::After(250);
    int armedMs = -1;
    uint8_t byte = 0;
    SendByte(1);
    ASSERT_EQ(ReceiveBefore(sockets_[1], &byte, 1, 0, deadline, &armedMs), 1);
    EXPECT_EQ(armedMs, 250);
    EXPECT_NEAR(ArmedOnSocket(), 250, TICK_MS);

    // Same time left: the socket is not touched (a changed value behind the
    // receive's back stays as it is).
    const timeval other{0, 40 * 1000};
    ASSERT_EQ(setsockopt(sockets_[1], SOL_SOCKET, SO_RCVTIMEO, &other, sizeof other), 0);
    SendByte(2);
    ASSERT_EQ(ReceiveBefore(sockets_[1], &byte, 1, 0, deadline, &armedMs), 1);
    EXPECT_NEAR(ArmedOnSocket(), 40, TICK_MS);

    fakeNow += milliseconds(100);
    SendByte(3);
    ASSERT_EQ(ReceiveBefore(sockets_[1], &byte, 1, 0, deadline, &armedMs), 1);
    EXPECT_EQ(armedMs, 150);
    EXPECT_NEAR(ArmedOnSocket(), 150, TICK_MS);
}

// The clock runs while the receive waits: once it says the deadline has
// passed, the receive ends, however long the socket would wait again.
TEST_F(DeadlineTest, ReceiveEndsWhenTheClockPassesTheDeadline) {
    stepPerReading = milliseconds(600);
    const Deadline deadline = Deadline::After(1000);
    int armedMs = -1;
    uint8_t byte = 0;
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(ReceiveBefore(sockets_[1], &byte, 1, 0, deadline, &armedMs), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    EXPECT_EQ(armedMs, 400) << "one wait of what was left after the first reading";
    const auto real = std::chrono::steady_clock::now() - start;
    EXPECT_GE(real, milliseconds(400));
    EXPECT_LT(real, milliseconds(400 + 600)) << "no second wait once the clock had passed the deadline";
}

} // namespace
} // namespace finsgw
