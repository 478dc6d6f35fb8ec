// Playback of short sounds on the default output device through PulseAudio.
//
// Thread safety: every function may be called from any thread; each playback has its own
// connection and stream, so sounds started close together overlap and the server mixes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plugins/misc/sounds.hpp"

namespace dk::misc {

struct PlaybackOptions {
  // The server to use; empty means the default (PULSE_SERVER, else the user's server). A server is
  // never started on demand.
  std::optional<std::string> server;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
};

// Plays a complete WAV file and returns when it has played to the end. The error text otherwise:
// "NoDevice" when there is no server or no default output, "Unrecognized format" for bytes that are
// no playable WAV file, or the audio layer's own text.
std::optional<std::string> play_audio_bytes(std::span<const std::uint8_t> bytes, const PlaybackOptions& options = {});

// Plays a built-in sound on a new detached thread and returns at once. A failure only shows as the
// log line "Failed to play sound effect: <error>".
void play_sound_effect(SoundEffectType type);

}  // namespace dk::misc
