/*
 * A stop flag shared by every copy of a token through one state. Callbacks registered with OnStop
 * run once, at the first RequestStop, and a Subscription removes its callback when it is
 * destroyed.
 */
#include "host/engine/stop_token.h"

#include <map>
#include <mutex>

namespace kelomr {

struct StopToken::Subscription::State {
    std::mutex mutex;
    bool stopped = false;
    uint64_t nextId = 1;
    std::map<uint64_t, std::function<void()>> callbacks;
};

StopToken::StopToken() : state_(std::make_shared<Subscription::State>()) {}

void StopToken::RequestStop() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) {
        return;
    }
    state_->stopped = true;
    // Callbacks run in id order, which is the order they were registered, and are dropped
    // afterwards, so a later destructor's erase finds nothing.
    for (auto &[id, callback] : state_->callbacks) {
        callback();
    }
    state_->callbacks.clear();
}

bool StopToken::StopRequested() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stopped;
}

StopToken::Subscription StopToken::OnStop(std::function<void()> onStop) const {
    Subscription subscription;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) {
        // When stop was already requested, the callback runs at once and the returned subscription
        // holds no state, so its destructor does nothing.
        onStop();
        return subscription;
    }
    subscription.state_ = state_;
    subscription.id_ = state_->nextId++;
    state_->callbacks[subscription.id_] = std::move(onStop);
    return subscription;
}

StopToken::Subscription::~Subscription() {
    if (state_) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->callbacks.erase(id_);
    }
}

StopToken::Subscription::Subscription(Subscription &&other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

StopToken::Subscription &StopToken::Subscription::operator=(Subscription &&other) noexcept {
    if (this != &other) {
        if (state_) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->callbacks.erase(id_);
        }
        // The moved-from subscription is left without state, so only this one will remove the
        // callback.
        state_ = std::move(other.state_);
        id_ = other.id_;
    }
    return *this;
}

} // namespace kelomr
