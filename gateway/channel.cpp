#include "gateway/channel.h"

namespace finsgw {

namespace {

// Between a command going out and its unit coming for the answer there is
// no more than a call's return; a unit that never comes must not stop the
// others for good.
constexpr std::chrono::milliseconds LONGEST_TURN{1000};

} // namespace

void WaitForTurn(Channel &channel, std::unique_lock<std::mutex> &held, const Unit &unit) {
    while (channel.inFlight != nullptr && channel.inFlight != &unit) {
        if (channel.finished.wait_until(held, channel.sentAt + LONGEST_TURN) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= channel.sentAt + LONGEST_TURN) {
            return;
        }
    }
}

void BeginExchange(Channel &channel, const Unit &unit) {
    channel.inFlight = &unit;
    channel.sentAt = std::chrono::steady_clock::now();
}

void EndExchange(Channel &channel, const Unit &unit) {
    if (channel.inFlight == &unit) {
        channel.inFlight = nullptr;
        channel.finished.notify_all();
    }
}

} // namespace finsgw
