// Reads arbitrary bytes as a tag file, resolves its rows against a plain
// reading of their addresses and chooses tags by the first row's name as a
// pattern.
//
// Input: the file's bytes, as they stand.
//
// Beyond crashes, each run aborts when a row that was kept has a name the
// name rules refuse or a line outside the file, or when a finding names a
// line beyond the file's last.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/engine/name_pattern.h"
#include "host/engine/tag_addresses.h"
#include "host/engine/tag_file.h"
#include "host/engine/tag_name.h"

namespace {

// Every address a word of station 1, its number from the text's length, so
// that rows overlap and double words fall on odd words.
bool PlainParse(const std::string &text, kelomr::ParsedAddress *parsed, std::string *why) {
    if (text.size() > 12) {
        *why = "longer than 12 characters";
        return false;
    }
    parsed->station = 1;
    parsed->area = "DM";
    parsed->wordAddress = static_cast<int>(text.size()) * 7 % (kelomr::LARGEST_WORD_ADDRESS + 1);
    parsed->kind = !text.empty() && text.back() == 'F' ? kelomr::AddressKind::FLOAT : kelomr::AddressKind::WORD;
    return true;
}

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    int lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    kelomr::TagFile file = kelomr::ParseTagFile("fuzz.csv", text);
    std::vector<std::string> names;
    for (const kelomr::TagRow &row : file.rows) {
        std::string what;
        std::string fix;
        Require(kelomr::CheckTagName(row.name, &what, &fix));
        Require(row.line >= 1 && row.line <= lines);
        names.push_back(row.name);
    }
    std::vector<kelomr::ConfigFinding> findings = file.findings;
    kelomr::ResolveTagAddresses(file, PlainParse, nullptr, &findings);
    for (const kelomr::ConfigFinding &finding : findings) {
        Require(finding.line >= 0 && finding.line <= lines);
    }
    if (!names.empty()) {
        std::vector<std::string> unmatched;
        kelomr::SelectNames(names, {names[0] + "*", "x" + names[0]}, &unmatched);
    }
    return 0;
}
