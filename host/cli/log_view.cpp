#include "host/cli/log_view.h"

#include <algorithm>
#include <string_view>

#include "driver/call_blocks.h"
#include "host/engine/clock_text.h"

namespace kelomr {

namespace {

constexpr size_t RECENT_LINES = 6;
constexpr size_t REQUEST_TEXTS = 64; // a transfer logs at most a dozen
constexpr const char *CONNECT_TEXT = "KelOMR: Connect to Unit ";

std::string Counted(const std::string &text, int count) {
    return count > 1 ? text + " (" + std::to_string(count) + " times)" : text;
}

} // namespace

std::vector<std::string> FoldRepeats(const std::vector<std::string> &texts) {
    std::vector<std::string> distinct;
    std::vector<int> counts;
    for (const std::string &text : texts) {
        auto found = std::find(distinct.begin(), distinct.end(), text);
        if (found != distinct.end()) {
            ++counts[static_cast<size_t>(found - distinct.begin())];
        } else {
            distinct.push_back(text);
            counts.push_back(1);
        }
    }
    for (size_t i = 0; i < distinct.size(); ++i) {
        distinct[i] = Counted(distinct[i], counts[i]);
    }
    return distinct;
}

std::string LevelName(int level) {
    switch (level) {
    case LOG_DETAIL:
        return "trace";
    case LOG_DRIVER:
        return "driver";
    default:
        return "level " + std::to_string(level);
    }
}

LogView::LogView(bool verbose, bool quiet, std::FILE *out) : verbose_(verbose), quiet_(quiet), out_(out) {}

void LogView::Sink(void *context, int level, const char *text) noexcept {
    const char *given = text != nullptr ? text : "";
    // Called from C code: out of memory, the text is written as it came
    // instead of an exception unwinding through the driver.
    try {
        static_cast<LogView *>(context)->Receive(level, given);
    } catch (...) {
        std::fprintf(stderr, "%s\n", given);
    }
}

int LogView::LevelMask() const {
    return verbose_ ? (LOG_DETAIL | LOG_DRIVER) : LOG_DRIVER;
}

void LogView::Receive(int level, const char *text) {
    // A runtime without level control hands over every text.
    if ((level & LevelMask()) == 0) {
        return;
    }
    if (watcher_) {
        watcher_(text);
    }
    if (request_.size() < REQUEST_TEXTS) {
        request_.push_back({level, text});
    }
    // One success a station at every start is noise unless asked for.
    if (quiet_ || (!verbose_ && std::string(text).rfind(CONNECT_TEXT, 0) == 0)) {
        return;
    }
    for (Repeated &seen : pending_) {
        if (seen.level == level && seen.text == text) {
            ++seen.count;
            return;
        }
    }
    if (pending_.size() == REQUEST_TEXTS) {
        Flush();
    }
    pending_.push_back({level, text, TimeOfDay(std::chrono::system_clock::now()), 1});
}

void LogView::Flush() {
    std::vector<Repeated> shown;
    shown.swap(pending_);
    for (const Repeated &text : shown) {
        Show(text.time + " " + LevelName(text.level) + " " + Counted(text.text, text.count));
    }
}

void LogView::Note(const std::string &text) {
    Flush();
    if (!quiet_) {
        Show(TimeOfDay(std::chrono::system_clock::now()) + " kelomr " + text);
    }
}

void LogView::Alert(const std::string &text) {
    Flush();
    Show(TimeOfDay(std::chrono::system_clock::now()) + " kelomr " + text);
}

void LogView::Pin(const std::string &text) {
    std::string line = TimeOfDay(std::chrono::system_clock::now()) + " kelomr " + text;
    Flush();
    Show(line);
    pinned_.push_back(line);
}

std::deque<std::string> LogView::Recent() const {
    std::deque<std::string> lines = recent_;
    if (held_) {
        lines.insert(lines.end(), pinned_.begin(), pinned_.end());
    }
    return lines;
}

namespace {

// A line without its time of day.
std::string_view Untimed(const std::string &line) {
    size_t space = line.find(' ');
    return space == std::string::npos ? std::string_view(line) : std::string_view(line).substr(space + 1);
}

} // namespace

void LogView::Show(const std::string &line) {
    if (held_) {
        // A text that comes again, round after round, moves to the end with
        // its new time instead of pushing the other texts out of view.
        auto same = std::find_if(recent_.begin(), recent_.end(),
                                 [&line](const std::string &shown) { return Untimed(shown) == Untimed(line); });
        if (same != recent_.end()) {
            recent_.erase(same);
        }
        recent_.push_back(line);
        while (recent_.size() > RECENT_LINES) {
            recent_.pop_front();
        }
        return;
    }
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

} // namespace kelomr
