/*
 * Reads one line of InfluxDB line protocol into a Point. ParseLine clears the Point and runs a
 * Reader, which moves one cursor from left to right: the measurement, the comma-separated tags,
 * one space, the comma-separated fields, and then an optional space and timestamp. Token collects
 * text up to an unescaped stop character and leaves the cursor on it, so the caller can check
 * which character ended the text. Field reads one key and either a quoted string or a bare token,
 * which it classifies as a boolean or hands to Number. Any refusal returns false and writes the
 * reason and its column through why_; Parse sets why_ before anything can fail.
 */
#include "tests/output/line_protocol.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace linetest {

namespace {

// Holds a reference to the line, so a Reader must not outlive the string it was built from;
// ParseLine's temporary Reader does not.
class Reader {
  public:
    explicit Reader(const std::string &line) : line_(line) {}

    bool Parse(Point *point, std::string *why);

  private:
    // The column is 1-based: a failure with the cursor at index 0 reports column 1.
    bool Fail(const std::string &reason) {
        *why_ = reason + " at column " + std::to_string(at_ + 1);
        return false;
    }
    bool AtEnd() const { return at_ >= line_.size(); }
    // Text up to an unescaped character of `stops`; `escapable` may follow a backslash.
    std::string Token(const std::string &stops, const std::string &escapable);
    bool Field(Point *point);
    bool Number(const std::string &token, FieldValue *value);

    const std::string &line_;
    size_t at_ = 0;
    std::string *why_ = nullptr;
};

// A backslash followed by an escapable character, or by another backslash, is dropped and the next
// character is taken as it is, so `a\,b` reads as `a,b`. A backslash before any other character
// stays in the token. The stop character itself is not consumed.
std::string Reader::Token(const std::string &stops, const std::string &escapable) {
    std::string token;
    while (!AtEnd() && stops.find(line_[at_]) == std::string::npos) {
        if (line_[at_] == '\\' && at_ + 1 < line_.size() &&
            (escapable.find(line_[at_ + 1]) != std::string::npos || line_[at_ + 1] == '\\')) {
            ++at_;
        }
        token += line_[at_++];
    }
    return token;
}

// The suffix picks the variant: `42i` gives int64, `42u` gives uint64, and anything the FLOAT
// pattern accepts gives double. strtoll and strtoull stop at the suffix. errno is cleared first so
// that an out-of-range integer such as `9223372036854775808i` is refused through ERANGE. `-1u`,
// `1.5i` and `nan` match no pattern and are refused.
bool Reader::Number(const std::string &token, FieldValue *value) {
    static const std::regex INTEGER("-?[0-9]+i");
    static const std::regex UNSIGNED("[0-9]+u");
    static const std::regex FLOAT("[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?");
    errno = 0;
    if (std::regex_match(token, INTEGER)) {
        *value = static_cast<int64_t>(std::strtoll(token.c_str(), nullptr, 10));
    } else if (std::regex_match(token, UNSIGNED)) {
        *value = static_cast<uint64_t>(std::strtoull(token.c_str(), nullptr, 10));
    } else if (std::regex_match(token, FLOAT)) {
        double number = std::strtod(token.c_str(), nullptr);
        *value = number;
        // strtod may set ERANGE for 5e-324, so only finiteness decides here: `1e400` becomes
        // infinity and is refused.
        return std::isfinite(number); // subnormal numbers are numbers too, whatever errno says
    } else {
        return false;
    }
    return errno == 0;
}

bool Reader::Field(Point *point) {
    // Field keys escape commas, equals signs and spaces, like tag keys.
    std::string key = Token("=, ", ",= ");
    if (key.empty() || AtEnd() || line_[at_] != '=') {
        return Fail("a field without key=value");
    }
    ++at_;
    FieldValue value;
    if (!AtEnd() && line_[at_] == '"') {
        ++at_;
        std::string text;
        // Inside quotes only `\"` and `\\` lose their backslash; commas, spaces and equals signs
        // are plain text.
        while (!AtEnd() && line_[at_] != '"') {
            if (line_[at_] == '\\' && at_ + 1 < line_.size() && (line_[at_ + 1] == '"' || line_[at_ + 1] == '\\')) {
                ++at_;
            }
            text += line_[at_++];
        }
        if (AtEnd()) {
            return Fail("a string field without its closing quote");
        }
        ++at_;
        value = text;
    } else {
        // A bare value ends at the next comma or space; backslashes have no escaping meaning in
        // it.
        std::string token = Token(", ", "");
        static const std::regex TRUE("t|T|true|True|TRUE");
        static const std::regex FALSE("f|F|false|False|FALSE");
        if (std::regex_match(token, TRUE) || std::regex_match(token, FALSE)) {
            // Reached only when one of the two patterns matched, so matching TRUE again gives the
            // boolean.
            value = std::regex_match(token, TRUE);
        } else if (!Number(token, &value)) {
            return Fail("the field value \"" + token + "\" is no number, boolean or quoted string");
        }
    }
    point->fields.emplace_back(key, value);
    return true;
}

bool Reader::Parse(Point *point, std::string *why) {
    why_ = why;
    // Checked before any token is read, since a break could otherwise pass as an ordinary
    // character inside an escaped or quoted part.
    if (line_.find('\n') != std::string::npos || line_.find('\r') != std::string::npos) {
        return Fail("a line break inside the line");
    }
    // Measurements escape only commas and spaces, so an equals sign may stand in one unescaped.
    point->measurement = Token(", ", ", ");
    if (point->measurement.empty() || point->measurement[0] == '#') {
        return Fail("no measurement");
    }
    while (!AtEnd() && line_[at_] == ',') {
        ++at_;
        std::string key = Token("=, ", ",= ");
        if (key.empty() || AtEnd() || line_[at_] != '=') {
            return Fail("a tag without key=value");
        }
        ++at_;
        std::string value = Token("=, ", ",= ");
        // The value stops at an unescaped `=` as well, so `name=a=b` reads `a`, finds the cursor
        // on `=` and is refused.
        if (value.empty() || (!AtEnd() && line_[at_] == '=')) {
            return Fail("an empty tag value or an unescaped =");
        }
        point->tags.emplace_back(key, value);
    }
    // Exactly one space separates the tags from the fields: with `name=a  value=1`, the second
    // space ends the first field key at once, and Field refuses the empty key.
    if (AtEnd() || line_[at_] != ' ') {
        return Fail("no field set");
    }
    ++at_;
    for (bool more = true; more;) {
        if (!Field(point)) {
            return false;
        }
        // Consumes the comma only when another field follows; otherwise the cursor stays on the
        // space or at the end.
        more = !AtEnd() && line_[at_] == ',';
        at_ += more ? 1 : 0;
    }
    if (AtEnd()) {
        return true;
    }
    // `rest` is everything after the separator, so a second timestamp such as `1 2` brings a space
    // into it and fails the pattern.
    static const std::regex TIMESTAMP("-?[0-9]{1,19}");
    std::string rest = line_.substr(at_ + 1);
    if (line_[at_] != ' ' || !std::regex_match(rest, TIMESTAMP)) {
        return Fail("text after the fields that is no timestamp");
    }
    point->hasTime = true;
    point->time = std::strtoll(rest.c_str(), nullptr, 10);
    return true;
}

} // namespace

// Resets the Point first, so a reused Point keeps nothing from an earlier line, even when this
// line is refused.
bool ParseLine(const std::string &line, Point *point, std::string *why) {
    *point = Point{};
    return Reader(line).Parse(point, why);
}

} // namespace linetest
