// A problem (or a remark) about a file the user wrote (the station file, the
// routing file, a tag file), named by file and line, with what to write
// instead.
#pragma once

#include <string>
#include <vector>

namespace kelomr {

enum class Severity {
    PROBLEM, // the driver or the gateway will not do what the file seems to say
    WARNING, // works, but likely not as meant
};

struct ConfigFinding {
    Severity severity = Severity::PROBLEM;
    std::string file;
    int line = 0; // 0: the file as a whole
    std::string what;
    std::string fix; // what to write instead; may be empty
    int station = 0; // the station a line of the station file is about, when known
};

// "kelOMR01.int:3" or "finsgw.conf" for the file as a whole.
std::string WhereText(const ConfigFinding &finding);

bool HasProblem(const std::vector<ConfigFinding> &findings);

// "tags.csv:4: warning: what", then "    fix: ..." on a line of its own when
// there is one; no line feed at the end.
std::string FindingText(const ConfigFinding &finding);

// Printable ASCII of a line from a file, cut to `longest` with "...".
std::string ShownLine(const std::string &raw, size_t longest = 40);

// A field of a UTF-8 file as a message shows it: control characters as ?,
// cut to `longest` bytes (never inside a character) with "...".
std::string ShownText(const std::string &text, size_t longest = 60);

} // namespace kelomr
