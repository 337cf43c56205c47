// finsim: serves simulated FINS controllers until SIGINT or SIGTERM.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sim/areas.h"
#include "sim/cli.h"
#include "sim/simulator.h"

namespace {

using finsim::Animation;
using finsim::Options;

// 200 ms, the animation tick.
constexpr long ANIMATE_NS = 200L * 1000 * 1000;

// An animated word, resolved to its area code.
struct Counter {
    uint8_t areaCode;
    uint32_t address;
};

// Resolves each --animate area against the first node's series layout. Only word areas qualify; an
// unknown area is reported on stderr and makes Run exit with 2.
bool ResolveAnimations(const Options &options, std::vector<Counter> *counters) {
    const finsim::SeriesLayout &layout = finsim::LayoutOf(options.nodes.front().series);
    for (const Animation &animation : options.animations) {
        const finsim::AreaInfo *area = finsim::FindAreaByText(layout, animation.area);
        if (area == nullptr || area->kind != finsim::AreaKind::WORD) {
            std::fprintf(stderr, "finsim: --animate: no word area '%s' on the first node\n", animation.area.c_str());
            return false;
        }
        counters->push_back({area->code, animation.address});
    }
    return true;
}

// Brackets a host containing ':' so the port stays distinct: '::1' with port 7 gives '[::1]:7'.
std::string Endpoint(const std::string &host, uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Lists the bound port of each enabled transport as 'udp PORT' or 'tcp PORT', written to a
// temporary file and renamed, so a watcher never reads a partial file.
bool WriteReadyFile(const std::string &path, const finsim::Simulator &simulator, const Options &options) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        if (options.udp) {
            file << "udp " << simulator.UdpPort() << "\n";
        }
        if (options.tcp) {
            file << "tcp " << simulator.TcpPort() << "\n";
        }
        if (!file.flush()) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Adds one to each counter word on the given node; a failed read skips the write, and 0xFFFF wraps
// to 0.
void Animate(finsim::Simulator &simulator, const finsim::NodeConfig &node, const std::vector<Counter> &counters) {
    for (const Counter &counter : counters) {
        uint16_t value = 0;
        if (simulator.ReadWords(node.network, node.node, counter.areaCode, counter.address, &value, 1)) {
            value = static_cast<uint16_t>(value + 1);
            simulator.WriteWords(node.network, node.node, counter.areaCode, counter.address, &value, 1);
        }
    }
}

// Until a stop signal: the animated words tick every 200 ms.
void Serve(finsim::Simulator &simulator, const Options &options, const std::vector<Counter> &counters,
           const sigset_t &stopSignals) {
    const timespec tick = {0, ANIMATE_NS};
    while (true) {
        // Waits at most one tick; anything but a stop signal, the timeout's -1 included, leads to
        // one animation step.
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM) {
            return;
        }
        Animate(simulator, options.nodes.front(), counters);
    }
}

// Returns 2 for a bad --animate, 1 when loading, starting, writing the ready file or saving fails,
// and 0 after a clean stop.
int Run(const Options &options) {
    std::vector<Counter> counters;
    if (!ResolveAnimations(options, &counters)) {
        return 2;
    }
    // Transports, faults and image are all set before Start, so the server begins with them.
    finsim::Simulator simulator(options.nodes);
    simulator.SetTransports(options.udp, options.tcp);
    simulator.SetFaults(options.faults);
    std::string error;
    if (!options.image.empty() && !simulator.LoadImage(options.image, &error)) {
        std::fprintf(stderr, "finsim: %s\n", error.c_str());
        return 1;
    }
    // Blocked before the server thread starts, so that only sigtimedwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (!simulator.Start(options.host, options.udpPort, options.tcpPort)) {
        std::fprintf(stderr, "finsim: %s\n", simulator.LastError().c_str());
        return 1;
    }
    if (options.udp) {
        std::printf("finsim: udp %s\n", Endpoint(options.host, simulator.UdpPort()).c_str());
    }
    if (options.tcp) {
        std::printf("finsim: tcp %s\n", Endpoint(options.host, simulator.TcpPort()).c_str());
    }
    // The ready file is written only after Start succeeded and the ports were printed, so its
    // presence means the server is up.
    if (!options.readyFile.empty() && !WriteReadyFile(options.readyFile, simulator, options)) {
        std::fprintf(stderr, "finsim: cannot write %s\n", options.readyFile.c_str());
        return 1;
    }
    std::printf("finsim: ready\n");
    // Flushed so that a reader of piped stdout sees 'ready' at once.
    std::fflush(stdout);
    Serve(simulator, options, counters, stopSignals);
    // The server is stopped before saving, so no request changes memory while the image is
    // written.
    simulator.Stop();
    if (!options.save.empty() && !simulator.SaveImage(options.save, &error)) {
        std::fprintf(stderr, "finsim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    std::string error;
    // Help exits with 0 and option errors with 2.
    switch (finsim::ParseOptions(argc, argv, &options, &error)) {
    case finsim::ParseResult::HELP:
        std::fputs(finsim::UsageText(), stdout);
        return 0;
    case finsim::ParseResult::ERROR:
        std::fprintf(stderr, "finsim: %s\nTry 'finsim --help' for the options.\n", error.c_str());
        return 2;
    case finsim::ParseResult::RUN:
        break;
    }
    return Run(options);
}
