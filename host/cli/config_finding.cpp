/*
 * Formats findings for display: the place as file or file:line, whether any finding is a PROBLEM,
 * and a raw line made printable.
 */
#include "host/cli/config_finding.h"

#include <algorithm>

namespace kelomr {

std::string WhereText(const ConfigFinding &finding) {
    return finding.line > 0 ? finding.file + ":" + std::to_string(finding.line) : finding.file;
}

bool HasProblem(const std::vector<ConfigFinding> &findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const ConfigFinding &finding) { return finding.severity == Severity::PROBLEM; });
}

// Tabs become spaces, CR is dropped and other bytes outside 0x20-0x7E become ?; the cut counts raw
// bytes, so "a\tb\r" at 2 shows "a ...".
std::string ShownLine(const std::string &raw, size_t longest) {
    std::string shown;
    for (char c : raw.substr(0, longest)) {
        if (c == '\t') {
            shown += ' ';
        } else if (c != '\r') {
            shown += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
    }
    return raw.size() > longest ? shown + "..." : shown;
}

} // namespace kelomr
