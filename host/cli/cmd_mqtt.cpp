#include <unistd.h>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/poll_loop.h"
#include "host/cli/stop_signal.h"
#include "host/cli/tag_list.h"
#include "host/mqtt/mqtt_link.h"
#include "host/mqtt/mqtt_publisher.h"
#include "host/mqtt/mqtt_writes.h"

namespace kelomr {

namespace {

using Clock = std::chrono::steady_clock;

// How long the last results and values may take to reach the broker when
// polling ends, and then offline.
constexpr auto FINAL_WAIT = std::chrono::seconds(3);
constexpr auto OFFLINE_WAIT = std::chrono::seconds(3);
// A loss of set results that goes on is told again at most this often.
constexpr auto LOSS_REPORT_PAUSE = std::chrono::seconds(10);
// Messages sent and not yet acknowledged before publishing waits: room for
// every topic twice over, so one round never waits on the last.
constexpr size_t WINDOW_PER_TOPIC = 2;
constexpr size_t SMALLEST_WINDOW = 256;

std::string ClientId() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string id = "kelomr-" + std::to_string(getpid()) + "-" + host;
    return id.substr(0, 64);
}

// Everything about the broker that can be judged before the driver loads.
bool BrokerSettings(const Options &options, BrokerLogin *login, std::string *error) {
    if (!MakeBrokerLogin(options.broker, options.cafile, options.username, options.passwordFile, login, error) ||
        !UsablePrefix(options.prefix, error)) {
        return false;
    }
    login->clientId = ClientId();
    return true;
}

void WarnIfOthersMayRead(LogView &log, const std::string &path) {
    const std::string warning = PasswordFileWarning(path);
    if (!warning.empty()) {
        log.Alert(warning);
    }
}

bool TagsAsTopics(const std::vector<PollEntry> &entries, std::string *error) {
    for (const PollEntry &entry : entries) {
        if (!UsableTopicLevel(entry.name, error)) {
            return false;
        }
    }
    return true;
}

// Set results that found no room, in the log: at once when the first is
// lost, then at most every LOSS_REPORT_PAUSE while more are, and the total
// at the end.
class LossReport {
  public:
    explicit LossReport(const Topics &topics) : status_(topics.Status()) {}

    void Tell(LogView &log, size_t lost) {
        if (lost == told_ || (told_ > 0 && Clock::now() - toldAt_ < LOSS_REPORT_PAUSE)) {
            return;
        }
        log.Alert("mqtt: " + Count(lost) + " lost so far: the broker acknowledges too slowly and the results of " +
                  std::to_string(MqttLink::RESULT_ROOM) + " writes wait for it already; the count is on " + status_);
        told_ = lost;
        toldAt_ = Clock::now();
    }
    void TellTotal(LogView &log, size_t lost) const {
        if (lost > 0) {
            log.Alert("mqtt: " + Count(lost) + " lost in all");
        }
    }

  private:
    static std::string Count(size_t lost) {
        return std::to_string(lost) + " set result" + (lost == 1 ? " was" : "s were");
    }

    std::string status_;
    size_t told_ = 0;
    Clock::time_point toldAt_;
};

// Between two reads: what the link has to tell, then the writes in the
// order they arrived, then what is due to be published.
void BetweenReads(LogView &log, MqttLink &link, SetDesk &desk, MqttPublisher &publisher, const Topics &topics,
                  LossReport &losses) {
    for (const std::string &notice : link.TakeNotices()) {
        log.Alert("mqtt: " + notice);
    }
    for (const SetMessage &set : link.TakeSets()) {
        std::string outcome = desk.CarryOut(set);
        log.Note("mqtt: " + topics.Set(set.tag) + ": " + outcome);
        link.Answer(set.tag, outcome);
    }
    losses.Tell(log, link.LostResults());
    publisher.Flush();
}

// When polling ends: the writes still waiting are refused with their
// reason, then the results and every topic's latest message go out while
// the broker takes them, within FINAL_WAIT (a second Ctrl-C cuts it short).
void HandOver(LogView &log, MqttLink &link, MqttPublisher &publisher, const Topics &topics) {
    link.StopTakingSets();
    for (const SetMessage &set : link.TakeSets()) {
        std::string outcome = SetResultPayload("refused", "kelomr mqtt is stopping; nothing was written");
        log.Note("mqtt: " + topics.Set(set.tag) + ": " + outcome);
        link.Answer(set.tag, outcome);
    }
    auto deadline = Clock::now() + FINAL_WAIT;
    while (StopSignals() < 2 && Clock::now() < deadline) {
        publisher.Flush();
        if (publisher.Idle() && link.Settled()) {
            return;
        }
        link.WaitForChange(IDLE_SLICE);
    }
}

} // namespace

int RunMqtt(const Options &options) {
    PollPlan plan;
    BrokerLogin login;
    std::string error;
    if (!CollectPollEntries(options, "mqtt", &plan.entries, &error) || !TagsAsTopics(plan.entries, &error) ||
        !BrokerSettings(options, &login, &error)) {
        Complain(error);
        return EXIT_USAGE;
    }
    int exitCode = EXIT_ALL_GOOD;
    std::unique_ptr<Session> session = Session::Open(options, options.count, &exitCode);
    if (!session) {
        return exitCode;
    }
    WarnIfOthersMayRead(session->Log(), options.passwordFile);
    Topics topics(options.prefix);
    size_t window = std::max(SMALLEST_WINDOW, WINDOW_PER_TOPIC * (plan.entries.size() + 100));
    std::unique_ptr<MqttLink> link = MqttLink::Open(login, topics, window, &error);
    if (!link) {
        Complain(error);
        return EXIT_UNAVAILABLE;
    }
    MqttPublisher publisher(*link, topics, std::chrono::seconds(options.republishSeconds), plan.entries);
    WriteGuard guard(options.writable);
    for (const std::string &warning : guard.Warnings()) {
        session->Log().Alert(warning);
    }
    SetDesk desk(session->GetEngine(), guard, plan.entries, options.valueType, topics);
    LossReport losses(topics);
    plan.showPlan = options.verbose;
    plan.timeoutMs = options.timeout * 10;
    plan.summary = !options.quiet;
    plan.output = &publisher;
    plan.betweenReads = [&] { BetweenReads(session->Log(), *link, desk, publisher, topics, losses); };
    exitCode = RunPollLoop(*session, plan);
    HandOver(session->Log(), *link, publisher, topics);
    link->Close("offline", OFFLINE_WAIT);
    for (const std::string &notice : link->TakeNotices()) {
        session->Log().Note("mqtt: " + notice);
    }
    losses.TellTotal(session->Log(), link->LostResults());
    // A run that ended by itself without ever reaching the broker published
    // nothing: a script must be able to tell.
    if (!StopRequested() && !link->EverConnected()) {
        Complain("nothing was published: the broker " + options.broker +
                 " was never reached (see above); start it, or correct --broker, --cafile, --username or "
                 "--password-file");
        return EXIT_UNAVAILABLE;
    }
    return exitCode;
}

} // namespace kelomr
