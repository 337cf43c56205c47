// A broker link of the test's own: what was published and answered, sets
// the test hands in, and a broker that can be away. WaitForChange moves a
// fake clock on instead of waiting, so that what waits for the broker ends
// on the clock's time.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "host/mqtt/connector_link.h"
#include "tests/engine/fake_clock.h"

namespace mqtttest {

struct Sent {
    std::string topic;
    std::string payload;
};

class FakeLink : public kelomr::ConnectorLink {
  public:
    explicit FakeLink(enginetest::FakeClock *clock = nullptr) : clock_(clock) {}

    bool Publish(const std::string &topic, const std::string &payload, bool retain) override;
    bool TakeFreshConnection() override;
    std::vector<kelomr::SetMessage> TakeSets() override;
    void Answer(const std::string &tag, const std::string &payload) override;
    void StopTakingSets() override { stopped = true; }
    size_t LostResults() override { return lost; }
    bool Settled() override { return accepting && answers.size() == setsTaken; }
    void WaitForChange(std::chrono::milliseconds wait) override;
    std::vector<std::string> TakeNotices() override;
    void Close(const std::string &offline, std::chrono::milliseconds wait) override;

    // The messages published on `topic`, oldest first.
    std::vector<std::string> On(const std::string &topic) const;

    bool accepting = true; // false: the broker is away, nothing goes out
    bool fresh = false;    // a connection came back
    std::deque<kelomr::SetMessage> sets;
    std::vector<std::string> notices;
    size_t lost = 0;
    std::vector<Sent> published;
    std::vector<Sent> answers; // topic: the tag
    size_t setsTaken = 0;
    bool stopped = false;
    std::string closedWith;

  private:
    enginetest::FakeClock *clock_;
};

} // namespace mqtttest
