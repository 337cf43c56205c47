// Ctrl-C and SIGTERM as a request to stop: the work in hand finishes, the
// instance is stopped, the program ends normally. Only a Ctrl-C after the
// first stop signal quits at once: a service manager that sends SIGTERM
// again is still waiting for the orderly end.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kelomr {

// Installs the handlers once; SIGPIPE is ignored so that a closed output
// ends the program through its write errors instead of killing it.
void InstallStopHandlers();

bool StopRequested();

// How far the stop has gone: 0 none, 1 a stop requested, 2 and more when
// Ctrl-C came again after it and the round is cut short.
int StopSignals();

// What asked for the stop: "Ctrl-C", "SIGTERM", or empty before any.
std::string StopSignalName();

// Sleeps until `deadline`; returns early, true, when a stop was requested.
bool SleepUnlessStopped(std::chrono::steady_clock::time_point deadline);

// While it lives, a thread of its own answers stop signals at once: it
// calls `acknowledge` with the number of signals so far, and when a second
// one finds the program still busy `grace` later (a transfer inside the
// driver cannot be cut short) it calls `lastWords` and ends the process with
// EXIT_QUIT_NOW. Destroy it once no transfer is left to wait for.
class StopWatch {
  public:
    StopWatch(std::function<void(int signals)> acknowledge, std::chrono::milliseconds grace,
              std::function<void()> lastWords);
    ~StopWatch();
    StopWatch(const StopWatch &) = delete;
    StopWatch &operator=(const StopWatch &) = delete;

  private:
    void Watch();
    // Waits for a signal or the end; false when `deadline` passed first.
    bool WaitUntil(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::function<void(int)> acknowledge_;
    std::chrono::milliseconds grace_;
    std::function<void()> lastWords_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace kelomr
