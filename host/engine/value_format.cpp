/*
 * Turns decoded values into text for three readers: a terminal (FormatHuman), CSV fields
 * (FormatPlain) and JSON (JsonValue and FormatJson). The vector forms join or collect the
 * single-value forms. Text values always lose their trailing NUL padding first. Floats go through
 * FloatText, so the same shortest form appears everywhere. BCD values whose raw words were not
 * decimal carry those words into the human form and into the warning texts.
 */
#include "host/engine/value_format.h"
#include "host/engine/utf8.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace kelomr {

namespace {

// `digits` is the minimum number of hex digits, padded with zeros: Hex(0x1F, 4) gives "0x001F".
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

template <typename Format> std::string Join(const std::vector<Value> &values, Format format, const char *separator) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += format(values[i]);
    }
    return joined;
}

float AsFloat(uint32_t bits) {
    float number = 0;
    std::memcpy(&number, &bits, sizeof number);
    return number;
}

// The number the shortest text stands for: integral ones as integers, so
// that 10 stays 10 and not 10.0; those that are not finite as their names.
nlohmann::ordered_json FloatJson(uint32_t bits) {
    std::string text = FloatText(bits);
    float number = AsFloat(bits);
    if (!std::isfinite(number)) {
        return text;
    }
    double shortest = std::strtod(text.c_str(), nullptr);
    // The 9.0e15 bound stays below 2^53, so integral doubles under it convert to int64 exactly.
    // For the float 10.0, "10" becomes the integer 10; for 0.5 the double stays.
    if (std::fabs(shortest) < 9.0e15 && shortest == std::trunc(shortest)) {
        return static_cast<int64_t>(shortest);
    }
    return shortest;
}

} // namespace

std::string WithoutPadding(const std::string &text) {
    size_t end = text.find_last_not_of('\0');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string FloatText(uint32_t bits) {
    float number = AsFloat(bits);
    if (std::isnan(number)) {
        return "nan";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-inf" : "inf";
    }
    char text[48];
    // Tries 6, 7, 8 and then 9 significant digits and keeps the first text that reads back as the
    // same float. Nine digits always round-trip a 32-bit float. For 0.1f, "%.6g" already gives
    // "0.1".
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(number));
        if (std::strtof(text, nullptr) == number) {
            break;
        }
    }
    return text;
}

std::string EscapeText(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        // Quote, backslash, newline, tab and NUL get short escapes. Other control bytes and any
        // byte at 0x7F or above become \xHH, so a UTF-8 "é" shows as \xC3\xA9.
        switch (c) {
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\0':
            escaped += "\\0";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                escaped += hex;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::string HexBytes(const std::string &bytes) {
    std::string hex;
    for (char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

std::string JsonLine(const nlohmann::ordered_json &json) {
    // No indentation, ensure_ascii set, and invalid UTF-8 replaced rather than thrown on.
    return json.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string CsvField(const std::string &text) {
    // A carriage return alone also triggers quoting. For example, a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\n\r") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string BcdRawWords(const Value &value) {
    if (!value.bcdRaw) {
        return "";
    }
    char text[16];
    // The low word is printed first because it is the first word in the area: a bcdRaw of
    // 0x0012AB34 prints as "AB34 0012".
    std::snprintf(text, sizeof text, "%04X %04X", *value.bcdRaw & 0xFFFF, *value.bcdRaw >> 16);
    return text;
}

std::string BcdWarning(const Value &value) {
    if (!value.bcdRaw) {
        return "";
    }
    return "not BCD: the words " + BcdRawWords(value) +
           " hold a digit above 9; the value is what the driver made of them";
}

std::string ValueWarnings(const std::vector<Value> &values, bool block) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        std::string warning = BcdWarning(values[i]);
        if (!warning.empty()) {
            // Warnings are joined with "; ". In a block each one is prefixed with its index, as in
            // "item 2: not BCD: ...". Values without bcdRaw add nothing.
            text += (text.empty() ? "" : "; ") + (block ? "item " + std::to_string(i) + ": " : "") + warning;
        }
    }
    return text;
}

std::string FormatHuman(const Value &value) {
    switch (value.kind) {
    case Kind::WORD: {
        std::string text = std::to_string(value.bits) + " (" + Hex(value.bits, 4);
        // The signed reading is added only when bit 15 is set: 65535 gives "65535 (0xFFFF, -1)".
        if (value.bits & 0x8000) {
            text += ", " + std::to_string(static_cast<int16_t>(value.bits));
        }
        return text + ")";
    }
    case Kind::TEXT:
        return "\"" + EscapeText(WithoutPadding(value.text)) + "\"";
    case Kind::BCD:
        return value.bcdRaw ? FormatPlain(value) + " (not BCD: " + BcdRawWords(value) + ")" : FormatPlain(value);
    default:
        return FormatPlain(value);
    }
}

std::string FormatPlain(const Value &value) {
    switch (value.kind) {
    case Kind::FLOAT:
        return FloatText(value.bits);
    case Kind::TEXT:
        return WithoutPadding(value.text);
    default:
        return std::to_string(value.bits);
    }
}

nlohmann::ordered_json JsonValue(const Value &value) {
    switch (value.kind) {
    case Kind::FLOAT:
        return FloatJson(value.bits);
    case Kind::TEXT: {
        std::string text = WithoutPadding(value.text);
        // Well-formed UTF-8 goes into the JSON as it is. Otherwise each byte becomes one
        // character, so no byte is lost or merged.
        return IsWellFormedUtf8(text) ? nlohmann::ordered_json(text) : nlohmann::ordered_json(BytesAsCharacters(text));
    }
    default:
        // WORD, BIT, TS_STATUS and BCD go out as unsigned JSON numbers. For BCD this is the
        // decimal number stored in `bits`.
        return value.bits;
    }
}

nlohmann::ordered_json JsonValue(const std::vector<Value> &values) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Value &value : values) {
        array.push_back(JsonValue(value));
    }
    return array;
}

std::string FormatJson(const Value &value) {
    return JsonLine(JsonValue(value));
}

std::string FormatHuman(const std::vector<Value> &values) {
    return Join(
        values, [](const Value &v) { return FormatHuman(v); }, "  ");
}

std::string FormatPlain(const std::vector<Value> &values) {
    return Join(
        values, [](const Value &v) { return FormatPlain(v); }, " ");
}

std::string FormatJson(const std::vector<Value> &values) {
    return JsonLine(JsonValue(values));
}

} // namespace kelomr
