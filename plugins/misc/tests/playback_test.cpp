#include "plugins/misc/playback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "libs/audio/testing/private_pulse.hpp"
#include "libs/tracing-config/log.hpp"
#include "plugins/misc/wav.hpp"

namespace dk::misc {
namespace {

using namespace std::chrono_literals;
namespace pulse = dk::audio::testing;

TEST(Playback, PlaysToTheEndOnThePrivateServer) {
  std::string why;
  auto server = pulse::PrivatePulse::start({.microphone = false}, &why);
  if (!server) GTEST_SKIP() << why;

  auto playing = std::async(std::launch::async, [] {
    const auto started = std::chrono::steady_clock::now();
    auto error = play_audio_bytes(sound_bytes(SoundEffectType::DictationStart));
    return std::make_pair(error, std::chrono::steady_clock::now() - started);
  });
  bool seen_stream = false;
  for (int i = 0; i < 100 && !seen_stream && playing.wait_for(10ms) != std::future_status::ready; ++i) {
    seen_stream = !server->list_short("sink-inputs").empty();
  }
  const auto [error, took] = playing.get();
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(seen_stream);
  EXPECT_GE(took, 250ms);  // it returns once the sound has played, not when it was queued
  EXPECT_TRUE(server->list_short("sink-inputs").empty());

  // Another layout plays too: mono 16-bit at 16 kHz.
  std::string mono = wav::canonical_header(1, 16000, 16, 3200) + std::string(3200, '\0');
  EXPECT_EQ(play_audio_bytes(std::span(reinterpret_cast<const std::uint8_t*>(mono.data()), mono.size())),
            std::nullopt);

  const std::string not_wav = "ID3\x03 this is no wave file at all";
  EXPECT_EQ(play_audio_bytes(std::span(reinterpret_cast<const std::uint8_t*>(not_wav.data()), not_wav.size())),
            "Unrecognized format");
}

TEST(Playback, WithoutAServerTheEffectFailsInTheLogOnly) {
  pulse::point_at_no_server(pulse::make_test_dir("misc-nopulse"));
  EXPECT_EQ(play_audio_bytes(sound_bytes(SoundEffectType::DictationStop)), "NoDevice");

  std::mutex m;
  std::vector<std::string> lines;
  log::Filter filter;
  ASSERT_TRUE(log::Filter::parse("info", filter));
  log::install_for_testing(filter, false, [&](std::string_view line) {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  const auto started = std::chrono::steady_clock::now();
  play_sound_effect(SoundEffectType::DictationStop);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
  bool logged = false;
  for (int i = 0; i < 500 && !logged; ++i) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(m);
    for (const auto& line : lines) logged = logged || line.find("Failed to play sound effect: NoDevice") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  log::uninstall_for_testing();
}

}  // namespace
}  // namespace dk::misc
