#include "tests/mqtt/fake_link.h"

namespace mqtttest {

bool FakeLink::Publish(const std::string &topic, const std::string &payload, bool) {
    if (!accepting) {
        return false;
    }
    published.push_back({topic, payload});
    return true;
}

bool FakeLink::TakeFreshConnection() {
    bool was = fresh;
    fresh = false;
    return was;
}

std::vector<kelomr::SetMessage> FakeLink::TakeSets() {
    std::vector<kelomr::SetMessage> taken(sets.begin(), sets.end());
    sets.clear();
    setsTaken += taken.size();
    return taken;
}

void FakeLink::Answer(const std::string &tag, const std::string &payload) {
    answers.push_back({tag, payload});
}

void FakeLink::WaitForChange(std::chrono::milliseconds wait) {
    if (clock_ != nullptr) {
        clock_->Advance(wait);
    }
}

std::vector<std::string> FakeLink::TakeNotices() {
    std::vector<std::string> taken;
    taken.swap(notices);
    return taken;
}

void FakeLink::Close(const std::string &offline, std::chrono::milliseconds) {
    closedWith = offline;
}

std::vector<std::string> FakeLink::On(const std::string &topic) const {
    std::vector<std::string> payloads;
    for (const Sent &sent : published) {
        if (sent.topic == topic) {
            payloads.push_back(sent.payload);
        }
    }
    return payloads;
}

} // namespace mqtttest
