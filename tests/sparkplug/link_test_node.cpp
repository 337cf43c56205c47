// An edge node in a process of its own, for the tests that kill it: the
// link with the test plant, both devices up, until SIGTERM or SIGINT (a
// clean stop, exit 0) or a kill. What the link tells goes to standard
// error, a line each.
//
//   link_test_node BROKER_URL BDSEQ_FILE CLIENT_ID
#include <csignal>
#include <cstdio>
#include <iostream>

#include "host/mqtt/sparkplug_link.h"
#include "host/sparkplug/system_clock.h"
#include "tests/sparkplug/link_plant.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: link_test_node BROKER_URL BDSEQ_FILE CLIENT_ID\n";
        return 64;
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    kelomr::SparkplugLinkSettings settings;
    std::string why;
    if (!kelomr::ParseBrokerUrl(argv[1], &settings.login.broker, &why)) {
        std::cerr << why << "\n";
        return 64;
    }
    settings.login.clientId = argv[3];
    kelomr::sparkplug::SystemClock clock;
    kelomr::SparkplugLinkHooks hooks;
    hooks.log = [](kelomr::sparkplug::LogLevel, const std::string &text) { std::cerr << text << std::endl; };
    auto link = kelomr::SparkplugLink::Open(settings, sparkplugtest::LinkPlant(argv[2]), clock, hooks, &why);
    if (!link) {
        std::cerr << why << "\n";
        return 69;
    }
    for (const char *device : {"Press", "Oven"}) {
        link->DeviceUp(device, sparkplugtest::FirstReadings(device, clock.UtcMs()));
    }
    link->Start();
    int signal = 0;
    sigwait(&stops, &signal);
    link->Stop();
    std::cerr << "stopped" << std::endl;
    return 0;
}
