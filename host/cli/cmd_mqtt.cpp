#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/mqtt_link.h"
#include "host/cli/mqtt_publisher.h"
#include "host/cli/mqtt_writes.h"
#include "host/cli/poll_loop.h"
#include "host/cli/tag_list.h"

namespace kelomr {

namespace {

constexpr auto OFFLINE_WAIT = std::chrono::seconds(3);
// Messages sent and not yet acknowledged before publishing waits: room for
// every topic twice over, so one round never waits on the last.
constexpr size_t WINDOW_PER_TOPIC = 2;
constexpr size_t SMALLEST_WINDOW = 256;

// The first line of the file, its line end aside.
bool ReadPassword(const std::string &path, std::string *password, std::string *error) {
    std::ifstream file(path);
    if (!file || !std::getline(file, *password)) {
        *error = "cannot read the password file " + path + ": " + std::strerror(errno) +
                 "; name a file whose first line is the password";
        return false;
    }
    if (!password->empty() && password->back() == '\r') {
        password->pop_back();
    }
    if (password->empty()) {
        *error = "the password file " + path + " has an empty first line; write the password there";
        return false;
    }
    return true;
}

std::string ClientId() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string id = "kelomr-" + std::to_string(getpid()) + "-" + host;
    return id.substr(0, 64);
}

// Everything about the broker that can be judged before the driver loads.
bool BrokerSettings(const Options &options, BrokerLogin *login, std::string *error) {
    if (!ParseBrokerUrl(options.broker, &login->broker, error) || !UsablePrefix(options.prefix, error)) {
        return false;
    }
    if (!options.cafile.empty() && !login->broker.tls) {
        *error = "--cafile is for an mqtts:// broker; write mqtts://" + login->broker.host + " or leave --cafile out";
        return false;
    }
    if (!options.passwordFile.empty() && options.username.empty()) {
        *error = "--password-file needs --username";
        return false;
    }
    if (!options.passwordFile.empty() && !ReadPassword(options.passwordFile, &login->password, error)) {
        return false;
    }
    login->cafile = options.cafile;
    login->username = options.username;
    login->clientId = ClientId();
    return true;
}

void WarnIfOthersMayRead(LogView &log, const std::string &path) {
    struct stat status {};
    if (!path.empty() && stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        log.Alert("the password file " + path + " may be read by others on this machine; chmod 600 " + path);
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

// Between two reads: what the link has to tell, then the writes in the
// order they arrived, then what is due to be published.
void BetweenReads(LogView &log, MqttLink &link, SetDesk &desk, MqttPublisher &publisher, const Topics &topics) {
    for (const std::string &notice : link.TakeNotices()) {
        log.Alert("mqtt: " + notice);
    }
    for (const SetMessage &set : link.TakeSets()) {
        std::string outcome = desk.CarryOut(set);
        log.Note("mqtt: " + topics.Set(set.tag) + ": " + outcome);
        link.Publish(topics.SetResult(set.tag), outcome, false);
    }
    publisher.Flush();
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
    SetDesk desk(session->GetEngine(), WriteGuard(options.writable), plan.entries, options.valueType);
    plan.showPlan = options.verbose;
    plan.timeoutMs = options.timeout * 10;
    plan.summary = !options.quiet;
    plan.output = &publisher;
    plan.betweenReads = [&] { BetweenReads(session->Log(), *link, desk, publisher, topics); };
    exitCode = RunPollLoop(*session, plan);
    link->Close("offline", OFFLINE_WAIT);
    for (const std::string &notice : link->TakeNotices()) {
        session->Log().Note("mqtt: " + notice);
    }
    return exitCode;
}

} // namespace kelomr
