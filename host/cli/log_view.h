// Where the driver's log texts and kelomr's own lines go: to standard error
// with time and level, or, while the live table owns the terminal, into a
// short list of recent lines the table shows. The texts of a transfer name
// its station and tag, and come when its call ends, each once with the
// number of times it came. Texts arrive from every worker's thread.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/engine/log_listener.h"

namespace kelomr {

class LogView : public LogListener {
  public:
    // verbose adds the per-transfer trace texts and the per-station connect
    // texts; quiet shows no text unless a failure needs it.
    // Texts still held when it goes are not written: `out` may be closed by then.
    LogView(bool verbose, bool quiet, std::FILE *out = stderr);
    LogView(const LogView &) = delete;
    LogView &operator=(const LogView &) = delete;

    // The levels the runtime should format at all.
    int LevelMask() const;
    bool Quiet() const { return quiet_; }

    void DriverText(int level, const std::string &text, const LogContext &context) override;
    void CallEnded(const LogContext &context) override;
    void Notice(NoticeLevel level, const std::string &text) override;

    // While held, lines are kept in Recent() instead of being written, and
    // pinned lines (written when pinned) stay last in it however many come.
    void Hold(bool held);
    std::deque<std::string> Recent() const;

    // A line of kelomr's own, in the same shape as the driver's; an alert
    // is shown even when quiet.
    void Note(const std::string &text) { Notice(NoticeLevel::NOTE, text); }
    void Alert(const std::string &text) { Notice(NoticeLevel::ALERT, text); }
    // An alert that stays in view while held: what holds for the whole run.
    void Pin(const std::string &text) { Notice(NoticeLevel::PIN, text); }

  private:
    struct Repeated {
        int level = 0;
        std::string text;
        std::string time;
        int count = 0;
    };

    void Show(const std::string &line);
    // The texts of one worker's call, or all of them.
    void Flush(int worker);
    void FlushAll();

    const bool verbose_;
    const bool quiet_;
    std::FILE *out_;
    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<std::string> recent_;
    std::vector<std::string> pinned_;
    std::map<int, std::vector<Repeated>> pending_; // by worker
};

// "trace" for LOG_DETAIL, "driver" for LOG_DRIVER, else "level N".
std::string LevelName(int level);

} // namespace kelomr
