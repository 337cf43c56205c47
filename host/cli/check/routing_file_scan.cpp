/*
 * Runs the gateway's own routing parser over the routing file's text and turns each problem it
 * reports into a ConfigFinding with a fix proposed by routing_fix. ScanRoutingFile reads the file
 * from disk and reports an unreadable file as a single finding. ScanRoutingText parses the text
 * and keeps the lines for later trial edits. It also records the NET.NODE of each refused route
 * line and the first local line the parser did not refuse.
 */
#include "host/cli/check/routing_file_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/cli/check/routing_fix.h"

namespace kelomr {

namespace {

// Words come from WordsOf, so comments after # are ignored; a missing word gives an empty string.
std::string Word(const std::string &line, size_t index) {
    std::vector<std::string> words = WordsOf(line);
    return index < words.size() ? words[index] : "";
}

// The gateway's text without its "FILE:LINE: " or "FILE: " head.
std::string WithoutPlace(const std::string &text, const std::string &fileName, int line) {
    std::string head = fileName + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
    return text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : text;
}

} // namespace

RoutingFileScan ScanRoutingText(const std::string &text, const std::string &fileName) {
    RoutingFileScan scan;
    scan.fileName = fileName;
    scan.found = true;
    std::istringstream in(text);
    std::vector<finsgw::RoutingProblem> problems;
    scan.accepted = finsgw::ParseRoutingText(in, fileName, &scan.table, &problems);
    scan.lines = LinesOf(text);
    std::vector<int> refusedLines;
    for (const finsgw::RoutingProblem &problem : problems) {
        ConfigFinding finding{Severity::PROBLEM, fileName, problem.line,
                              WithoutPlace(problem.text, fileName, problem.line), ""};
        if (problem.line == 0) {
            FixMissingLocal(scan.lines, scan.table, fileName, finding);
        } else {
            FixRefusedLine(scan.lines, scan.table, fileName, problem.line, finding.what, finding);
            refusedLines.push_back(problem.line);
        }
        scan.findings.push_back(finding);
        // problem.line is 1-based, so it indexes lines at line - 1.
        if (problem.line > 0 && Word(scan.lines[static_cast<size_t>(problem.line) - 1], 0) == "route") {
            scan.refusedRouteNodes.push_back(Word(scan.lines[static_cast<size_t>(problem.line) - 1], 1));
        }
    }
    // Stops at the first local line that was not refused; localLine stays 0 when there is none.
    for (size_t i = 0; i < scan.lines.size() && scan.localLine == 0; ++i) {
        int number = static_cast<int>(i) + 1;
        bool refused = std::find(refusedLines.begin(), refusedLines.end(), number) != refusedLines.end();
        if (!refused && Word(scan.lines[i], 0) == "local") {
            scan.localLine = number;
        }
    }
    return scan;
}

RoutingFileScan ScanRoutingFile() {
    std::string fileName = finsgw::RoutingFileName();
    // errno is cleared so a stale value is not reported; a failure that leaves it 0 is reported as
    // ENOENT.
    errno = 0;
    std::ifstream in(fileName, std::ios::binary);
    std::string text;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An empty file hits eof and still gets parsed, while a file that could not be opened leaves
    // eof unset and ends here with found false.
    if (!in && !in.eof()) {
        int error = errno != 0 ? errno : ENOENT;
        RoutingFileScan scan;
        scan.fileName = fileName;
        scan.findings.push_back(
            {Severity::PROBLEM, fileName, 0, std::string("cannot be read: ") + std::strerror(error),
             "write " + fileName +
                 " (or name another file in FINSGW_CONFIG): local NET.NODE.UNIT, this host's own FINS address, and "
                 "route NET.NODE udp|tcp HOST[:PORT] for the node of each station"});
        return scan;
    }
    return ScanRoutingText(text, fileName);
}

} // namespace kelomr
