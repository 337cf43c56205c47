#include "host/runtime/kelhost.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// A text longer than this is cut: the runtime formats on the stack so that
// logging allocates nothing.
constexpr int LOG_TEXT_CAPACITY = 1024;

// Driver instances log from several host threads at once, while the host
// may install another sink. Texts reach the sink one at a time, so a sink
// written for one thread stays right; the sink and its context change
// together, and only between two texts: once KelHostSetLogSink returns, the
// old sink is not called again and the host may free its context. Recursive,
// so a sink may log or install a sink itself.
struct SinkBinding {
    std::recursive_mutex lock; // held while a text is delivered
    KelHostLogSink sink = nullptr;
    void *context = nullptr;
};

SinkBinding binding;
std::atomic<int> levelMask{-1};

void WriteToStandardError(int level, const char *text) {
    std::fprintf(stderr, "[%d] %s\n", level, text);
}

// err() is called from the driver, which is C at heart and built without
// exceptions: a sink that throws must not unwind through it. Catching costs
// nothing until something is thrown; the text then goes to standard error.
// The sink runs on the thread that called err(), so a host can tell by its
// own per-thread state which of its requests a text belongs to.
void Deliver(int level, const char *text) noexcept {
    std::lock_guard<std::recursive_mutex> held(binding.lock);
    if (binding.sink == nullptr) {
        WriteToStandardError(level, text);
        return;
    }
    try {
        binding.sink(binding.context, level, text);
    } catch (...) {
        WriteToStandardError(level, text);
    }
}

} // namespace

extern "C" void KelHostSetLogSink(KelHostLogSink sink, void *context) {
    std::lock_guard<std::recursive_mutex> held(binding.lock);
    binding.sink = sink;
    binding.context = sink != nullptr ? context : nullptr;
}

extern "C" void KelHostSetLogLevels(int mask) {
    levelMask.store(mask, std::memory_order_relaxed);
}

extern "C" int err(int level, const char *format, ...) {
    if ((level & levelMask.load(std::memory_order_relaxed)) == 0 || format == nullptr) {
        return 0;
    }
    char text[LOG_TEXT_CAPACITY];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) {
        return 0;
    }
    Deliver(level, text);
    return length;
}
