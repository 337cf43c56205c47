// The command line: a command, its operands, and the flags that may appear
// before or after them. Each flag belongs to the commands it makes sense for;
// any other use is a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelomr {

enum class Command { NONE, HELP, INFO, READ, WRITE, POLL, DEMO, MQTT, SPARKPLUG, CHECK };
enum class Format { AUTO, TABLE, CSV, JSON, INFLUX };

struct Options {
    Command command = Command::NONE;
    std::string commandName;
    std::vector<std::string> operands;

    int instance = 1;
    std::string dir;
    int timeout = 100; // units of 10 ms
    std::string driver;
    bool verbose = false;
    bool quiet = false;
    std::optional<int> count; // read: block size; poll: rounds
    std::optional<int> valueType;
    std::string file;
    std::string tagsFile;  // read, write, poll, mqtt, sparkplug, check: the tag file (CSV) whose names they take
    std::string statsFile; // poll: the statistics as JSON
    std::optional<int> intervalMs;
    Format format = Format::AUTO;
    int seconds = 0; // demo: 0 runs until Ctrl-C
    bool tcp = false;
    bool raw = false;
    int maxGap = 16; // read and poll: words between tags read as one block
    bool tagByTag = false;
    // read, poll, demo and mqtt: 0 gives each controller a worker of its
    // own; N at most N, 1 reads every station in turn
    int workers = 0;
    // mqtt: the broker, its credentials, the topics and the tags it may write
    std::string broker = "mqtt://localhost";
    std::string cafile;
    std::string username;
    std::string passwordFile;
    std::string prefix = "kelomr";
    int republishSeconds = 60;
    std::vector<std::string> writable;
    // sparkplug: the edge node's ids, the host it waits for, how long it
    // keeps readings no host sees, and where its bdSeq is kept
    std::string group;
    std::string node;
    std::string primaryHost;
    int storeMinutes = 10;
    std::string stateFile;
    bool help = false;
    bool version = false;
};

// False with a message naming the offending argument.
bool ParseOptions(const std::vector<std::string> &arguments, Options *options, std::string *error);

std::optional<Command> CommandNamed(const std::string &name);

} // namespace kelomr
