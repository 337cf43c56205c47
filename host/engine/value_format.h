// Values as the user reads them: in words for a terminal, plain for CSV
// fields, and as JSON.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/engine/value_codec.h"

namespace kelomr {

// A text's value in every form: its bytes without the NUL bytes a
// controller pads it with to the tag's length. NULs inside it stay.
std::string WithoutPadding(const std::string &text);

// Words as decimal and hexadecimal (and signed when the top bit is set),
// floats in their shortest exact form, texts quoted with escapes.
std::string FormatHuman(const Value &value);

// One token for a CSV field: numbers in decimal, a text as its bytes
// without the NUL padding behind it.
std::string FormatPlain(const Value &value);

// Floats that are not finite become the strings "nan", "inf", "-inf"; a text
// whose bytes are not UTF-8 gets each byte as the character of its number.
// (JSON lines keep a text's raw bytes in value_hex.)
nlohmann::ordered_json JsonValue(const Value &value);
nlohmann::ordered_json JsonValue(const std::vector<Value> &values);
std::string FormatJson(const Value &value);

// Several items: space-separated for the first two forms, an array in JSON.
std::string FormatHuman(const std::vector<Value> &values);
std::string FormatPlain(const std::vector<Value> &values);
std::string FormatJson(const std::vector<Value> &values);

// The shortest text that reads back as the same float.
std::string FloatText(uint32_t bits);

// C-style escapes for quotes, backslashes, control and non-ASCII bytes.
std::string EscapeText(const std::string &text);

// Upper-case hexadecimal digits, two a byte.
std::string HexBytes(const std::string &bytes);

// One line of JSON in ASCII: what is not ASCII comes as \u escapes, bytes
// that are not UTF-8 as U+FFFD.
std::string JsonLine(const nlohmann::ordered_json &json);

// A field as RFC 4180 has it: quoted, quotes doubled, when it holds a comma,
// a quote or a line break.
std::string CsvField(const std::string &text);

// A BCD value's raw words ("AB34 0012", first word first) when they held a
// digit above 9, and that fact in a sentence; empty texts otherwise.
std::string BcdRawWords(const Value &value);
std::string BcdWarning(const Value &value);
// What is odd about values read: the BCD warnings, "item N: " before each
// of a block's; empty when nothing is.
std::string ValueWarnings(const std::vector<Value> &values, bool block);

} // namespace kelomr
