// The one form in which kelomr takes a tag text: the text that names the
// driver's parsed address, letters in any case. The driver reads fixed
// positions and passes over what no position of the item examines (a third
// bit digit, characters behind F, B or the word address, the blank or the
// leading zero of a text length), so a text it accepts can name another item
// than it seems to. Every tag a user writes comes through CheckTag, which
// refuses such a text with the form to write.
#pragma once

#include <string>

#include "driver/call_blocks.h"

namespace kelomr {

// "01DM0080012" for bit 12 of DM 800, "01DM00802F", "01DM00200S4".
std::string CanonicalTagText(const TagAddress &address);

// The item in words: "bit 12 of DM 800", "a float in DM 802-803".
std::string AddressInWords(const TagAddress &address);

// Empty when `text` is the canonical text of `address`, the driver's reading
// of it; else what the driver would read and the form to write.
std::string NonCanonicalReason(const std::string &text, const TagAddress &address);

} // namespace kelomr
