// What a tag's words mean: the data types a tag file names, how many PLC
// words each takes, the order of those words, and which types fit which
// kind of address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelomr {

enum class DataType { BOOL, INT16, UINT16, INT32, UINT32, INT64, UINT64, FLOAT32, FLOAT64, BCD16, BCD32, STRING };

// For two- and four-word types: LOW_FIRST puts the least significant word
// first, as the controllers keep double integers and reals, and as the
// driver lays out F and B items.
enum class WordOrder { LOW_FIRST, HIGH_FIRST };

// What an address names, as the driver reads its text.
enum class AddressKind {
    WORD,        // a plain word: 01DM00100
    BIT,         // one bit of a word: 01DM0010005
    TIMER_FLAG,  // a timer/counter completion flag: 01TS00007
    TIMER_VALUE, // a timer/counter present value, one word: 01TV00007
    FLOAT,       // the driver's 32-bit float in two words: 01DM00100F
    BCD,         // the driver's 8-digit BCD number in two words: 01DM00100B
    TEXT,        // the driver's text item: 01DM00200S20
};

const char *DataTypeName(DataType type);
// "an int16", "a float32": the name as a sentence takes it.
std::string ATypeName(DataType type);
// The name as a tag file writes it, letters in any case.
std::optional<DataType> ParseDataType(std::string_view name);
// "bool, int16, ..., string": every name, for messages.
std::string DataTypeNames();

const char *WordOrderName(WordOrder order);
std::optional<WordOrder> ParseWordOrder(std::string_view name);

const char *AddressKindName(AddressKind kind);

// PLC words a value takes: 1, 2 or 4; a string's depend on its length (0
// here), a bool lies in one word or is a flag.
int WordsOf(DataType type);
bool IsMultiWord(DataType type);
// The types whose values are numbers, where scale, offset and deadband apply.
bool IsNumeric(DataType type);

DataType DefaultType(AddressKind kind);
bool TypeFits(DataType type, AddressKind kind);
// "int16, uint16, bcd16": the types an address of this kind takes.
std::string FittingTypeNames(AddressKind kind);

} // namespace kelomr
