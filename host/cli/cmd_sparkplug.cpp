// kelomr sparkplug: the rows of a tag file as a Sparkplug B edge node's
// metrics, one device for each station, on an MQTT broker.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/cli/broker_command.h"
#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/named_tags.h"
#include "host/cli/poll_loop.h"
#include "host/cli/stop_signal.h"
#include "host/cli/tag_list.h"
#include "host/mqtt/sparkplug_link.h"
#include "host/mqtt/sparkplug_node.h"
#include "host/mqtt/write_guard.h"
#include "host/sparkplug/system_clock.h"
#include "host/sparkplug/topic.h"

namespace kelomr {

namespace {

// Everything about the node and the broker that can be judged before the
// driver loads.
bool NodeOptions(const Options &options, SparkplugLinkSettings *settings, std::string *error) {
    const std::pair<const std::string *, const char *> required[] = {
        {&options.tagsFile, "--tags FILE, the tag file whose rows it publishes (kelomr demo writes one, tags.csv "
                            "in its folder)"},
        {&options.group, "--group G, the Sparkplug group id its host applications know it by, such as --group Plant"},
        {&options.node, "--node N, its edge node id within the group, such as --node Line1"},
    };
    for (const auto &[value, what] : required) {
        if (value->empty()) {
            *error = std::string("sparkplug needs ") + what;
            return false;
        }
    }
    std::string why;
    if (!sparkplug::UsableId(options.group, "group id", &why) ||
        !sparkplug::UsableId(options.node, "edge node id", &why) ||
        (!options.primaryHost.empty() && !sparkplug::UsableId(options.primaryHost, "primary host id", &why))) {
        *error = why;
        return false;
    }
    if (!CheckNamedOptions(options, error) || !MakeBrokerLogin(options.broker, options.cafile, options.username,
                                                               options.passwordFile, &settings->login, error)) {
        return false;
    }
    // The node's own id: a second kelomr that claims the same node takes
    // the connection over, as a Sparkplug node may have only one.
    settings->login.clientId = "kelomr-" + options.group + "-" + options.node;
    return true;
}

// --state-file, else a file named for the node in systemd's state folder
// (the first, when it gives several), else in the instance's folder.
std::string StateFile(const Options &options) {
    if (!options.stateFile.empty()) {
        return options.stateFile;
    }
    const std::string name = "kelomr-sparkplug-" + options.group + "-" + options.node + ".bdseq";
    const char *state = std::getenv("STATE_DIRECTORY");
    if (state != nullptr && *state != '\0') {
        const std::string folders = state;
        return folders.substr(0, folders.find(':')) + "/" + name;
    }
    return (options.dir.empty() ? std::string(".") : options.dir) + "/" + name;
}

// The bdSeq file is replaced through a file beside it, so its folder must
// take new files.
bool StateFileWritable(const std::string &path, std::string *error) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(folder.c_str(), W_OK | X_OK) == 0) {
        return true;
    }
    *error = "the state file " + path + " cannot be written: its folder " + folder + ": " + std::strerror(errno) +
             "; give --state-file a file in a folder kelomr may write (as a systemd service: StateDirectory=)";
    return false;
}

// The tag file's own findings and those of its devices, then nothing done.
int TellLayoutFindings(const std::string &tagsFile, const std::vector<ConfigFinding> &findings) {
    std::fflush(stdout);
    for (const ConfigFinding &finding : findings) {
        std::fprintf(stderr, "%s\n", FindingText(finding).c_str());
    }
    Complain(std::to_string(findings.size()) + (findings.size() == 1 ? " problem" : " problems") + " in the tag file " +
             tagsFile + " as Sparkplug B devices: nothing was published; correct the lines above");
    return EXIT_CONFIG;
}

sparkplug::NodeConfig NodeConfigOf(const Options &options, const NodeLayout &layout,
                                   const std::vector<std::optional<std::string>> &refusals, LogView &log) {
    sparkplug::NodeConfig config;
    config.group = options.group;
    config.node = options.node;
    config.primaryHost = options.primaryHost;
    config.bdSeqFile = StateFile(options);
    config.storeMinutes = options.storeMinutes;
    config.devices = layout.devices;
    for (size_t row = 0; row < layout.places.size() && row < refusals.size(); ++row) {
        const MetricPlace &place = layout.places[row];
        sparkplug::MetricConfig &metric = config.devices[place.device].metrics[place.metric];
        if (!refusals[row]) {
            continue;
        }
        if (metric.writable) {
            // Marked writable in the file, yet refused for good: told once.
            log.Alert("sparkplug: DCMD writes to " + metric.name + " will be refused: " + *refusals[row]);
        }
        metric.writable = false;
        metric.readOnly = *refusals[row];
    }
    return config;
}

SparkplugLinkHooks Hooks(std::unique_ptr<SparkplugNode> &node, LogView &log) {
    SparkplugLinkHooks hooks;
    // The link starts once the node is there, and stops before it goes.
    hooks.write = [&node](const sparkplug::WriteRequest &request) { node->Requested(request); };
    hooks.log = [&log](sparkplug::LogLevel level, const std::string &text) {
        if (level == sparkplug::LogLevel::INFO) {
            log.Note("sparkplug: " + text);
        } else {
            log.Alert("sparkplug: " + text);
        }
    };
    return hooks;
}

} // namespace

int RunSparkplug(const Options &options) {
    SparkplugLinkSettings settings;
    std::string error;
    if (!NodeOptions(options, &settings, &error)) {
        Complain(error);
        return EXIT_USAGE;
    }
    if (!StateFileWritable(StateFile(options), &error)) {
        Complain(error);
        return EXIT_CANT_CREATE;
    }
    int exitCode = EXIT_ALL_GOOD;
    std::unique_ptr<Session> session = Session::Open(options, options.count, &exitCode);
    if (!session) {
        return exitCode;
    }
    LogView &log = session->Log();
    Engine &engine = session->GetEngine();
    WarnIfOthersMayRead(log, options.passwordFile);
    std::vector<ResolvedTag> rows;
    if (!ChooseNamedTags(engine, log, options.tagsFile, options.operands, true, &rows, &exitCode)) {
        return exitCode;
    }
    NodeLayout layout;
    std::vector<ConfigFinding> findings;
    if (!LayOutDevices(rows, options.tagsFile, &layout, &findings)) {
        return TellLayoutFindings(options.tagsFile, findings);
    }
    WriteGuard guard(options.writable);
    for (const std::string &warning : guard.Warnings()) {
        log.Alert(warning);
    }

    sparkplug::SystemClock clock;
    std::unique_ptr<SparkplugNode> node;
    std::unique_ptr<SparkplugLink> link; // after the node: gone first
    PollPlan plan;
    for (const ResolvedTag &row : rows) {
        plan.entries.push_back(EntryOfRow(row, DefaultInterval(options, std::chrono::seconds(1))));
    }
    NoRows noRows;
    plan.output = &noRows;
    plan.showPlan = options.verbose;
    plan.timeoutMs = options.timeout * 10;
    plan.summary = !options.quiet;
    int linkFailure = EXIT_ALL_GOOD;
    std::vector<std::optional<std::string>> refusals;
    plan.drive = [&](const std::function<void(const Event &)> &take) {
        // The engine has checked the tags: which rows hosts may write is known.
        refusals = WriteRefusals(rows, engine.Tags(), options.writable, options.tagsFile);
        link = SparkplugLink::Open(settings, NodeConfigOf(options, layout, refusals, log), clock, Hooks(node, log),
                                   &error);
        if (!link) {
            Complain(error);
            linkFailure = EXIT_UNAVAILABLE;
            engine.Stop();
        } else {
            node = std::make_unique<SparkplugNode>(engine, rows, layout, *link, refusals, log);
            node->Begin();
            link->Start();
        }
        for (;;) {
            Event event;
            const WaitResult waited = engine.WaitEvent(&event, std::chrono::steady_clock::now() + IDLE_SLICE);
            if (waited == WaitResult::ENDED) {
                break;
            }
            if (waited == WaitResult::EVENT) {
                take(event);
                if (node) {
                    node->Take(event);
                }
            }
            if (node) {
                node->Service();
            }
        }
        if (node) {
            node->Finish();
        }
    };
    exitCode = RunPollLoop(*session, plan);
    if (linkFailure != EXIT_ALL_GOOD) {
        return linkFailure;
    }
    if (!link) {
        return exitCode; // the engine did not start
    }
    // The readings taken, then NDEATH and DISCONNECT.
    link->Stop();
    // A run that ended by itself without ever reaching the broker published
    // nothing: a script must be able to tell.
    if (!StopRequested() && link->Status().connections == 0) {
        return NeverReached(options);
    }
    return exitCode;
}

} // namespace kelomr
