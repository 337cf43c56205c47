#include "host/engine/block_grouping.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "address/area_names.h"

namespace kelomr {

namespace {

// The driver moves LR, and on classic stations HR and AR, into CIO; the
// word address on the wire keeps 16 bits. A block must not wrap there, where
// its items alone would not.
int WireOffset(int area) {
    switch (area) {
    case AREA_LR:
        return 1000;
    case AREA_HR:
        return 1064;
    case AREA_AR:
        return 1164;
    default:
        return 0;
    }
}

bool WrapsOnTheWire(int area, int first, int last) {
    for (int offset : {0, WireOffset(area)}) {
        if ((first + offset) >> 16 != (last + offset) >> 16) {
            return true;
        }
    }
    return false;
}

int LastWord(const PlanItem &item) {
    return item.firstWord + std::max(item.words, 1) - 1;
}

// Items of one station, area and kind in address order; an item joins the
// block before it while the words between them are few enough and the
// block stays within its limits.
void GroupInOrder(const std::vector<PlanItem> &items, std::vector<size_t> group, const GroupRules &rules,
                  std::vector<ItemGroup> *groups) {
    std::stable_sort(group.begin(), group.end(),
                     [&items](size_t a, size_t b) { return items[a].firstWord < items[b].firstWord; });
    int area = items[group.front()].area;
    ItemGroup block;
    for (size_t index : group) {
        const PlanItem &item = items[index];
        int last = std::max(block.lastWord, LastWord(item));
        bool joins = !block.members.empty() && item.firstWord - block.lastWord - 1 <= rules.maxGap &&
                     last - block.firstWord + 1 <= BLOCK_WORDS && !WrapsOnTheWire(area, block.firstWord, last);
        if (joins) {
            block.members.push_back(index);
            block.lastWord = last;
            continue;
        }
        if (!block.members.empty()) {
            groups->push_back(block);
        }
        block = {{index}, item.firstWord, LastWord(item)};
    }
    groups->push_back(block);
}

} // namespace

std::vector<ItemGroup> GroupSome(const std::vector<PlanItem> &items, const std::vector<size_t> &indices,
                                 const GroupRules &rules) {
    std::vector<ItemGroup> groups;
    using Key = std::tuple<int, int, Cells>;
    std::map<Key, std::vector<size_t>> byKey;
    for (size_t index : indices) {
        const PlanItem &item = items[index];
        if (rules.tagByTag || item.alone) {
            groups.push_back({{index}, item.firstWord, LastWord(item)});
        } else {
            byKey[{item.station, item.area, item.cells}].push_back(index);
        }
    }
    for (auto &[key, group] : byKey) {
        GroupInOrder(items, std::move(group), rules, &groups);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const ItemGroup &a, const ItemGroup &b) {
        return *std::min_element(a.members.begin(), a.members.end()) <
               *std::min_element(b.members.begin(), b.members.end());
    });
    return groups;
}

std::vector<ItemGroup> GroupItems(const std::vector<PlanItem> &items, const GroupRules &rules) {
    std::vector<size_t> all(items.size());
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    return GroupSome(items, all, rules);
}

int CellCount(const ItemGroup &group, Cells cells) {
    int words = group.lastWord - group.firstWord + 1;
    return cells == Cells::FLOATS || cells == Cells::BCD ? words / 2 : words;
}

} // namespace kelomr
