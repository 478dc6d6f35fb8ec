// The session recording: stereo, 48 kHz, 24-bit WAVE_FORMAT_EXTENSIBLE, microphone left, system right.
// The two size fields are brought up to date after every second of frames and once more when the
// file is finalised, so a process killed mid-recording leaves a file that plays up to its last second;
// destroying an open writer finalises it, so an interrupted recording is a complete file.
//
// Thread safety: one writer is used by one task at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/listener/error.hpp"

namespace dk::listener {

inline constexpr uint32_t kWavRate = 48000;
inline constexpr uint32_t kWavHeaderSize = 68;

// x limited to -1..1, times 8,388,607, truncated toward zero; NaN gives 0.
int32_t to_pcm24(float x);

// The 68-byte header with both sizes for `data_bytes` of frames (0 while recording).
std::vector<uint8_t> wav_header(uint32_t data_bytes);

class WavWriter {
 public:
  // Creates the file, or opens an existing one to append after its frames. An existing file whose
  // header is not exactly this format is left untouched and the open fails.
  static Result<std::unique_ptr<WavWriter>> open(const std::filesystem::path& path);

  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write_frame(float left, float right);
  // Writes the RIFF and data sizes and flushes; true on success. Later calls do nothing. When a
  // write failed (the disk full), the file keeps the whole frames that reached it and its sizes say so.
  bool finalize();

  uint32_t frames_written() const { return frames_; }

 private:
  WavWriter(std::FILE* file, uint64_t existing_data_bytes);
  void flush_buffer();
  void keep_whole_frames();
  // Writes both size fields for the frames written so far and leaves the position at the end.
  void write_sizes();

  std::FILE* file_;
  uint64_t data_bytes_;
  uint32_t frames_ = 0;
  uint32_t frames_since_sizes_ = 0;
  std::vector<uint8_t> buffer_;
  bool ok_ = true;
};

}  // namespace dk::listener
