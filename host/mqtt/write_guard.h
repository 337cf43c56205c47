// Which writes from the broker may be carried out: the operator's shell
// patterns (fnmatch, letters in any case) name words by their address text,
// 01DM00298, and bits by theirs, 01DM0029803. A write is allowed only when
// every word it changes is named: a text by its length (two characters a
// word), a float or BCD number by its two words, a block TAG:N by every word
// of every item, a bit by its word or its own text. So '01DM002*' allows
// DM 200 to 299 and nothing past it, whatever the tag's form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/engine/item_io.h"

namespace kelomr {

// The words a write to a checked tag changes: `count` words from `first`
// on in one area of one station.
struct WordSpan {
    int station = 0;
    int area = 0;
    long first = 0;
    long count = 0;
};

WordSpan WordsWritten(const Tag &tag);

// The address text of a word, such as 01DM00298; empty for a word past
// 99999, which no address text names.
std::string WordText(int station, int area, long word);

class WriteGuard {
  public:
    explicit WriteGuard(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

    // Why a write to the tag may not be carried out, or nothing when it may.
    // By its name alone (`checked` null) before the driver checked it: a
    // name whose first word and own bit text match no pattern; then by every
    // word the checked tag's write changes.
    std::optional<std::string> Refusal(const std::string &name, const Tag *checked) const;
    // For a tag file's row that the file marks writable: nothing without
    // patterns (the file decides), else a pattern must match the row's name
    // or every word its write changes.
    std::optional<std::string> RowRefusal(const std::string &name, const Tag &checked) const;

    // A text for each pattern that can allow no write at all, such as one
    // written for a float's tag text, 01DM00104F; one that matches any of
    // `names` (a tag file's rows) allows their writes.
    std::vector<std::string> Warnings(const std::vector<std::string> &names = {}) const;

  private:
    bool Allows(const std::string &text) const;
    std::optional<std::string> WordRefusal(const std::string &name, const Tag &tag) const;

    std::vector<std::string> patterns_;
};

} // namespace kelomr
