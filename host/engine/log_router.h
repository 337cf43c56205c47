// The driver's texts routed to the call that logged them. The host runtime
// has one sink for the whole process and calls it on the thread of the
// driver call, so a scope around each call tells, for that thread, which
// instance keeps the texts (to explain a failure) and what the listener is
// told they are of.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "host/engine/log_listener.h"

namespace kelomr {

class Instance;

class LogRouter {
  public:
    // Without a listener the texts are only kept by their instance.
    explicit LogRouter(LogListener *listener = nullptr) : listener_(listener) {}
    LogRouter(const LogRouter &) = delete;
    LogRouter &operator=(const LogRouter &) = delete;

    // The runtime's sink, with the router as its context; never throws.
    static void Sink(void *context, int level, const char *text) noexcept;

    void Notice(NoticeLevel level, const std::string &text);

    // Texts the sink could not pass on (out of memory).
    long LostTexts() const { return lost_.load(); }

    // While it lives, the texts of this thread are of `instance`'s call
    // named by `context`; the listener hears them only when `tell`.
    class CallScope {
      public:
        CallScope(LogRouter &router, Instance *instance, LogContext context, bool tell);
        ~CallScope();
        CallScope(const CallScope &) = delete;
        CallScope &operator=(const CallScope &) = delete;

      private:
        friend class LogRouter;
        LogRouter &router_;
        Instance *instance_;
        LogContext context_;
        bool tell_;
        CallScope *outer_;
    };

  private:
    void Receive(int level, const char *text);

    std::mutex mutex_; // one listener call at a time
    LogListener *listener_;
    std::atomic<long> lost_{0};
};

} // namespace kelomr
