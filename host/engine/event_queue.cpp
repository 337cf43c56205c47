/*
 * Workers push events under one mutex and wait on one condition variable while the queue is at
 * capacity. The front end pops events in arrival order until a deadline. Each change to the
 * contents, the producer count or the bound wakes every waiter.
 */
#include "host/engine/event_queue.h"

namespace kelomr {

void EventQueue::Push(Event event) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return unbounded_ || events_.size() < capacity_; });
    events_.push_back(std::move(event));
    changed_.notify_all();
}

void EventQueue::PushUnbounded(Event event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
}

WaitResult EventQueue::Pop(Event *event, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue with no open producer counts as ready, so Pop returns ENDED instead of
    // sleeping. A producer must therefore be opened before its first push, or Pop may end early.
    bool ready = changed_.wait_until(lock, deadline, [this] { return !events_.empty() || producers_ == 0; });
    if (!ready) {
        return WaitResult::TIMEOUT;
    }
    if (events_.empty()) {
        return WaitResult::ENDED;
    }
    *event = std::move(events_.front());
    events_.pop_front();
    changed_.notify_all();
    return WaitResult::EVENT;
}

void EventQueue::OpenProducer() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++producers_;
}

void EventQueue::CloseProducer() {
    std::lock_guard<std::mutex> lock(mutex_);
    --producers_;
    changed_.notify_all();
}

void EventQueue::Unbound() {
    std::lock_guard<std::mutex> lock(mutex_);
    unbounded_ = true;
    changed_.notify_all();
}

} // namespace kelomr
