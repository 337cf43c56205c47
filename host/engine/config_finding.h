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

enum class EditKind { ADD, REPLACE, REMOVE };

// A line a fix writes, exactly as the fix names it: added at the end of the
// file, put in the place of a line, or a line removed. A fix that offers
// two ways has an edit for each.
struct LineEdit {
    EditKind kind = EditKind::ADD;
    std::string file;
    int line = 0;     // the line replaced or removed
    std::string text; // the line written; empty for a removal
};

struct ConfigFinding {
    Severity severity = Severity::PROBLEM;
    std::string file;
    int line = 0; // 0: the file as a whole
    std::string what;
    std::string fix; // what to write instead; may be empty
    int station = 0; // the station a line of the station file is about, when known
    std::vector<LineEdit> edits = {};
};

// "kelOMR01.int:3" or "finsgw.conf" for the file as a whole.
std::string WhereText(const ConfigFinding &finding);

bool HasProblem(const std::vector<ConfigFinding> &findings);

// "add", "replace" or "remove".
const char *EditKindName(EditKind kind);

// A text as lines without their line feeds, and lines as a text with one
// behind each.
std::vector<std::string> LinesOf(const std::string &text);
std::string TextOf(const std::vector<std::string> &lines);

// The lines of a file with the edit made.
std::vector<std::string> Edited(std::vector<std::string> lines, const LineEdit &edit);

// "tags.csv:4: warning: what", then "    fix: ..." on a line of its own when
// there is one; no line feed at the end.
std::string FindingText(const ConfigFinding &finding);

// Printable ASCII of a line from a file, cut to `longest` with "...".
std::string ShownLine(const std::string &raw, size_t longest = 40);

// A field of a UTF-8 file as a message shows it: control characters as ?,
// cut to `longest` bytes (never inside a character) with "...".
std::string ShownText(const std::string &text, size_t longest = 60);

} // namespace kelomr
