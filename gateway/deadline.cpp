#include "gateway/deadline.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>

namespace finsgw {

using std::chrono::steady_clock;

namespace {

// Relaxed: a test sets it before any unit waits; the real path pays one load
// and an indirect call.
std::atomic<ClockReading> clockReading{steady_clock::now};

} // namespace

steady_clock::time_point Now() {
    return clockReading.load(std::memory_order_relaxed)();
}

void SetClockForTests(ClockReading reading) {
    clockReading.store(reading != nullptr ? reading : steady_clock::now, std::memory_order_relaxed);
}

Deadline Deadline::After(int32_t milliseconds) {
    return Deadline{Now() + std::chrono::milliseconds(milliseconds), milliseconds};
}

bool Deadline::Passed() const {
    return Now() >= at;
}

int Deadline::RemainingMs() const {
    auto left = at - Now();
    if (left <= steady_clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

WaitResult WaitFor(int fd, short events, const Deadline &deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, deadline.RemainingMs());
        if (ready > 0) {
            // Errors and hang-ups count as ready: the next socket call reports them.
            return WaitResult::READY;
        }
        if (ready == 0) {
            return WaitResult::TIMED_OUT;
        }
        if (errno != EINTR) {
            return WaitResult::FAILED;
        }
    }
}

ssize_t ReceiveBefore(int fd, void *buffer, size_t capacity, int flags, const Deadline &deadline, int *armedMs) {
    for (;;) {
        int left = deadline.RemainingMs();
        if (left == 0) {
            // A time-out of 0 would wait for ever: take only what is there.
            return recv(fd, buffer, capacity, flags | MSG_DONTWAIT);
        }
        if (left != *armedMs) {
            timeval limit{left / 1000, static_cast<suseconds_t>(left % 1000) * 1000};
            if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
                return -1;
            }
            *armedMs = left;
        }
        ssize_t count = recv(fd, buffer, capacity, flags);
        if (count >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return count;
        }
    }
}

} // namespace finsgw
