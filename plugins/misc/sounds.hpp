// The two built-in sound effects, complete WAV files (stereo, 48 kHz, 24-bit) made at build time.
#pragma once

#include <cstdint>
#include <span>

namespace dk::misc {

enum class SoundEffectType { DictationStart, DictationStop };

std::span<const std::uint8_t> sound_bytes(SoundEffectType type);

}  // namespace dk::misc
