// What the engine's side tells a Sparkplug B edge node about its devices:
// the calls SparkplugLink takes from any thread, as an interface, so that the
// front end that makes them can be tested without a broker.
#pragma once

#include <string>
#include <vector>

#include "host/sparkplug/session.h"

namespace kelomr {

class NodeLink {
  public:
    virtual ~NodeLink() = default;
    // A device answers (again), with the first reading of its metrics.
    virtual bool DeviceUp(std::string device, std::vector<sparkplug::Reading> readings) = 0;
    // A device no longer answers.
    virtual bool DeviceDown(std::string device, std::string reason) = 0;
    virtual bool Readings(std::string device, std::vector<sparkplug::Reading> readings) = 0;
    // A write a host asked for was refused or failed.
    virtual bool WriteFailed(std::string device, std::string metric, std::string reason) = 0;
};

} // namespace kelomr
