/*
 * Holds each simulated node's memory as word regions sized by its series layout, and maps area
 * addresses onto them. Locate turns an address into a region index after range checks. ReadElement
 * and WriteElement then use that index, treating bit views as bits within words and flag areas as
 * 0 or 1. NodeSet keeps one memory per distinct network and node pair and routes frame addresses
 * to them.
 */
#include "sim/memory.h"

#include <algorithm>

#include "sim/end_codes.h"

namespace finsim {

NodeMemory::NodeMemory(const NodeConfig &config)
    : state(config.state), config_(config), layout_(&LayoutOf(config.series)) {
    regions_.reserve(layout_->regionCount);
    for (size_t i = 0; i < layout_->regionCount; ++i) {
        regions_.emplace_back(layout_->regions[i].size, 0);
    }
}

void NodeMemory::Clear() {
    for (std::vector<uint16_t> &region : regions_) {
        std::fill(region.begin(), region.end(), 0);
    }
}

uint16_t Locate(const AreaInfo &area, uint32_t address, uint8_t bit, uint32_t count, uint32_t *first) {
    const bool bits = area.kind == AreaKind::BIT;
    // A bit view needs a bit from 0 to 15; every other area needs bit 0.
    if (bits ? bit > 15 : bit != 0) {
        return END_ADDRESS_RANGE;
    }
    for (uint8_t i = 0; i < area.segmentCount; ++i) {
        const Segment &segment = area.segments[i];
        if (address < segment.first || address - segment.first >= segment.count) {
            continue;
        }
        const uint64_t scale = bits ? 16 : 1;
        // For a bit view, indices count bits: a segment with first 1000 and offset 100, at address
        // 1003 bit 5, gives start 3*16+5=53 and first 1600+53=1653, which is bit 5 of region word
        // 103.
        const uint64_t start = (uint64_t{address} - segment.first) * scale + bit;
        // For a bit view, count is in bits too; 64-bit arithmetic keeps large counts from
        // wrapping.
        if (start + count > uint64_t{segment.count} * scale) {
            return END_ADDRESS_EXCEEDED;
        }
        *first = static_cast<uint32_t>(segment.offset * scale + start);
        return END_NORMAL;
    }
    return END_ADDRESS_RANGE;
}

uint16_t ReadElement(const NodeMemory &memory, const AreaInfo &area, uint32_t index) {
    const std::vector<uint16_t> &region = memory.Region(area.region);
    if (area.kind == AreaKind::BIT) {
        return (region[index / 16] >> (index % 16)) & 1u;
    }
    return region[index];
}

void WriteElement(NodeMemory &memory, const AreaInfo &area, uint32_t index, uint16_t value) {
    std::vector<uint16_t> &region = memory.Region(area.region);
    if (area.kind == AreaKind::BIT) {
        const uint16_t mask = static_cast<uint16_t>(1u << (index % 16));
        region[index / 16] = static_cast<uint16_t>(value ? region[index / 16] | mask : region[index / 16] & ~mask);
        return;
    }
    region[index] = area.kind == AreaKind::FLAG ? static_cast<uint16_t>(value != 0) : value;
}

NodeSet::NodeSet(const std::vector<NodeConfig> &configs) {
    for (const NodeConfig &config : configs) {
        // For a duplicate network and node pair, the first config wins.
        if (Find(config.network, config.node) == nullptr) {
            nodes_.emplace_back(config);
        }
    }
    if (nodes_.empty()) {
        // An empty list still yields one default CS node, so At(0) and nodes_.front() always
        // exist.
        nodes_.emplace_back(NodeConfig{0, 1, Series::CS});
    }
}

NodeMemory *NodeSet::Find(uint8_t network, uint8_t node) {
    for (NodeMemory &memory : nodes_) {
        if (memory.Config().network == network && memory.Config().node == node) {
            return &memory;
        }
    }
    return nullptr;
}

NodeMemory *NodeSet::Route(uint8_t network, uint8_t node) {
    const uint8_t local = network == 0 ? nodes_.front().Config().network : network;
    if (node != 0) {
        return Find(local, node);
    }
    // Node 0 picks the first node on that network, in config order.
    for (NodeMemory &memory : nodes_) {
        if (memory.Config().network == local) {
            return &memory;
        }
    }
    return nullptr;
}

} // namespace finsim
