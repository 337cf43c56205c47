// Writes a broker asked for, queued on the engine's workers and not done
// yet, counted by station: one that answers slowly may hold at most
// WRITES_PER_STATION of them, so that it holds neither memory nor another
// station's writes. Each write keeps what its result must be told with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kelomr {

// The refusal of a write to a station that has its fill waiting already.
std::string StationWritesFull(int station, size_t waiting);

template <typename Item> class StationWrites {
  public:
    static constexpr size_t WRITES_PER_STATION = 64;

    // Why one more write to `station` may not wait for its turn, or nothing.
    std::optional<std::string> Full(int station) const {
        const auto found = waitingAt_.find(station);
        if (found == waitingAt_.end() || found->second < WRITES_PER_STATION) {
            return std::nullopt;
        }
        return StationWritesFull(station, WRITES_PER_STATION);
    }
    // A write queued with the engine's ticket.
    void Add(uint64_t ticket, int station, Item item) {
        pending_.emplace(ticket, Pending{std::move(item), station});
        ++waitingAt_[station];
    }
    // The write of that ticket, done; nothing for a ticket of someone else's.
    std::optional<Item> Done(uint64_t ticket) {
        const auto found = pending_.find(ticket);
        if (found == pending_.end()) {
            return std::nullopt;
        }
        Pending pending = std::move(found->second);
        pending_.erase(found);
        const auto waiting = waitingAt_.find(pending.station);
        if (waiting != waitingAt_.end() && --waiting->second == 0) {
            waitingAt_.erase(waiting);
        }
        return std::move(pending.item);
    }
    size_t Waiting() const { return pending_.size(); }

  private:
    struct Pending {
        Item item;
        int station = 0;
    };
    std::map<uint64_t, Pending> pending_; // by ticket
    std::map<int, size_t> waitingAt_;     // writes pending, by station
};

} // namespace kelomr
