#include "host/cli/output/influx_line.h"

#include <cmath>
#include <cstdio>

#include "host/engine/utf8.h"

namespace kelomr {

namespace {

constexpr const char *MEASUREMENT = "kelomr";

std::string ByteEscape(unsigned char byte) {
    switch (byte) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default: {
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02X", byte);
        return text;
    }
    }
}

// Line protocol is UTF-8 text of one line: control characters, and every
// byte above 0x7F of a text that is not UTF-8, become escapes.
std::string Printable(const std::string &text) {
    bool utf8 = IsWellFormedUtf8(text);
    std::string printable;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        printable += byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80) ? ByteEscape(byte) : std::string(1, c);
    }
    return printable;
}

// In tag values a backslash goes before a comma, an equals sign or a space;
// two backslashes read as one.
std::string TagValue(const std::string &text) {
    std::string escaped;
    for (char c : Printable(text)) {
        if (c == ',' || c == '=' || c == ' ' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// In a string field a backslash goes before a double quote and a backslash.
std::string StringField(const std::string &text) {
    std::string escaped = "\"";
    for (char c : Printable(text)) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped + "\"";
}

std::string ValueField(const TypedValue &value) {
    struct Visitor {
        RealPrecision precision;
        std::string operator()(bool b) const { return b ? "value=true" : "value=false"; }
        std::string operator()(int64_t i) const { return "value=" + std::to_string(i) + "i"; }
        std::string operator()(uint64_t u) const { return "value=" + std::to_string(u) + "u"; }
        std::string operator()(double d) const {
            if (!std::isfinite(d)) {
                return "error=" +
                       StringField("the value is " + RealText(d, precision) + ", which InfluxDB cannot store");
            }
            return "value=" + RealText(d, precision);
        }
        std::string operator()(const std::string &s) const { return "value=" + StringField(s); }
    };
    return std::visit(Visitor{value.precision}, value.data);
}

// A tag without a value is no tag: line protocol has no empty tag values.
void AddTag(std::string &line, const char *key, const std::string &value) {
    if (!value.empty()) {
        line += std::string(",") + key + "=" + TagValue(value);
    }
}

} // namespace

std::string InfluxLine(const InfluxReading &reading) {
    char station[16];
    std::snprintf(station, sizeof station, "%02d", reading.station);
    std::string line = MEASUREMENT;
    AddTag(line, "name", reading.name);
    AddTag(line, "station", station);
    AddTag(line, "unit", reading.unit);
    line += " ";
    line += reading.value ? ValueField(*reading.value) : "error=" + StringField(reading.error);
    return line + " " + std::to_string(reading.timeNs);
}

} // namespace kelomr
