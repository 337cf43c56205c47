/*
 * Chooses tag names by exact name or fnmatch pattern. For each entry that chooses nothing, it
 * writes a sentence naming the likeliest intended name. Hints are tried in a fixed order: a
 * case-insensitive match first, then tags that lie under the name as a level, then the nearest
 * name within the edits that the word's length allows.
 */
#include "host/engine/name_pattern.h"

#include <fnmatch.h>

#include "host/engine/config_finding.h"
#include "host/engine/nearest_name.h"

namespace kelomr {

namespace {

std::string Quoted(const std::string &text) {
    return "\"" + ShownText(text) + "\"";
}

// The first name that `pattern` matches with letters of any case.
const std::string *MatchInAnyCase(const std::string &pattern, const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        // Only this hint search ignores case; NameMatches passes no flags, so '*' also crosses '/'
        // there.
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
            return &name;
        }
    }
    return nullptr;
}

size_t CountUnder(const std::string &level, const std::vector<std::string> &names) {
    size_t count = 0;
    for (const std::string &name : names) {
        // A name counts only when the level is followed directly by '/': for "line1", the name
        // "line1/a" counts, but "line10" and "line1" do not.
        count += name.size() > level.size() && name.compare(0, level.size(), level) == 0 && name[level.size()] == '/'
                     ? 1
                     : 0;
    }
    return count;
}

std::string NoSuchName(const std::string &wanted, const std::vector<std::string> &names) {
    std::string sentence = "no tag is named " + Quoted(wanted);
    // Here the wanted text has no pattern characters, so fnmatch with case folding acts as a
    // case-insensitive equality test.
    if (const std::string *other = MatchInAnyCase(wanted, names)) {
        return sentence + "; names are case-sensitive: " + Quoted(*other);
    }
    if (size_t under = CountUnder(wanted, names); under > 0) {
        return sentence + "; " + std::to_string(under) + (under == 1 ? " tag lies" : " tags lie") +
               " under it: " + Quoted(wanted + "/*") + (under == 1 ? " takes it" : " takes them");
    }
    std::string nearest = NearestName(wanted, names, HintDistance(wanted));
    return nearest.empty() ? sentence : sentence + "; did you mean " + Quoted(nearest) + "?";
}

std::string NoMatch(const std::string &pattern, const std::vector<std::string> &names) {
    std::string sentence =
        "the pattern " + Quoted(pattern) + " matches none of the " + std::to_string(names.size()) + " tag names";
    if (const std::string *other = MatchInAnyCase(pattern, names)) {
        return sentence + "; names are case-sensitive: it would match " + Quoted(*other);
    }
    return sentence;
}

} // namespace

bool IsNamePattern(std::string_view text) {
    return text.find_first_of("*?[") != std::string_view::npos;
}

bool NameMatches(const std::string &pattern, const std::string &name) {
    return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

std::vector<size_t> SelectNames(const std::vector<std::string> &names, const std::vector<std::string> &wanted,
                                std::vector<std::string> *unmatched) {
    std::vector<bool> chosen(names.size(), false);
    for (const std::string &one : wanted) {
        bool pattern = IsNamePattern(one);
        bool any = false;
        for (size_t i = 0; i < names.size(); ++i) {
            // A name chosen by several entries is only marked once, so the returned indices never
            // repeat.
            if (pattern ? NameMatches(one, names[i]) : one == names[i]) {
                chosen[i] = true;
                any = true;
            }
        }
        if (!any) {
            // Each entry that matches nothing adds exactly one sentence, and selection goes on
            // with the other entries.
            unmatched->push_back(pattern ? NoMatch(one, names) : NoSuchName(one, names));
        }
    }
    std::vector<size_t> indices;
    // Indices follow the order of names, not the order of wanted.
    for (size_t i = 0; i < names.size(); ++i) {
        if (chosen[i]) {
            indices.push_back(i);
        }
    }
    return indices;
}

} // namespace kelomr
