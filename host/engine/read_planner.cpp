#include "host/engine/read_planner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "address/area_names.h"
#include "host/engine/result_text.h"

namespace kelomr {

namespace {

constexpr uint16_t END_CODE_BUSY = 0x0204;

bool IsWide(Kind kind) {
    return kind == Kind::FLOAT || kind == Kind::BCD;
}

int AreaIndex(const Tag &tag) {
    return tag.address.areaFlags & AREA_INDEX_MASK;
}

// The first word of a tag as the tag text counts words: the driver's
// address of a float or BCD number counts pairs of words.
int FirstWord(const Tag &tag) {
    return IsWide(tag.kind) ? tag.address.address * 2 : tag.address.address;
}

Cells CellsOf(const Tag &tag) {
    switch (tag.kind) {
    case Kind::FLOAT:
        return Cells::FLOATS;
    case Kind::BCD:
        return Cells::BCD;
    default:
        return AreaIndex(tag) == AREA_TS ? Cells::TIMER_FLAGS : Cells::WORDS;
    }
}

char Upper(const std::string &text, size_t position) {
    return position < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[position]))) : ' ';
}

// The address text of a block that starts at `firstWord`, in the area and
// kind of `member`.
std::string BlockText(const Tag &member, int firstWord) {
    const char *suffix = member.kind == Kind::FLOAT ? "F" : member.kind == Kind::BCD ? "B" : "";
    char text[32];
    std::snprintf(text, sizeof text, "%02d%c%c%05d%s", member.address.station, Upper(member.text, 2),
                  Upper(member.text, 3), firstWord, suffix);
    return text;
}

// A member as the plan names it: a block with its count.
std::string PlannedText(const Tag &tag) {
    return tag.block ? tag.text + ":" + std::to_string(tag.count) : tag.text;
}

// "words" for 12 words, "float" for 1 float.
std::string CellName(Cells cells, int count) {
    static const char *const NAMES[][2] = {
        {"word", "words"}, {"timer flag", "timer flags"}, {"float", "floats"}, {"BCD number", "BCD numbers"}};
    return NAMES[static_cast<int>(cells)][count == 1 ? 0 : 1];
}

// A tag's values from the block's cells: the bit of a word taken here, as
// the driver takes it from a word read alone; a word range takes its words.
bool MemberValues(const Tag &member, int blockFirstWord, const std::vector<Value> &cells, std::vector<Value> *values) {
    size_t item = static_cast<size_t>(FirstWord(member) - blockFirstWord) / (IsWide(member.kind) ? 2 : 1);
    size_t count = member.wordRange ? static_cast<size_t>(member.count) : 1;
    if (item + count > cells.size()) {
        return false;
    }
    for (size_t i = item; i < item + count; ++i) {
        uint32_t cell = cells[i].bits;
        Value value = cells[i]; // a BCD number keeps the raw words of a digit above 9
        value.kind = member.kind;
        switch (member.kind) {
        case Kind::BIT:
            value.bits = (cell >> member.address.bit) & 1u;
            break;
        case Kind::TS_STATUS:
            value.bits = cell & 0xFFu;
            break;
        default:
            value.bits = cell;
            break;
        }
        values->push_back(value);
    }
    return true;
}

} // namespace

PlanItem PlanItemOf(const Tag &tag) {
    PlanItem item;
    item.station = tag.address.station;
    item.area = AreaIndex(tag);
    item.cells = CellsOf(tag);
    item.firstWord = FirstWord(tag);
    item.words = IsWide(tag.kind) ? 2 : tag.wordRange ? tag.count : 1;
    // Texts and blocks of their own are read as they are; the words of a
    // typed value join their neighbours as single words do.
    item.alone = (tag.block && !tag.wordRange) || tag.kind == Kind::TEXT;
    return item;
}

BlockChecker CheckerOf(Instance &instance) {
    return [&instance](const TagRequest &request, Tag *tag) {
        std::string reason;
        return CheckTag(instance, request, tag, &reason);
    };
}

ReadPlan::ReadPlan(const std::vector<const Tag *> &tags, const PlanSettings &settings, BlockChecker checker)
    : settings_(settings), checker_(std::move(checker)), planned_(tags.size(), false), blockOf_(tags.size(), 0),
      lastAloneResult_(tags.size(), -1) {
    tags_.reserve(tags.size());
    items_.reserve(tags.size());
    std::vector<size_t> planned;
    for (size_t i = 0; i < tags.size(); ++i) {
        tags_.push_back(tags[i] != nullptr ? *tags[i] : Tag{});
        items_.push_back(PlanItemOf(tags_[i]));
        planned_[i] = tags[i] != nullptr;
        if (planned_[i]) {
            planned.push_back(i);
        }
    }
    AddBlocks(GroupSome(items_, planned, {settings_.maxGap, settings_.tagByTag}));
}

void ReadPlan::AddBlocks(const std::vector<ItemGroup> &groups) {
    for (const ItemGroup &group : groups) {
        AddBlock(group);
    }
}

void ReadPlan::AddBlock(const ItemGroup &group) {
    Block block;
    block.members = group.members;
    block.firstWord = group.firstWord;
    if (!group.Alone()) {
        const Tag &member = tags_[group.members.front()];
        int count = CellCount(group, CellsOf(member));
        block.alone = false;
        if (!checker_ || checker_({BlockText(member, group.firstWord), count, std::nullopt}, &block.tag) != RC_OK) {
            // Not expected of a driver that accepted every tag of the block;
            // its tags are read alone then.
            for (size_t index : group.members) {
                AddBlock({{index}, items_[index].firstWord, items_[index].firstWord});
            }
            return;
        }
    }
    for (size_t index : block.members) {
        blockOf_[index] = blocks_.size();
    }
    blocks_.push_back(std::move(block));
}

void ReadPlan::Replan() {
    if (std::none_of(blocks_.begin(), blocks_.end(), [](const Block &b) { return b.split && !b.replanned; })) {
        return;
    }
    std::vector<Block> kept;
    std::vector<std::vector<size_t>> answered;
    std::vector<size_t> refused;
    for (Block &block : blocks_) {
        if (!block.split || block.replanned) {
            kept.push_back(std::move(block));
            continue;
        }
        answered.emplace_back();
        for (size_t index : block.members) {
            (lastAloneResult_[index] == RC_OK ? answered.back() : refused).push_back(index);
        }
    }
    blocks_ = std::move(kept);
    for (size_t b = 0; b < blocks_.size(); ++b) {
        for (size_t index : blocks_[b].members) {
            blockOf_[index] = b;
        }
    }
    size_t first = blocks_.size();
    GroupRules rules{settings_.maxGap, false};
    for (const std::vector<size_t> &group : answered) {
        if (!group.empty()) {
            AddBlocks(GroupSome(items_, group, rules));
        }
    }
    for (size_t index : refused) {
        AddBlock({{index}, items_[index].firstWord, items_[index].firstWord});
    }
    for (size_t b = first; b < blocks_.size(); ++b) {
        blocks_[b].replanned = true;
    }
}

size_t ReadPlan::Exchanges() const {
    size_t exchanges = 0;
    for (const Block &block : blocks_) {
        exchanges += block.split ? block.members.size() : 1;
    }
    return exchanges;
}

size_t ReadPlan::TagCount() const {
    return static_cast<size_t>(std::count(planned_.begin(), planned_.end(), true));
}

std::string ReadPlan::DescribeBlock(const Block &block) const {
    std::string line = block.tag.text + ":" + std::to_string(block.tag.count) + " " +
                       CellName(CellsOf(tags_[block.members.front()]), block.tag.count) +
                       (block.split ? " (refused as a block: read one by one)" : "") + ":";
    for (size_t index : block.members) {
        line += " " + PlannedText(tags_[index]);
    }
    return line;
}

std::vector<std::string> ReadPlan::Describe() const {
    std::vector<std::string> lines;
    std::string rule = settings_.tagByTag
                           ? "tag by tag"
                           : "tags at most " + std::to_string(settings_.maxGap) + " words apart share a block";
    lines.push_back("read plan: " + std::to_string(TagCount()) + (TagCount() == 1 ? " tag in " : " tags in ") +
                    std::to_string(Exchanges()) + (Exchanges() == 1 ? " exchange" : " exchanges") + " a round (" +
                    rule + ")");
    std::vector<const Block *> order;
    for (const Block &block : blocks_) {
        order.push_back(&block);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Block *a, const Block *b) { return a->members.front() < b->members.front(); });
    std::string alone;
    for (const Block *block : order) {
        if (block->alone) {
            alone += " " + PlannedText(tags_[block->members.front()]);
        } else {
            lines.push_back("  " + DescribeBlock(*block));
        }
    }
    if (!alone.empty()) {
        lines.push_back("  read alone:" + alone);
    }
    return lines;
}

PlannedRound::PlannedRound(Instance &instance, ReadPlan &plan) : instance_(instance), plan_(plan) {
    plan_.Replan();
    reads_.resize(plan_.blocks_.size());
}

TagReading PlannedRound::Read(size_t index) {
    if (index >= plan_.tags_.size() || !plan_.planned_[index]) {
        TagReading reading;
        reading.transfer.result = RC_ITEM_ERROR;
        reading.explanation.push_back("kelomr: the tag is not in the read plan");
        return reading;
    }
    size_t blockIndex = plan_.blockOf_[index];
    const ReadPlan::Block &block = plan_.blocks_[blockIndex];
    if (block.alone || block.split) {
        return ReadAlone(index);
    }
    BlockRead &read = reads_[blockIndex];
    if (!read.done) {
        ReadBlock(blockIndex);
    }
    if (read.oneByOne) {
        return ReadAlone(index);
    }
    TagReading reading;
    reading.transfer.result = read.transfer.result;
    reading.transfer.latencyMs = read.transfer.latencyMs;
    if (read.transfer.result != RC_OK) {
        reading.explanation = read.explanation;
        return reading;
    }
    if (!MemberValues(plan_.tags_[index], block.firstWord, read.transfer.values, &reading.transfer.values)) {
        reading.transfer.values.clear();
        return ReadAlone(index); // the driver answered fewer items than the block holds
    }
    return reading;
}

TagReading PlannedRound::ReadAlone(size_t index) {
    const Tag &tag = plan_.tags_[index];
    TagReading reading;
    reading.transfer = ReadTag(instance_, tag);
    ++exchanges_;
    plan_.lastAloneResult_[index] = reading.transfer.result;
    if (reading.transfer.result != RC_OK) {
        reading.explanation = ExplainFailure(instance_, tag, reading.transfer.result);
    }
    return reading;
}

// A refusal may be the block's own (words between its tags that the
// controller does not hold, or a tag of its own): its tags are read alone,
// as they would be without a plan, and planned again from the next round on,
// unless the controller was merely busy. A failed link fails every tag of
// the block alike.
void PlannedRound::ReadBlock(size_t blockIndex) {
    ReadPlan::Block &block = plan_.blocks_[blockIndex];
    BlockRead &read = reads_[blockIndex];
    read.done = true;
    read.transfer = ReadTag(instance_, block.tag);
    ++exchanges_;
    int result = read.transfer.result;
    if (result == RC_ITEM_ERROR) {
        read.oneByOne = true;
        uint16_t endCode = instance_.LastEndCode();
        if (endCode != END_CODE_BUSY) {
            block.split = true;
            std::string next = block.replanned ? "from now on" : "this round, then planned again without those refused";
            instance_.Log().Notice(NoticeLevel::NOTE,
                                   "read plan: the block " + block.tag.text + ":" + std::to_string(block.tag.count) +
                                       " was refused" +
                                       (endCode != 0 ? " (end code " + EndCodeInWords(endCode) + ")" : "") + "; its " +
                                       std::to_string(block.members.size()) + " tags are read alone " + next);
        }
    } else if (result != RC_OK) {
        read.explanation = ExplainFailure(instance_, block.tag, result);
    }
}

} // namespace kelomr
