/*
 * Judges broker writes against the operator's --writable shell patterns. WordsWritten turns a
 * checked tag into the span of words its write changes, and WordText gives each word's address
 * text. WordRefusal needs every one of those texts to match a pattern, ignoring case. Refusal and
 * RowRefusal choose between that and a check by name alone, and Warnings reports patterns that can
 * match nothing.
 */
#include "host/mqtt/write_guard.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>

#include "address/area_names.h"

namespace kelomr {

namespace {

constexpr long LARGEST_WORD = 99999;
constexpr size_t WORD_TEXT_LENGTH = 9; // 01DM00298
// A bit's text is the word's nine characters followed by a two-digit bit number.
constexpr size_t BIT_TEXT_LENGTH = 11; // 01DM0029803

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBitItem(const Tag &tag) {
    return !tag.block && tag.address.bit != NO_BIT;
}

std::string BitText(const std::string &wordText, int bit) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", bit);
    return wordText + digits;
}

// A pattern without wildcards that is neither a word's text nor a bit's
// (a word's and two digits) can match no text the guard asks about.
bool NamesNothing(const std::string &pattern) {
    // Any fnmatch special character, a backslash included, counts as a wildcard, so only plain
    // text is judged by its length and digits.
    bool literal = pattern.find_first_of("*?[\\") == std::string::npos;
    return literal && pattern.size() != WORD_TEXT_LENGTH &&
           !(pattern.size() == BIT_TEXT_LENGTH && IsDigit(pattern[WORD_TEXT_LENGTH]) &&
             IsDigit(pattern[WORD_TEXT_LENGTH + 1]));
}

// A word text to show in an example: the pattern's own first word when it
// starts like one.
std::string ExampleWord(const std::string &pattern) {
    std::string word = pattern.substr(0, WORD_TEXT_LENGTH);
    // This needs two station digits and all digits from the fifth character on; the third and
    // fourth characters are not checked, and a shorter pattern fails.
    bool likeWord = word.size() == WORD_TEXT_LENGTH && IsDigit(word[0]) && IsDigit(word[1]) &&
                    word.find_first_not_of("0123456789", 4) == std::string::npos;
    return likeWord ? word : "01DM00104";
}

} // namespace

WordSpan WordsWritten(const Tag &tag) {
    const TagAddress &address = tag.address;
    WordSpan span;
    span.station = address.station;
    span.area = address.areaFlags & AREA_INDEX_MASK;
    if (address.areaFlags & FMT_TEXT) {
        // Two characters a word; an odd length (which the check never lets
        // through) would still change the word its last character starts.
        span.first = static_cast<uint32_t>(address.address) & 0xFFFFFF;
        // With (length + 1) / 2, a five-character text changes three words.
        span.count = (TextLength(address) + 1) / 2;
        return span;
    }
    // Floats and BCD numbers take two words an item, so item 10 starts at word 20, and a block of
    // four such items changes words 20 to 27.
    long perItem = (address.areaFlags & (FMT_FLOAT32 | FMT_BCD32)) ? 2 : 1;
    span.first = static_cast<long>(address.address) * perItem;
    span.count = perItem * (tag.block ? tag.count : 1);
    return span;
}

std::string WordText(int station, int area, long word) {
    // Anything outside two station digits, a known area or five word digits has no text, and
    // callers treat the empty text as one no pattern can match.
    if (station < 1 || station > 99 || area < AREA_FIRST || area > AREA_LAST || word < 0 || word > LARGEST_WORD) {
        return "";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02d%s%05ld", station, AREA_NAMES[area], word);
    return text;
}

bool WriteGuard::Allows(const std::string &text) const {
    for (const std::string &pattern : patterns_) {
        if (fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> WriteGuard::Refusal(const std::string &name, const Tag *checked) const {
    // Without patterns nothing is writable here, whereas RowRefusal then lets the tag file decide.
    if (patterns_.empty()) {
        return std::string("no tag is writable: kelomr mqtt was started without --writable");
    }
    if (checked != nullptr) {
        return WordRefusal(name, *checked);
    }
    // Every write changes the word the tag's text starts with; only a bit's
    // own text may stand in for it.
    std::string text = name.substr(0, name.find(':'));
    std::string word = text.substr(0, WORD_TEXT_LENGTH);
    // A text whose tenth and eleventh characters are digits counts as a bit, so 01DM0029803 is
    // allowed by a pattern matching 01DM00298 or one matching its own eleven characters.
    bool bitLike =
        text.size() >= BIT_TEXT_LENGTH && IsDigit(text[WORD_TEXT_LENGTH]) && IsDigit(text[WORD_TEXT_LENGTH + 1]);
    if (Allows(word) || (bitLike && Allows(text.substr(0, BIT_TEXT_LENGTH)))) {
        return std::nullopt;
    }
    if (bitLike) {
        return name + " is a bit of " + word + ", and neither matches a --writable pattern";
    }
    return (name == word ? name : name + " changes " + word + ", which") + " matches no --writable pattern";
}

std::optional<std::string> WriteGuard::RowRefusal(const std::string &name, const Tag &checked) const {
    if (patterns_.empty() || Allows(name)) {
        return std::nullopt;
    }
    return WordRefusal(name, checked);
}

std::optional<std::string> WriteGuard::WordRefusal(const std::string &name, const Tag &tag) const {
    WordSpan span = WordsWritten(tag);
    std::string first = WordText(span.station, span.area, span.first);
    if (IsBitItem(tag)) {
        // A bit of a word past 99999 has no text and is refused whatever the patterns say.
        if (!first.empty() && (Allows(first) || Allows(BitText(first, tag.address.bit)))) {
            return std::nullopt;
        }
        return name + " is a bit of " + (first.empty() ? "a word past 99999" : first) +
               ", and neither matches a --writable pattern";
    }
    // The last word's text only shapes the message; the loop below does the checking.
    std::string last = WordText(span.station, span.area, span.first + span.count - 1);
    std::string words = span.count == 1 ? first : first + " to " + (last.empty() ? "past word 99999" : last);
    // Each word may match a different pattern, and the first word without a text or without a
    // match ends the check with its reason.
    for (long word = span.first; word < span.first + span.count; ++word) {
        std::string text = WordText(span.station, span.area, word);
        if (text.empty()) {
            return name + " changes " + words + ", and no pattern names a word past 99999";
        }
        if (!Allows(text)) {
            return (span.count == 1 ? "" : name + " changes " + words + ", and ") + text +
                   " matches no --writable pattern";
        }
    }
    return std::nullopt;
}

std::vector<std::string> WriteGuard::Warnings(const std::vector<std::string> &names) const {
    std::vector<std::string> warnings;
    // A pattern that matches a row name is never reported, nor is any pattern with a wildcard;
    // only plain text that fits neither the word nor the bit shape is.
    for (const std::string &pattern : patterns_) {
        bool namesARow = std::any_of(names.begin(), names.end(), [&pattern](const std::string &name) {
            return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
        });
        if (!namesARow && NamesNothing(pattern)) {
            std::string word = ExampleWord(pattern);
            std::string rows = names.empty() ? "" : ", or the name of a tag file's row such as " + names.front();
            warnings.push_back("--writable '" + pattern + "' names no word or bit" + (names.empty() ? "" : " or row") +
                               ", so it allows no write: a pattern names words such as " + word + " or bits such as " +
                               word + "03" + rows +
                               ", and a float, BCD number, text or block is written when every word it changes "
                               "matches");
        }
    }
    return warnings;
}

} // namespace kelomr
