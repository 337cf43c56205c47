/*
 * Runs the mqtt command, which bridges the engine's readings to an MQTT broker through
 * MqttConnector inside the common poll loop. Broker login, prefix and command-line tag names are
 * judged before the session opens. Names from a --tags file are read only once the session exists.
 * When the loop ends, the connector gets a last hand-over. A run that stopped by itself without
 * ever connecting returns NeverReached's code instead of the loop's.
 */
#include <unistd.h>

#include <algorithm>

#include "host/cli/broker_command.h"
#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/named_tags.h"
#include "host/cli/poll_loop.h"
#include "host/cli/stop_signal.h"
#include "host/cli/tag_list.h"
#include "host/mqtt/mqtt_connector.h"
#include "host/mqtt/mqtt_link.h"

namespace kelomr {

namespace {

std::string ClientId() {
    char host[256] = {};
    // The buffer starts zeroed and one byte is held back from gethostname, so the name stays
    // terminated even when it is cut.
    gethostname(host, sizeof host - 1);
    std::string id = "kelomr-" + std::to_string(getpid()) + "-" + host;
    // For example, pid 4242 on host plant gives kelomr-4242-plant; longer ids are cut to 64
    // characters.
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

bool TagsAsTopics(const std::vector<PollEntry> &entries, std::string *error) {
    for (const PollEntry &entry : entries) {
        if (!UsableTopicLevel(entry.name, error)) {
            return false;
        }
    }
    return true;
}

} // namespace

int RunMqtt(const Options &options) {
    PollPlan plan;
    BrokerLogin login;
    std::string error;
    bool named = !options.tagsFile.empty();
    // Every failure here returns EXIT_USAGE before the driver loads. Command-line tags are checked
    // as topic levels now, while tags from a file are checked later.
    if (!CheckNamedOptions(options, &error) ||
        (!named &&
         (!CollectPollEntries(options, "mqtt", &plan.entries, &error) || !TagsAsTopics(plan.entries, &error))) ||
        !BrokerSettings(options, &login, &error)) {
        Complain(error);
        return EXIT_USAGE;
    }
    int exitCode = EXIT_ALL_GOOD;
    std::unique_ptr<Session> session = Session::Open(options, options.count, &exitCode);
    if (!session) {
        return exitCode;
    }
    // A tag file's names are checked as topic levels when it is read.
    if (named && !CollectNamedEntries(*session, options, &plan.entries, &exitCode)) {
        return exitCode;
    }
    WarnIfOthersMayRead(session->Log(), options.passwordFile);
    std::vector<std::string> names;
    int levels = 1;
    for (const PollEntry &entry : plan.entries) {
        names.push_back(entry.name);
        // The deepest name decides how many levels the topics take, and never fewer than 1; a name
        // of three levels makes levels 3.
        levels = std::max(levels, TopicLevels(entry.name));
    }
    ConnectorSettings settings;
    settings.topics = Topics(options.prefix, levels);
    settings.republish = std::chrono::seconds(options.republishSeconds);
    settings.writable = options.writable;
    settings.valueType = options.valueType;
    settings.tagsFile = options.tagsFile;
    std::unique_ptr<MqttLink> link = MqttLink::Open(login, settings.topics, PublishWindow(plan.entries.size()), &error);
    if (!link) {
        Complain(error);
        return EXIT_UNAVAILABLE;
    }
    MqttConnector connector(session->GetEngine(), *link, settings, session->Log());
    // Only a tag file's names are passed for checking; command-line tags pass an empty list.
    for (const std::string &warning : connector.Warnings(named ? names : std::vector<std::string>{})) {
        session->Log().Alert(warning);
    }
    NoRows rows;
    plan.showPlan = options.verbose;
    // The option is multiplied by 10 to give milliseconds, so a timeout of 50 becomes 500 ms.
    plan.timeoutMs = options.timeout * 10;
    plan.summary = !options.quiet;
    plan.output = &rows;
    // The loop's drive step hands the loop's event sink to the connector's Run.
    plan.drive = [&connector](const std::function<void(const Event &)> &take) { connector.Run(take); };
    exitCode = RunPollLoop(*session, plan);
    // A second Ctrl-C cuts the hand-over short; a second SIGTERM does not.
    connector.Finish([] { return StopSignals() >= 2; });
    // A run that ended by itself without ever reaching the broker published
    // nothing: a script must be able to tell.
    if (!StopRequested() && !link->EverConnected()) {
        return NeverReached(options);
    }
    return exitCode;
}

} // namespace kelomr
