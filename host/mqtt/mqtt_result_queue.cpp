/*
 * Bounded queue of set results with places kept for accepted requests: Reserve pairs with
 * PutReserved, Put takes refusals, and every result that finds no room or is abandoned adds to
 * lost_.
 */
#include "host/mqtt/mqtt_result_queue.h"

namespace kelomr {

bool ResultQueue::Reserve() {
    if (!Free()) {
        return false;
    }
    ++reserved_;
    return true;
}

void ResultQueue::PutReserved(SetResult result) {
    if (reserved_ > 0) {
        --reserved_;
    }
    results_.push_back(std::move(result));
}

bool ResultQueue::Put(SetResult result) {
    if (!Free()) {
        ++lost_;
        return false;
    }
    results_.push_back(std::move(result));
    return true;
}

std::optional<SetResult> ResultQueue::Take() {
    if (results_.empty()) {
        return std::nullopt;
    }
    SetResult result = std::move(results_.front());
    results_.pop_front();
    return result;
}

void ResultQueue::GiveBack(SetResult result) {
    results_.push_front(std::move(result));
}

void ResultQueue::Abandon() {
    lost_ += results_.size() + reserved_;
    results_.clear();
    reserved_ = 0;
}

} // namespace kelomr
