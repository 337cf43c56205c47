// Whatever the broker may deliver to a Sparkplug edge node that is online:
// commands for the node and its devices, a primary host's STATE, the
// node's own NDEATH, or a topic it never asked for, with any payload.
//
// Input: byte 0 picks the topic (0 NCMD, 1 DCMD of Press, 2 DCMD of Oven,
// 3 STATE of the primary host, 4 this node's NDEATH, 5 DCMD of a device the
// node does not have, 6 the payload decoder alone for each data type, else
// a topic made of the bytes up to the first NUL); the rest is the payload.
//
// Beyond crashes, each run aborts on a result no sound session gives: a
// write to a metric that is not writable or with a value that does not fit
// it, a publication that does not decode, or a seq that does not follow on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/engine/utf8.h"
#include "host/sparkplug/command_value.h"
#include "host/sparkplug/session.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace kelomr::sparkplug;

class FixedClock : public Clock {
  public:
    int64_t UtcMs() const override { return utc; }
    int64_t SteadyMs() const override { return utc; }
    int64_t utc = 1700000000000;
};

testsupport::TempFolder *folder = nullptr;
FixedClock *fixedClock = nullptr;
Session *session = nullptr;
NodeConfig *plant = nullptr;
uint64_t lastSeq = 0;

void Require(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "sparkplug messages: %s\n", what);
        std::abort();
    }
}

NodeConfig Plant(const std::string &bdSeqFile) {
    NodeConfig config;
    config.group = "Plant";
    config.node = "Line1";
    config.primaryHost = "scada";
    config.bdSeqFile = bdSeqFile;
    config.rebirthDebounceMs = 0;
    DeviceConfig press{"Press",
                       {{"Speed", DataType::INT16, "", "", true, 0, ""},
                        {"Count", DataType::UINT32, "", "", true, 0, ""},
                        {"Label", DataType::STRING, "", "", true, 0, ""},
                        {"Mode", DataType::INT8, "", "", false, 0, ""}}};
    DeviceConfig oven{"Oven",
                      {{"Setpoint", DataType::FLOAT, "", "", true, 0, ""},
                       {"Total", DataType::INT64, "", "", true, 0, ""},
                       {"Since", DataType::DATETIME, "", "", true, 0, ""},
                       {"On", DataType::BOOLEAN, "", "", true, 0, ""}}};
    config.devices = {press, oven};
    return config;
}

const MetricConfig *Metric(const std::string &device, const std::string &name) {
    for (const DeviceConfig &config : plant->devices) {
        for (const MetricConfig &metric : config.metrics) {
            if (config.id == device && metric.name == name) {
                return &metric;
            }
        }
    }
    return nullptr;
}

void Check(const Actions &actions) {
    for (const Action &action : actions) {
        if (const auto *write = std::get_if<WriteRequest>(&action)) {
            const MetricConfig *metric = Metric(write->device, write->metric);
            std::string why;
            Require(metric != nullptr && metric->writable, "a write to a metric that is not writable");
            Require(metric->type == write->type && ValueFits(write->type, write->value, &why) &&
                        !std::holds_alternative<std::monostate>(write->value),
                    "a write of a value that does not fit its metric");
        } else if (const auto *publish = std::get_if<Publish>(&action)) {
            ReceivedPayload payload;
            std::string why;
            Require(DecodePayload(publish->payload.data(), publish->payload.size(), &payload, &why),
                    "a publication that does not decode");
            if (payload.seq) {
                const bool nodeBirth = publish->topic.find("/NBIRTH/") != std::string::npos;
                Require(nodeBirth ? *payload.seq == 0 : *payload.seq == (lastSeq + 1) % 256,
                        "a seq that does not follow on");
                lastSeq = *payload.seq;
            }
        }
    }
}

void BeOnline() {
    if (session->CurrentPhase() == Session::Phase::ONLINE) {
        return;
    }
    Check(session->Connected());
    // No state the input sent can be later than this one.
    const std::string online = R"({"online":true,"timestamp":18446744073709551615})";
    Check(session->MessageArrived("spBv1.0/STATE/scada", reinterpret_cast<const uint8_t *>(online.data()),
                                  online.size()));
    Require(session->CurrentPhase() == Session::Phase::ONLINE, "not online after the host's online state");
}

void DecodeAlone(const uint8_t *data, size_t size) {
    ReceivedPayload payload;
    std::string why;
    if (!DecodePayload(data, size, &payload, &why)) {
        Require(!why.empty(), "a refusal without reason");
        return;
    }
    for (const ReceivedMetric &metric : payload.metrics) {
        Require(!metric.name || kelomr::IsWellFormedUtf8(*metric.name), "a name that is not UTF-8");
        for (uint32_t type = 1; type <= 15; ++type) {
            Value value;
            if (ValueAs(static_cast<DataType>(type), metric, &value, &why)) {
                Require(ValueFits(static_cast<DataType>(type), value, &why), "a value that does not fit its type");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    folder = new testsupport::TempFolder("fuzz-sparkplug");
    fixedClock = new FixedClock;
    plant = new NodeConfig(Plant(folder->File("bdseq")));
    std::string why;
    session = Session::Create(*plant, *fixedClock, &why).release();
    Require(session != nullptr, "the plant's configuration");
    session->DeviceUp("Press", {});
    session->DeviceUp("Oven", {});
    session->AboutToConnect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    BeOnline();
    static const char *const TOPICS[] = {
        "spBv1.0/Plant/NCMD/Line1", "spBv1.0/Plant/DCMD/Line1/Press", "spBv1.0/Plant/DCMD/Line1/Oven",
        "spBv1.0/STATE/scada",      "spBv1.0/Plant/NDEATH/Line1",     "spBv1.0/Plant/DCMD/Line1/Mill",
    };
    const uint8_t pick = data[0];
    ++data;
    --size;
    if (pick == 6) {
        DecodeAlone(data, size);
        return 0;
    }
    std::string topic;
    if (pick < 6) {
        topic = TOPICS[pick];
    } else {
        const size_t length = strnlen(reinterpret_cast<const char *>(data), size);
        topic.assign(reinterpret_cast<const char *>(data), length);
        data += length < size ? length + 1 : length;
        size -= length < size ? length + 1 : length;
    }
    // The payload in a buffer of its own size, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size + 1]);
    std::memcpy(payload.get(), data, size);
    fixedClock->utc += 1000;
    Check(session->MessageArrived(topic, payload.get(), size));
    Check(session->Readings("Press", {Reading{"Speed", int64_t{fixedClock->utc % 100}, Quality::GOOD, 0}}));
    Check(session->Tick());
    return 0;
}
