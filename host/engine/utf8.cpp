/*
 * Checks text against the UTF-8 encoding rules and turns arbitrary bytes into UTF-8. FirstNonUtf8
 * steps one well-formed sequence at a time through SequenceLength and stops at the first byte that
 * starts none.
 */
#include "host/engine/utf8.h"

namespace kelomr {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed sequence at `at`, or 0. The bounds of the
// second byte rule out overlong forms, surrogates and numbers past U+10FFFF.
size_t SequenceLength(std::string_view text, size_t at) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0, 0xC1 and anything above 0xF4 never lead a sequence, since they could encode only
    // overlong forms or numbers beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is as malformed as a bad second byte.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (!IsContinuation(byte(k))) {
            return 0;
        }
    }
    return length;
}

} // namespace

size_t FirstNonUtf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t length = SequenceLength(text, at);
        if (length == 0) {
            return at;
        }
        at += length;
    }
    return std::string_view::npos;
}

std::string BytesAsCharacters(std::string_view bytes) {
    std::string characters;
    characters.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            characters += c;
        } else {
            // A byte of 0x80 or above becomes the two-byte form of the code point of the same
            // number: 0xE9 gives 0xC3 0xA9, which is U+00E9.
            characters += static_cast<char>(0xC0 | byte >> 6);
            characters += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return characters;
}

} // namespace kelomr
