// Which tags share a block read: a pure function of the tags' places in the
// controller's memory. Items of one station, area and kind of cell that lie
// at most `maxGap` words apart join one block, as long as the block spans at
// most 500 words and its word addresses do not wrap where the driver moves
// the area on the wire. Whether the driver accepts each block is asked
// apart from this (ReadPlan's check pass).
#pragma once

#include <cstddef>
#include <vector>

namespace kelomr {

// What a block's cells hold; the order of the driver's value layout.
enum class Cells { WORDS, TIMER_FLAGS, FLOATS, BCD };

// One tag as the grouping sees it: a range of words, counted as the tag
// text counts them (a float at DM 100 spans words 200 and 201 of the
// driver's count of pairs).
struct PlanItem {
    int station = 0;
    int area = 0; // the area index of the parsed address
    Cells cells = Cells::WORDS;
    int firstWord = 0;
    int words = 1;
    bool alone = false; // read by itself: a block tag, a text
};

struct GroupRules {
    int maxGap = 16;       // words between two items that are read and ignored
    bool tagByTag = false; // no blocks: every item alone
};

// Items read together: indices into the items, in address order.
struct ItemGroup {
    std::vector<size_t> members;
    int firstWord = 0;
    int lastWord = 0;

    bool Alone() const { return members.size() == 1; }
};

// A block spans at most this many words: 500 words or timer flags, 250
// floats or BCD numbers.
constexpr int BLOCK_WORDS = 500;

// Every item in exactly one group; groups ordered by their first member's
// index.
std::vector<ItemGroup> GroupItems(const std::vector<PlanItem> &items, const GroupRules &rules);

// The items of `indices` grouped as GroupItems groups them: the indices
// refer to `items`.
std::vector<ItemGroup> GroupSome(const std::vector<PlanItem> &items, const std::vector<size_t> &indices,
                                 const GroupRules &rules);

// Cells of the group's block: words, or pairs of words for floats and BCD.
int CellCount(const ItemGroup &group, Cells cells);

} // namespace kelomr
