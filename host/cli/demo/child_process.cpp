/*
 * Starts a helper program with fork and execv, its input from /dev/null and its output and errors
 * in one file, and learns through a close-on-exec pipe whether the exec itself worked. Spawn hands
 * out the object only after that answer. Ended, Terminate and EndText share pid_, ended_ and
 * status_, which waitpid fills. The destructor calls Terminate, so dropping the pointer stops and
 * reaps the helper; LocateFinsim finds the program to run.
 */
#include "host/cli/demo/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/engine/driver_library.h"

namespace kelomr {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeChild(char *const *argv, const char *outputPath, int reportFd, pid_t parent) {
    // If the parent died before this call, the child was already reparented and the signal would
    // never come, so a changed getppid ends it before exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(127);
    }
    setpgid(0, 0);
    // Ignored signals stay ignored across exec, so a parent that ignores SIGPIPE would pass that
    // on to the helper.
    signal(SIGPIPE, SIG_DFL);
    int nothing = open("/dev/null", O_RDONLY);
    int output = open(outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (nothing >= 0) {
        dup2(nothing, STDIN_FILENO);
    }
    if (output >= 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
    }
    // execv returns only on failure; its errno goes to the parent as a raw int.
    execv(argv[0], argv);
    int failure = errno;
    [[maybe_unused]] ssize_t ignored = write(reportFd, &failure, sizeof failure);
    _exit(127);
}

bool IsExecutable(const std::string &path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string> &arguments,
                                                  const std::string &outputPath, std::string *error) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int report[2];
    // Both ends close on exec, so a successful execv closes the child's write end and the helper
    // inherits neither.
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start a process: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return nullptr;
    }
    if (pid == 0) {
        BecomeChild(argv.data(), outputPath.c_str(), report[1], parent);
    }
    // The parent must drop its own write end, or the read below would never see end of file after
    // a successful exec.
    close(report[1]);
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->pid_ = pid;
    int failure = 0;
    // 0 bytes means the exec worked, sizeof(int) bytes carry its errno: a missing program gives
    // ENOENT and "cannot run /x/finsim: No such file or directory".
    ssize_t got = read(report[0], &failure, sizeof failure); // closes on a successful exec
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        *error = "cannot run " + arguments.front() + ": " + std::strerror(failure);
        return nullptr; // the destructor reaps it
    }
    return child;
}

// WNOHANG makes waitpid return the pid, filling status_, only once the child has ended; an object
// without a pid counts as ended.
bool ChildProcess::Ended() {
    if (!ended_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
    }
    return ended_ || pid_ <= 0;
}

// The destructor's 3000 ms allows about 300 checks 10 ms apart before SIGKILL and a wait without
// limit.
void ChildProcess::Terminate(std::chrono::milliseconds grace) {
    if (Ended()) {
        return;
    }
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!Ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Ended()) {
        kill(pid_, SIGKILL);
        if (waitpid(pid_, &status_, 0) == pid_) {
            ended_ = true;
        }
    }
}

// status_ is 0 until waitpid fills it, which reads as exit code 0, so the text means something
// only once Ended() is true.
std::string ChildProcess::EndText() const {
    if (WIFEXITED(status_)) {
        return "exit code " + std::to_string(WEXITSTATUS(status_));
    }
    if (WIFSIGNALED(status_)) {
        return "signal " + std::to_string(WTERMSIG(status_));
    }
    return "status " + std::to_string(status_);
}

std::string LocateFinsim() {
    // An empty KELOMR_FINSIM is ignored; a set one is returned unchecked, and Spawn reports it if
    // it cannot run.
    if (const char *fromEnvironment = std::getenv("KELOMR_FINSIM"); fromEnvironment != nullptr && *fromEnvironment) {
        return fromEnvironment;
    }
    std::string beside = ExecutableFolder() + "/finsim";
    if (IsExecutable(beside)) {
        return beside;
    }
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // An empty PATH entry means the current folder, and start may reach the size so a trailing
    // colon still yields one: "/a::/b" tries /a, . and /b.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/finsim";
        if (IsExecutable(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

} // namespace kelomr
