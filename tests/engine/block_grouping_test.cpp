// Which items share a block read, as a pure function of where they lie:
// the gap between two items, the 500-word limit, station, area and kind of
// cell, items read alone, and the wrap of a moved area's word address.
#include <gtest/gtest.h>

#include "address/area_names.h"
#include "host/engine/block_grouping.h"

namespace {

using kelomr::Cells;
using kelomr::GroupItems;
using kelomr::GroupRules;
using kelomr::ItemGroup;
using kelomr::PlanItem;

// A one-word item of plain words, at station 1 in DM unless told otherwise, with a word count of 1
// and not read alone, so it may join its neighbours.
PlanItem Word(int first, int station = 1, int area = AREA_DM) {
    return {station, area, Cells::WORDS, first, 1, false};
}

// A float or BCD number at DM `first` spans two words.
PlanItem Pair(int first, Cells cells = Cells::FLOATS) {
    // Its last word is first + 1, so Pair(100) covers words 100 and 101.
    return {1, AREA_DM, cells, first, 2, false};
}

// The same word item marked to be read by itself; GroupItems must give it a group of its own even
// when the items one word either side of it join.
PlanItem Alone(int first) {
    PlanItem item = Word(first);
    item.alone = true;
    return item;
}

struct GroupCase {
    const char *what;
    std::vector<PlanItem> items;
    GroupRules rules;
    std::vector<std::vector<size_t>> groups; // members, ordered by first member
};

// Lets gtest print a failing case by its description instead of a dump of its bytes.
void PrintTo(const GroupCase &c, std::ostream *out) {
    *out << c.what;
}

class GroupingTest : public ::testing::TestWithParam<GroupCase> {};

// Besides comparing the groups, checks that each group's first and last word cover exactly the
// union of its members' words, and that every item index is in exactly one group.
TEST_P(GroupingTest, ItemsShareABlockOnlyWhereTheRulesAllow) {
    const GroupCase &c = GetParam();
    std::vector<ItemGroup> groups = GroupItems(c.items, c.rules);
    std::vector<std::vector<size_t>> members;
    std::vector<size_t> seen(c.items.size(), 0);
    for (const ItemGroup &group : groups) {
        members.push_back(group.members);
        for (size_t index : group.members) {
            ++seen[index];
        }
        // The block spans its members and no more.
        int first = c.items[group.members.front()].firstWord;
        // Both ends start at the first member and are widened over all members; for Pair(100) and
        // Pair(118) this gives 100 and 119.
        int last = first;
        for (size_t index : group.members) {
            first = std::min(first, c.items[index].firstWord);
            last = std::max(last, c.items[index].firstWord + c.items[index].words - 1);
        }
        EXPECT_EQ(group.firstWord, first);
        EXPECT_EQ(group.lastWord, last);
    }
    EXPECT_EQ(members, c.groups);
    EXPECT_EQ(seen, std::vector<size_t>(c.items.size(), 1)) << "every item in exactly one group";
}

// The first value is how many words may lie between two joined items (words 101 to 116 between 100
// and 117 are 16); the second, when true, reads each item on its own, as the tag-by-tag case
// shows.
const GroupRules GAP_16{16, false};

// Worked spans: Pair(100) ends at 101, so Pair(118) has 16 words between and joins under GAP_16,
// while Pair(120) has 18 and needs a gap of 18. Pair(0) with Pair(498) spans 0 to 499, 500 words,
// one block; with Pair(500) it would span 502. Different kinds of cell stay apart even at
// overlapping addresses. In HR, 64470 is 65534 on the wire but 64473 becomes 1, so two items three
// words apart split; in DM they join.
INSTANTIATE_TEST_SUITE_P(
    Rules, GroupingTest,
    ::testing::Values(
        GroupCase{"16 words between join", {Word(100), Word(117)}, GAP_16, {{0, 1}}},
        GroupCase{"17 words between do not", {Word(100), Word(118)}, GAP_16, {{0}, {1}}},
        GroupCase{"neighbours and a repeat with no gap", {Word(100), Word(101), Word(101)}, {0, false}, {{0, 1, 2}}},
        GroupCase{"one word between with no gap", {Word(100), Word(102)}, {0, false}, {{0}, {1}}},
        GroupCase{"members in address order", {Word(130), Word(100), Word(115)}, GAP_16, {{1, 2, 0}}},
        GroupCase{"a chain joins link by link", {Word(0), Word(16), Word(32), Word(48)}, GAP_16, {{0, 1, 2, 3}}},
        GroupCase{"floats count the words between pairs", {Pair(100), Pair(118)}, GAP_16, {{0, 1}}},
        GroupCase{"floats 18 words apart", {Pair(100), Pair(120)}, {17, false}, {{0}, {1}}},
        GroupCase{"floats with a gap of 18", {Pair(100), Pair(120)}, {18, false}, {{0, 1}}},
        GroupCase{"words, floats and BCD apart",
                  {Word(100), Pair(100), Pair(102), Pair(104, Cells::BCD)},
                  GAP_16,
                  {{0}, {1, 2}, {3}}},
        GroupCase{"timer flags apart from words",
                  {{1, AREA_TS, Cells::TIMER_FLAGS, 7, 1, false}, {1, AREA_TS, Cells::WORDS, 8, 1, false}},
                  GAP_16,
                  {{0}, {1}}},
        GroupCase{"stations apart", {Word(100, 1), Word(100, 3)}, GAP_16, {{0}, {1}}},
        GroupCase{
            "areas apart", {Word(100, 1, AREA_DM), Word(100, 1, AREA_HR), Word(100, 1, 9)}, GAP_16, {{0}, {1}, {2}}},
        GroupCase{"500 words in one block", {Word(0), Word(499)}, {500, false}, {{0, 1}}},
        GroupCase{"501 words are two", {Word(0), Word(500)}, {500, false}, {{0}, {1}}},
        GroupCase{"250 floats in one block", {Pair(0), Pair(498)}, {500, false}, {{0, 1}}},
        GroupCase{"251 floats are two", {Pair(0), Pair(500)}, {500, false}, {{0}, {1}}},
        GroupCase{"an item read alone joins nothing", {Word(100), Alone(101), Word(102)}, GAP_16, {{0, 2}, {1}}},
        GroupCase{"tag by tag", {Word(100), Word(101)}, {16, true}, {{0}, {1}}},
        // HR moves by 1064 words on the wire: 64472 + 1064 wraps 16 bits.
        GroupCase{"HR wraps on the wire", {Word(64470, 1, AREA_HR), Word(64473, 1, AREA_HR)}, GAP_16, {{0}, {1}}},
        GroupCase{"DM does not move", {Word(64470), Word(64473)}, GAP_16, {{0, 1}}},
        GroupCase{"no items", {}, GAP_16, {}}));

// The group spans 100 to 119, 20 words; floats and BCD take two words a cell, so the same span
// holds 10.
TEST(CellCount, FloatsAndBcdCountPairs) {
    ItemGroup group{{0, 1}, 100, 119};
    EXPECT_EQ(kelomr::CellCount(group, Cells::WORDS), 20);
    EXPECT_EQ(kelomr::CellCount(group, Cells::FLOATS), 10);
    EXPECT_EQ(kelomr::CellCount(group, Cells::BCD), 10);
}

} // namespace
