// FN_CHECK_TAG: accepted and refused texts with every field they leave.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/address/check_tables.h"

namespace {

// Far beyond every block limit: a tag check that looked at count would
// refuse every row.
constexpr int32_t UNREAD_COUNT = 100000;

class TagCheckTest : public AddressCheckTest {
  protected:
    void ExpectTagTable(std::vector<CheckCase> cases) { // a copy: count is set
        for (CheckCase &c : cases) {
            c.count = UNREAD_COUNT;
        }
        ExpectTable(FN_CHECK_TAG, cases);
    }
};

TEST_F(TagCheckTest, AcceptedTexts) {
    ExpectTagTable(AcceptedTagTexts());
}

TEST_F(TagCheckTest, RefusedTexts) {
    ExpectTagTable(RefusedTagTexts());
}

// Index i of the area table is the area index of name i; the FINS area
// codes rely on this order.
TEST_F(TagCheckTest, EveryAreaNameGivesItsIndex) {
    const char *const names[] = {"DM", "IR", "LR", "HR", "AR", "IO", "TS", "TV", "EM", "E0", "E1", "E2", "E3",
                                 "E4", "E5", "E6", "E7", "E8", "E9", "EA", "EB", "EC", "ED", "EE", "EF"};
    int32_t index = 1;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string text = std::string("99") + name + "00010";
        TagAddress tag{};
        EXPECT_EQ(Check(FN_CHECK_TAG, text.c_str(), 0, 1, &tag), RC_OK);
        ExpectFields(tag, {RC_OK, 99, index, 10, 255, 16});
        ++index;
    }
}

// Only the configured stations 01 and 99 pass; every two-digit number is
// looked up in the station table without leaving it.
TEST_F(TagCheckTest, OnlyConfiguredStationsPass) {
    for (int station = 0; station <= 99; ++station) {
        SCOPED_TRACE(station);
        char text[16];
        std::snprintf(text, sizeof text, "%02dDM00100", station);
        bool configured = station == 1 || station == 99;
        TagAddress tag{};
        EXPECT_EQ(Check(FN_CHECK_TAG, text, 0, 1, &tag), configured ? RC_OK : RC_ITEM_ERROR);
        EXPECT_EQ(tag.station, station);
    }
}

} // namespace
