#include "gateway/channel.h"

#include <sys/random.h>
#include <unistd.h>

namespace finsgw {

namespace {

// Between a command going out and its unit coming for the answer there is
// no more than a call's return; a unit that never comes must not stop the
// others for good.
constexpr std::chrono::milliseconds LONGEST_TURN{1000};

} // namespace

uint8_t RandomServiceId() {
    uint8_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) == sizeof id) {
        return id;
    }
    // The kernel's pool not ready yet, early at boot: the clock and the
    // process tell sessions apart well enough.
    auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<uint8_t>(ticks ^ (ticks >> 8) ^ static_cast<uint64_t>(getpid()));
}

void WaitForTurn(Channel &channel, std::unique_lock<std::mutex> &held, const Unit &unit) {
    auto myTurn = [&channel, &unit] { return channel.inFlight == nullptr || channel.inFlight == &unit; };
    if (!myTurn()) {
        // Only a shared channel ever waits, so no other exchange reads the clock.
        channel.finished.wait_for(held, LONGEST_TURN, myTurn);
    }
}

void BeginExchange(Channel &channel, const Unit &unit) {
    channel.inFlight = &unit;
}

void EndExchange(Channel &channel, const Unit &unit) {
    if (channel.inFlight == &unit) {
        channel.inFlight = nullptr;
        channel.finished.notify_all();
    }
}

} // namespace finsgw
