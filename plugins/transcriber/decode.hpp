// Turning an audio or video file into what the speech engines take: one channel of 32-bit floats at
// 16,000 Hz. FFmpeg's libraries demultiplex and decode, held to the containers and codecs below;
// libsoxr converts the rate in fixed chunks of 1024 frames and is flushed at the end, so the last
// milliseconds of a file are kept.
//
// Containers: RIFF WAVE, MP4/M4A/MOV, Matroska/WebM, Ogg, MP3, native FLAC, ADTS AAC. Codecs: PCM
// (8-bit signed and unsigned; 16-, 24- and 32-bit signed and unsigned in either byte order; 32- and
// 64-bit float; A-law; mu-law), Microsoft and IMA ADPCM, AAC, Vorbis, MP3 and FLAC. Anything else is
// refused with the texts of `decode_audio_file`.
//
// Thread safety: every function may be called from any thread; each call uses its own decoder and
// resampler. FFmpeg's log output goes to our logger (targets "libav::*").
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugins/transcriber/error.hpp"

namespace dk::transcriber {

inline constexpr int kTargetRate = 16000;
// Frames the resampler takes per call.
inline constexpr std::size_t kResampleChunk = 1024;

// Decodes the first audio track of `path`, mixes its channels to one and resamples to 16 kHz. The
// whole file is held in memory. `cancel` is looked at before the first packet, after every packet,
// after the quality checks and after resampling. Failures are `Other` with one of: "Failed to open
// file: <os error>", "Unsupported media format or failed to parse file", "No audio track found",
// "Failed to get source sample rate", "Unsupported audio codec", "File may be corrupted or not a
// valid audio file", "Decoding cancelled", "Failed to decode any audio data", "Low decoding quality",
// "Invalid audio data", "Failed to create resampler", "Failed to resample"; or `Cancelled`.
Result<std::vector<float>> decode_audio_file(const std::string& path, const std::atomic<bool>& cancel);

// The steps of `decode_audio_file`, for tests and benchmarks.

// The extension of the path's last component (after its last dot, unless that dot starts the name),
// when it is valid UTF-8; given to the container probe as a hint.
std::optional<std::string> extension_hint(const std::string& path);

// "Failed to decode any audio data", "Low decoding quality" or "Invalid audio data" when the decoded
// samples and packet counts are not plausible audio; nothing when they are.
std::optional<Error> check_quality(std::span<const float> samples, std::size_t decoded_packets,
                                   std::size_t decode_errors);

// Converts mono samples from `rate` to 16 kHz, n × 16000 / rate samples (truncated). Releases
// `samples` once converted. Errors: "Failed to create resampler", "Failed to resample".
Result<std::vector<float>> resample_to_16k(std::vector<float>&& samples, int rate);

}  // namespace dk::transcriber
