/*
 * Renders a CheckResult as terminal text and as JSON. CheckTable writes the header lines, the
 * findings wrapped to the terminal width, a table of one row per station with its wrapped detail
 * lines under it, and a closing count. Widths narrows the route column, then the model column,
 * when a row is wider than the terminal, and CutTo cuts whatever still overflows. CheckJson gives
 * the same result as ordered JSON, with null for what is absent, so every station object has the
 * same keys.
 */
#include "host/cli/check/check_report.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/cli/output/screen_text.h"

namespace kelomr {

namespace {

// The enumerators index both Row and HEADS, and COLUMNS is their count. A new column needs a head
// in HEADS and a cell in RowOf, at the same position.
enum Column : size_t { STATION, ADDRESS, CS1, ROUTE, MODEL, MODE, ERRORS, TIME, COLUMNS };

constexpr std::array<const char *, COLUMNS> HEADS = {"ST",    "ADDRESS", "CS1",    "ROUTE",
                                                     "MODEL", "MODE",    "ERRORS", "TIME"};
// Spaces between columns, none after the last. The NARROWEST values are the floors below which
// Widths never shrinks the route and the model.
constexpr size_t GAP = 2;
constexpr size_t DETAIL_INDENT = 4;
constexpr size_t FINDING_INDENT = 2;
constexpr size_t NARROWEST_ROUTE = 9;
constexpr size_t NARROWEST_MODEL = 8;

using Row = std::array<std::string, COLUMNS>;

// Same padding as the model's: 7 gives "07".
std::string TwoDigits(int station) {
    return (station < 10 ? "0" : "") + std::to_string(station);
}

// "0x" and four hex digits plus the terminator need 7 bytes of the 8; 160 gives "0x00A0".
std::string Hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// "none" without a route, else for example "udp host:9600".
std::string RouteText(const StationCheck &check) {
    if (!check.route) {
        return "none";
    }
    const finsgw::Route &route = *check.route;
    return std::string(route.kind == finsgw::TransportKind::TCP ? "tcp " : "udp ") + route.host + ":" +
           std::to_string(route.port);
}

// Derived only from whether each error data word is non-zero.
std::string ErrorsText(const ControllerStatus &status) {
    if (status.fatalErrors != 0 && status.nonFatalErrors != 0) {
        return "both";
    }
    return status.fatalErrors != 0 ? "fatal" : status.nonFatalErrors != 0 ? "non-fatal" : "none";
}

// "-" stays in the columns a probe did not fill: model and time need an answer, mode and errors
// need a status. "?" means the controller answered but gave no model name.
Row RowOf(const StationCheck &check) {
    const StationProbe &probe = check.probe;
    Row row = {TwoDigits(check.station),
               check.entry.address,
               check.entry.cs1 ? "yes" : "no",
               RouteText(check),
               "-",
               "-",
               "-",
               "-"};
    if (probe.answered) {
        row[MODEL] = probe.model.empty() ? "?" : probe.model;
        row[TIME] = DurationText(probe.roundTripMs);
    }
    if (probe.status) {
        row[MODE] = ModeName(probe.status->mode);
        row[ERRORS] = ErrorsText(*probe.status);
    }
    return row;
}

// When the table cut the route, the full route comes first. Then at most one line on the probe's
// outcome, in the order: not asked, not opened, no answer, other failure. The identity line joins
// the version, the status name, the error data in hex when either word is non-zero, and the
// message.
std::vector<std::string> DetailsOf(const StationCheck &check, bool routeCut) {
    const StationProbe &probe = check.probe;
    std::vector<std::string> details;
    if (routeCut) {
        details.push_back("route " + RouteText(check));
    }
    if (!check.notAsked.empty()) {
        details.push_back("not asked: " + check.notAsked);
    } else if (!probe.opened) {
        details.push_back("not asked: " + probe.failure);
    } else if (!probe.answered) {
        details.push_back("no answer: " + probe.failure);
    } else if (!probe.failure.empty()) {
        details.push_back(probe.failure);
    }
    if (probe.fatalFlag) {
        details.push_back("its answers carry the fatal error flag: the driver gives RC_LINK_ERROR while it is set");
    }
    std::string identity = probe.version.empty() ? "" : "version " + probe.version;
    if (probe.status) {
        const ControllerStatus &status = *probe.status;
        identity += (identity.empty() ? "" : ", ") + StatusName(status.status);
        if (status.fatalErrors != 0 || status.nonFatalErrors != 0) {
            identity += ", fatal error data " + Hex16(status.fatalErrors) + ", non-fatal error data " +
                        Hex16(status.nonFatalErrors);
        }
        if (!status.message.empty()) {
            identity += ", message \"" + status.message + "\"";
        }
    }
    if (!identity.empty()) {
        details.push_back(identity);
    }
    if (!probe.statusFailure.empty()) {
        details.push_back(probe.statusFailure);
    }
    // Written only when the node exchange answered. nodeMismatch is set only where a route exists,
    // so check.route is present when it is read.
    if (probe.link && probe.link->nodesAnswered != 0) {
        details.push_back("FINS/TCP: this host was given node " + std::to_string(probe.link->clientNode) +
                          ", the server is node " + std::to_string(probe.link->serverNode) +
                          (check.nodeMismatch ? ", not the route's node " + std::to_string(check.route->node) : ""));
    }
    return details;
}

// Natural widths, then the route and the model give up room to fit.
std::array<size_t, COLUMNS> Widths(const std::vector<Row> &rows, size_t columns) {
    // The natural width of a column is the widest of its head and its cells, measured with
    // DisplayWidth.
    std::array<size_t, COLUMNS> widths{};
    for (size_t c = 0; c < COLUMNS; ++c) {
        widths[c] = DisplayWidth(HEADS[c]);
        for (const Row &row : rows) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    // The total counts the GAP between columns, but not after the last one.
    size_t total = GAP * (COLUMNS - 1);
    for (size_t width : widths) {
        total += width;
    }
    // Route first, then model; each gives up the overflow but not below its floor. At 80 columns
    // with a total of 95 and a route of 30, the route gives min(15, 21) = 15 and the model is
    // untouched. With a route of 12, it gives only 3, and the model takes the remaining 12 down to
    // its 8.
    for (auto [column, narrowest] : {std::pair{ROUTE, NARROWEST_ROUTE}, std::pair{MODEL, NARROWEST_MODEL}}) {
        if (total > columns && widths[column] > narrowest) {
            size_t give = std::min(total - columns, widths[column] - narrowest);
            widths[column] -= give;
            total -= give;
        }
    }
    return widths;
}

std::string Line(const Row &row, const std::array<size_t, COLUMNS> &widths) {
    std::string line;
    for (size_t c = 0; c < COLUMNS; ++c) {
        // All columns but the last are fitted to their width and followed by GAP. The last is
        // appended as it is, so the line has no trailing padding.
        line += c + 1 < COLUMNS ? FitColumns(row[c], widths[c]) + std::string(GAP, ' ') : row[c];
    }
    return line;
}

// Cut with "~" only when wider than the terminal.
std::string CutTo(const std::string &line, size_t columns) {
    return DisplayWidth(line) > columns ? FitColumns(line, columns) : line;
}

// The three bytes of this host's FINS address, dotted, e.g. "0.1.0".
std::string LocalText(const finsgw::RoutingTable &table) {
    return std::to_string(table.local[0]) + "." + std::to_string(table.local[1]) + "." + std::to_string(table.local[2]);
}

// The first line at `indent`, the lines it wraps onto at `hanging`.
void Wrapped(std::string &out, const std::string &text, size_t indent, size_t columns, size_t hanging = 0) {
    // The wrap width is never below 20 columns: at 24 columns with a hanging indent of 6 it is
    // still 20, and the lines run past the terminal. Trailing spaces are trimmed; a line of only
    // spaces becomes empty, since npos + 1 is 0.
    hanging = std::max(hanging, indent);
    size_t room = columns > hanging + 20 ? columns - hanging : 20;
    std::vector<std::string> lines = WrapColumns(text, room);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i].substr(0, lines[i].find_last_not_of(' ') + 1);
        out += std::string(i == 0 ? indent : hanging, ' ') + line + "\n";
    }
}

// The head is the finding's location, plus "warning: " for anything that is not a PROBLEM. The fix
// sits at indent 6 and wraps at 11, so its continuation lines start under the text after "fix: ".
void Findings(std::string &out, const CheckResult &result, size_t columns) {
    if (result.findings.empty()) {
        out += "Files: no problem found\n";
        return;
    }
    out += "Files\n";
    for (const ConfigFinding &finding : result.findings) {
        std::string head = WhereText(finding) + ": " + (finding.severity == Severity::PROBLEM ? "" : "warning: ");
        Wrapped(out, head + finding.what, FINDING_INDENT, columns, FINDING_INDENT + 4);
        if (!finding.fix.empty()) {
            Wrapped(out, "fix: " + finding.fix, FINDING_INDENT + 4, columns, FINDING_INDENT + 9);
        }
    }
}

// No stations writes nothing, not even the head row. The rows are built once, so the widths and
// the cut test see the same texts.
void Stations(std::string &out, const CheckResult &result, size_t columns) {
    if (result.stations.empty()) {
        return;
    }
    std::vector<Row> rows;
    for (const StationCheck &check : result.stations) {
        rows.push_back(RowOf(check));
    }
    std::array<size_t, COLUMNS> widths = Widths(rows, columns);
    Row heads;
    std::copy(HEADS.begin(), HEADS.end(), heads.begin());
    out += "\n" + CutTo(Line(heads, widths), columns) + "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        out += CutTo(Line(rows[i], widths), columns) + "\n";
        // A route counts as cut when its natural width exceeds the width Widths gave it; DetailsOf
        // then repeats it in full.
        for (const std::string &detail : DetailsOf(result.stations[i], DisplayWidth(rows[i][ROUTE]) > widths[ROUTE])) {
            Wrapped(out, detail, DETAIL_INDENT, columns);
        }
    }
}

// The plural is used for every count but 1, so 0 gives "0 problems".
std::string Count(size_t count, const char *what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// Every finding that is not a PROBLEM is counted as a warning; answering counts the probes that
// answered.
std::string Summary(const CheckResult &result) {
    size_t problems = 0;
    size_t warnings = 0;
    for (const ConfigFinding &finding : result.findings) {
        (finding.severity == Severity::PROBLEM ? problems : warnings)++;
    }
    size_t answering = static_cast<size_t>(std::count_if(result.stations.begin(), result.stations.end(),
                                                         [](const StationCheck &c) { return c.probe.answered; }));
    return "\n" + Count(result.stations.size(), "station") + ", " + std::to_string(answering) + " answering; " +
           Count(problems, "problem") + " and " + Count(warnings, "warning") + " in the files\n";
}

} // namespace

// The header lines wrap from column 0. The FINS node is shown only when the routing file was
// accepted, since its table holds the address only then.
std::string CheckTable(const CheckResult &result, size_t columns) {
    std::string out;
    Wrapped(out, "kelomr check: instance " + std::to_string(result.instance) + " in " + result.folder, 0, columns);
    Wrapped(out,
            "station file " + result.stationFile.fileName + ", routing file " + result.routingFile.fileName +
                (result.routingFile.accepted ? " (this host is FINS node " + LocalText(result.routingFile.table) + ")"
                                             : ""),
            0, columns);
    if (!result.tagFile.empty()) {
        Wrapped(out, "tag file " + result.tagFile + ": " + Count(result.tagRows, "tag") + " to read", 0, columns);
    }
    out += "\n";
    Findings(out, result, columns);
    Stations(out, result, columns);
    out += Summary(result);
    return out;
}

namespace {

// A line of 0 or less, meaning no line, becomes null.
nlohmann::ordered_json LineOrNull(int line) {
    return line > 0 ? nlohmann::ordered_json(line) : nlohmann::ordered_json(nullptr);
}

// An ADD always has a null line and a REMOVE a null text, whatever the edit holds.
nlohmann::ordered_json FindingJson(const ConfigFinding &finding) {
    nlohmann::ordered_json edits = nlohmann::ordered_json::array();
    for (const LineEdit &edit : finding.edits) {
        edits.push_back({{"action", EditKindName(edit.kind)},
                         {"file", edit.file},
                         {"line", edit.kind == EditKind::ADD ? nullptr : LineOrNull(edit.line)},
                         {"text", edit.kind == EditKind::REMOVE ? nullptr : nlohmann::ordered_json(edit.text)}});
    }
    return {{"severity", finding.severity == Severity::PROBLEM ? "problem" : "warning"},
            {"file", finding.file},
            {"line", LineOrNull(finding.line)},
            {"what", finding.what},
            {"fix", finding.fix},
            {"edits", edits}};
}

nlohmann::ordered_json TextOrNull(const std::string &text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json RouteJson(const StationCheck &check) {
    if (!check.route) {
        return nullptr;
    }
    const finsgw::Route &route = *check.route;
    return {{"node", NodeText(route.network, route.node)},
            {"transport", route.kind == finsgw::TransportKind::TCP ? "tcp" : "udp"},
            {"host", route.host},
            {"port", route.port},
            {"line", route.line}};
}

// round_trip_ms is null unless the controller answered. Without a status, all seven status keys
// are still written, as null.
nlohmann::ordered_json StationJson(const StationCheck &check) {
    const StationProbe &probe = check.probe;
    nlohmann::ordered_json station = {{"station", check.station},          {"address", check.entry.address},
                                      {"line", check.entry.addressLine},   {"cs1", check.entry.cs1},
                                      {"route", RouteJson(check)},         {"reachable", probe.answered},
                                      {"error", TextOrNull(probe.failure)}};
    station["round_trip_ms"] = probe.answered ? nlohmann::ordered_json(probe.roundTripMs) : nullptr;
    station["model"] = TextOrNull(probe.model);
    station["version"] = TextOrNull(probe.version);
    if (probe.status) {
        station["status"] = StatusName(probe.status->status);
        station["mode"] = ModeName(probe.status->mode);
        station["fatal_error"] = probe.status->fatalErrors != 0;
        station["non_fatal_error"] = probe.status->nonFatalErrors != 0;
        station["fatal_error_data"] = probe.status->fatalErrors;
        station["non_fatal_error_data"] = probe.status->nonFatalErrors;
        station["message"] = TextOrNull(probe.status->message);
    } else {
        for (const char *key : {"status", "mode", "fatal_error", "non_fatal_error", "fatal_error_data",
                                "non_fatal_error_data", "message"}) {
            station[key] = nullptr;
        }
    }
    station["status_error"] = TextOrNull(probe.statusFailure);
    // The "tcp" key is always present: an object only when the node exchange answered, else null.
    if (probe.link && probe.link->nodesAnswered != 0) {
        station["tcp"] = {{"client_node", probe.link->clientNode},
                          {"server_node", probe.link->serverNode},
                          {"node_mismatch", check.nodeMismatch}};
    } else {
        station["tcp"] = nullptr;
    }
    return station;
}

} // namespace

// local is null unless the routing file was accepted, and tag_file is present only for --tags.
// exit_code is copied from the result, not computed here.
nlohmann::ordered_json CheckJson(const CheckResult &result) {
    nlohmann::ordered_json json = {{"folder", result.folder}, {"instance", result.instance}};
    json["station_file"] = {{"name", result.stationFile.fileName}, {"found", result.stationFile.found}};
    const finsgw::RoutingTable &table = result.routingFile.table;
    json["routing_file"] = {
        {"name", result.routingFile.fileName},
        {"found", result.routingFile.found},
        {"accepted", result.routingFile.accepted},
        {"local", result.routingFile.accepted ? nlohmann::ordered_json(LocalText(table)) : nullptr}};
    if (!result.tagFile.empty()) {
        json["tag_file"] = {{"name", result.tagFile}, {"tags", result.tagRows}};
    }
    json["findings"] = nlohmann::ordered_json::array();
    for (const ConfigFinding &finding : result.findings) {
        json["findings"].push_back(FindingJson(finding));
    }
    json["stations"] = nlohmann::ordered_json::array();
    for (const StationCheck &check : result.stations) {
        json["stations"].push_back(StationJson(check));
    }
    json["exit_code"] = result.exitCode;
    return json;
}

} // namespace kelomr
