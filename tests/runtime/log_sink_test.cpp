// The host runtime's err() and sink while driver instances log from several
// threads: each text reaches the sink on the thread that logged it, one text
// at a time, and a sink once replaced is never called again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "driver/call_blocks.h"
#include "host/runtime/kelhost.h"

namespace {

thread_local int loggerNumber = -1;

// Threads that log texts naming themselves, textsEach of them (-1: until
// stopped). begun counts the err() calls begun, delivered or not.
class Loggers {
  public:
    Loggers(int count, int textsEach, std::atomic<int> *begun) {
        for (int number = 0; number < count; ++number) {
            threads_.emplace_back([this, number, textsEach, begun] {
                loggerNumber = number;
                for (int text = 0; text != textsEach && !stop_; ++text) {
                    ++*begun;
                    err(LOG_DRIVER, "KelOMR: logger %d text %d", number, text);
                }
            });
        }
    }
    ~Loggers() { Stop(); }
    Loggers(const Loggers &) = delete;
    Loggers &operator=(const Loggers &) = delete;

    void Stop() {
        stop_ = true;
        Join();
    }

    // Waits until every thread has logged its texts.
    void Join() {
        for (std::thread &thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Sends the texts to standard error again however a test ends.
struct SinkGuard {
    ~SinkGuard() {
        KelHostSetLogSink(nullptr, nullptr);
        KelHostSetLogLevels(-1);
    }
};

int LoggerOf(const char *text) {
    int number = -1;
    return std::sscanf(text, "KelOMR: logger %d", &number) == 1 ? number : -1;
}

struct Delivery {
    int threads = 0;
    std::atomic<int> begun{0};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> foreign{0};
    std::atomic<int> texts{0};

    static void Sink(void *context, int, const char *text) {
        auto *delivery = static_cast<Delivery *>(context);
        if (delivery->inside++ != 0) {
            delivery->overlaps++;
        }
        if (LoggerOf(text) != loggerNumber) {
            delivery->foreign++;
        }
        // The first text stays in the sink until every thread has begun a
        // text of its own, so that those texts really come at the same time.
        if (delivery->texts++ == 0) {
            while (delivery->begun < delivery->threads) {
                std::this_thread::yield();
            }
        }
        delivery->inside--;
    }
};

TEST(LogSink, TextsOfSeveralThreadsReachTheSinkOnTheirOwnThreadOneAtATime) {
    SinkGuard guard;
    constexpr int THREADS = 4;
    constexpr int TEXTS_EACH = 200;
    Delivery delivery;
    delivery.threads = THREADS;
    KelHostSetLogSink(Delivery::Sink, &delivery);
    Loggers(THREADS, TEXTS_EACH, &delivery.begun).Join();

    EXPECT_EQ(delivery.texts, THREADS * TEXTS_EACH);
    EXPECT_EQ(delivery.overlaps, 0) << "a text reached the sink while it held another";
    EXPECT_EQ(delivery.foreign, 0) << "a text reached the sink on a thread other than its own";
}

// One of the sinks a host installs in turn; it must never be called once
// replaced, so that the host may free what it points at.
struct Binding {
    int number = 0;
    std::atomic<int> texts{0};
    std::atomic<bool> replacing{false}; // the host is about to install the next sink
    std::atomic<bool> replaced{false};  // ... and that call has returned
};

struct Misdeliveries {
    std::atomic<int> afterReplacement{0};
    std::atomic<int> wrongContext{0};
};
Misdeliveries misdeliveries;

// Two sink functions, each for the bindings of its parity: a sink that met
// the context of another shows a torn installation. The first text of each
// binding stays in the sink until the host replaces it, and a while longer.
template <int PARITY> void ParitySink(void *context, int, const char *) {
    auto *binding = static_cast<Binding *>(context);
    if (binding->number % 2 != PARITY) {
        misdeliveries.wrongContext++;
    }
    if (binding->texts++ == 0) {
        while (!binding->replacing) {
            std::this_thread::yield();
        }
        for (int pass = 0; pass < 100; ++pass) {
            std::this_thread::yield();
        }
    }
    if (binding->replaced) {
        misdeliveries.afterReplacement++;
    }
}

TEST(LogSink, SinkReplacedWhileOtherThreadsLogIsNeverCalledAgain) {
    SinkGuard guard;
    constexpr int BINDINGS = 40;
    std::vector<std::unique_ptr<Binding>> bindings;
    std::atomic<int> begun{0};
    KelHostSetLogLevels(LOG_DRIVER);
    Loggers loggers(2, -1, &begun);
    for (int number = 0; number < BINDINGS; ++number) {
        bindings.push_back(std::make_unique<Binding>());
        Binding &binding = *bindings.back();
        binding.number = number;
        KelHostSetLogSink(number % 2 == 0 ? ParitySink<0> : ParitySink<1>, &binding);
        if (number > 0) {
            bindings[static_cast<size_t>(number - 1)]->replaced = true;
        }
        KelHostSetLogLevels(number % 2 == 0 ? -1 : LOG_DRIVER);
        // A text is inside this sink when the next one replaces it.
        while (binding.texts == 0) {
            std::this_thread::yield();
        }
        binding.replacing = true;
    }
    KelHostSetLogSink([](void *, int, const char *) {}, nullptr);
    bindings.back()->replaced = true;
    loggers.Stop();

    EXPECT_EQ(misdeliveries.afterReplacement, 0) << "a replaced sink was called after its replacement returned";
    EXPECT_EQ(misdeliveries.wrongContext, 0) << "a sink was called with the context of another";
}

} // namespace
