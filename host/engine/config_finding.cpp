#include "host/engine/config_finding.h"

#include <algorithm>

namespace kelomr {

std::string WhereText(const ConfigFinding &finding) {
    return finding.line > 0 ? finding.file + ":" + std::to_string(finding.line) : finding.file;
}

bool HasProblem(const std::vector<ConfigFinding> &findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const ConfigFinding &finding) { return finding.severity == Severity::PROBLEM; });
}

std::string FindingText(const ConfigFinding &finding) {
    std::string text =
        WhereText(finding) + ": " + (finding.severity == Severity::WARNING ? "warning: " : "") + finding.what;
    return finding.fix.empty() ? text : text + "\n    fix: " + finding.fix;
}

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

std::string ShownText(const std::string &text, size_t longest) {
    size_t end = std::min(longest, text.size());
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end; // back to the start of the character that would be cut
    }
    std::string shown;
    for (char c : text.substr(0, end)) {
        auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return end < text.size() ? shown + "..." : shown;
}

} // namespace kelomr
