/*
 * Turns SIGINT and SIGTERM into a stop request that the rest of the program polls. The handler
 * only records the first signal and counts Ctrl-Cs in sig_atomic_t variables. It then writes a
 * byte into two non-blocking pipes: one wakes a main thread sleeping in SleepUnlessStopped, the
 * other wakes StopWatch's thread. That thread acknowledges each rise in the signal count. Once the
 * count reaches two it arms a grace deadline, after which it calls the last-words callback and
 * ends the process with _exit.
 */
#include "host/cli/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include "host/cli/exit_codes.h"

namespace kelomr {

namespace {

// The first stop signal, and the Ctrl-Cs counted from the start.
volatile std::sig_atomic_t firstSignal = 0;
volatile std::sig_atomic_t interrupts = 0;
// These stay -1 when pipe2 failed; SleepUnlessStopped then sleeps in steps of at most 50 ms
// instead of waiting on the pipe.
int wakeRead = -1;
int wakeWrite = -1;
// The stop watch's own pipe, so that it and a sleeping main thread never
// take each other's wake-up.
int watchRead = -1;
int watchWrite = -1;

// Uses only write, which a signal handler may call; on a full non-blocking pipe the write fails at
// once, and the byte already waiting is wake-up enough.
void Poke(int fd) {
    if (fd >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
    }
}

// Reads until read fails; the pipe is non-blocking, so an empty pipe ends the loop at once instead
// of blocking.
void Drain(int fd) {
    char drain[16];
    while (read(fd, drain, sizeof drain) > 0) {
    }
}

void OpenPipe(int *readEnd, int *writeEnd) {
    int fds[2];
    // A pipe is opened only once, and a second call keeps the first pair; close-on-exec keeps the
    // ends out of child processes.
    if (*readEnd < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        *readEnd = fds[0];
        *writeEnd = fds[1];
    }
}

extern "C" void OnStopSignal(int number) {
    // errno is saved and restored because the write in Poke may change it under the interrupted
    // code.
    int saved = errno;
    if (number == SIGINT) {
        // Every SIGINT is counted, the first one too; StopSignals takes that first one back out.
        interrupts = interrupts + 1;
    }
    if (firstSignal == 0) {
        firstSignal = number;
    }
    Poke(wakeWrite);
    Poke(watchWrite);
    errno = saved;
}

} // namespace

void InstallStopHandlers() {
    OpenPipe(&wakeRead, &wakeWrite);
    OpenPipe(&watchRead, &watchWrite);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // One handler at a time, so the first signal is told for certain.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
    return firstSignal != 0;
}

int StopSignals() {
    if (firstSignal == 0) {
        return 0;
    }
    // A first Ctrl-C gives 1 + 1 - 1 = 1, and a second gives 1 + 2 - 1 = 2. A first SIGTERM
    // followed by one Ctrl-C gives 1 + 1 - 0 = 2. SIGTERMs after the first add nothing.
    return 1 + static_cast<int>(interrupts) - (firstSignal == SIGINT ? 1 : 0);
}

std::string StopSignalName() {
    switch (firstSignal) {
    case 0:
        return "";
    case SIGTERM:
        return "SIGTERM";
    default:
        // Any first signal other than SIGTERM is named Ctrl-C; the handler is installed only for
        // SIGINT and SIGTERM.
        return "Ctrl-C";
    }
}

bool SleepUnlessStopped(std::chrono::steady_clock::time_point deadline) {
    while (!StopRequested()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Rounded up, so that the wait never ends short of the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (wakeRead < 0) {
            // Without the pipe, sleeps at most 50 ms at a time, so a stop is noticed within that.
            usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 50) * 1000));
            continue;
        }
        pollfd wake{wakeRead, POLLIN, 0};
        // A wake byte ends the wait early and is drained, so the next wait does not return at
        // once; the loop then checks the stop and the deadline again.
        if (poll(&wake, 1, static_cast<int>(left.count())) > 0) {
            Drain(wakeRead);
        }
    }
    return true;
}

StopWatch::StopWatch(std::function<void(int signals)> acknowledge, std::chrono::milliseconds grace,
                     std::function<void()> lastWords)
    : acknowledge_(std::move(acknowledge)), grace_(grace), lastWords_(std::move(lastWords)) {
    InstallStopHandlers();
    // No thread starts when the pipe could not be opened: signals are still recorded, but they are
    // neither acknowledged nor answered with a forced exit.
    if (watchRead >= 0) {
        thread_ = std::thread([this] { Watch(); });
    }
}

StopWatch::~StopWatch() {
    // done_ is set before the poke, so the woken thread sees it and returns instead of waiting
    // again.
    done_ = true;
    Poke(watchWrite);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool StopWatch::WaitUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
    int timeoutMs = -1;
    if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        // A deadline already reached, after rounding the rest up to whole milliseconds, counts as
        // passed without polling.
        if (left.count() <= 0) {
            return false;
        }
        timeoutMs = static_cast<int>(left.count());
    }
    pollfd wake{watchRead, POLLIN, 0};
    int ready = poll(&wake, 1, timeoutMs);
    Drain(watchRead);
    // True for a wake-up and also for a poll error (-1); false only on a timeout.
    return ready != 0;
}

void StopWatch::Watch() {
    using Clock = std::chrono::steady_clock;
    int told = 0;
    std::optional<Clock::time_point> quitAt;
    for (;;) {
        // Told even when the program is already on its way out.
        int signals = StopSignals();
        if (signals > told) {
            told = signals;
            // Called once for each rise in the count; two signals between wake-ups give a single
            // call with the higher count.
            acknowledge_(signals);
        }
        if (done_) {
            return;
        }
        // The grace deadline is set only the first time two signals are seen, so later Ctrl-Cs do
        // not push it back.
        if (signals >= 2 && !quitAt) {
            quitAt = Clock::now() + grace_;
        }
        // A timeout while done_ is still false means the program did not finish within grace_, so
        // the process ends without running destructors.
        if (!WaitUntil(quitAt) && !done_) {
            lastWords_();
            _exit(EXIT_QUIT_NOW);
        }
    }
}

} // namespace kelomr
