/*
 * Gives fuzz targets checks that abort the run on failure. FuzzRequire prints what failed and
 * aborts. WatchDriverLog routes every driver log line through a sink that aborts unless its level
 * is 8 or 32 and its text starts with one of the listed tags. AllGuard reports whether a buffer
 * still holds only GUARD_BYTE.
 */
#include "tests/fuzz/fuzz_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/runtime/kelhost.h"

namespace {

constexpr const char *DRIVER_TAGS[] = {"KelOMR: ", "KelOMR : ", "KelOMR; ", "KELOMR: "};

void RequireDriverTag(void *, int level, const char *text) {
    FuzzRequire(level == 8 || level == 32, "a log text with an unknown level");
    for (const char *tag : DRIVER_TAGS) {
        // Comparing only the tag's length makes this a prefix match, so any text may follow the
        // tag.
        if (std::strncmp(text, tag, std::strlen(tag)) == 0) {
            return;
        }
    }
    std::fprintf(stderr, "log text without the driver's tag: %s\n", text);
    std::abort();
}

} // namespace

void FuzzRequire(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

void WatchDriverLog() {
    KelHostSetLogLevels(-1);
    KelHostSetLogSink(RequireDriverTag, nullptr);
}

// An empty buffer counts as all guard, since the loop never runs.
bool AllGuard(const uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != GUARD_BYTE) {
            return false;
        }
    }
    return true;
}
