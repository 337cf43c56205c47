/*
 * Text helpers for findings about user-written files. WhereText and FindingText build the
 * messages, and LinesOf, Edited and TextOf turn a file's text into lines, apply one LineEdit and
 * join the lines again. ShownLine and ShownText make raw file content fit to quote in a message.
 */
#include "host/engine/config_finding.h"

#include <algorithm>
#include <sstream>

namespace kelomr {

std::string WhereText(const ConfigFinding &finding) {
    return finding.line > 0 ? finding.file + ":" + std::to_string(finding.line) : finding.file;
}

bool HasProblem(const std::vector<ConfigFinding> &findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const ConfigFinding &finding) { return finding.severity == Severity::PROBLEM; });
}

const char *EditKindName(EditKind kind) {
    switch (kind) {
    case EditKind::REPLACE:
        return "replace";
    case EditKind::REMOVE:
        return "remove";
    default:
        return "add";
    }
}

std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline drops each '\n' but keeps a '\r'. A last line without a line feed is still read, and
    // empty text gives no lines.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string TextOf(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        // Every line gets a '\n', so a text whose last line lacked one comes back with one.
        text += line + "\n";
    }
    return text;
}

std::vector<std::string> Edited(std::vector<std::string> lines, const LineEdit &edit) {
    size_t at = static_cast<size_t>(edit.line) - 1;
    bool inside = edit.line > 0 && at < lines.size();
    // ADD ignores the line number and appends. A REPLACE or REMOVE outside the file returns the
    // lines unchanged.
    if (edit.kind == EditKind::ADD) {
        lines.push_back(edit.text);
    } else if (inside && edit.kind == EditKind::REPLACE) {
        lines[at] = edit.text;
    } else if (inside) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return lines;
}

std::string FindingText(const ConfigFinding &finding) {
    std::string text =
        WhereText(finding) + ": " + (finding.severity == Severity::WARNING ? "warning: " : "") + finding.what;
    return finding.fix.empty() ? text : text + "\n    fix: " + finding.fix;
}

std::string ShownLine(const std::string &raw, size_t longest) {
    std::string shown;
    // The cut comes first, so longest counts raw bytes. Tabs become a space, CRs are dropped, and
    // bytes outside printable ASCII show as '?'.
    for (char c : raw.substr(0, longest)) {
        if (c == '\t') {
            shown += ' ';
        } else if (c != '\r') {
            shown += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
    }
    return raw.size() > longest ? shown + "..." : shown;
}

std::string ShownText(const std::string &text, size_t longest) {
    size_t end = std::min(longest, text.size());
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If byte 60 is the second byte of a
    // character starting at 59, the cut moves to 59.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end; // back to the start of the character that would be cut
    }
    std::string shown;
    for (char c : text.substr(0, end)) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and up are kept so that multibyte characters survive; only C0 controls and
        // DEL become '?'.
        shown += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return end < text.size() ? shown + "..." : shown;
}

} // namespace kelomr
