// UTF-8 as files and controllers hand it to us: where a text stops being
// UTF-8, and a faithful UTF-8 form of bytes that are not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelomr {

// The offset of the first byte that does not begin a well-formed UTF-8
// sequence (overlong forms, surrogates and numbers above U+10FFFF are not
// well-formed), or npos when the whole text is UTF-8.
size_t FirstNonUtf8(std::string_view text);

inline bool IsWellFormedUtf8(std::string_view text) {
    return FirstNonUtf8(text) == std::string_view::npos;
}

// Each byte as the character of its number (U+0000 to U+00FF), so that no
// byte of a text that is not UTF-8 is lost or merged into another.
std::string BytesAsCharacters(std::string_view bytes);

} // namespace kelomr
