// The working copy of an address text under check, and the routines that
// read it. Each check keeps its own copy, so checks share nothing with each
// other or with the transfers. The copy has exactly ADDRESS_LENGTH characters
// and no terminator; nothing here reads beyond it.
#pragma once

#include <stdint.h>

#include "address/address_tables.h"

struct AddressText {
    char at[ADDRESS_LENGTH]; // by position, folded to upper case, filled with spaces
};

char FoldToUpper(char character);

inline bool IsDecimalDigit(char character) {
    return character >= '0' && character <= '9';
}

// Copies text, folded to upper case, into loaded and fills the rest with
// spaces. False when text is null or longer than ADDRESS_LENGTH: such a text
// is no address, and its excess is neither copied nor read further.
bool LoadAddressText(const char *text, AddressText *loaded);

// True when every character of loaded occurs in its position's class.
bool MatchAddressTemplate(const AddressText &loaded, const char *const classTable[ADDRESS_LENGTH]);

// Decimal conversion from a position: skips white space, then takes at most
// width digits. Stores the number and returns true when a digit was found;
// otherwise leaves *value alone.
bool ScanNumber(const AddressText &loaded, int position, int width, int32_t *value);
