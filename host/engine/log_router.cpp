/*
 * Each thread keeps a pointer to its innermost CallScope. A scope saves the outer pointer and
 * restores it on destruction, so scopes must end in reverse order on the thread that made them.
 * The sink reads that pointer to give each text to the scope's instance and, when the scope tells,
 * to the listener under the router's mutex.
 */
#include "host/engine/log_router.h"

#include "host/engine/driver_instance.h"

namespace kelomr {

namespace {

thread_local LogRouter::CallScope *currentCall = nullptr;

} // namespace

LogRouter::CallScope::CallScope(LogRouter &router, Instance *instance, LogContext context, bool tell)
    : router_(router), instance_(instance), context_(std::move(context)), tell_(tell), outer_(currentCall) {
    currentCall = this;
}

LogRouter::CallScope::~CallScope() {
    currentCall = outer_;
    if (tell_ && router_.listener_ != nullptr) {
        std::lock_guard<std::mutex> lock(router_.mutex_);
        router_.listener_->CallEnded(context_);
    }
}

void LogRouter::Sink(void *context, int level, const char *text) noexcept {
    auto *router = static_cast<LogRouter *>(context);
    // Called from C code: out of memory, the text is counted as lost
    // instead of an exception unwinding through the driver.
    try {
        router->Receive(level, text != nullptr ? text : "");
    } catch (...) {
        ++router->lost_;
    }
}

void LogRouter::Receive(int level, const char *text) {
    // A scope that belongs to another router is ignored. Texts outside any scope of this router
    // still reach the listener, with an empty context.
    CallScope *call = currentCall != nullptr && &currentCall->router_ == this ? currentCall : nullptr;
    if (call != nullptr && call->instance_ != nullptr) {
        call->instance_->KeepText(level, text);
    }
    // A scope made with tell false only lets its instance keep the texts.
    if (listener_ == nullptr || (call != nullptr && !call->tell_)) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    listener_->DriverText(level, text, call != nullptr ? call->context_ : LogContext{});
}

void LogRouter::Notice(NoticeLevel level, const std::string &text) {
    if (listener_ != nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_->Notice(level, text);
    }
}

} // namespace kelomr
