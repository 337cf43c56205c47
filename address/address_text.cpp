/*
 * Turns a host's address text into a fixed, upper-case, space-filled copy and reads it.
 * LoadAddressText fills the copy, and MatchAddressTemplate then tests it position by position
 * against a class table. ScanNumber then pulls numbers from fixed positions of the matched copy.
 */
#include "address/address_text.h"

namespace {

// True for a space and for tab, line feed, vertical tab, form feed and carriage return, the range
// '\t' to '\r'.
bool IsWhiteSpace(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}

// A class string's terminator is no member, so a NUL never passes.
bool OccursIn(const char *characterClass, char character) {
    for (const char *member = characterClass; *member != '\0'; ++member) {
        if (*member == character) {
            return true;
        }
    }
    return false;
}

} // namespace

char FoldToUpper(char character) {
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A') : character;
}

bool LoadAddressText(const char *text, AddressText *loaded) {
    int length = 0;
    if (text != nullptr) {
        // Stops at the terminator or after twelve characters: for "01dm00100" nine are copied,
        // folded to "01DM00100", and positions 9 to 11 become spaces.
        while (length < ADDRESS_LENGTH && text[length] != '\0') {
            loaded->at[length] = FoldToUpper(text[length]);
            ++length;
        }
    }
    for (int position = length; position < ADDRESS_LENGTH; ++position) {
        loaded->at[position] = ' ';
    }
    // text[ADDRESS_LENGTH] is read only when the twelve before it are no
    // terminator, so it still lies within the host's text.
    return text != nullptr && (length < ADDRESS_LENGTH || text[ADDRESS_LENGTH] == '\0');
}

bool MatchAddressTemplate(const AddressText &loaded, const char *const classTable[ADDRESS_LENGTH]) {
    for (int position = 0; position < ADDRESS_LENGTH; ++position) {
        if (!OccursIn(classTable[position], loaded.at[position])) {
            return false;
        }
    }
    return true;
}

bool ScanNumber(const AddressText &loaded, int position, int width, int32_t *value) {
    int at = position;
    while (at < ADDRESS_LENGTH && IsWhiteSpace(loaded.at[at])) {
        ++at;
    }
    int32_t number = 0;
    int digits = 0;
    // Digits past width stay unread: at position 0 with width 2, "01DM00100" gives 1, and the
    // callers' widths of at most five digits keep the number within 99999.
    while (at < ADDRESS_LENGTH && digits < width && IsDecimalDigit(loaded.at[at])) {
        number = number * 10 + (loaded.at[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    *value = number;
    return true;
}
