/*
 * The public face of the simulator: it owns the node memories and a Server over them, and forwards
 * start, stop, ports, faults and counters to that Server. It also gives host code word access to
 * node memory: reads and writes resolve the node, area and range first, then copy under the node
 * set's mutex, the same lock the image loader takes. HandleFrame answers one frame directly,
 * without the network.
 */
#include "sim/simulator.h"

#include "sim/commands.h"
#include "sim/image.h"
#include "sim/memory.h"
#include "sim/server.h"

namespace finsim {

Simulator::Simulator(const std::vector<NodeConfig> &nodes)
    : nodes_(std::make_unique<NodeSet>(nodes)), server_(std::make_unique<Server>(*nodes_)) {}

Simulator::~Simulator() {
    Stop();
}

// Takes effect at the next Start; a running server keeps its transports.
void Simulator::SetTransports(bool udp, bool tcp) {
    udp_ = udp;
    tcp_ = tcp;
}

// lastError_ is cleared first, so LastError reflects only this attempt.
bool Simulator::Start(const std::string &host, uint16_t udpPort, uint16_t tcpPort) {
    lastError_.clear();
    return server_->Start(host, udpPort, tcpPort, udp_, tcp_, &lastError_);
}

void Simulator::Stop() {
    server_->Stop();
}
uint16_t Simulator::UdpPort() const {
    return server_->UdpPort();
}
uint16_t Simulator::TcpPort() const {
    return server_->TcpPort();
}
std::string Simulator::LastError() const {
    return lastError_;
}
void Simulator::SetFaults(const Faults &faults) {
    server_->SetFaults(faults);
}
// areaReads lives in each NodeMemory, so it is summed under the node mutex and added to the
// server's counters.
Counters Simulator::GetCounters() const {
    Counters counters = server_->GetCounters();
    std::lock_guard<std::mutex> lock(nodes_->Mutex());
    for (size_t i = 0; i < nodes_->Count(); ++i) {
        counters.areaReads += nodes_->At(i).areaReads;
    }
    return counters;
}
void Simulator::ResetCounters() {
    server_->ResetCounters();
    std::lock_guard<std::mutex> lock(nodes_->Mutex());
    for (size_t i = 0; i < nodes_->Count(); ++i) {
        nodes_->At(i).areaReads = 0;
    }
}

namespace {

// The area and first element of a host-side access, or null if refused.
const AreaInfo *Resolve(NodeSet &nodes, uint8_t network, uint8_t node, uint8_t areaCode, uint32_t address, size_t count,
                        NodeMemory **memory, uint32_t *first) {
    *memory = nodes.Find(network, node);
    // A count above UINT32_MAX cannot be passed to Locate without truncation, so it is refused
    // here.
    if (*memory == nullptr || count > UINT32_MAX) {
        return nullptr;
    }
    const AreaInfo *area = FindArea((*memory)->Layout(), areaCode);
    // Host access is by word or flag only, so bit views are refused, as is any Locate end code
    // other than normal.
    if (area == nullptr || area->kind == AreaKind::BIT ||
        Locate(*area, address, 0, static_cast<uint32_t>(count), first) != 0) {
        return nullptr;
    }
    return area;
}

} // namespace

bool Simulator::ReadWords(uint8_t network, uint8_t node, uint8_t areaCode, uint32_t address, uint16_t *out,
                          size_t count) {
    NodeMemory *memory = nullptr;
    uint32_t first = 0;
    const AreaInfo *area = Resolve(*nodes_, network, node, areaCode, address, count, &memory, &first);
    // Checked after Resolve, so a zero count with a null buffer still succeeds for a valid
    // address.
    if (area == nullptr || (out == nullptr && count > 0)) {
        return false;
    }
    // Only the element copy holds the mutex.
    std::lock_guard<std::mutex> lock(nodes_->Mutex());
    for (size_t i = 0; i < count; ++i) {
        out[i] = ReadElement(*memory, *area, first + static_cast<uint32_t>(i));
    }
    return true;
}

bool Simulator::WriteWords(uint8_t network, uint8_t node, uint8_t areaCode, uint32_t address, const uint16_t *in,
                           size_t count) {
    NodeMemory *memory = nullptr;
    uint32_t first = 0;
    const AreaInfo *area = Resolve(*nodes_, network, node, areaCode, address, count, &memory, &first);
    if (area == nullptr || (in == nullptr && count > 0)) {
        return false;
    }
    // Every flag value is checked before any is written, so a bad value leaves the area unchanged.
    for (size_t i = 0; area->kind == AreaKind::FLAG && i < count; ++i) {
        if (in[i] > 1) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(nodes_->Mutex());
    for (size_t i = 0; i < count; ++i) {
        WriteElement(*memory, *area, first + static_cast<uint32_t>(i), in[i]);
    }
    return true;
}

bool Simulator::SetControllerState(uint8_t network, uint8_t node, const ControllerState &state) {
    // The lookup and the whole-state replacement both happen under the mutex.
    std::lock_guard<std::mutex> lock(nodes_->Mutex());
    NodeMemory *memory = nodes_->Find(network, node);
    if (memory == nullptr) {
        return false;
    }
    memory->state = state;
    return true;
}

bool Simulator::LoadImage(const std::string &path, std::string *error) {
    std::string ignored;
    // A null error pointer is allowed; the message then goes to a local string.
    return LoadImageFile(*nodes_, path, error != nullptr ? error : &ignored);
}

bool Simulator::SaveImage(const std::string &path, std::string *error) {
    std::string ignored;
    return SaveImageFile(*nodes_, path, error != nullptr ? error : &ignored);
}

// Null buffers yield an answer length of 0 before the frame reaches the command handler.
size_t Simulator::HandleFrame(const uint8_t *request, size_t length, uint8_t *answer, size_t capacity) {
    if (request == nullptr || answer == nullptr) {
        return 0;
    }
    return finsim::HandleFrame(*nodes_, request, length, answer, capacity);
}

} // namespace finsim
