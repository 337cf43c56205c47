/*
 * Converts code page 437 bytes to UTF-8 by a per-byte lookup. Bytes below 0x80 are copied
 * unchanged, and each higher byte is replaced by its entry in a 128-entry table.
 */
#include "host/engine/cp437.h"

#include <array>

namespace kelomr {

namespace {

// The characters of bytes 0x80 to 0xFF, sixteen a row.
constexpr std::array<const char *, 128> UPPER_HALF = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", //
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", //
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", //
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", //
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", //
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", //
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", //
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

} // namespace

std::string Cp437ToUtf8(const std::string &bytes) {
    std::string text;
    // Sizes the buffer for each byte growing to three. This only reserves space; longer output
    // still appends.
    text.reserve(bytes.size() * 3);
    for (char c : bytes) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // byte - 0x80 is always 0 to 127 here, inside the table.
            text += UPPER_HALF[byte - 0x80];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace kelomr
