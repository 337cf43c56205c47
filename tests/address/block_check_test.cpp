// FN_CHECK_BLOCK: the parse without value-type rules, then the block limits.
#include <gtest/gtest.h>

#include "tests/address/check_tables.h"

namespace {

using BlockCheckTest = AddressCheckTest;

TEST_F(BlockCheckTest, LimitsAndRules) {
    ExpectTable(FN_CHECK_BLOCK, BlockChecks());
}

// A block check relaxes the value-type rules for its own parse only: a tag
// check afterwards applies them again, whatever the block check answered.
TEST_F(BlockCheckTest, TagCheckAfterABlockCheckKeepsItsRules) {
    struct Case {
        const char *blockText;
        int32_t count;
        int32_t blockResult;
    };
    const Case cases[] = {
        {"01DM00100", 1, RC_OK},
        {"01DM00101F", 1, RC_ITEM_ERROR},  // refused by the parse
        {"01DM00100", 501, RC_ITEM_ERROR}, // refused by a limit
        {"1DM", 1, RC_ITEM_ERROR},         // refused by the template
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blockText);
        TagAddress tag{};
        ASSERT_EQ(Check(FN_CHECK_BLOCK, c.blockText, TYPE_FLOAT, c.count, &tag), c.blockResult);
        EXPECT_EQ(Check(FN_CHECK_TAG, "01DM00100", TYPE_FLOAT, 1, &tag), RC_ITEM_ERROR);
        EXPECT_EQ(Check(FN_CHECK_TAG, "01DM0010005", TYPE_BIT, 1, &tag), RC_OK);
        EXPECT_EQ(tag.bit, 5);
    }
}

} // namespace
