// The finsim command: options, start-up lines, ready file, image and stop.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "tests/sim/fins_test_client.h"
#include "tests/support/temp_folder.h"

// Handed to posix_spawn so the child runs with the test process's own environment.
extern char **environ;

namespace {

using namespace fins_test;

// finsim as a child process with its standard output and error captured.
class Finsim {
  public:
    // Each of the child's standard output and error is one end of its own pipe, and the test keeps
    // the read ends. Failed EXPECT checks do not stop construction, so a failed spawn surfaces
    // later as a wrong exit status or empty output.
    explicit Finsim(const std::vector<std::string> &arguments) {
        int outPipe[2], errPipe[2];
        EXPECT_EQ(::pipe(outPipe), 0);
        EXPECT_EQ(::pipe(errPipe), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        // The child gets no copy of the read ends.
        posix_spawn_file_actions_addclose(&actions, outPipe[0]);
        posix_spawn_file_actions_addclose(&actions, errPipe[0]);
        std::vector<char *> argv{const_cast<char *>(FINSIM_PATH)};
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        argv.push_back(nullptr);
        // argv[0] is FINSIM_PATH itself, and argv ends with the null pointer that posix_spawn
        // requires.
        EXPECT_EQ(posix_spawn(&pid_, FINSIM_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        // The parent closed its write ends just above, so a read on these returns end-of-file once
        // the child has exited and no copy of a write end is left open.
        out_ = outPipe[0];
        err_ = errPipe[0];
    }
    // A child still running is killed with SIGKILL and reaped through Wait, which also drains both
    // pipes before they are closed.
    ~Finsim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(out_);
        ::close(err_);
    }
    // Standard output up to and including a line that starts with prefix.
    bool ReadUntil(const std::string &prefix, int waitMs = 10000) {
        // Rescans the whole of out on each pass, then waits in poll for more output until the
        // deadline. The lines.good() test skips an unfinished last line: with out holding "finsim:
        // rea", getline hits end-of-file and no match is made until the newline arrives.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (true) {
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);) {
                // rfind(prefix, 0) == 0 is a starts-with test.
                if (line.rfind(prefix, 0) == 0 && lines.good()) {
                    return true;
                }
            }
            // The time left is recomputed on each pass, so the whole call takes at most about
            // waitMs.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{out_, POLLIN, 0};
            // Either the deadline has passed or poll timed out, failed or was interrupted; all of
            // these count as not found.
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char chunk[512];
            // Zero means the child closed its output (usually because it exited) before printing
            // the line.
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0) {
                return false;
            }
            out.append(chunk, static_cast<size_t>(got));
        }
    }
    void Signal(int signal) { ::kill(pid_, signal); }
    // Exit status, reading what is left of both outputs.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        out += Drain(out_);
        err += Drain(err_);
        // Shell-style status: the exit code, or 128 plus the signal number, so a child killed by
        // SIGKILL (9) yields 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    uint16_t PortOf(const std::string &transport) const {
        const std::string key = "finsim: " + transport + " 127.0.0.1:";
        const size_t at = out.find(key);
        return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(out.substr(at + key.size())));
    }
    // Everything read so far. out grows in ReadUntil and Wait, err only in Wait.
    std::string out, err;

  private:
    // Blocking reads until end-of-file or an error. It is only called after the child has been
    // reaped.
    static std::string Drain(int fd) {
        std::string text;
        char chunk[512];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
            text.append(chunk, static_cast<size_t>(got));
        }
        return text;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

// A file that cannot be opened yields an empty string, which the callers check for or compare
// against.
std::string ReadFile(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every bad option must make finsim exit with status 2, name the problem and --help on standard
// error, and print nothing on standard output.
TEST(FinsimCommand, RefusesBadOptions) {
    struct Case {
        std::vector<std::string> arguments;
        const char *message;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--udp"}, "--udp needs a port"},
        {{"--udp", "70000"}, "bad value '70000' for --udp"},
        {{"--tcp=abc"}, "bad value 'abc' for --tcp"},
        {{"--node", "0.0"}, "bad value '0.0' for --node"},
        {{"--node", "0.255"}, "bad value '0.255' for --node"},
        {{"--node", "0.1:plc"}, "bad value '0.1:plc' for --node"},
        {{"--node", "0.1", "--node", "0.1:cv"}, "node 0.1 given twice"},
        {{"--drop-rate", "1.5"}, "bad value '1.5' for --drop-rate"},
        {{"--delay", "-1"}, "bad value '-1' for --delay"},
        {{"--stale=yes"}, "--stale takes no value"},
        {{"--animate", "DM"}, "bad value 'DM' for --animate"},
        {{"--no-udp", "--no-tcp"}, "leave nothing to serve"},
        {{"--mode", "stop"}, "bad value 'stop' for --mode: expected run, monitor or program"},
        {{"--fatal-error", "0x10000"}, "bad value '0x10000' for --fatal-error"},
        {{"--non-fatal-error", "-1"}, "bad value '-1' for --non-fatal-error"},
    };
    for (const Case &c : cases) {
        // A fresh child for each case; Wait collects all of its output.
        Finsim finsim(c.arguments);
        EXPECT_EQ(finsim.Wait(), 2) << c.message;
        EXPECT_NE(finsim.err.find(c.message), std::string::npos) << finsim.err;
        EXPECT_NE(finsim.err.find("--help"), std::string::npos) << finsim.err;
        EXPECT_EQ(finsim.out, "");
    }
}

// Each option must appear in the --help text and, in roff form, in the manual.
TEST(FinsimCommand, HelpAndManualNameEveryOption) {
    Finsim finsim({"--help"});
    EXPECT_EQ(finsim.Wait(), 0);
    const std::string manual = ReadFile(FINSIM_MANUAL);
    ASSERT_FALSE(manual.empty()) << FINSIM_MANUAL;
    for (const char *option : {"--host",
                               "--udp",
                               "--tcp",
                               "--no-udp",
                               "--no-tcp",
                               "--node",
                               "--image",
                               "--save",
                               "--drop-every",
                               "--drop-rate",
                               "--seed",
                               "--delay",
                               "--busy",
                               "--stale",
                               "--malformed-every",
                               "--duplicate-every",
                               "--animate",
                               "--ready-file",
                               "--mode",
                               "--fatal-error",
                               "--non-fatal-error"}) {
        EXPECT_NE(finsim.out.find(option), std::string::npos) << option;
        // roff writes a hyphen-minus as \-.
        std::string roff;
        for (const char *c = option; *c != '\0'; ++c) {
            // "--udp" becomes "\-\-udp".
            roff += *c == '-' ? std::string("\\-") : std::string(1, *c);
        }
        EXPECT_NE(manual.find(roff), std::string::npos) << option << " in " << FINSIM_MANUAL;
    }
}

TEST(FinsimCommand, ServesAnimatesAndSavesOnStop) {
    const testsupport::TempFolder folder("finsim");
    // The "node 0.2" line directs the lines after it to node 0.2, so DM 1 of node 0.2 holds 5.
    const std::string image = folder.WriteFile("in.txt", "DM 100 0x1234\nnode 0.2\nDM 1 5\n");
    const std::string saved = folder.File("out.txt"), ready = folder.File("ready");
    Finsim finsim({"--node", "0.1", "--node=0.2:cv", "--image", image, "--save", saved, "--ready-file", ready,
                   "--animate", "dm:7"});
    // The port lines come before the ready line, so PortOf can find them once this returns.
    ASSERT_TRUE(finsim.ReadUntil("finsim: ready")) << finsim.out;
    const uint16_t udp = finsim.PortOf("udp"), tcp = finsim.PortOf("tcp");
    ASSERT_NE(udp, 0) << finsim.out;
    ASSERT_NE(tcp, 0) << finsim.out;
    EXPECT_EQ(ReadFile(ready), "udp " + std::to_string(udp) + "\ntcp " + std::to_string(tcp) + "\n");

    UdpClient client(udp);
    EXPECT_EQ(AnswerWords(client.Exchange(Command(0x01, 0x01, AreaParams(0x82, 100, 0, 1)))),
              std::vector<uint16_t>{0x1234});
    EXPECT_EQ(AnswerWords(client.Exchange(Command(0x01, 0x01, AreaParams(0x82, 1, 0, 1), {0, 2, 0}))),
              std::vector<uint16_t>{5});
    // Writes 42 to DM 200, which must show up in the saved image.
    EXPECT_EQ(EndCode(client.Exchange(Command(0x01, 0x02, Concat(AreaParams(0x82, 200, 0, 1), Words({42}))))), 0);
    TcpClient tcpClient(tcp);
    EXPECT_EQ(tcpClient.Handshake(0).error, 0u);

    // The animated word counts up: wait until it has moved twice.
    std::vector<uint16_t> seen;
    // At most 100 reads, 50 ms apart, collecting each new value. Three distinct values mean two
    // moves, and the second move must be a step of one (the cast makes 0xFFFF followed by 0 pass).
    for (int i = 0; i < 100 && seen.size() < 3; ++i) {
        const std::vector<uint16_t> now = AnswerWords(client.Exchange(Command(0x01, 0x01, AreaParams(0x82, 7, 0, 1))));
        ASSERT_EQ(now.size(), 1u);
        if (seen.empty() || seen.back() != now[0]) {
            seen.push_back(now[0]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], static_cast<uint16_t>(seen[1] + 1));

    // SIGTERM must end the run with status 0 and write the image. 0x1234 comes back in decimal as
    // 4660.
    finsim.Signal(SIGTERM);
    EXPECT_EQ(finsim.Wait(), 0) << finsim.err;
    const std::string text = ReadFile(saved);
    EXPECT_NE(text.find("DM 200 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DM 100 4660\n"), std::string::npos) << text;
    EXPECT_NE(text.find("node 0.2\nDM 1 5\n"), std::string::npos) << text;
}

TEST(FinsimCommand, FixedPortsAndOneTransport) {
    // The simulator is started only to obtain a free UDP port, then stopped so finsim can bind
    // that port with --udp.
    finsim::Simulator probe;
    ASSERT_TRUE(probe.Start());
    const uint16_t port = probe.UdpPort();
    probe.Stop();
    Finsim finsim({"--udp", std::to_string(port), "--no-tcp", "--busy", "1"});
    ASSERT_TRUE(finsim.ReadUntil("finsim: ready")) << finsim.err;
    EXPECT_EQ(finsim.PortOf("udp"), port);
    EXPECT_EQ(finsim.out.find("finsim: tcp"), std::string::npos);
    UdpClient client(port);
    // With --busy given, the status read answers 0x0204 instead of 0.
    EXPECT_EQ(EndCode(client.Exchange(Command(0x06, 0x01, {}))), 0x0204) << "fault options reach the server";
    finsim.Signal(SIGINT);
    EXPECT_EQ(finsim.Wait(), 0);
}

// Each node must report the same mode and error words in the first six bytes of its status answer.
TEST(FinsimCommand, ModeAndErrorDataReachEveryNodesStatus) {
    Finsim finsim({"--no-tcp", "--node", "0.1:cs", "--node", "0.2:cv", "--mode", "program", "--fatal-error", "0x8000",
                   "--non-fatal-error", "64"});
    ASSERT_TRUE(finsim.ReadUntil("finsim: ready")) << finsim.err;
    UdpClient client(finsim.PortOf("udp"));
    for (uint8_t node : {1, 2}) {
        const Bytes status = client.Exchange(Command(0x06, 0x01, {}, {0, node, 0}));
        ASSERT_EQ(EndCode(status), 0x0000);
        const Bytes data = AnswerData(status);
        ASSERT_GE(data.size(), 6u);
        // 64 appears as 00 40, so --non-fatal-error takes a decimal value just as --fatal-error
        // takes 0x8000.
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), (Bytes{0x00, 0x00, 0x80, 0x00, 0x00, 0x40}))
            << "stopped, program mode, fatal 8000, non-fatal 0040";
    }
    finsim.Signal(SIGINT);
    EXPECT_EQ(finsim.Wait(), 0);
}

TEST(FinsimCommand, BadImageStopsTheStart) {
    const testsupport::TempFolder folder("finsim");
    const std::string image = folder.WriteFile("bad-image.txt", "DM 1 1\nQQ 1 1\n");
    Finsim finsim({"--image", image});
    EXPECT_EQ(finsim.Wait(), 1);
    EXPECT_NE(finsim.err.find(image + ":2: unknown area 'QQ'"), std::string::npos) << finsim.err;
}

} // namespace
