// kelomr check: whether an instance folder will work, and if not, why and
// what to write. It reads both files itself by the rules of the driver and
// the gateway, then asks every station's controller who it is through the
// gateway's C interface; the driver is not loaded.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "gateway/fins_address.h"

#include "host/cli/check/check_report.h"
#include "host/cli/check/gateway_library.h"
#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/output/screen_text.h"
#include "host/cli/session.h"
#include "host/engine/driver_instance.h"
#include "host/engine/engine.h"

namespace kelomr {

namespace {

constexpr size_t COLUMNS_OFF_TERMINAL = 80;

// The driver's rule: time-outs under 100 ms become a second.
int TimeoutMs(int timeout) {
    int ms = timeout * 10;
    return ms < 100 ? 1000 : ms;
}

// File by file, line by line, as a user goes through them: the station
// file, the routing file, the tag file.
void SortFindings(CheckResult &result) {
    auto rank = [&result](const ConfigFinding &finding) {
        return finding.file == result.stationFile.fileName ? 0 : finding.file == result.tagFile ? 2 : 1;
    };
    std::stable_sort(result.findings.begin(), result.findings.end(),
                     [&rank](const ConfigFinding &a, const ConfigFinding &b) {
                         return rank(a) != rank(b) ? rank(a) < rank(b) : a.line < b.line;
                     });
}

// The tag file's rows against the driver's own reading of their addresses
// and the station file. The engine is gone before the controllers are
// asked, so that its instance does not share the gateway with the probe.
bool CheckTagFile(const Options &options, const TagFile &file, CheckResult &result, int *exitCode) {
    EngineSettings settings;
    settings.driverPath = options.driver.empty() ? DefaultDriverPath() : options.driver;
    settings.instanceNumber = options.instance;
    settings.timeout = options.timeout;
    EngineError error;
    std::unique_ptr<Engine> engine = Engine::Open(settings, &error);
    if (!engine) {
        Complain("check --tags: " + error.text);
        *exitCode = error.kind == EngineError::Kind::DRIVER_UNAVAILABLE ? EXIT_UNAVAILABLE : EXIT_SOFTWARE;
        return false;
    }
    TagList list = engine->ResolveTagFile(file);
    result.tagFile = list.file;
    result.tagRows = list.tags.size();
    result.findings.insert(result.findings.end(), list.findings.begin(), list.findings.end());
    return true;
}

// The findings of both files; the lines of routes whose host does not
// resolve go to *unresolved.
CheckResult ReadFiles(const Options &options, std::set<int> *unresolved) {
    CheckResult result;
    result.folder = CurrentFolder();
    result.instance = options.instance;
    std::string stationFile = StationFileName(options.instance);
    result.stationFile = ScanStationFile(stationFile, stationFile, result.folder);
    result.routingFile = ScanRoutingFile();
    for (const auto *findings : {&result.stationFile.findings, &result.routingFile.findings}) {
        result.findings.insert(result.findings.end(), findings->begin(), findings->end());
    }
    for (const std::vector<ConfigFinding> &more :
         {CrossCheck(result.stationFile, result.routingFile),
          UnresolvedHosts(result.stationFile, result.routingFile, unresolved)}) {
        result.findings.insert(result.findings.end(), more.begin(), more.end());
    }
    return result;
}

void ProbeStations(const GatewayLibrary &gateway, const Options &options, const std::set<int> &unresolved,
                   CheckResult &result) {
    // As the driver does at start; what the file holds wrong is told by the scan.
    gateway.Calls().openService(1, 0);
    for (int station : result.stationFile.Configured()) {
        StationCheck check;
        check.station = station;
        check.entry = result.stationFile.stations[station];
        uint8_t address[3];
        if (finsgw::ParseDottedBytes(check.entry.address, address, 3)) {
            if (const finsgw::Route *route = finsgw::FindRoute(result.routingFile.table, address[0], address[1])) {
                check.route = *route;
            }
        }
        if (check.route && unresolved.count(check.route->line) != 0) {
            check.notAsked = "the host of its route does not resolve (" + result.routingFile.fileName + ":" +
                             std::to_string(check.route->line) + ")";
            check.probe.failure = check.notAsked;
        } else {
            check.probe = ProbeStation(gateway, check.entry.address, TimeoutMs(options.timeout));
        }
        CheckServerNode(check, result.stationFile, result.routingFile, result.findings);
        if (check.probe.answered) {
            CheckSeries(check, result.stationFile, result.findings);
        }
        result.stations.push_back(check);
    }
}

} // namespace

int RunCheck(const Options &options) {
    if (!options.operands.empty()) {
        Complain("check: takes no tags or other words, not '" + options.operands.front() + "'");
        return EXIT_USAGE;
    }
    if (options.format == Format::CSV) {
        Complain("check: --format is table or json");
        return EXIT_USAGE;
    }
    if (options.format == Format::INFLUX) {
        Complain("check: --format is table or json");
        return EXIT_USAGE;
    }
    // Read where it was named, before entering --dir.
    std::optional<TagFile> tagFile;
    if (!options.tagsFile.empty()) {
        tagFile = ReadTagFile(options.tagsFile);
    }
    int exitCode = EXIT_ALL_GOOD;
    if (!EnterFolder(options, &exitCode)) {
        return exitCode;
    }
    std::string error;
    std::unique_ptr<GatewayLibrary> gateway =
        GatewayLibrary::Open(GatewayPathBeside(options.driver.empty() ? DefaultDriverPath() : options.driver), &error);
    if (!gateway) {
        Complain(error);
        return EXIT_UNAVAILABLE;
    }
    std::set<int> unresolved;
    CheckResult result = ReadFiles(options, &unresolved);
    if (tagFile && !CheckTagFile(options, *tagFile, result, &exitCode)) {
        return exitCode;
    }
    ProbeStations(*gateway, options, unresolved, result);
    SortFindings(result);
    result.exitCode = CheckExitCode(result);
    if (options.format == Format::JSON) {
        std::string text = CheckJson(result).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
    } else {
        bool terminal = isatty(fileno(stdout)) != 0;
        std::fputs(CheckTable(result, terminal ? TerminalSizeOf(stdout).columns : COLUMNS_OFF_TERMINAL).c_str(),
                   stdout);
    }
    return std::fflush(stdout) == 0 ? result.exitCode : EXIT_SOFTWARE;
}

} // namespace kelomr
