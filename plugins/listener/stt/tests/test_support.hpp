// Shared pieces of the engine-layer tests: captured log lines, recorded engine events, and a private
// temporary directory with the generated test model and speech.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "libs/sherpa/testing/speech_fixture.hpp"
#include "libs/stt_assets/stt_assets.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/listener/types.hpp"

namespace dk::listener::testing {

class LogCapture {
 public:
  LogCapture() {
    log::Filter filter;
    log::Filter::parse("debug", filter);
    log::install_for_testing(filter, false, [this](std::string_view line) {
      std::lock_guard g(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::uninstall_for_testing(); }
  // Lines containing `text`.
  int count(const std::string& text) const {
    std::lock_guard g(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  bool has(const std::string& text) const { return count(text) > 0; }
  std::vector<std::string> lines() const {
    std::lock_guard g(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class EventRecorder final : public SessionEventSink {
 public:
  std::optional<std::string> emit(const SessionEvent& event) override {
    types.push_back(event.type);
    return std::nullopt;
  }
  std::vector<SessionEvent::Type> types;
};

inline constexpr auto kLoading = SessionEvent::Type::EngineLoading;
inline constexpr auto kReady = SessionEvent::Type::EngineReady;

// A private $TMPDIR for the test, with the built-in token list and, on request, the generated model.
class TempEnv {
 public:
  TempEnv() {
    dir = sherpa::testing::make_temp_dir("dk-engines");
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempEnv() { std::filesystem::remove_all(dir); }
  // The generated model (false when the generator cannot run here).
  bool make_model(const std::string& path, const std::vector<std::string>& extra = {}) const {
    auto tokens = stt_assets::write_sense_voice_tokens_to_temp();
    return tokens.has_value() && sherpa::testing::make_test_model(path, tokens.value(), extra);
  }
  std::string dir;
};

}  // namespace dk::listener::testing
