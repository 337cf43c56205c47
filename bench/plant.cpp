#include "bench/plant.h"

#include <utility>
#include <vector>

namespace bench {

namespace {

// The area code passed for DM in every WriteWords call here.
constexpr uint8_t AREA_DM = 0x82;

// Node 2 first when there is one: the simulator's FINS/TCP server is its
// first node, and the benchmarks reach node 2 over FINS/TCP.
std::vector<finsim::NodeConfig> Nodes(int count) {
    std::vector<finsim::NodeConfig> nodes;
    for (int node = 1; node <= count; ++node) {
        // For example, count 3 gives nodes 1, 2 and 3, which the swap below reorders to 2, 1 and
        // 3.
        nodes.push_back({0, static_cast<uint8_t>(node), finsim::Series::CS});
    }
    if (count >= 2) {
        std::swap(nodes[0], nodes[1]);
    }
    return nodes;
}

} // namespace

Plant::Plant(int nodes) : simulator_(std::make_unique<finsim::Simulator>(Nodes(nodes))) {
    if (!simulator_->Start("127.0.0.1")) {
        Die("the simulator does not start: " + simulator_->LastError());
    }
    ports_ = {simulator_->UdpPort(), simulator_->TcpPort()};
    std::vector<uint16_t> words(PRESET_WORDS);
    for (uint32_t i = 0; i < PRESET_WORDS; ++i) {
        // Word i holds i + 1, so word 0 holds 1 and word 2999 holds 3000.
        words[i] = static_cast<uint16_t>(i + 1);
    }
    for (int node = 1; node <= nodes; ++node) {
        simulator_->WriteWords(0, static_cast<uint8_t>(node), AREA_DM, 0, words.data(), words.size());
    }
}

std::unique_ptr<finsim::Simulator> UdpController(int node, uint32_t first, const std::vector<uint16_t> &words) {
    auto number = static_cast<uint8_t>(node);
    auto controller =
        std::make_unique<finsim::Simulator>(std::vector<finsim::NodeConfig>{{0, number, finsim::Series::CS}});
    // FINS/UDP on and FINS/TCP off, so only UdpPort is of use.
    controller->SetTransports(true, false);
    if (!controller->Start()) {
        Die("finsim: " + controller->LastError());
    }
    // The words go in after Start, at DM address `first` of this node.
    controller->WriteWords(0, number, AREA_DM, first, words.data(), words.size());
    return controller;
}

} // namespace bench
