// A plant for the engine in-process: healthy controllers, each a finsim
// Simulator on a thread of its own, and silent ones behind a port that
// never answers, with the station file and routes to reach them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/engine/engine.h"
#include "sim/simulator.h"
#include "tests/support/silent_peer.h"
#include "tests/support/temp_folder.h"

namespace enginetest {

constexpr uint8_t AREA_DM = 0x82;

// Driver texts and notices as a listener hears them.
class RecordingLog : public kelomr::LogListener {
  public:
    struct Text {
        int level;
        std::string text;
        kelomr::LogContext context;
    };
    void DriverText(int level, const std::string &text, const kelomr::LogContext &context) override;
    void CallEnded(const kelomr::LogContext &) override {}
    void Notice(kelomr::NoticeLevel, const std::string &text) override;
    std::vector<Text> Texts() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Text> texts_;
};

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Stations 1 to `healthy` answer, each on a simulator of its own; the
    // stations listed in `silent` never answer.
    void MakePlant(int healthy, const std::vector<int> &silent = {});
    // Settings that reach the plant; `timeout` in units of 10 ms.
    kelomr::EngineSettings Settings(int timeout = 10);
    std::unique_ptr<kelomr::Engine> Open(const kelomr::EngineSettings &settings);
    // Opened with `tags` set and started; null, with a failure, when it cannot be.
    std::unique_ptr<kelomr::Engine> Started(const kelomr::EngineSettings &settings,
                                            const std::vector<kelomr::WantedTag> &tags);
    static kelomr::WantedTag Wanted(const std::string &text, std::chrono::milliseconds interval);
    // Events until `enough` says so or the engine ends; a failure when none
    // comes for 60 s.
    std::vector<kelomr::Event> Collect(kelomr::Engine &engine,
                                       const std::function<bool(const std::vector<kelomr::Event> &)> &enough);
    finsim::Simulator &Station(int station) { return *simulators_.at(static_cast<size_t>(station - 1)); }

    testsupport::TempFolder folder_{"engine"};
    std::vector<std::unique_ptr<finsim::Simulator>> simulators_;
    testsupport::SilentPeer silent_;
    RecordingLog log_;
};

// The readings among the events; those of one tag.
std::vector<kelomr::Reading> Readings(const std::vector<kelomr::Event> &events);
std::vector<kelomr::Reading> ReadingsOf(const std::vector<kelomr::Event> &events, size_t tag);
size_t CountOf(const std::vector<kelomr::Event> &events, kelomr::EventKind kind);

} // namespace enginetest
