// Serving a request frame the same way for both transports: classified,
// counted, put through the faults, executed on its node, and answered now or,
// with a delay fault, when the answer is due.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/faults.h"
#include "sim/frame.h"
#include "sim/memory.h"
#include "sim/server_shared.h"

namespace finsim {

class Answering {
  public:
    Answering(NodeSet &nodes, ServerShared &shared, AnswerCarrier &carrier)
        : nodes_(nodes), shared_(shared), carrier_(carrier) {}

    void ServeFrame(const Peer &peer, const uint8_t *frame, size_t length);

    // Milliseconds until the next delayed answer is due (for the loop's
    // wait), -1 when none waits.
    int NextTimeout() const;
    // Carries the delayed answers that are due.
    void SendDue();

  private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Clock::time_point due;
        Peer peer;
        std::vector<uint8_t> bytes;
    };

    void TakeNewFaults();
    void SendAnswer(const Peer &peer, size_t length);
    void Emit(const Peer &peer, const uint8_t *bytes, size_t length);

    NodeSet &nodes_;
    ServerShared &shared_;
    AnswerCarrier &carrier_;
    FaultPlan plan_;
    std::deque<Pending> pending_;
    uint8_t answer_[MAX_FRAME];
    uint8_t spoilt_[MAX_FRAME];
};

} // namespace finsim
