// Choosing tags by names and shell patterns: '*' crosses levels, letters
// keep their case, every tag once in the file's order, and a name that
// chooses nothing says what was likely meant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/engine/name_pattern.h"

namespace kelomr {
namespace {

TEST(NamePattern, StarCrossesLevelsLettersKeepTheirCase) {
    struct Case {
        const char *pattern;
        const char *name;
        bool matches;
    } cases[] = {
        {"line1/*", "line1/oven/temperature", true},
        {"line1/*", "line10/oven", false},
        {"line1*", "line10/oven", true},
        {"line1/*/temperature", "line1/a/b/temperature", true},
        {"*/temperature", "line2/oven/temperature", true},
        {"Line1/*", "line1/oven", false},
        {"line?/oven", "line2/oven", true},
        {"line[12]/oven", "line3/oven", false},
        {"*", "a", true},
        {"line1/oven", "line1/oven/x", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

// The names are in file order; "Line3/dryer" differs from the lowercase names only in case.
const std::vector<std::string> NAMES = {"line1/oven/temperature", "line1/oven/setpoint", "line1/press/strokes",
                                        "line2/oven/temperature", "Line3/dryer"};

TEST(NamePattern, ChoosesEachTagOnceInTheFilesOrder) {
    std::vector<std::string> unmatched;
    std::vector<size_t> chosen =
        SelectNames(NAMES, {"line2/oven/temperature", "line1/oven/*", "*/temperature"}, &unmatched);
    EXPECT_EQ(chosen, (std::vector<size_t>{0, 1, 3}));
    EXPECT_TRUE(unmatched.empty());
}

// A misspelling gets the closest name, a case slip the tag that differs only in case, and a name
// one level above tags gets their count and the pattern that takes them.
TEST(NamePattern, SaysWhatANameThatChoosesNothingLikelyMeant) {
    struct Case {
        const char *wanted;
        const char *message;
    } cases[] = {
        {"line2/oven/temprature",
         "no tag is named \"line2/oven/temprature\"; did you mean \"line2/oven/temperature\"?"},
        {"line3/dryer", "no tag is named \"line3/dryer\"; names are case-sensitive: \"Line3/dryer\""},
        {"line1/oven", "no tag is named \"line1/oven\"; 2 tags lie under it: \"line1/oven/*\" takes them"},
        {"conveyor", "no tag is named \"conveyor\""},
        {"line9/*", "the pattern \"line9/*\" matches none of the 5 tag names"},
        {"LINE1/*", "the pattern \"LINE1/*\" matches none of the 5 tag names; names are case-sensitive: it would "
                    "match \"line1/oven/temperature\""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> unmatched;
        // The second name always matches, so exactly one index comes back and the one message
        // belongs to the case's name.
        EXPECT_TRUE(SelectNames(NAMES, {c.wanted, "line1/press/strokes"}, &unmatched).size() == 1);
        ASSERT_EQ(unmatched.size(), 1u) << c.wanted;
        EXPECT_EQ(unmatched[0], c.message);
    }
}

} // namespace
} // namespace kelomr
