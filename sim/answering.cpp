/*
 * Serves one request frame at a time. Classify picks the node, and the shared counters are bumped
 * along the way. The fault plan then decides between dropping, answering busy and serving
 * normally. The command runs under the node set's mutex, and the answer goes out, possibly
 * malformed, preceded by a stale copy, duplicated or delayed. Delayed bytes are copied into
 * pending_, and the owner's loop waits by NextTimeout and then calls SendDue.
 */
#include "sim/answering.h"

#include "sim/commands.h"
#include "sim/end_codes.h"

namespace finsim {

void Answering::TakeNewFaults() {
    // exchange(false) reads and clears the flag in one step, so a change flagged after it is taken
    // at the next frame. The faults themselves are copied under their mutex.
    if (shared_.faultsChanged.exchange(false)) {
        std::lock_guard<std::mutex> lock(shared_.faultsMutex);
        plan_.Set(shared_.faults);
    }
}

void Answering::ServeFrame(const Peer &peer, const uint8_t *frame, size_t length) {
    NodeMemory *node = nullptr;
    const Verdict verdict = Classify(nodes_, frame, length, &node);
    // Unusable or foreign frames are only counted; they never reach the request counter or the
    // fault plan.
    if (verdict == Verdict::UNUSABLE || verdict == Verdict::NOT_FOR_US) {
        Bump(verdict == Verdict::UNUSABLE ? shared_.unusable : shared_.notForUs);
        return;
    }
    Bump(shared_.requests);
    TakeNewFaults();
    const RequestFate fate = plan_.OnRequest();
    if (fate == RequestFate::DROP) {
        Bump(shared_.dropped);
        return;
    }
    if (fate == RequestFate::BUSY) {
        // A busy fault skips the command entirely. A busy answer is sent only when the frame asks
        // for an answer.
        if (verdict == Verdict::ANSWER) {
            Bump(shared_.busySent);
            Emit(peer, answer_, BeginAnswer(frame, END_BUSY, answer_, sizeof answer_));
        }
        return;
    }
    size_t written = 0;
    {
        // The command runs even when the frame gets no answer. The lock covers only execution, not
        // sending.
        std::lock_guard<std::mutex> lock(nodes_.Mutex());
        written = ExecuteCommand(*node, frame, length, answer_, sizeof answer_);
    }
    if (verdict == Verdict::ANSWER) {
        SendAnswer(peer, written);
    }
}

void Answering::SendAnswer(const Peer &peer, size_t length) {
    const AnswerPlan plan = plan_.OnAnswer();
    if (plan.malformation != Malformation::NONE) {
        Bump(shared_.malformedSent);
        Emit(peer, spoilt_, Malform(plan.malformation, answer_, length, spoilt_));
        return;
    }
    // The stale copy goes out first from spoilt_, and the real answer still follows it.
    if (plan.stale) {
        Bump(shared_.staleSent);
        Emit(peer, spoilt_, MakeStale(answer_, length, spoilt_));
    }
    // Counted before sending, so that a client holding the answer sees the count.
    Bump(shared_.answered);
    if (plan.duplicate) {
        Bump(shared_.duplicatesSent);
    }
    Emit(peer, answer_, length);
    if (plan.duplicate) {
        Emit(peer, answer_, length);
    }
}

void Answering::Emit(const Peer &peer, const uint8_t *bytes, size_t length) {
    // The delay is read at each emit. The bytes are copied because answer_ and spoilt_ are reused
    // by the next frame.
    const int delay = plan_.Current().delayMs;
    if (delay > 0) {
        pending_.push_back(
            {Clock::now() + std::chrono::milliseconds(delay), peer, std::vector<uint8_t>(bytes, bytes + length)});
        return;
    }
    carrier_.Carry(peer, bytes, length);
}

int Answering::NextTimeout() const {
    if (pending_.empty()) {
        return -1;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.front().due - Clock::now());
    // Rounds up by one millisecond so that the wait does not end just before the answer is due; an
    // overdue answer gives 0. For example, 2.4 ms left casts to 2 and returns 3.
    return wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
}

void Answering::SendDue() {
    const Clock::time_point now = Clock::now();
    // Only the front is examined, so queued answers leave in the order they were queued.
    while (!pending_.empty() && pending_.front().due <= now) {
        const Pending &next = pending_.front();
        carrier_.Carry(next.peer, next.bytes.data(), next.bytes.size());
        pending_.pop_front();
    }
}

} // namespace finsim
