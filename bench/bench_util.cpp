/*
 * Parses a benchmark's arguments into Options and then hands control to the program's own run
 * callback. The remaining functions are helpers those callbacks use to pick counts, summarise
 * timings, stop on failure and print. Table keeps its headings as row 0, which fixes every row's
 * width.
 */
#include "bench/bench_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

bool TakeCount(const char *text, int *out) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The whole text must be a decimal from 1 to 10000000: "12x", "" and "0" all fail.
    if (end == text || *end != '\0' || value < 1 || value > 10000000) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

bool ParseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // --help only sets a flag, so the usage is printed only after every other argument has
        // parsed.
        if (option == "--help") {
            options->help = true;
            continue;
        }
        int *target = option == "--rounds" ? &options->rounds : option == "--exchanges" ? &options->exchanges : nullptr;
        // An unknown option, or a known one without a valid value after it, ends parsing with a
        // message.
        if (target == nullptr || i + 1 == argc || !TakeCount(argv[i + 1], target)) {
            std::fprintf(stderr, "%s: bad option '%s' (want --rounds N, --exchanges N)\n", argv[0], argv[i]);
            return false;
        }
        ++i;
    }
    return true;
}

} // namespace

int BenchmarkMain(int argc, char **argv, const char *what, int (*run)(const Options &options, const char *program)) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return 2;
    }
    if (options.help) {
        std::printf("Usage: %s [--rounds N] [--exchanges N]\n%s\n", argv[0], what);
        return 0;
    }
    return run(options, argv[0]);
}

int ExchangesOr(const Options &options, int fallback) {
    return options.exchanges > 0 ? options.exchanges : fallback;
}

// Taken by value, so the caller's order is kept; an even count averages the middle two, {1, 3, 5,
// 7} giving 4.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Die(const std::string &message) {
    // Flushed first, so the table lines already written come out before the error.
    std::fflush(stdout);
    std::fprintf(stderr, "bench: %s\n", message.c_str());
    std::exit(1);
}

Table::Table(std::vector<std::string> headings) {
    rows_.push_back(std::move(headings));
}

void Table::Add(std::vector<std::string> cells) {
    // Cells beyond the headings are dropped and missing ones become empty, so Print can index
    // every row by column.
    cells.resize(rows_.front().size());
    rows_.push_back(std::move(cells));
}

void Table::Print(const std::string &title) const {
    std::vector<size_t> widths(rows_.front().size(), 0);
    for (const auto &row : rows_) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::printf("\n%s\n", title.c_str());
    for (size_t r = 0; r < rows_.size(); ++r) {
        std::string line;
        for (size_t i = 0; i < widths.size(); ++i) {
            const std::string &cell = rows_[r][i];
            std::string pad(widths[i] - cell.size(), ' ');
            line += i == 0 ? cell + pad : "  " + pad + cell;
        }
        std::printf("  %s\n", line.c_str());
        if (r == 0) {
            size_t total = 0;
            for (size_t w : widths) {
                // Each column adds two spaces, less the two before the first: widths 4 and 6 give
                // a rule of 12, the length of each line.
                total += w + 2;
            }
            std::printf("  %s\n", std::string(total - 2, '-').c_str());
        }
    }
    std::fflush(stdout);
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Whole(double value) {
    return Fixed(value, 0);
}

} // namespace bench
