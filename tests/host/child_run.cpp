/*
 * Starts a program with fork and execve, with standard input from /dev/null and output going
 * either to two pipes or to one pseudo-terminal, and collects that output into a RunOutcome. Pump
 * is the only reader: it polls the open descriptors, appends what arrives to out or err, and
 * closes a descriptor and marks it -1 once a read returns zero or fails. WaitFor and Finish both
 * loop on Pump, so output keeps draining while they wait and the child does not stall on a full
 * pipe. The destructor kills and reaps a child that Finish never saw end.
 */
#include "tests/host/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

extern char **environ;

namespace {

// Copies the test process's environment, leaving out every KELOMR_ variable, FINSGW_CONFIG and
// TMPDIR, then appends the settings' NAME=VALUE texts after the inherited ones.
std::vector<std::string> ChildEnvironment(const RunSettings &settings) {
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // rfind with position 0 only matches at the start, so this is a prefix test: "TMPDIR=/x"
        // is dropped but "MYTMPDIR=/x" is kept.
        if (text.rfind("KELOMR_", 0) == 0 || text.rfind("FINSGW_CONFIG=", 0) == 0 || text.rfind("TMPDIR=", 0) == 0) {
            continue; // a test that wants them sets them
        }
        environment.push_back(text);
    }
    environment.insert(environment.end(), settings.environment.begin(), settings.environment.end());
    return environment;
}

// Builds the null-terminated pointer array that execve wants, pointing into the strings' own
// buffers; the strings must outlive the array and must not be resized, which is why the
// constructor keeps them in locals until execve.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (std::string &text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildRun::ChildRun(const std::vector<std::string> &arguments, const RunSettings &settings) {
    // A copy is needed because Pointers wants non-const strings and arguments is const.
    std::vector<std::string> argumentTexts = arguments;
    std::vector<std::string> environmentTexts = ChildEnvironment(settings);
    std::vector<char *> argv = Pointers(argumentTexts);
    std::vector<char *> envp = Pointers(environmentTexts);
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int terminal = -1;
    int screen = -1;
    // With a terminal, stdout and stderr share one pseudo-terminal, so errFd_ stays -1 and all
    // output lands in outcome_.out.
    if (settings.terminal) {
        winsize size{};
        size.ws_col = settings.columns;
        size.ws_row = settings.rows;
        // terminal is the side the parent reads; screen becomes the child's output. On failure
        // pid_ stays -1, which Finish reports as "could not start the program".
        if (openpty(&terminal, &screen, nullptr, nullptr, &size) != 0) {
            return;
        }
    } else if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        return;
    }
    // In the child pid_ is 0; if fork fails it is -1, and Finish treats the run as never started.
    pid_ = fork();
    if (pid_ == 0) {
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        if (settings.terminal) {
            // setsid gives the child a new session with no controlling terminal, so TIOCSCTTY can
            // make screen its controlling terminal.
            setsid();
            ioctl(screen, TIOCSCTTY, 0);
            dup2(screen, STDOUT_FILENO);
            dup2(screen, STDERR_FILENO);
        } else {
            // The pipes were made O_CLOEXEC, so the original ends close at execve and only these
            // dup2 copies, which do not carry that flag, survive into the program.
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
        }
        // A failed chdir exits with 126 and a failed execve with 127, and Finish reports these as
        // ordinary exit codes.
        if (!settings.folder.empty() && chdir(settings.folder.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent closes the child's ends; otherwise it would hold a writer itself, and read would
    // never return end of output.
    if (settings.terminal) {
        close(screen);
        outFd_ = terminal;
    } else {
        close(outPipe[1]);
        close(errPipe[1]);
        outFd_ = outPipe[0];
        errFd_ = errPipe[0];
    }
}

// Kills and reaps the child only if Finish has not already reaped it, then closes any descriptor
// Pump has not closed.
ChildRun::~ChildRun() {
    if (!finished_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Waits up to timeoutMs for any open descriptor, then does at most one read of up to 4096 bytes
// from each ready descriptor.
void ChildRun::Pump(int timeoutMs) {
    pollfd fds[2];
    int count = 0;
    std::string *sinks[2];
    for (auto [fd, sink] : {std::pair{outFd_, &outcome_.out}, std::pair{errFd_, &outcome_.err}}) {
        if (fd >= 0) {
            fds[count] = {fd, POLLIN, 0};
            sinks[count++] = sink;
        }
    }
    // count is 0 once both descriptors are closed; a poll timeout or error leaves everything
    // unchanged.
    if (count == 0 || poll(fds, static_cast<nfds_t>(count), timeoutMs) <= 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        // POLLHUP and POLLERR count as ready, so a closed end still gets a read, which returns 0
        // or -1 and closes it.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(got));
        } else {
            close(fds[i].fd); // end of output (EIO on a terminal whose program ended)
            (fds[i].fd == outFd_ ? outFd_ : errFd_) = -1;
        }
    }
}

bool ChildRun::WaitForOutput(const std::string &text, std::chrono::milliseconds limit) {
    return WaitFor(text, &RunOutcome::out, limit);
}

bool ChildRun::WaitForErrorOutput(const std::string &text, std::chrono::milliseconds limit) {
    return WaitFor(text, &RunOutcome::err, limit);
}

// Checks for the text before each Pump, so text already captured returns true at once. It returns
// false at the deadline or once both descriptors are closed, because no more output can arrive.
bool ChildRun::WaitFor(const std::string &text, const std::string RunOutcome::*stream,
                       std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while ((outcome_.*stream).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || (outFd_ < 0 && errFd_ < 0)) {
            return false;
        }
        Pump(20);
    }
    return true;
}

void ChildRun::Signal(int number) {
    if (pid_ > 0 && !finished_) {
        kill(pid_, number);
    }
}

// Polls waitpid without blocking, pumping output for about 20 ms between checks. At the deadline
// it sends SIGKILL, so a timed-out run ends with exitCode -1, signal SIGKILL and timedOut set.
RunOutcome ChildRun::Finish(std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        outcome_.err = "could not start the program";
        return outcome_;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (!finished_) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            finished_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome_.timedOut = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            finished_ = true;
            break;
        }
        Pump(20);
    }
    // What is left in the pipes; bounded, in case a process the program
    // started still holds them.
    auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // After the exit it drains for at most five seconds, 100 ms per poll.
    while ((outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < drainEnd) {
        Pump(100);
    }
    outcome_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome_;
}

RunOutcome RunToEnd(const std::vector<std::string> &arguments, const RunSettings &settings,
                    std::chrono::milliseconds limit) {
    ChildRun run(arguments, settings);
    return run.Finish(limit);
}

// Splits PATH on ':' and returns the first executable match, or /usr/bin:/bin when PATH is unset;
// with PATH "/opt/x::/usr/bin" and name "sh" it tries /opt/x/sh, skips the empty folder, then
// tries /usr/bin/sh.
std::string ProgramOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}
