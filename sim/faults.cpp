/*
 * Decides which test faults hit each request and answer, and builds the altered answer frames. Set
 * takes the fault settings and resets the counters and the random generator. OnRequest counts
 * requests to choose a drop or a busy answer, and OnAnswer counts answers to choose a malformation
 * or the stale and duplicate extras. Malform and MakeStale copy an answer into out and change only
 * the copy.
 */
#include "sim/faults.h"

#include <cstring>

#include "sim/frame.h"

namespace finsim {
namespace {

bool Every(int n, uint64_t count) {
    // An n of 0 or less turns the fault off. Counts start at 1, so n=3 fires on the 3rd, 6th and
    // 9th.
    return n > 0 && count % static_cast<uint64_t>(n) == 0;
}

} // namespace

void FaultPlan::Set(const Faults &faults) {
    faults_ = faults;
    requests_ = 0;
    answers_ = 0;
    malformed_ = 0;
    busyLeft_ = faults.busyCount > 0 ? faults.busyCount : 0;
    // The same seed gives the same drop sequence after each Set.
    random_.seed(faults.seed);
}

RequestFate FaultPlan::OnRequest() {
    ++requests_;
    if (Every(faults_.dropEvery, requests_)) {
        return RequestFate::DROP;
    }
    // The random draw is taken only for requests not already dropped by count.
    if (faults_.dropRate > 0 && std::generate_canonical<double, 32>(random_) < faults_.dropRate) {
        return RequestFate::DROP;
    }
    // A dropped request does not use up a busy answer.
    if (busyLeft_ > 0) {
        --busyLeft_;
        return RequestFate::BUSY;
    }
    return RequestFate::SERVE;
}

AnswerPlan FaultPlan::OnAnswer() {
    ++answers_;
    AnswerPlan plan;
    if (Every(faults_.malformedEvery, answers_)) {
        constexpr Malformation MALFORMATIONS[] = {Malformation::TRUNCATED, Malformation::COMMAND_ICF,
                                                  Malformation::WRONG_SOURCE};
        // Cycles truncated, command ICF, wrong source, then truncated again. A malformed answer
        // gets no stale or duplicate extra.
        plan.malformation = MALFORMATIONS[malformed_++ % 3];
        return plan;
    }
    plan.stale = faults_.staleBeforeAnswer;
    plan.duplicate = Every(faults_.duplicateEvery, answers_);
    return plan;
}

size_t Malform(Malformation how, const uint8_t *answer, size_t length, uint8_t *out) {
    std::memcpy(out, answer, length);
    switch (how) {
    case Malformation::TRUNCATED:
        // Keeps the bytes up to and including the first command code byte.
        return length < COMMAND_OFFSET + 1 ? length : COMMAND_OFFSET + 1;
    case Malformation::COMMAND_ICF:
        out[ICF] = static_cast<uint8_t>(out[ICF] & ~ICF_RESPONSE);
        return length;
    case Malformation::WRONG_SOURCE:
        out[SA1] = static_cast<uint8_t>(out[SA1] + 1);
        return length;
    case Malformation::NONE:
        break;
    }
    return length;
}

size_t MakeStale(const uint8_t *answer, size_t length, uint8_t *out) {
    std::memcpy(out, answer, length);
    // The SID wraps from 0 to 255, and the data is inverted so it differs from the real answer.
    out[SID] = static_cast<uint8_t>(out[SID] - 1);
    for (size_t i = ANSWER_DATA_OFFSET; i < length; ++i) {
        out[i] = static_cast<uint8_t>(~out[i]);
    }
    return length;
}

} // namespace finsim
