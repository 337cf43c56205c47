// The queue from the workers to the front end: bounded until the engine
// stops, and ended once no producer is left and it is empty.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/engine/event_queue.h"

namespace {

using namespace std::chrono_literals;
using kelomr::Event;
using kelomr::EventQueue;
using kelomr::WaitResult;

// The queue holds two events; the producer pushes rounds 0 to 4 and counts each push that returns.
TEST(EventQueue, AFullQueueHoldsProducersBackUntilUnbound) {
    EventQueue queue(2);
    queue.OpenProducer();
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            Event event;
            event.reading.round = i;
            queue.Push(event);
            ++pushed;
        }
        queue.CloseProducer();
    });
    while (pushed < 2) {
        std::this_thread::yield();
    }
    // This gives the producer time to reach its third push, which must still be waiting for room.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pushed.load(), 2) << "the third push waits for room";
    Event event;
    // Taking round 0 out frees one place, so the third push can return.
    ASSERT_EQ(queue.Pop(&event, std::chrono::steady_clock::now() + 10s), WaitResult::EVENT);
    EXPECT_EQ(event.reading.round, 0);
    // Rounds 1 and 2 now fill the queue again, so the fourth push waits until Unbound lets the
    // remaining pushes through.
    while (pushed < 3) {
        std::this_thread::yield();
    }
    queue.Unbound();
    producer.join();
    EXPECT_EQ(pushed.load(), 5);
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(queue.Pop(&event, std::chrono::steady_clock::now() + 10s), WaitResult::EVENT);
        EXPECT_EQ(event.reading.round, i) << "in the order pushed";
    }
    // The producer has closed and all five events are taken, so Pop reports ENDED instead of
    // waiting out the ten seconds.
    EXPECT_EQ(queue.Pop(&event, std::chrono::steady_clock::now() + 10s), WaitResult::ENDED);
}

TEST(EventQueue, AnOpenProducerKeepsTheQueueFromEnding) {
    EventQueue queue(4);
    queue.OpenProducer();
    Event event;
    // Nothing is queued but a producer is open, so Pop waits until its deadline.
    EXPECT_EQ(queue.Pop(&event, std::chrono::steady_clock::now() + 20ms), WaitResult::TIMEOUT);
    queue.PushUnbounded(event);
    queue.CloseProducer();
    // The event pushed before the close is still delivered; ENDED comes only once the queue is
    // empty.
    EXPECT_EQ(queue.Pop(&event, std::chrono::steady_clock::now() + 10s), WaitResult::EVENT);
    EXPECT_EQ(queue.Pop(&event, std::chrono::steady_clock::now() + 10s), WaitResult::ENDED);
}

} // namespace
