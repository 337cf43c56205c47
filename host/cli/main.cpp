// kelomr: a command-line host for the KelOMR driver.
#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/help_text.h"
#include "host/cli/options.h"

#ifndef KELOMR_VERSION
// Used when the build does not define the version.
#define KELOMR_VERSION "unknown"
#endif

namespace {

// Shows help for the command given, or, with "help NAME", for that named command. An unknown NAME
// ends with EXIT_USAGE.
int ShowHelp(const kelomr::Options &options) {
    kelomr::Command about = options.command;
    if (about == kelomr::Command::HELP && !options.operands.empty()) {
        // For example, "kelomr help read" shows the help for read.
        auto named = kelomr::CommandNamed(options.operands.front());
        if (!named) {
            std::fprintf(stderr, "kelomr: no help for '%s'; try kelomr --help\n", options.operands.front().c_str());
            return kelomr::EXIT_USAGE;
        }
        about = *named;
    }
    std::fputs(kelomr::HelpText(about).c_str(), stdout);
    return kelomr::EXIT_ALL_GOOD;
}

// HELP and NONE reach the default branch and show help.
int Run(const kelomr::Options &options) {
    switch (options.command) {
    case kelomr::Command::INFO:
        return kelomr::RunInfo(options);
    case kelomr::Command::READ:
        return kelomr::RunRead(options);
    case kelomr::Command::WRITE:
        return kelomr::RunWrite(options);
    case kelomr::Command::POLL:
        return kelomr::RunPoll(options);
    case kelomr::Command::DEMO:
        return kelomr::RunDemo(options);
    case kelomr::Command::MQTT:
        return kelomr::RunMqtt(options);
    case kelomr::Command::SPARKPLUG:
        return kelomr::RunSparkplug(options);
    case kelomr::Command::CHECK:
        return kelomr::RunCheck(options);
    default:
        return ShowHelp(options);
    }
}

} // namespace

int main(int argc, char **argv) {
    // argv[0], the program name, is skipped.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    kelomr::Options options;
    std::string error;
    if (!kelomr::ParseOptions(arguments, &options, &error)) {
        std::fprintf(stderr, "kelomr: %s\nTry 'kelomr --help'.\n", error.c_str());
        return kelomr::EXIT_USAGE;
    }
    // --version is checked before a command is required, so "kelomr --version" works on its own.
    if (options.version) {
        std::printf("kelomr %s\n", KELOMR_VERSION);
        return kelomr::EXIT_ALL_GOOD;
    }
    // A bare invocation prints the general help to stderr and fails; with --help it succeeds
    // instead.
    if (options.command == kelomr::Command::NONE && !options.help) {
        std::fputs(kelomr::HelpText(kelomr::Command::NONE).c_str(), stderr);
        std::fprintf(stderr, "kelomr: name a command\n");
        return kelomr::EXIT_USAGE;
    }
    // "kelomr read --help" shows read's help, because ShowHelp starts from options.command.
    if (options.help) {
        return ShowHelp(options);
    }
    return Run(options);
}
