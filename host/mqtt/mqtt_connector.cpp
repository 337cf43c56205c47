/*
 * Drives the publisher, the set desk and the link from one loop. Each engine event goes to the
 * publisher or, when it is a finished write, to the desk, whose result is answered on the link.
 * Service then logs the link's notices, hands its requests to the desk and flushes the publisher.
 * Finish drains and closes the link once the engine has ended.
 */
#include "host/mqtt/mqtt_connector.h"

#include <algorithm>

#include "host/mqtt/mqtt_link.h"

namespace kelomr {

namespace {

constexpr size_t WINDOW_PER_TOPIC = 2;
constexpr size_t SMALLEST_WINDOW = 256;
// Topics beside the tags': the status and the stations.
constexpr size_t OTHER_TOPICS = 100;

std::string ResultsLost(size_t lost) {
    return std::to_string(lost) + " set result" + (lost == 1 ? " was" : "s were");
}

} // namespace

size_t PublishWindow(size_t tags) {
    // Two per topic with room for 100 other topics, and never under 256: 10 tags give 220, so 256;
    // 500 tags give 1200.
    return std::max(SMALLEST_WINDOW, WINDOW_PER_TOPIC * (tags + OTHER_TOPICS));
}

MqttConnector::MqttConnector(Engine &engine, ConnectorLink &link, const ConnectorSettings &settings, LogListener &log,
                             const Clock &clock)
    : engine_(engine), link_(link), topics_(settings.topics), log_(log), clock_(clock), guard_(settings.writable),
      publisher_(link, settings.topics, settings.republish, clock),
      desk_(engine, guard_, settings.valueType, settings.topics) {}

void MqttConnector::Run(const std::function<void(const Event &)> &alsoTell) {
    Begin();
    for (;;) {
        Event event;
        // Waiting at most IDLE_SLICE lets Service run while no event comes; a timeout skips only
        // the Take.
        WaitResult waited = engine_.WaitEvent(&event, std::chrono::steady_clock::now() + IDLE_SLICE);
        if (waited == WaitResult::ENDED) {
            return;
        }
        if (waited == WaitResult::EVENT) {
            Take(event);
            if (alsoTell) {
                alsoTell(event);
            }
        }
        Service();
    }
}

void MqttConnector::Begin() {
    publisher_.SetTags(engine_.Tags());
}

void MqttConnector::Take(const Event &event) {
    if (event.kind != EventKind::WRITE_DONE) {
        publisher_.Take(event);
        return;
    }
    // A write is answered only when the desk gives a result for it.
    if (std::optional<SetResult> result = desk_.Done(event.write)) {
        Answer(result->tag, result->payload);
    }
}

void MqttConnector::Service() {
    for (const std::string &notice : link_.TakeNotices()) {
        Alert(notice);
    }
    for (const SetMessage &set : link_.TakeSets()) {
        if (std::optional<std::string> refusal = desk_.Take(set)) {
            Answer(set.tag, *refusal);
        }
    }
    TellLosses();
    publisher_.Flush();
}

void MqttConnector::Finish(const std::function<bool()> &cutShort) {
    // Stopped first, so that no request arrives after the refusals below and goes unanswered.
    link_.StopTakingSets();
    for (const SetMessage &set : link_.TakeSets()) {
        Answer(set.tag, SetResultPayload("refused", "kelomr mqtt is stopping; nothing was written"));
    }
    SteadyTime deadline = clock_.Now() + FINAL_WAIT;
    // Ends early when cutShort says so, when the deadline passes, or once the publisher is idle
    // and the link has settled.
    while (!(cutShort && cutShort()) && clock_.Now() < deadline) {
        publisher_.Flush();
        if (publisher_.Idle() && link_.Settled()) {
            break;
        }
        link_.WaitForChange(IDLE_SLICE);
    }
    link_.Close("offline", OFFLINE_WAIT);
    for (const std::string &notice : link_.TakeNotices()) {
        // After the close, these notices are logged as notes, not alerts.
        Note(notice);
    }
    size_t lost = link_.LostResults();
    if (lost > 0) {
        Alert(ResultsLost(lost) + " lost in all");
    }
}

void MqttConnector::Answer(const std::string &tag, const std::string &payload) {
    Note(topics_.Set(tag) + ": " + payload);
    link_.Answer(tag, payload);
}

void MqttConnector::Note(const std::string &text) {
    log_.Notice(NoticeLevel::NOTE, "mqtt: " + text);
}

void MqttConnector::Alert(const std::string &text) {
    log_.Notice(NoticeLevel::ALERT, "mqtt: " + text);
}

void MqttConnector::TellLosses() {
    size_t lost = link_.LostResults();
    // lossesTold_ is the count last told. Say 3 were told: if the count is 5 within 10 s, nothing
    // is said; if it is 5 after that, the alert goes out. The first loss is told at once.
    if (lost == lossesTold_ || (lossesTold_ > 0 && clock_.Now() - lossesToldAt_ < LOSS_REPORT_PAUSE)) {
        return;
    }
    Alert(ResultsLost(lost) + " lost so far: the broker acknowledges too slowly and the results of " +
          std::to_string(MqttLink::RESULT_ROOM) + " writes wait for it already; the count is on " + topics_.Status());
    lossesTold_ = lost;
    lossesToldAt_ = clock_.Now();
}

} // namespace kelomr
