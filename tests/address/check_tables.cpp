/*
 * Tables of tag texts, value types and expected results, run through the address checks by
 * ExpectTable. Each row gives the text, the value type, the result code with the field values
 * expected afterwards, and, for block rows, a count. AcceptedTagTexts and RefusedTagTexts are used
 * for tag checks, and BlockChecks pairs texts with counts.
 */
#include "tests/address/check_tables.h"

#include <climits>

// Built on first use: the value type lists they copy are globals of another file.

const std::vector<CheckCase> &AcceptedTagTexts() {
    // Lower-case area letters and suffixes read like upper case, and text after a space is
    // ignored. An F or B suffix halves the address and widens to 32, as 100 becomes 50 and 99998
    // becomes 49999. Two digits after the address give the bit, and a third digit is ignored, so
    // 159 yields 15. The S rows accept lengths 2, 4, 10, 20 and 80, and also accept a single digit
    // after S or after a space.
    static const std::vector<CheckCase> rows = {
        {"01DM00100", OTHER_TYPES, {RC_OK, 1, 1, 100, 255, 16}},
        {"01dm00100", OTHER_TYPES, {RC_OK, 1, 1, 100, 255, 16}},
        {"01DM00100 12", OTHER_TYPES, {RC_OK, 1, 1, 100, 255, 16}},
        {"01HR00010", LONG, {RC_OK, 1, 4, 10, 255, 16}},
        {"01DM00100", TEXT, {RC_OK, 1, 1, 100, 255, 16}},
        {"01EM00000", OTHER_TYPES, {RC_OK, 1, 9, 0, 255, 16}},
        {"01TS00007", OTHER_TYPES, {RC_OK, 1, 7, 7, 255, 16}},
        {"01EC00001", OTHER_TYPES, {RC_OK, 1, 22, 1, 255, 16}},
        {"99EF12345", OTHER_TYPES, {RC_OK, 99, 25, 12345, 255, 16}},
        {"01DM00100F", FLOAT, {RC_OK, 1, 0x201, 50, 255, 32}},
        {"01DM99998F", FLOAT, {RC_OK, 1, 0x201, 49999, 255, 32}},
        {"01DM00100B", LONG, {RC_OK, 1, 0x101, 50, 255, 32}},
        {"01DM0010005", BIT, {RC_OK, 1, 1, 100, 5, 16}},
        {"01IR0000115", BIT, {RC_OK, 1, 2, 1, 15, 16}},
        {"01DM00100159", BIT, {RC_OK, 1, 1, 100, 15, 16}},
        {"01DM00200S20", TEXT, {RC_OK, 1, 0x401, WithLength(200, 20), 255, 8}},
        {"01DM00200S 4", TEXT, {RC_OK, 1, 0x401, WithLength(200, 4), 255, 8}},
        {"01DM00200S4", TEXT, {RC_OK, 1, 0x401, WithLength(200, 4), 255, 8}},
        {"01HR00010S10", TEXT, {RC_OK, 1, 0x404, WithLength(10, 10), 255, 8}},
        // Further edges: the one-digit length before a space, the bounds of
        // the length, bit 0 as opposed to no bit, folding of every suffix,
        // trailing spaces, and no bound on the word address of its own.
        {"01DM00200S4 ", TEXT, {RC_OK, 1, 0x401, WithLength(200, 4), 255, 8}},
        {"01DM00200S02", TEXT, {RC_OK, 1, 0x401, WithLength(200, 2), 255, 8}},
        {"01EF99999S80", TEXT, {RC_OK, 1, 0x419, WithLength(99999, 80), 255, 8}},
        {"01DM0010000", BIT, {RC_OK, 1, 1, 100, 0, 16}},
        {"01dm00100f", FLOAT, {RC_OK, 1, 0x201, 50, 255, 32}},
        {"01dm00100b", LONG, {RC_OK, 1, 0x101, 50, 255, 32}},
        {"01hr00010s10", TEXT, {RC_OK, 1, 0x404, WithLength(10, 10), 255, 8}},
        {"01DM00100   ", OTHER_TYPES, {RC_OK, 1, 1, 100, 255, 16}},
        {"01DM00100F99", FLOAT, {RC_OK, 1, 0x201, 50, 255, 32}},
        {"01DM70000", OTHER_TYPES, {RC_OK, 1, 1, 70000, 255, 16}},
    };
    return rows;
}

const std::vector<CheckCase> &RefusedTagTexts() {
    // The first four rows fail on the text's shape and expect KEPT in every field. The later rows
    // expect the fields filled in before the refusal: 02DM00100 carries 2 and 0, 01IM00100 carries
    // area 0 and address 100. The other refusals follow the table itself: an odd address with F, a
    // suffix that does not fit the value type, bits 16 and 19, a single bit digit, and lengths 0,
    // 3 and 81.
    static const std::vector<CheckCase> rows = {
        {"1DM00100", ANY_TYPE, {RC_ITEM_ERROR, KEPT, KEPT, KEPT, KEPT, KEPT}},
        {"01DX00100", ANY_TYPE, {RC_ITEM_ERROR, KEPT, KEPT, KEPT, KEPT, KEPT}},
        {"01DM0010", ANY_TYPE, {RC_ITEM_ERROR, KEPT, KEPT, KEPT, KEPT, KEPT}},
        {"01DM00100X", ANY_TYPE, {RC_ITEM_ERROR, KEPT, KEPT, KEPT, KEPT, KEPT}},
        {"00DM00100", ANY_TYPE, {RC_ITEM_ERROR, 0, 0, KEPT, 255, 16}},
        {"02DM00100", ANY_TYPE, {RC_ITEM_ERROR, 2, 0, KEPT, 255, 16}},
        {"01IM00100", ANY_TYPE, {RC_ITEM_ERROR, 1, 0, 100, 255, 16}},
        {"01HR00100F", FLOAT, {RC_ITEM_ERROR, 1, 4, 100, 255, 16}},
        {"01DM00101F", FLOAT, {RC_ITEM_ERROR, 1, 0x201, 101, 255, 32}},
        {"01DM00100F", LONG, {RC_ITEM_ERROR, 1, 0x201, 50, 255, 32}},
        {"01DM00100B", FLOAT, {RC_ITEM_ERROR, 1, 0x101, 50, 255, 32}},
        {"01DM00100", FLOAT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM00100", BIT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM001001", BIT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM0010016", BIT, {RC_ITEM_ERROR, 1, 1, 100, 16, 16}},
        {"01DM0010005", OTHER_TYPES, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM00100S20", OTHER_TYPES, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM00100S81", TEXT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM00100S 3", TEXT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM00100S00", TEXT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM00100S", TEXT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        // Further edges: the template admits these area pairs, the suffix
        // rules against the other value types, and a bit of 19.
        {"01DR00100", ANY_TYPE, {RC_ITEM_ERROR, 1, 0, 100, 255, 16}},
        {"01TC00100", ANY_TYPE, {RC_ITEM_ERROR, 1, 0, 100, 255, 16}},
        {"01HR00100B", LONG, {RC_ITEM_ERROR, 1, 4, 100, 255, 16}},
        {"01DM00100F", BIT, {RC_ITEM_ERROR, 1, 0x201, 50, 255, 32}},
        {"01DM00100S20", BIT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM00100S3", TEXT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM00100 1", BIT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}},
        {"01DM0010019", BIT, {RC_ITEM_ERROR, 1, 1, 100, 19, 16}},
    };
    return rows;
}

const std::vector<CheckCase> &BlockChecks() {
    // The 16-bit rows pass up to 500 elements and fail at 501, and the 32-bit rows pass at 250 and
    // fail at 251. FLOAT and BIT pass here without their usual suffix or bit digits. Text suffixes
    // and bit digits are refused even at count 1, and 0, -1 and INT_MIN all pass.
    static const std::vector<CheckCase> rows = {
        {"01DM00100", OTHER_TYPES, {RC_OK, 1, 1, 100, 255, 16}, 500},
        {"01DM00100", OTHER_TYPES, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}, 501},
        {"01DM00100", OTHER_TYPES, {RC_OK, 1, 1, 100, 255, 16}, 0},
        {"01DM00100", FLOAT, {RC_OK, 1, 1, 100, 255, 16}, 300},
        {"01DM00100", BIT, {RC_OK, 1, 1, 100, 255, 16}, 10},
        {"01DM00100F", LONG, {RC_OK, 1, 0x201, 50, 255, 32}, 250},
        {"01DM00100F", FLOAT, {RC_ITEM_ERROR, 1, 0x201, 50, 255, 32}, 251},
        {"01DM00100B", ANY_TYPE, {RC_ITEM_ERROR, 1, 0x101, 50, 255, 32}, 300},
        {"01DM00101F", ANY_TYPE, {RC_ITEM_ERROR, 1, 0x201, 101, 255, 32}, 2},
        {"01DM0010005", BIT, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}, 1},
        {"01DM00200S20", TEXT, {RC_ITEM_ERROR, 1, 0x401, WithLength(200, 20), 255, 8}, 1},
        {"01DM00200S20", OTHER_TYPES, {RC_ITEM_ERROR, 1, 1, 200, 255, 16}, 1},
        // count is signed: a negative count is no huge one.
        {"01DM00100", OTHER_TYPES, {RC_OK, 1, 1, 100, 255, 16}, -1},
        {"01DM00100B", ANY_TYPE, {RC_OK, 1, 0x101, 50, 255, 32}, INT_MIN},
        {"01DM00100B", BIT, {RC_OK, 1, 0x101, 50, 255, 32}, 250},
        {"01DM00100", OTHER_TYPES, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}, INT_MAX},
        // The parse refuses here before any limit is looked at.
        {"02DM00100", ANY_TYPE, {RC_ITEM_ERROR, 2, 0, KEPT, 255, 16}, 1},
        {"01HR00100B", ANY_TYPE, {RC_ITEM_ERROR, 1, 4, 100, 255, 16}, 1},
        {"01DM00200S 3", TEXT, {RC_ITEM_ERROR, 1, 1, 200, 255, 16}, 1},
        {"01DM0010005", OTHER_TYPES, {RC_ITEM_ERROR, 1, 1, 100, 255, 16}, 1},
    };
    return rows;
}
