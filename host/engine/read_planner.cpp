#include "host/engine/read_planner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <tuple>

#include "address/area_names.h"
#include "host/engine/result_text.h"

namespace kelomr {

namespace {

// A block spans at most 500 words: 500 words or timer flags, 250 floats or
// BCD numbers.
constexpr int BLOCK_WORDS = 500;
constexpr uint16_t END_CODE_BUSY = 0x0204;

// What a block of a group holds; the order of the driver's value layout.
enum class Cells { WORDS, TIMER_FLAGS, FLOATS, BCD };

struct Span {
    int first; // word addresses, as the tag text counts them
    int last;
};

bool IsWide(Kind kind) {
    return kind == Kind::FLOAT || kind == Kind::BCD;
}

int AreaIndex(const Tag &tag) {
    return tag.address.areaFlags & AREA_INDEX_MASK;
}

Span SpanOf(const Tag &tag) {
    if (IsWide(tag.kind)) {
        int first = tag.address.address * 2; // the driver's address counts pairs of words
        return {first, first + 1};
    }
    return {tag.address.address, tag.address.address};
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

// Texts and blocks of their own are read as they are.
bool Plannable(const Tag &tag) {
    return !tag.block && tag.kind != Kind::TEXT;
}

// The driver moves LR, and on classic stations HR and AR, into CIO; the
// word address on the wire keeps 16 bits. A block must not wrap there, where
// its tags alone would not.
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

// "words" for 12 words, "float" for 1 float.
std::string CellName(Cells cells, int count) {
    static const char *const NAMES[][2] = {
        {"word", "words"}, {"timer flag", "timer flags"}, {"float", "floats"}, {"BCD number", "BCD numbers"}};
    return NAMES[static_cast<int>(cells)][count == 1 ? 0 : 1];
}

// A tag's value from the block's cells: the bit of a word taken here, as
// the driver takes it from a word read alone.
bool MemberValue(const Tag &member, int blockFirstWord, const std::vector<Value> &cells, Value *value) {
    size_t item = static_cast<size_t>(SpanOf(member).first - blockFirstWord) / (IsWide(member.kind) ? 2 : 1);
    if (item >= cells.size()) {
        return false;
    }
    uint32_t cell = cells[item].bits;
    *value = cells[item]; // a BCD number keeps the raw words of a digit above 9
    value->kind = member.kind;
    switch (member.kind) {
    case Kind::BIT:
        value->bits = (cell >> member.address.bit) & 1u;
        break;
    case Kind::TS_STATUS:
        value->bits = cell & 0xFFu;
        break;
    default:
        value->bits = cell;
        break;
    }
    return true;
}

} // namespace

ReadPlan::ReadPlan(Instance &instance, const std::vector<const Tag *> &tags, const PlanSettings &settings)
    : settings_(settings), planned_(tags.size(), false), blockOf_(tags.size(), 0), lastAloneResult_(tags.size(), -1) {
    tags_.reserve(tags.size());
    using GroupKey = std::tuple<int, int, Cells>;
    std::map<GroupKey, std::vector<size_t>> groups;
    for (size_t i = 0; i < tags.size(); ++i) {
        tags_.push_back(tags[i] != nullptr ? *tags[i] : Tag{});
        planned_[i] = tags[i] != nullptr;
        if (!planned_[i]) {
            continue;
        }
        if (settings_.tagByTag || !Plannable(tags_[i])) {
            AddBlock(instance, {i}, 0, 0);
            continue;
        }
        groups[{tags_[i].address.station, AreaIndex(tags_[i]), CellsOf(tags_[i])}].push_back(i);
    }
    for (auto &[key, group] : groups) {
        PlanGroup(instance, std::move(group));
    }
}

// Tags in address order; a tag joins the block before it while the words
// between them are few enough and the block stays within its limits.
void ReadPlan::PlanGroup(Instance &instance, std::vector<size_t> group) {
    std::stable_sort(group.begin(), group.end(),
                     [this](size_t a, size_t b) { return SpanOf(tags_[a]).first < SpanOf(tags_[b]).first; });
    std::vector<size_t> members;
    Span block{0, 0};
    int area = AreaIndex(tags_[group.front()]);
    for (size_t index : group) {
        Span span = SpanOf(tags_[index]);
        int last = std::max(block.last, span.last);
        bool joins = !members.empty() && span.first - block.last - 1 <= settings_.maxGap &&
                     last - block.first + 1 <= BLOCK_WORDS && !WrapsOnTheWire(area, block.first, last);
        if (joins) {
            members.push_back(index);
            block.last = last;
            continue;
        }
        if (!members.empty()) {
            AddBlock(instance, members, block.first, block.last);
        }
        members = {index};
        block = span;
    }
    AddBlock(instance, members, block.first, block.last);
}

void ReadPlan::AddBlock(Instance &instance, const std::vector<size_t> &members, int firstWord, int lastWord) {
    Block block;
    block.members = members;
    block.firstWord = firstWord;
    if (members.size() > 1) {
        const Tag &member = tags_[members.front()];
        int words = lastWord - firstWord + 1;
        int count = IsWide(member.kind) ? words / 2 : words;
        std::string reason;
        block.alone = false;
        if (CheckTag(instance, {BlockText(member, firstWord), count, std::nullopt}, &block.tag, &reason) != RC_OK) {
            // Not expected of a driver that accepted every tag of the block;
            // its tags are read alone then.
            for (size_t index : members) {
                AddBlock(instance, {index}, 0, 0);
            }
            return;
        }
    }
    for (size_t index : members) {
        blockOf_[index] = blocks_.size();
    }
    blocks_.push_back(std::move(block));
}

void ReadPlan::Replan(Instance &instance) {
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
    for (std::vector<size_t> &group : answered) {
        if (!group.empty()) {
            PlanGroup(instance, std::move(group));
        }
    }
    for (size_t index : refused) {
        AddBlock(instance, {index}, 0, 0);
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
        line += " " + tags_[index].text;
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
            alone += " " + tags_[block->members.front()].text;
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
    plan_.Replan(instance_);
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
    Value value;
    if (!MemberValue(plan_.tags_[index], block.firstWord, read.transfer.values, &value)) {
        return ReadAlone(index); // the driver answered fewer items than the block holds
    }
    reading.transfer.values.push_back(value);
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
