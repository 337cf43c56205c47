/*
 * Formats wall-clock time points as text for logs and rows. Each formatter first splits the point
 * with Break into calendar fields plus a millisecond part, then prints them with a fixed pattern.
 * TimeOfDay, ClockTime and IsoTime use local time, and UtcIsoTime uses UTC.
 */
#include "host/engine/clock_text.h"

#include <cstdio>
#include <ctime>

namespace kelomr {

namespace {

// Calendar fields and the milliseconds they leave out; for UTC the field named local holds the UTC
// fields.
struct Broken {
    std::tm local{};
    int milliseconds = 0;
};

// duration_cast truncates toward zero, so before the epoch the remainder comes out negative. For
// example, -1.250 s gives seconds -1 and milliseconds -250, which become -2 and 750.
Broken Break(WallTime time, bool utc = false) {
    Broken broken;
    auto sinceEpoch = time.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    broken.milliseconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count());
    if (broken.milliseconds < 0) { // before 1970: keep the fraction positive
        broken.milliseconds += 1000;
        seconds -= std::chrono::seconds(1);
    }
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    if (utc) {
        // gmtime_r and localtime_r are the POSIX reentrant forms, so concurrent calls do not share
        // a static result.
        gmtime_r(&whole, &broken.local);
    } else {
        localtime_r(&whole, &broken.local);
    }
    return broken;
}

} // namespace

std::string TimeOfDay(WallTime time) {
    Broken b = Break(time);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", b.local.tm_hour, b.local.tm_min, b.local.tm_sec,
                  b.milliseconds);
    return text;
}

std::string ClockTime(WallTime time) {
    Broken b = Break(time);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", b.local.tm_hour, b.local.tm_min, b.local.tm_sec);
    return text;
}

std::string IsoTime(WallTime time) {
    Broken b = Break(time);
    // tm_gmtoff is seconds east of UTC. For example, 7200 gives 120 minutes and prints "+02:00",
    // while -16200 gives -270 minutes and prints "-04:30".
    long offset = b.local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) {
        offset = -offset;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", b.local.tm_year + 1900,
                  b.local.tm_mon + 1, b.local.tm_mday, b.local.tm_hour, b.local.tm_min, b.local.tm_sec, b.milliseconds,
                  sign, offset / 60, offset % 60);
    return text;
}

std::string UtcIsoTime(WallTime time) {
    Broken b = Break(time, true);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", b.local.tm_year + 1900, b.local.tm_mon + 1,
                  b.local.tm_mday, b.local.tm_hour, b.local.tm_min, b.local.tm_sec, b.milliseconds);
    return text;
}

} // namespace kelomr
