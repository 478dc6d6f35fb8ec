// A stand-in engine for tests of the service and the plugin: it recognises what its script says and
// counts how it was built.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/transcriber/service.hpp"

namespace dk::transcriber::testing {

struct FakeClient final : SttClient {
  using Script = std::function<Result<std::vector<TranscriptionSegment>>(
      std::span<const float> samples, const std::string& language, const ProgressCallback& progress)>;

  FakeClient(SttClientType kind, std::string language, std::string model_path, Script script)
      : kind_(kind), language(std::move(language)), model_path(std::move(model_path)), script(std::move(script)) {}
  SttClientType kind() const override { return kind_; }
  Result<std::vector<TranscriptionSegment>> transcribe(std::span<const float> samples, const std::string& lang,
                                                       const ProgressCallback& progress) override {
    last_language = lang;
    return script(samples, lang, progress);
  }

  SttClientType kind_;
  std::string language;  // the one it was loaded with
  std::string model_path;
  Script script;
  std::string last_language;
};

// Two segments, with progress reported at a quarter, a half and the end.
inline FakeClient::Script two_segments() {
  return [](std::span<const float> samples, const std::string&, const ProgressCallback& progress)
             -> Result<std::vector<TranscriptionSegment>> {
    std::vector<TranscriptionSegment> segments;
    progress("", segments, 0.25f);
    segments.push_back({0, 500, "hello "});
    progress("hello ", segments, 0.5f);
    segments.push_back({700, 1200, "world"});
    progress("hello world", segments, 1.0f);
    progress("hello world", segments, 1.0f);
    return segments;
  };
}

// Builds FakeClients and records every build; `gate`, when set, is waited on inside each build.
class FakeLoader {
 public:
  FakeClient::Script script = two_segments();
  std::string fail_with;  // non-empty: every build fails with this message
  std::function<void()> gate;

  ClientLoader loader() {
    return [this](SttClientType kind, const std::string& language, const std::string& model_path,
                  int32_t) -> std::expected<std::shared_ptr<SttClient>, std::string> {
      if (gate) gate();
      std::lock_guard lock(mutex_);
      ++builds_;
      if (!fail_with.empty()) return std::unexpected(fail_with);
      auto client = std::make_shared<FakeClient>(kind, language, model_path, script);
      built_.push_back(client);
      return std::shared_ptr<SttClient>(client);
    };
  }
  int builds() {
    std::lock_guard lock(mutex_);
    return builds_;
  }
  // The clients built so far, not kept alive.
  std::weak_ptr<FakeClient> built(std::size_t i) {
    std::lock_guard lock(mutex_);
    return i < built_.size() ? built_[i] : std::weak_ptr<FakeClient>();
  }

 private:
  std::mutex mutex_;
  int builds_ = 0;
  std::vector<std::weak_ptr<FakeClient>> built_;
};

}  // namespace dk::transcriber::testing
