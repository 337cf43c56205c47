// The controllers the benchmarks talk to: finsim's Simulator on a thread of
// the benchmark process, serving CS-series nodes 0.1 to 0.N over FINS/UDP and
// FINS/TCP on loopback, with the words the benchmarks read preset.
#pragma once

#include <memory>
#include <vector>

#include "bench/driver_session.h"
#include "sim/simulator.h"

namespace bench {

class Plant {
  public:
    explicit Plant(int nodes = 2);
    Ports GetPorts() const { return ports_; }
    finsim::Simulator &Simulator() { return *simulator_; }

  private:
    std::unique_ptr<finsim::Simulator> simulator_;
    Ports ports_{};
};

// DM words 0 to 2999 of a node hold their own address plus one.
constexpr uint32_t PRESET_WORDS = 3000;

// A controller of its own, CS-series node 0.`node` on a free FINS/UDP
// loopback port, with `words` in DM from `first`; the benchmark dies when
// it does not start.
std::unique_ptr<finsim::Simulator> UdpController(int node, uint32_t first, const std::vector<uint16_t> &words);

} // namespace bench
