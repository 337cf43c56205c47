// A request to stop, shared between whoever may ask for it (a signal
// watcher, a test) and whoever must heed it (the engine's workers).
// Copies share one state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kelomr {

class StopToken {
  public:
    StopToken();

    void RequestStop() const;
    bool StopRequested() const;

    // Calls `onStop` once when a stop is requested, at once when one was
    // already; the subscription ends with the returned handle. `onStop` runs
    // under the token's lock: it must not use the token.
    class Subscription {
      public:
        Subscription() = default;
        ~Subscription();
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;

      private:
        friend class StopToken;
        struct State;
        std::shared_ptr<State> state_;
        uint64_t id_ = 0;
    };
    Subscription OnStop(std::function<void()> onStop) const;

  private:
    std::shared_ptr<Subscription::State> state_;
};

} // namespace kelomr
