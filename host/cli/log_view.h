// Where the driver's log texts go: through the host runtime's sink to
// standard error with time and level, or, while the live table owns the
// terminal, into a short list of recent lines the table shows. The texts of
// the current request are kept too, so a failure can be explained.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kelomr {

struct LogText {
    int level;
    std::string text;
};

// Repeats of a text folded into its first place with a count:
// "TEXT (6 times)".
std::vector<std::string> FoldRepeats(const std::vector<std::string> &texts);

class LogView {
  public:
    // verbose adds the per-transfer trace texts and the per-station connect
    // texts; quiet shows no text unless a failure needs it.
    // Texts still held when it goes are not written: `out` may be closed by then.
    LogView(bool verbose, bool quiet, std::FILE *out = stderr);
    LogView(const LogView &) = delete;
    LogView &operator=(const LogView &) = delete;

    // The runtime's sink; never throws.
    static void Sink(void *context, int level, const char *text) noexcept;
    void Receive(int level, const char *text);

    // The levels the runtime should format at all.
    int LevelMask() const;
    bool Quiet() const { return quiet_; }

    void BeginRequest() {
        Flush();
        request_.clear();
    }
    // The texts of a request are shown when it ends, each once, with the
    // number of times it came.
    void EndRequest() { Flush(); }
    const std::vector<LogText> &RequestTexts() const { return request_; }

    // Called with every driver text as it arrives, before it is shown; the
    // host reads the gateway's reason for a failure there, while it still holds.
    void Watch(std::function<void(const std::string &text)> watcher) { watcher_ = std::move(watcher); }

    // While held, lines are kept in Recent() instead of being written, and
    // pinned lines (written when pinned) stay last in it however many come.
    void Hold(bool held) {
        Flush();
        held_ = held;
    }
    std::deque<std::string> Recent() const;

    // A line of kelomr's own, in the same shape as the driver's; an alert
    // is shown even when quiet.
    void Note(const std::string &text);
    void Alert(const std::string &text);
    // An alert that stays in view while held: what holds for the whole run.
    void Pin(const std::string &text);

  private:
    struct Repeated {
        int level = 0;
        std::string text;
        std::string time;
        int count = 0;
    };

    void Show(const std::string &line);
    void Flush();

    bool verbose_;
    bool quiet_;
    bool held_ = false;
    std::FILE *out_;
    std::vector<LogText> request_;
    std::deque<std::string> recent_;
    std::vector<std::string> pinned_;
    std::vector<Repeated> pending_;
    std::function<void(const std::string &)> watcher_;
};

// "trace" for LOG_DETAIL, "driver" for LOG_DRIVER, else "level N".
std::string LevelName(int level);

} // namespace kelomr
