// What a host application says of itself on spBv1.0/STATE/HOST: a JSON
// object {"online": true, "timestamp": 1700000000000}. Its birth and its
// will share one timestamp, so an older timestamp is an older message.
#pragma once

#include <cstdint>
#include <string>

namespace kelomr::sparkplug {

struct HostState {
    bool online = false;
    // UTC milliseconds.
    uint64_t timestamp = 0;
};

// False with the reason unless the payload is a JSON object with "online" a
// boolean and "timestamp" a whole number from 0 up; other keys are left alone.
bool ParseHostState(const std::string &payload, HostState *state, std::string *why);

} // namespace kelomr::sparkplug
