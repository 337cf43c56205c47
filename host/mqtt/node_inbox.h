// What the engine tells a Sparkplug edge node, from any thread, waiting in
// order for the thread that runs the node's session. Bounded by count: a
// producer waits for room instead of the inbox growing, and nothing put in
// is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "host/sparkplug/session.h"

namespace kelomr {

// A device answers (again), with a first reading of its metrics.
struct DeviceUpEvent {
    std::string device;
    std::vector<sparkplug::Reading> readings;
};
// A device no longer answers.
struct DeviceDownEvent {
    std::string device;
    std::string reason;
};
struct ReadingsEvent {
    std::string device;
    std::vector<sparkplug::Reading> readings;
};
// A write request the engine refused or could not carry out.
struct WriteFailedEvent {
    std::string device;
    std::string metric;
    std::string reason;
};

using NodeEvent = std::variant<DeviceUpEvent, DeviceDownEvent, ReadingsEvent, WriteFailedEvent>;

class NodeInbox {
  public:
    // `arrived` is called after each Put, outside the inbox's lock: it
    // wakes the consumer.
    NodeInbox(size_t room, std::function<void()> arrived) : room_(room), arrived_(std::move(arrived)) {}

    // Waits while the inbox is full; with `mayWait` false (the consumer's
    // own thread, which would wait for itself) it takes the event beyond
    // its room instead. False once the inbox is closed: the event is not
    // taken.
    bool Put(NodeEvent event, bool mayWait = true);
    // Everything waiting, oldest first.
    std::deque<NodeEvent> TakeAll();
    // From now on Put refuses, and those waiting for room return.
    void Close();

  private:
    const size_t room_;
    std::function<void()> arrived_;
    std::mutex mutex_;
    std::condition_variable roomMade_;
    std::deque<NodeEvent> events_;
    bool closed_ = false;
};

} // namespace kelomr
