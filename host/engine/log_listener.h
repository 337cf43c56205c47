// The driver's texts with the call they belong to, and who hears them.
#pragma once

#include <string>
#include <vector>

namespace kelomr {

struct LogText {
    int level;
    std::string text;
};

// Which call a driver text comes from. The runtime's sink is process-wide
// and runs on the thread of the call, so the caller names the call around it.
struct LogContext {
    int worker = -1; // the worker that made the call; -1 for calls of no worker
    int station = 0; // the station of a transfer; 0 for start, stop and checks
    std::string tag; // the tag or block of a transfer, as the driver names it
};

// "station 02 01DM00100" for a transfer; empty for any other call.
std::string ContextText(const LogContext &context);

enum class NoticeLevel {
    NOTE,  // told unless the user asked for quiet
    ALERT, // told even then
    PIN,   // an alert that holds for the whole run
};

// Hears the driver's texts and the engine's own notices. Calls come from
// any thread that calls the driver, one at a time.
class LogListener {
  public:
    virtual ~LogListener() = default;
    virtual void DriverText(int level, const std::string &text, const LogContext &context) = 0;
    // The call of `context` ended: its texts are complete.
    virtual void CallEnded(const LogContext &context) = 0;
    virtual void Notice(NoticeLevel level, const std::string &text) = 0;
};

// "TEXT (6 times)" for a text that came six times; the text alone for one.
std::string Counted(const std::string &text, int count);

// Repeats of a text folded into its first place with a count.
std::vector<std::string> FoldRepeats(const std::vector<std::string> &texts);

} // namespace kelomr
