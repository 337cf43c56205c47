// What the units sending through one socket share. Units that send from one
// bound UDP port to one controller address share a socket, as the kernel
// cannot tell their answers apart: they then share one lock, one sequence of
// service ids and one command in flight at a time, so no answer can be taken
// by a unit whose command is not the one it answers. A channel's ids begin at
// a random one: a late answer to an earlier session's command (another
// process's, on the bound port) carries an id the new one is unlikely to use
// soon.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace finsgw {

struct Unit;

// A service id no earlier session could foresee.
uint8_t RandomServiceId();

struct Channel {
    std::mutex lock;                           // held for every send and receive on the socket
    std::condition_variable finished;          // the command in flight was answered or given up
    uint8_t lastServiceId = RandomServiceId(); // of the last command that took an id of the channel
    const Unit *inFlight = nullptr;            // whose command awaits its answer
};

// With held locking channel.lock: waits until no other unit's command awaits
// its answer, so that unit may send. A unit that sent and never came for its
// answer holds the others back for a second at most; it has lost its turn then.
void WaitForTurn(Channel &channel, std::unique_lock<std::mutex> &held, const Unit &unit);

// The unit's command went out and awaits its answer.
void BeginExchange(Channel &channel, const Unit &unit);

// The unit's exchange is over (answered, timed out or failed): the next
// unit's command may go.
void EndExchange(Channel &channel, const Unit &unit);

} // namespace finsgw
