// A thread that runs an MQTT client's network loop. Stop signals (SIGINT,
// SIGTERM) are blocked in it: they are for the program's own thread, and
// never cut the network calls short.
#pragma once

#include <functional>
#include <thread>

namespace kelomr {

std::thread StartNetworkThread(std::function<void()> work);

} // namespace kelomr
