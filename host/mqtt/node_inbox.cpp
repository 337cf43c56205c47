/*
 * Keeps events in a deque under a mutex. Put appends, waiting on roomMade_ unless told not to,
 * then calls arrived_ outside the lock. TakeAll swaps every event out and wakes the waiters, and
 * Close stops Put.
 */
#include "host/mqtt/node_inbox.h"

namespace kelomr {

bool NodeInbox::Put(NodeEvent event, bool mayWait) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (mayWait) {
            // The wait also ends on Close, so a producer never waits on an inbox that is gone.
            roomMade_.wait(lock, [this] { return closed_ || events_.size() < room_; });
        }
        if (closed_) {
            return false;
        }
        events_.push_back(std::move(event));
    }
    arrived_();
    return true;
}

std::deque<NodeEvent> NodeInbox::TakeAll() {
    std::deque<NodeEvent> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(events_);
    }
    roomMade_.notify_all();
    return taken;
}

void NodeInbox::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    roomMade_.notify_all();
}

} // namespace kelomr
