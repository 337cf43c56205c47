#include "host/cli/routing_file_scan.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelomr {

namespace {

constexpr const char *LOCAL_FORM = "write local NET.NODE.UNIT [bind PORT], for example local 0.250.0";
constexpr const char *ROUTE_FORM =
    "write route NET.NODE udp|tcp HOST[:PORT], for example route 0.10 udp 192.168.250.10";

// Splits on newlines, so lines[n - 1] holds the parser's line n; a last line without a newline
// still counts.
std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The word at `index` (0 is the first) of the line, with any # comment cut off; empty when the
// line has fewer words. For "route 0.10 udp host # x", index 1 gives "0.10".
std::string Word(const std::string &line, size_t index) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    for (size_t i = 0; i <= index; ++i) {
        if (!(words >> word)) {
            return "";
        }
    }
    return word;
}

// The gateway's text without its "FILE:LINE: " or "FILE: " head.
std::string WithoutPlace(const std::string &text, const std::string &fileName, int line) {
    // The head is "FILE:LINE: " for a line above 0 and "FILE: " otherwise; a text that does not
    // start with it is kept whole.
    std::string head = fileName + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
    return text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : text;
}

std::string FixFor(const std::string &line, const std::string &what) {
    // The duplicate cases are recognised by the start of the parser's text and win over the advice
    // that comes from the line's keyword.
    if (what.rfind("second route", 0) == 0) {
        return "keep one route a FINS node";
    }
    if (what.rfind("second 'local'", 0) == 0) {
        return "keep one local line";
    }
    std::string keyword = Word(line, 0);
    if (keyword == "local") {
        return LOCAL_FORM;
    }
    if (keyword == "route") {
        return ROUTE_FORM;
    }
    return "start the line with local or route, or with # for a comment";
}

} // namespace

RoutingFileScan ScanRoutingText(const std::string &text, const std::string &fileName) {
    RoutingFileScan scan;
    scan.fileName = fileName;
    // Set for any text given here; only the read-failure path of ScanRoutingFile returns a scan
    // without it.
    scan.found = true;
    std::istringstream in(text);
    std::vector<finsgw::RoutingProblem> problems;
    scan.accepted = finsgw::ParseRoutingText(in, fileName, &scan.table, &problems);
    std::vector<std::string> lines = LinesOf(text);
    for (const finsgw::RoutingProblem &problem : problems) {
        std::string what = WithoutPlace(problem.text, fileName, problem.line);
        std::string fix = problem.line == 0 ? "add the line local NET.NODE.UNIT: this host's own FINS address, "
                                              "for example local 0.250.0"
                                            : FixFor(lines[static_cast<size_t>(problem.line) - 1], what);
        scan.findings.push_back({Severity::PROBLEM, fileName, problem.line, what, fix});
        // For a refused route line, its second word, the NET.NODE such as 0.10, is kept.
        if (problem.line > 0 && Word(lines[static_cast<size_t>(problem.line) - 1], 0) == "route") {
            scan.refusedRouteNodes.push_back(Word(lines[static_cast<size_t>(problem.line) - 1], 1));
        }
    }
    return scan;
}

RoutingFileScan ScanRoutingFile() {
    std::string fileName = finsgw::RoutingFileName();
    // Cleared so that a failure which sets no errno is reported below as ENOENT.
    errno = 0;
    std::ifstream in(fileName, std::ios::binary);
    std::string text;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Taken when the stream is in a failed state without having reached end of file, as after a
    // failed open; reading through the iterators leaves the stream's state alone.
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
