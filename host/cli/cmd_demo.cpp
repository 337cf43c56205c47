/*
 * Runs the demo: the FINS simulator finsim as a child process serving a memory image from a
 * temporary folder, and a normal poll session reading the demo's tags from it. RunDemo writes the
 * image, station file and tag file, starts finsim and waits for its ready file to learn the port
 * it serves, and only then writes the routing file with that port. RunDemoSession opens the
 * session in that folder, and DemoWriter hooks into the poll loop's round and write callbacks to
 * keep some values changing. When the session ends, finsim is stopped and the folder removed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host/cli/commands.h"
#include "host/cli/demo/child_process.h"
#include "host/cli/demo/demo_setup.h"
#include "host/cli/exit_codes.h"
#include "host/cli/poll_loop.h"
#include "host/cli/stop_signal.h"
#include "host/cli/tag_list.h"

namespace kelomr {

namespace {

// How long finsim has to write its ready file before the demo gives up.
constexpr auto READY_WAIT = std::chrono::seconds(10);

std::string FileText(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Checks every 20 ms and gives up early when finsim has ended or a stop was asked for; RunDemo
// tells these apart by asking StopRequested again.
bool WaitUntilReady(ChildProcess &finsim, const std::string &readyFile, SimulatorPorts *ports) {
    auto deadline = std::chrono::steady_clock::now() + READY_WAIT;
    while (std::chrono::steady_clock::now() < deadline && !StopRequested()) {
        if (ReadReadyFile(readyFile, ports)) {
            return true;
        }
        if (finsim.Ended()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> FinsimArguments(const std::string &program, const TempFolder &folder, bool tcp) {
    // Only the chosen transport is served, with port 0 given; the port in use is learned from the
    // ready file.
    std::vector<std::string> arguments = {program,
                                          tcp ? "--no-udp" : "--no-tcp",
                                          tcp ? "--tcp" : "--udp",
                                          "0",
                                          "--node",
                                          "0.1:cs",
                                          "--image",
                                          folder.File("memory.img"),
                                          "--ready-file",
                                          folder.File("ready")};
    // Each animated word goes as its own --animate pair.
    for (const std::string &word : DemoAnimatedWords()) {
        arguments.push_back("--animate");
        arguments.push_back(word);
    }
    return arguments;
}

// The demo's own writes go through the engine like any front end's, by
// name and as their rows' types, queued on the worker after each round of
// the demo's interval; they keep a float, an int32, a bit and a timer flag
// changing.
class DemoWriter {
  public:
    DemoWriter(Engine &engine, LogView &log, const std::vector<PollEntry> &entries, double intervalMs)
        : engine_(engine), log_(log), intervalMs_(intervalMs) {
        // Targets are made once, from round 0's writes, and AfterRound pairs writes[i] with
        // targets_[i] by position, so every round must list the same names in the same order.
        for (const DemoWrite &write : DemoWritesForRound(0)) {
            Target target;
            target.name = write.name;
            for (const PollEntry &entry : entries) {
                // Only rows with a typed form can be written; if several entries share the name,
                // the last one wins.
                if (entry.name == write.name && entry.typed) {
                    target.row = &*entry.typed;
                }
            }
            std::string why;
            // A target whose row is missing or that the engine refuses stays unusable and is
            // skipped each round without a word.
            target.usable =
                target.row != nullptr && engine_.Check(TypedRequest(*target.row), &target.tag, &why) == RC_OK;
            targets_.push_back(target);
        }
    }

    void AfterRound(const RoundEnd &round) {
        // Rounds are counted per interval, so only the rounds of the demo's interval drive writes.
        if (round.intervalMs != intervalMs_) {
            return; // the rows read less often have rounds of their own
        }
        // The values are those of the next round, since this one has ended.
        std::vector<DemoWrite> writes = DemoWritesForRound(static_cast<int>(round.round) + 1);
        for (size_t i = 0; i < writes.size() && i < targets_.size(); ++i) {
            Target &target = targets_[i];
            std::vector<Value> values;
            std::string why;
            if (target.usable && TypedWriteValues(*target.row, writes[i].value, &values, &why)) {
                // The ticket leads back to the target when the write's result comes in.
                pending_[engine_.SubmitWrite(target.tag, values, target.name)] = i;
            }
        }
    }

    void Done(const WriteDone &write) {
        auto found = pending_.find(write.ticket);
        // Results of writes not submitted here pass through untouched.
        if (found == pending_.end()) {
            return;
        }
        Target &target = targets_[found->second];
        pending_.erase(found);
        // Only a change of result is logged, so a failing write alerts once, not every round; a
        // write that was not sent leaves the last result as it was.
        if (write.sent && write.result != target.previousResult) {
            log_.Alert("demo write " + FailureHeadline(target.name, write.result));
        }
        target.previousResult = write.sent ? write.result : target.previousResult;
    }

  private:
    struct Target {
        std::string name;
        const ResolvedTag *row = nullptr;
        Tag tag;
        bool usable = false;
        int previousResult = RC_OK;
    };

    Engine &engine_;
    LogView &log_;
    double intervalMs_;
    std::vector<Target> targets_;
    std::map<uint64_t, size_t> pending_; // ticket: target
};

int RunDemoSession(const Options &options, const TempFolder &folder) {
    // A copy, so the session opens in the temporary folder with the demo's tag file while the
    // caller's options stay as they are.
    Options demo = options;
    demo.dir = folder.Path();
    demo.tagsFile = folder.File("tags.csv");
    int exitCode = EXIT_ALL_GOOD;
    std::unique_ptr<Session> session = Session::Open(demo, std::nullopt, &exitCode);
    if (!session) {
        return exitCode;
    }
    PollPlan plan;
    // 500 ms unless the options give another interval; it reaches CollectNamedEntries through
    // demo.intervalMs.
    std::chrono::milliseconds interval = DefaultInterval(options, std::chrono::milliseconds(500));
    demo.intervalMs = static_cast<int>(interval.count());
    if (!CollectNamedEntries(*session, demo, &plan.entries, &exitCode)) {
        return exitCode;
    }
    // The writer lives on this stack frame, which outlasts RunPollLoop, so the callbacks below can
    // hold it by reference.
    DemoWriter writer(session->GetEngine(), session->Log(), plan.entries, static_cast<double>(interval.count()));
    plan.seconds = options.seconds;
    // The timeout option counts tens of milliseconds.
    plan.timeoutMs = options.timeout * 10;
    plan.format = options.format;
    plan.title = std::string("kelomr demo   finsim over FINS/") + (options.tcp ? "TCP" : "UDP");
    plan.afterRound = [&writer](const RoundEnd &round) { writer.AfterRound(round); };
    plan.writeDone = [&writer](const WriteDone &write) { writer.Done(write); };
    return RunPollLoop(*session, plan);
}

} // namespace

int RunDemo(const Options &options) {
    // Installed first, so a stop during the wait for finsim ends the wait.
    InstallStopHandlers();
    std::string finsimPath = LocateFinsim();
    if (finsimPath.empty()) {
        Complain("demo: finsim not found beside kelomr nor on PATH (set KELOMR_FINSIM)");
        return EXIT_UNAVAILABLE;
    }
    TempFolder folder("kelomr-demo");
    if (folder.Path().empty()) {
        Complain("demo: cannot make a temporary folder");
        return EXIT_SOFTWARE;
    }
    std::string error;
    std::string stationFile = StationFileName(options.instance);
    // The first failed write stops the chain and leaves its error text.
    if (!WriteTextFile(folder.File("memory.img"), DemoMemoryImage(), &error) ||
        !WriteTextFile(folder.File(stationFile), DemoStationFile(), &error) ||
        !WriteTextFile(folder.File("tags.csv"), DemoTagFile(), &error)) {
        Complain("demo: " + error);
        return EXIT_SOFTWARE;
    }
    std::unique_ptr<ChildProcess> finsim =
        ChildProcess::Spawn(FinsimArguments(finsimPath, folder, options.tcp), folder.File("finsim.log"), &error);
    if (!finsim) {
        Complain("demo: " + error);
        return EXIT_UNAVAILABLE;
    }
    SimulatorPorts ports;
    if (!WaitUntilReady(*finsim, folder.File("ready"), &ports)) {
        // A stop asked for while waiting is no failure.
        if (StopRequested()) {
            return EXIT_ALL_GOOD;
        }
        // finsim may still run when the wait timed out, so it is ended before its log is shown.
        finsim->Terminate(std::chrono::milliseconds(1000));
        Complain("demo: finsim did not get ready (" + finsim->EndText() + "); its output:\n" +
                 FileText(folder.File("finsim.log")));
        return EXIT_UNAVAILABLE;
    }
    int port = options.tcp ? ports.tcp : ports.udp;
    // The routing file needs the port finsim reported, so it is written only now; port 0 means the
    // ready file named none for this transport, and the message depends on whether a write set
    // error.
    if (port == 0 || !WriteTextFile(folder.File("finsgw.conf"), DemoRoutingFile(options.tcp, port), &error)) {
        Complain("demo: " + (error.empty() ? std::string("finsim listed no port for the transport") : error));
        return EXIT_SOFTWARE;
    }
    if (!options.quiet) {
        std::fprintf(stderr, "demo: finsim pid %d serves FINS/%s on 127.0.0.1:%d; folder %s\n",
                     static_cast<int>(finsim->Pid()), options.tcp ? "TCP" : "UDP", port, folder.Path().c_str());
    }
    int exitCode = EXIT_ALL_GOOD;
    exitCode = RunDemoSession(options, folder);
    // finsim gets up to 3 seconds to end before the folder it uses is removed.
    finsim->Terminate(std::chrono::milliseconds(3000));
    folder.Remove();
    if (!options.quiet) {
        std::fprintf(stderr, "demo: finsim stopped (%s); folder removed\n", finsim->EndText().c_str());
    }
    return exitCode;
}

} // namespace kelomr
