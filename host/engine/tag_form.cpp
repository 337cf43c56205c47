/*
 * Turns a parsed tag address back into the one text that names it, and into words, and checks a
 * user's text against that text. CanonicalTagText builds a head from the station, the area name
 * and the first word address, then adds the suffix for the item's kind. AddressInWords describes
 * the same item from the same area and word helpers. NonCanonicalReason upper-cases the user's
 * text and compares it with the canonical text; on a mismatch it joins the driver's reading with
 * the form to write. KindOf decides both the suffix and the wording, so the two texts always agree
 * on the kind.
 */
#include "host/engine/tag_form.h"

#include <cctype>
#include <cstdio>

#include "address/area_names.h"
#include "host/engine/tag_kind.h"
#include "host/engine/value_format.h"

namespace kelomr {

namespace {

// The low 24 bits of a text item's parsed address hold its word address; TextLength reads the
// length from the byte above.
constexpr uint32_t WORD_ADDRESS_MASK = 0xFFFFFF; // a text item's length lies above it

std::string AreaName(const TagAddress &address) {
    int index = address.areaFlags & AREA_INDEX_MASK;
    return index >= AREA_FIRST && index <= AREA_LAST ? AREA_NAMES[index] : "??";
}

// The first word the item occupies.
long WordAddress(const TagAddress &address) {
    // Float and BCD addresses count in pairs of words, so they are doubled: a parsed float address
    // of 401 gives word 802, the "DM 802-803" of the header's example.
    uint32_t raw = static_cast<uint32_t>(address.address);
    switch (KindOf(address)) {
    case Kind::TEXT:
        return static_cast<long>(raw & WORD_ADDRESS_MASK);
    case Kind::FLOAT:
    case Kind::BCD:
        return 2L * address.address;
    default:
        return address.address;
    }
}

std::string UpperCase(std::string text) {
    for (char &c : text) {
        // The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative
        // values, which it does not accept.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// What follows the canonical text, as the reason shows it.
std::string PassedOver(const std::string &rest) {
    // A rest of nothing but blanks is named as blanks instead of being quoted.
    if (rest.find_first_not_of(' ') == std::string::npos) {
        return "the blanks behind it";
    }
    return "the '" + EscapeText(rest) + "' behind it";
}

} // namespace

std::string CanonicalTagText(const TagAddress &address) {
    char head[32];
    // The padding gives the driver's fixed positions: station 1, area DM and word 800 give
    // "01DM00800".
    std::snprintf(head, sizeof head, "%02d%s%05ld", address.station, AreaName(address).c_str(), WordAddress(address));
    switch (KindOf(address)) {
    case Kind::TEXT:
        return head + std::string("S") + std::to_string(TextLength(address));
    case Kind::FLOAT:
        return head + std::string("F");
    case Kind::BCD:
        return head + std::string("B");
    case Kind::BIT: {
        char bit[8];
        // The bit number always takes two digits: bit 5 of DM 800 gives "01DM0080005".
        std::snprintf(bit, sizeof bit, "%02d", address.bit);
        return head + std::string(bit);
    }
    default:
        return head;
    }
}

std::string AddressInWords(const TagAddress &address) {
    std::string area = AreaName(address);
    long word = WordAddress(address);
    std::string place = area + " " + std::to_string(word);
    switch (KindOf(address)) {
    case Kind::TEXT:
        return "a text of " + std::to_string(TextLength(address)) + " characters from " + place;
    case Kind::FLOAT:
        return "a float in " + place + "-" + std::to_string(word + 1);
    case Kind::BCD:
        return "an 8-digit BCD number in " + place + "-" + std::to_string(word + 1);
    case Kind::BIT:
        return "bit " + std::to_string(address.bit) + " of " + place;
    case Kind::TS_STATUS:
        return "the completion flag of timer/counter " + std::to_string(word);
    default:
        // A plain word in the TV area is described as a timer/counter present value; in every
        // other area it is described as the word it is.
        return (area == "TV" ? "the present value of timer/counter " + std::to_string(word) : "the word " + place);
    }
}

std::string NonCanonicalReason(const std::string &text, const TagAddress &address) {
    std::string canonical = CanonicalTagText(address);
    std::string upper = UpperCase(text);
    // Comparing the upper-cased text lets letters come in any case; an exact match returns the
    // empty string that means the text is canonical.
    if (upper == canonical) {
        return {};
    }
    std::string reading = "the driver would read it as " + canonical + ", " + AddressInWords(address);
    // When the text begins with the canonical form, the characters after it are what the driver
    // passes over: "01dm00802fx" reads as 01DM00802F and passes over the 'x'.
    if (upper.compare(0, canonical.size(), canonical) == 0) {
        reading += ", and pass over " + PassedOver(text.substr(canonical.size()));
    }
    return reading + "; write " + canonical;
}

} // namespace kelomr
