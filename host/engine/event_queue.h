// Events from the workers to the front end's thread. The queue is bounded:
// when the front end cannot keep up (a blocked pipe), workers wait rather
// than grow memory, until the engine stops. It knows how many producers
// may still push (working workers, writes not yet done), so the front end
// learns when nothing more will come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "host/engine/engine_event.h"

namespace kelomr {

enum class WaitResult { EVENT, TIMEOUT, ENDED };

class EventQueue {
  public:
    explicit EventQueue(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // Waits for room, unless the queue is unbounded by now.
    void Push(Event event);
    // Never waits: for the front end's own thread, which empties the queue.
    void PushUnbounded(Event event);
    // The next event; TIMEOUT when none came by `deadline`; ENDED when none
    // is left and no producer is open.
    WaitResult Pop(Event *event, std::chrono::steady_clock::time_point deadline);

    void OpenProducer();
    void CloseProducer();
    // From now on pushing never waits: the engine is stopping, and the few
    // events of the transfers in hand must not wait for a front end that
    // may be gone.
    void Unbound();

  private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    int producers_ = 0;
    bool unbounded_ = false;
};

} // namespace kelomr
