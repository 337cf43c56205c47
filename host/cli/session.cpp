/*
 * Helpers shared by the commands that talk to controllers: messages on standard error, entering
 * the folder, loading the driver, and Session::Open. Session::Open fills the engine's settings
 * from the options, opens the engine, and then tells once about units that did not open or a
 * station file that names no station. A Session owns both the log view and the engine. The engine
 * is handed a pointer to that log view, so the log view must outlive it.
 */
#include "host/cli/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/cli/check/station_file_scan.h"
#include "host/cli/exit_codes.h"
#include "host/engine/result_text.h"
#include "host/engine/value_format.h"

namespace kelomr {

void Complain(const std::string &text) {
    // Standard output is flushed first, so that data lines already written come out before the
    // complaint when both streams share one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "kelomr: %s\n", text.c_str());
}

void ReportRefusal(const std::string &tagText, int result, const std::string &reason) {
    Complain(FailureHeadline(tagText, result) + ": " + reason);
}

void ReportFailure(const std::string &tagText, int result, const std::vector<std::string> &explanation) {
    Complain(FailureHeadline(tagText, result));
    for (const std::string &line : explanation) {
        std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

bool EnterFolder(const Options &options, int *exitCode) {
    // An empty --dir leaves the current folder as it is.
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) {
        Complain("cannot enter the folder " + options.dir + ": " + std::strerror(errno));
        *exitCode = EXIT_USAGE;
        return false;
    }
    return true;
}

std::string CurrentFolder() {
    // When getcwd fails or the path does not fit the buffer, "." names the folder instead.
    char folder[4096];
    return getcwd(folder, sizeof folder) != nullptr ? folder : ".";
}

std::unique_ptr<DriverLibrary> LoadDriver(const Options &options, int *exitCode) {
    // An empty --driver means the default path; Session::Open applies the same rule to
    // settings.driverPath.
    std::string path = options.driver.empty() ? DefaultDriverPath() : options.driver;
    std::string error;
    std::unique_ptr<DriverLibrary> driver = DriverLibrary::Open(path, &error);
    if (!driver) {
        Complain(error);
        *exitCode = EXIT_UNAVAILABLE;
    }
    return driver;
}

namespace {

// Once at start, in the gateway's words: the reason a station's transfers
// will fail, told before the first of them.
void TellUnopenedUnits(Engine &engine, LogView &log) {
    for (const StationInfo &station : engine.Stations()) {
        if (station.opened) {
            continue;
        }
        // Station numbers under 10 get a leading zero, so station 7 shows as "07".
        log.Pin("station " + std::string(station.station < 10 ? "0" : "") + std::to_string(station.station) + " (" +
                station.address + "): the gateway could not open its unit" +
                (station.openFailure.empty() ? "" : ": " + station.openFailure) + "; kelomr check tells more");
    }
}

int ExitFor(EngineError::Kind kind) {
    switch (kind) {
    case EngineError::Kind::DRIVER_UNAVAILABLE:
        return EXIT_UNAVAILABLE;
    case EngineError::Kind::FOLDER_UNUSABLE:
        return EXIT_USAGE;
    // Every other kind of engine error is counted as a fault of the software.
    default:
        return EXIT_SOFTWARE;
    }
}

} // namespace

// The log view takes its levels from --verbose and --quiet before the engine is given a pointer to
// it.
Session::Session(const Options &options) : log_(options.verbose, options.quiet) {}

std::unique_ptr<Session> Session::Open(const Options &options, std::optional<long> rounds, int *exitCode,
                                       bool setAside) {
    // Built with new because the constructor is private, out of reach of make_unique.
    std::unique_ptr<Session> session(new Session(options));
    EngineSettings settings;
    settings.driverPath = options.driver.empty() ? DefaultDriverPath() : options.driver;
    settings.folder = options.dir;
    settings.instanceNumber = options.instance;
    settings.timeout = options.timeout;
    settings.reading = {options.maxGap, options.tagByTag};
    settings.workers = options.workers;
    settings.rounds = rounds;
    settings.setAside = setAside;
    settings.log = &session->log_;
    settings.logLevels = session->log_.LevelMask();
    settings.explainWithDriverTexts = options.quiet;
    // The folder is captured by value, "." when --dir is empty, so the callback does not depend on
    // `options` living on.
    std::string stationFolder = options.dir.empty() ? "." : options.dir;
    settings.explainUnconfigured = [stationFolder](const std::string &file, int station) {
        return StationNotConfiguredCause(file, station, stationFolder);
    };
    EngineError error;
    session->engine_ = Engine::Open(settings, &error);
    if (!session->engine_) {
        Complain(error.text);
        *exitCode = ExitFor(error.kind);
        return nullptr;
    }
    // Told before any transfer starts, so a station's first failure already has its cause shown
    // above it.
    TellUnopenedUnits(*session->engine_, session->log_);
    if (session->engine_->Stations().empty()) {
        // With no --dir the actual working folder is named, so the note says where the station
        // file was looked for.
        std::string folder = options.dir.empty() ? CurrentFolder() : options.dir;
        session->log_.Note("no station configured: " + session->engine_->StationFileName() + " in " + folder +
                           " is missing or names none");
    }
    return session;
}

} // namespace kelomr
