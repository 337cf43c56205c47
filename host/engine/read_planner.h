// Reading a list of tags with few exchanges: tags of one station, area and
// kind that lie close together are read as one block, and each tag takes its
// value from the block's cells. Every tag gets exactly the value and result a
// read of the tag alone would give: a block the controller refuses is read
// tag by tag instead, from then on, and a block whose link fails fails each
// of its tags with the block's explanation. The tags of a refused block that
// answer alone are planned again without those that do not; a block planned
// so that is refused again stays tag by tag.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/engine/block_grouping.h"
#include "host/engine/item_io.h"

namespace kelomr {

struct PlanSettings {
    int maxGap = 16;       // words between two tags that are read and ignored
    bool tagByTag = false; // no blocks: one exchange a tag
};

// Asks the driver whether a block is acceptable (FN_CHECK_BLOCK): RC_OK
// with *tag filled, or a refusal.
using BlockChecker = std::function<int(const TagRequest &request, Tag *tag)>;

// The checker that asks `instance` itself.
BlockChecker CheckerOf(Instance &instance);

// How the grouping sees a checked tag.
PlanItem PlanItemOf(const Tag &tag);

// What reading one tag gave: the transfer, and on failure the lines that
// explain it, taken right after the exchange that failed.
struct TagReading {
    Transfer transfer;
    std::vector<std::string> explanation;
};

class ReadPlan {
  public:
    // Plans the tags in `tags`; a null entry (a tag the check refused) is not
    // read. Each block is checked with `checker` once, here (and again for
    // the blocks planned anew after a refusal).
    ReadPlan(const std::vector<const Tag *> &tags, const PlanSettings &settings, BlockChecker checker);

    // Exchanges a round takes while no further block is refused.
    size_t Exchanges() const;
    size_t TagCount() const;
    // The plan in words: a summary line, then a line a block with its tags.
    std::vector<std::string> Describe() const;

  private:
    friend class PlannedRound;

    struct Block {
        Tag tag;                     // the block's own request; unused when alone
        std::vector<size_t> members; // indices into the planned tags
        bool alone = true;           // a single tag read by itself
        bool split = false;          // refused as a block: its tags are read one by one
        bool replanned = false;      // planned from the tags of a refused block
        int firstWord = 0;           // word address of the block's first item
    };

    // The groups as blocks, each group of several tags checked first.
    void AddBlocks(const std::vector<ItemGroup> &groups);
    void AddBlock(const ItemGroup &group);
    // Plans the tags of refused blocks again: those that answered alone
    // together, the others alone.
    void Replan();
    std::string DescribeBlock(const Block &block) const;

    PlanSettings settings_;
    BlockChecker checker_;
    std::vector<Tag> tags_;
    std::vector<PlanItem> items_;
    std::vector<bool> planned_;
    std::vector<Block> blocks_;
    std::vector<size_t> blockOf_;
    std::vector<int> lastAloneResult_; // the result of each tag's last read alone; -1: none
};

// One round of a plan. A tag's block is read when the first of its tags is
// asked for, so the caller takes the tags in its own order, and a block none
// of whose tags is asked for costs nothing.
class PlannedRound {
  public:
    PlannedRound(Instance &instance, ReadPlan &plan);

    // The reading of planned tag `index`; RC_ITEM_ERROR for a tag not planned.
    TagReading Read(size_t index);
    // Exchanges made so far in this round.
    size_t Exchanges() const { return exchanges_; }

  private:
    struct BlockRead {
        bool done = false;
        bool oneByOne = false;
        Transfer transfer;
        std::vector<std::string> explanation;
    };

    TagReading ReadAlone(size_t index);
    void ReadBlock(size_t blockIndex);

    Instance &instance_;
    ReadPlan &plan_;
    std::vector<BlockRead> reads_;
    size_t exchanges_ = 0;
};

} // namespace kelomr
