/*
 * Finds the candidate with the smallest optimal-string-alignment distance to a word, within a
 * bound. Candidates whose difference in length alone reaches the best distance so far are skipped
 * without computing a distance.
 */
#include "host/engine/nearest_name.h"

#include <algorithm>

namespace kelomr {

namespace {

constexpr size_t LETTERS_PER_EDIT = 4;
constexpr size_t MOST_EDITS = 3;

size_t Gap(size_t a, size_t b) {
    return a > b ? a - b : b - a;
}

// Optimal string alignment: Levenshtein plus the swap of two neighbours.
size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rolling rows: before holds row i-2 for the swap case, previous holds row i-1, and
    // current holds row i. After the loop, previous holds the last row.
    std::vector<size_t> before(b.size() + 1);
    std::vector<size_t> previous(b.size() + 1);
    std::vector<size_t> current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap of neighbours costs one edit: "ab" against "ba" gives 1 instead of the 2 that
            // plain Levenshtein gives.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

} // namespace

std::string NearestName(std::string_view word, const std::vector<std::string> &candidates, size_t most) {
    std::string nearest;
    // best starts one past the limit, so a distance equal to most still qualifies. The strict <
    // keeps the first of equal candidates.
    size_t best = most + 1;
    for (const std::string &candidate : candidates) {
        if (Gap(candidate.size(), word.size()) >= best) {
            continue; // the length alone takes more edits than the best so far
        }
        size_t distance = EditDistance(word, candidate);
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

size_t HintDistance(std::string_view word) {
    // Word length divided by four, clamped to 1..3: 3 letters give 1, 8 give 2, 20 give 3.
    return std::clamp<size_t>(word.size() / LETTERS_PER_EDIT, 1, MOST_EDITS);
}

} // namespace kelomr
