#include <gtest/gtest.h>

#include "libs/tracing-config/debug.hpp"
#include "plugins/listener/types.hpp"

namespace dk::listener {
namespace {

TEST(SessionEventJson, CompactTaggedForms) {
  using T = SessionEvent::Type;
  struct {
    SessionEvent event;
    const char* json;
  } cases[] = {
      {SessionEvent::of(T::Inactive), R"({"type":"inactive"})"},
      {SessionEvent::of(T::RunningActive), R"({"type":"running_active"})"},
      {SessionEvent::of(T::RunningPaused), R"({"type":"running_paused"})"},
      {SessionEvent::of(T::Stopping), R"({"type":"stopping"})"},
      {SessionEvent::of(T::EngineLoading), R"({"type":"engine_loading"})"},
      {SessionEvent::of(T::EngineReady), R"({"type":"engine_ready"})"},
      {SessionEvent::recognition_result({}), R"({"type":"recognition_result","words":[]})"},
      {SessionEvent::recognition_result({{3, " hi", 500, 2000}, {4, "x", std::nullopt, std::nullopt}}),
       R"({"type":"recognition_result","words":[{"index":3,"text":" hi","start_ms":500,"end_ms":2000},)"
       R"({"index":4,"text":"x","start_ms":null,"end_ms":null}]})"},
      {SessionEvent::audio_amplitude(50, 65535), R"({"type":"audio_amplitude","mic":50,"speaker":65535})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.event).dump(), c.json);
}

TEST(ListenerDebugForms, SegmentAndClientType) {
  EXPECT_EQ(debug::repr(RecordingSegment{1, "a\"b", 10, std::nullopt}),
            "RecordingSegment { index: 1, text: \"a\\\"b\", start_ms: Some(10), end_ms: None }");
  EXPECT_EQ(debug::repr(SttClientType::SenseVoiceSherpa), "SenseVoiceSherpa");
}

}  // namespace
}  // namespace dk::listener
