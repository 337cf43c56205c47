/*
 * Checks tag names and device names character by character and reports the first problem as two
 * texts: what is wrong and what to write instead. Refuse fills both texts and returns false, so
 * every check returns its result directly. CheckTagName tests, in order, for an empty name, its
 * length, a leading /, empty levels, MQTT wildcards and characters outside the rule. Only a name
 * that passes all of these reaches CheckOwnTopics, which keeps names off the connector's own
 * topics. CheckDeviceName takes no / at all, so a device is always a single level.
 */
#include "host/engine/tag_name.h"

#include <cstdio>

#include "host/engine/config_finding.h"

namespace kelomr {

namespace {

constexpr const char *NAME_RULE = "names take ASCII letters, digits, _, - and . in levels separated by /, "
                                  "like line1/oven/temperature";
constexpr const char *DEVICE_RULE = "a device is one level of ASCII letters, digits, _, - and ., like press1; "
                                    "the row's name takes the levels below it";

// Plain ASCII ranges are compared, so UTF-8 bytes and letters of other alphabets never pass.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool Refuse(std::string *what, std::string *fix, const std::string &wrong, const std::string &instead) {
    *what = wrong;
    *fix = instead;
    return false;
}

// The character at `at` as the file holds it: a whole UTF-8 sequence, or
// the number of a control character.
std::string CharacterAt(const std::string &name, size_t at) {
    // The cast makes bytes above 0x7F compare as large values, not negative ones.
    auto lead = static_cast<unsigned char>(name[at]);
    if (lead == ' ') {
        return "a space";
    }
    if (lead < 0x20 || lead == 0x7F) {
        char number[48];
        std::snprintf(number, sizeof number, "the control character 0x%02X", lead);
        return number;
    }
    // The sequence length follows from the UTF-8 lead byte: below 0x80 one byte, from 0xF0 four,
    // from 0xE0 three, otherwise two. For "é" (0xC3 0xA9) both bytes are quoted.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return "\"" + name.substr(at, length) + "\"";
}

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// kelomr mqtt publishes its own state on P/status and P/station/NN and takes
// writes on P/NAME/set, answering on P/NAME/set/result.
bool CheckOwnTopics(const std::string &name, std::string *what, std::string *fix) {
    std::string quoted = "\"" + name + "\"";
    // rfind with position 0 tests for a prefix: it finds "station/" only at the start.
    if (name == "status" || name.rfind("station/", 0) == 0) {
        return Refuse(what, fix, "the name " + quoted + " is a topic kelomr mqtt keeps for its own state",
                      "put the tag one level lower, like plant/" + name);
    }
    // A name that is "set", or that ends in /set or /set/result, would fall on the write topics
    // P/NAME/set or on their answers.
    if (name == "set" || EndsWith(name, "/set") || EndsWith(name, "/set/result")) {
        return Refuse(what, fix,
                      "the name " + quoted + " ends like the topics kelomr mqtt takes writes on and answers them",
                      "end the name otherwise, like " + name.substr(0, name.rfind("set")) + "setpoint");
    }
    return true;
}

} // namespace

bool CheckTagName(const std::string &name, std::string *what, std::string *fix) {
    std::string quoted = "\"" + ShownText(name) + "\"";
    if (name.empty()) {
        return Refuse(what, fix, "the name is empty", "give every tag a name, like line1/oven/temperature");
    }
    // The length counts bytes and is checked before the characters are.
    if (name.size() > LONGEST_TAG_NAME) {
        return Refuse(what, fix, "the name has " + std::to_string(name.size()) + " characters",
                      "shorten it to at most " + std::to_string(LONGEST_TAG_NAME));
    }
    if (name[0] == '/') {
        return Refuse(what, fix, "the name " + quoted + " starts with /",
                      "leave the / out: the connector's prefix comes before every name");
    }
    for (size_t at = 0; at < name.size(); ++at) {
        char c = name[at];
        // A / at the end, or one followed by another /, makes an empty level; a leading / is
        // caught just above, so a name that passes has only non-empty levels.
        if (c == '/' && (at + 1 == name.size() || name[at + 1] == '/')) {
            return Refuse(what, fix, "the name " + quoted + " has an empty level",
                          "write one / between two levels and none at the end");
        }
        // + and # are tested before the general rule, so the message names them as MQTT wildcards.
        if (c == '+' || c == '#') {
            return Refuse(what, fix, "the name " + quoted + " holds " + c + ", a wildcard in MQTT topics", NAME_RULE);
        }
        if (c != '/' && !IsNameCharacter(c)) {
            return Refuse(what, fix, "the name " + quoted + " holds " + CharacterAt(name, at), NAME_RULE);
        }
    }
    // Only names made of permitted characters get here, so the name CheckOwnTopics quotes holds
    // nothing but those characters.
    return CheckOwnTopics(name, what, fix);
}

bool CheckDeviceName(const std::string &device, std::string *what, std::string *fix) {
    std::string quoted = "\"" + ShownText(device) + "\"";
    // An empty device passes, which means the station's own name; the character check comes first,
    // so a name that is too long and also holds a bad character is reported for the character.
    for (size_t at = 0; at < device.size(); ++at) {
        if (!IsNameCharacter(device[at])) {
            // A / gets a message of its own, because it would split the device into two topic
            // levels.
            return Refuse(what, fix,
                          "the device " + quoted + " holds " + (device[at] == '/' ? "/" : CharacterAt(device, at)),
                          DEVICE_RULE);
        }
    }
    if (device.size() > LONGEST_DEVICE_NAME) {
        return Refuse(what, fix, "the device has " + std::to_string(device.size()) + " characters",
                      "shorten it to at most " + std::to_string(LONGEST_DEVICE_NAME));
    }
    return true;
}

} // namespace kelomr
