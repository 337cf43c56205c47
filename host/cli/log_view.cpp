/*
 * Routes driver texts and the tool's own notices either to a stream or, while held, into a short
 * list of recent lines. DriverText filters by level mask, quiet and the connect prefix. It then
 * gathers each worker's texts in pending_ under the mutex, folding repeats into a count.
 * CallEnded, or a full list, flushes them through Show. Notice and Hold flush every worker first,
 * so that the tool's own lines follow the driver texts that came before them. Show is the only
 * place that writes or keeps a line, and it runs with the mutex held.
 */
#include "host/cli/log_view.h"

#include <algorithm>
#include <string_view>

#include "driver/call_blocks.h"
#include "host/engine/clock_text.h"

namespace kelomr {

namespace {

// Lines kept while held; pinned lines come on top of these in Recent().
constexpr size_t RECENT_LINES = 6;
// Distinct texts one worker may collect before they are flushed early.
constexpr size_t REQUEST_TEXTS = 64; // a transfer logs at most a dozen
// Matched only as a prefix, at position 0 of the text.
constexpr const char *CONNECT_TEXT = "KelOMR: Connect to Unit ";

} // namespace

std::string LevelName(int level) {
    switch (level) {
    case LOG_DETAIL:
        return "trace";
    case LOG_DRIVER:
        return "driver";
    default:
        // A level with no name of its own, such as 8, reads "level 8".
        return "level " + std::to_string(level);
    }
}

LogView::LogView(bool verbose, bool quiet, std::FILE *out) : verbose_(verbose), quiet_(quiet), out_(out) {}

int LogView::LevelMask() const {
    // Without verbose only the LOG_DRIVER bit is set, so trace texts are dropped at the first
    // check in DriverText.
    return verbose_ ? (LOG_DETAIL | LOG_DRIVER) : LOG_DRIVER;
}

void LogView::DriverText(int level, const std::string &text, const LogContext &context) {
    // A runtime without level control hands over every text. One success a
    // station at every start is noise unless asked for.
    if ((level & LevelMask()) == 0 || quiet_ || (!verbose_ && text.rfind(CONNECT_TEXT, 0) == 0)) {
        return;
    }
    // The context prefix is built before the lock is taken; an empty context leaves the text bare.
    std::string where = ContextText(context);
    std::string shown = where.empty() ? text : where + ": " + text;
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates an empty list the first time a worker is seen.
    std::vector<Repeated> &pending = pending_[context.worker];
    // A repeat must match both level and the full prefixed text; it keeps the time of its first
    // arrival, so three equal texts become one entry with count 3.
    for (Repeated &seen : pending) {
        if (seen.level == level && seen.text == shown) {
            ++seen.count;
            return;
        }
    }
    // Flushing before the push keeps a worker's list at 64 entries at most.
    if (pending.size() == REQUEST_TEXTS) {
        Flush(context.worker);
    }
    pending.push_back({level, shown, TimeOfDay(std::chrono::system_clock::now()), 1});
}

void LogView::CallEnded(const LogContext &context) {
    std::lock_guard<std::mutex> lock(mutex_);
    Flush(context.worker);
}

// Callers hold mutex_. Swapping the list out empties it but leaves the worker's map entry in
// place.
void LogView::Flush(int worker) {
    auto found = pending_.find(worker);
    if (found == pending_.end()) {
        return;
    }
    std::vector<Repeated> shown;
    shown.swap(found->second);
    for (const Repeated &text : shown) {
        // Each line is the time of the first arrival, the level name, then the text with its
        // count.
        Show(text.time + " " + LevelName(text.level) + " " + Counted(text.text, text.count));
    }
}

void LogView::FlushAll() {
    for (auto &[worker, texts] : pending_) {
        Flush(worker);
    }
}

void LogView::Notice(NoticeLevel level, const std::string &text) {
    // The time is taken before waiting for the lock, so it is the moment of the call.
    std::string line = TimeOfDay(std::chrono::system_clock::now()) + " kelomr " + text;
    std::lock_guard<std::mutex> lock(mutex_);
    // Pending driver texts go out first, even when this note is then dropped for quiet.
    FlushAll();
    if (level == NoticeLevel::NOTE && quiet_) {
        return;
    }
    Show(line);
    // A pinned line is stored whether or not the view is held, so it appears in Recent() once
    // holding starts.
    if (level == NoticeLevel::PIN) {
        pinned_.push_back(line);
    }
}

void LogView::Hold(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushAll();
    // Flushing before the switch sends pending texts where the previous mode would have put them.
    held_ = held;
}

std::deque<std::string> LogView::Recent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<std::string> lines = recent_;
    if (held_) {
        // Pinned lines always follow the recent ones; for example, 6 recent lines and 2 pinned
        // lines give 8.
        lines.insert(lines.end(), pinned_.begin(), pinned_.end());
    }
    return lines;
}

namespace {

// A line without its time of day.
std::string_view Untimed(const std::string &line) {
    // Everything up to the first space is the time of day.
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
        // Lines are compared without their times, so "10:00:01 driver X" replaces "09:59:58 driver
        // X".
        if (same != recent_.end()) {
            recent_.erase(same);
        }
        recent_.push_back(line);
        // The oldest lines are dropped until six remain.
        while (recent_.size() > RECENT_LINES) {
            recent_.pop_front();
        }
        return;
    }
    std::fprintf(out_, "%s\n", line.c_str());
    // Each line is flushed at once, so it shows up even if the process ends abruptly.
    std::fflush(out_);
}

} // namespace kelomr
