// The results of set messages on their way to the broker, oldest first,
// within a fixed room. A set taken in to be carried out keeps a place for
// its result from the moment it arrives, so the result of a write that was
// carried out always finds room; a refusal given at once takes a free place,
// and when none is left it is counted as lost, never dropped unseen.
#pragma once

#include <deque>
#include <optional>
#include <string>

namespace kelomr {

struct SetResult {
    std::string tag;
    std::string payload;
};

class ResultQueue {
  public:
    explicit ResultQueue(size_t room) : room_(room) {}

    // Keeps a place for the result of a set taken in; false when none is free.
    bool Reserve();
    // The result of a set that kept its place.
    void PutReserved(SetResult result);
    // A result without a kept place; false, and counted, when none is free.
    bool Put(SetResult result);
    // The oldest result, to be sent.
    std::optional<SetResult> Take();
    // A result that Take gave and that could not be sent: first again.
    void GiveBack(SetResult result);
    // The end: what still waits can no longer be sent and counts as lost.
    void Abandon();

    // No result waits to be sent, none is expected.
    bool Empty() const { return results_.empty() && reserved_ == 0; }
    size_t Lost() const { return lost_; }

  private:
    bool Free() const { return results_.size() + reserved_ < room_; }

    size_t room_;
    size_t reserved_ = 0;
    size_t lost_ = 0;
    std::deque<SetResult> results_;
};

} // namespace kelomr
